#pragma once
// The null file system: a sink under "null://". Its root "Null" lists nothing and every full name
// resolves to nothing. Null files made on request have no content: their streams read zeros up to
// the stream's size and swallow what is written.

#include <QString>

#include "common/filesystems/CommonFileSystemTools.h"

// Every object of the null file system answers it (its streams do not).
struct INullFSItem : virtual ICommonFSItem {};
// A null container: it has no children.
struct INullFSContainer : virtual ICommonContainerFSItem {};
// A null file: it never exists on any medium, so IsDeleted is always true.
struct INullFSFile : virtual ICommonFileFSItem {};

// The root of the null file system.
struct INullFileSystem : virtual ICommonFileSystem {
  // A container in no list: short name the last item of containerPath, full name containerPath.
  virtual std::shared_ptr<INullFSContainer> CreateNullContainer(const QString& containerPath) = 0;
  // A file in no list, of size 0: short name the last item of filePath, full name "Null/" + that
  // name.
  virtual std::shared_ptr<INullFSFile> CreateNullFile(const QString& filePath) = 0;
};

// The full-name prefix of the null file system.
extern const QString kNullFileSystemPrefix;  // "null://"

// A new null file system; not registered.
std::shared_ptr<INullFileSystem> CreateNullFileSystem();
// Registers a new null file system with the file-system manager; start-up calls it once.
void RegisterNullFileSystem();
