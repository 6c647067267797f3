#pragma once
// The project's file operations between the panels: copying, replacing and creating files,
// creating and deleting folders, and comparing contents, on whatever file system serves a panel.
// Every change of a panel is wrapped in the history's hooks: before it the history backs up what
// will be replaced or deleted and writes the log line, after a failure it undoes that.
//
// Files are always written through the folder's CreateReplacement: the new content appears only
// complete, with the source's modification time, and a failure at any byte leaves the file that
// was there as it was. Operations run in the caller's thread; they report failure by answering
// false with the errno value as the thread's last error (and as GetLastWindowsError), and let
// the user's cancel (EAbort) and assertion failures pass on.
//
// What reaches the disk when: a file that replaces another, and every copy the history makes, is
// on the disk before it takes the name; a new file is not, and no name, deletion or new folder
// is either, until FlushChanges flushes each storage the operations changed. A crash before that
// can take back changes, but never leaves a replaced file without its old or its new content.

#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Core/UORVProjectInterfaces.h"

class TORVBasicProjectWorks : public TSkipRefObject, public virtual IORVProjectFileWorks {
 public:
  // Waits between two copy attempts; the argument is in milliseconds.
  using TRetryPause = std::function<void(int milliseconds)>;

  // owner: the project (not owned, may be null); the history comes later through SetHistory.
  explicit TORVBasicProjectWorks(IORVProject* owner);

  // Puts the content of sourceFile in place of targetFile (its short name in its parent); a
  // read-only target is replaced too, its flags untouched before. The history's file-write hooks
  // wrap it.
  bool ReplaceFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                   const std::shared_ptr<ICommonFileFSItem>& targetFile) override;
  // Writes sourceFile at relativePath (separators of targetRoot's file system) below targetRoot,
  // whose folders must exist; a file already there is replaced by ReplaceFile, anything else
  // there fails (EISDIR); a free name as by CreateFileIn. Wrapped in the file-write hooks.
  bool CreateNewFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                     const std::shared_ptr<ICommonFolderFSItem>& targetRoot, const QString& relativePath) override;
  // Writes sourceFile as name in targetFolder, where the caller found nothing of that name: the
  // copy takes the name only while nothing has it (whatever took it meanwhile is kept: EEXIST).
  // Wrapped in the file-write hooks.
  bool CreateFileIn(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                    const std::shared_ptr<ICommonFolderFSItem>& targetFolder, const QString& name) override;
  // Writes sourceFile as name in targetFolder, replacing a file of that name, with the source's
  // modification time. No hooks: the history makes and restores its copies with it.
  bool CopyFileToFolder(const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                        const std::shared_ptr<ICommonFolderFSItem>& targetFolder, const QString& name) override;
  // Creates the folder name in targetParent (an existing folder counts as made); folder-create hooks.
  bool CreateFolder(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetParent, const QString& name,
                    const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) override;
  // Creates every missing folder of relativePath below targetRoot; folder-create hooks.
  bool CreateFolderByPath(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetRoot,
                          const QString& relativePath, const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) override;
  // The folder's CreateFolder; no hooks.
  bool CreateSubFolder(const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) override;
  // Deletes a file, or a folder that is empty (file systems never delete a folder's contents);
  // the file-delete or folder-delete hooks wrap it. Anything else is an assertion failure.
  bool DeleteItem(bool side, const std::shared_ptr<ICommonFSElement>& item) override;
  // The element's Delete; no hooks.
  bool DeleteElement(const std::shared_ptr<ICommonFSElement>& element) override;
  // Copies sourceFolder with everything below it as name into targetParent, merging into a folder
  // already there: files of the same name are replaced, missing ones added, nothing is removed.
  // The first failure (a listing that fails among them) ends the copy with false. No hooks.
  bool CopyFolder(const std::shared_ptr<ICommonFolderFSItem>& sourceFolder,
                  const std::shared_ptr<ICommonFolderFSItem>& targetParent, const QString& name) override;
  // CopyFileToFolder or CopyFolder whose files' copies also pass the stream filters of each
  // file's own place, so that they hold the bytes as stored there. A file on the backup folder's
  // own storage gets a further name there instead of a copy, where the storage has such names and
  // the copy would hold the same bytes: the replacement or deletion that follows gives the file's
  // name to something else, so the backup keeps the content as it was. No hooks.
  bool BackUpItem(const ICommonFSItemPtr& item, const std::shared_ptr<ICommonFolderFSItem>& backupFolder,
                  const QString& name) override;
  // CopyFileToFolder or CopyFolder whose files are also read through the stream filters of the
  // place each copy goes to, undoing what BackUpItem kept. No hooks.
  bool RestoreItem(const ICommonFSItemPtr& copy, const std::shared_ptr<ICommonFolderFSItem>& folder,
                   const QString& name) override;
  IORVHistory* GetHistory() const override { return FHistory; }
  // Without a history the operations change the panels without backups or log lines.
  void SetHistory(IORVHistory* history) override { FHistory = history; }
  // The errno value of the last failed operation that changes a panel; 0 after one that succeeded.
  uint32_t GetLastWindowsError() const override { return FLastWindowsError; }
  QString GetLastErrorMessage() const override { return FLastErrorMessage; }
  // Flushes the storage of each folder changed since the last call once (a folder that is gone
  // since is left out: its parent was changed too), then forgets them; raises the error of
  // CheckFlushFileSystem for the first flush that failed.
  void FlushChanges() override;
  // Equal sizes and equal bytes, read in blocks of at most 128 KiB to the ends. Files whose items
  // (GetSize) have different sizes are different without being opened. A stream that cannot be
  // opened or read answers false with its message in errorText; read failures never pass for an
  // end.
  bool CompareFileContents(const std::shared_ptr<ICommonFileFSItem>& leftFile,
                           const std::shared_ptr<ICommonFileFSItem>& rightFile, QString& errorText) override;

  // The wait between copy attempts (2000 ms a time; tests pass one that does not sleep).
  void SetRetryPause(TRetryPause pause) { FRetryPause = std::move(pause); }

  static constexpr int kCopyAttempts = 10;
  static constexpr int kCopyRetryPauseMs = 2000;

 private:
  // Which stream filters a copy passes besides those of the source's and the target's own places.
  enum class TCopyFilters {
    Plain,           // none: the content moves as the places show it
    KeepSourceForm,  // the source's place's too, on writing: the copy holds the bytes stored there
    UndoTargetForm,  // the target's place's too, on reading: the reverse of KeepSourceForm
  };

  // Writes the content of source as name in targetFolder through a replacement committed with
  // commitFlags, in up to kCopyAttempts attempts, each opening both streams anew (filters keep
  // state). A lasting error (no space, no permission, a missing item...) ends the attempts at
  // once. A source that is no longer as its item showed it, or changes during the copy, fails
  // at once (EAGAIN). False with the error as the thread's last error.
  bool CopyFileContent(const std::shared_ptr<ICommonFileFSItem>& source,
                       const std::shared_ptr<ICommonFolderFSItem>& targetFolder, const QString& name,
                       uint32_t commitFlags = STGC_DEFAULT, TCopyFilters filters = TCopyFilters::Plain);
  // The new file name in folder, taking a free name only, wrapped in the file-write hooks.
  bool WriteNewFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                    const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name);
  // The backup of a file as a further name of its content (ICommonFolderFSLinks), where the
  // backup folder's storage gives one and its place has no stream filters; false otherwise, with
  // nothing changed.
  bool LinkBackUp(const ICommonFSItemPtr& item, const std::shared_ptr<ICommonFolderFSItem>& backupFolder,
                  const QString& name);
  // CopyFolder with the filters for every file below.
  bool CopyFolderTree(const std::shared_ptr<ICommonFolderFSItem>& sourceFolder,
                      const std::shared_ptr<ICommonFolderFSItem>& targetParent, const QString& name,
                      TCopyFilters filters);
  // A file by CopyFileContent, a folder by CopyFolderTree.
  bool CopyItem(const ICommonFSItemPtr& item, const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                const QString& name, TCopyFilters filters);
  // Remembers a folder whose content an operation changes, for FlushChanges.
  void Changing(const std::shared_ptr<ICommonFolderFSItem>& folder);
  // A hooked change: before; then change, followed by after on success or by undo on failure or
  // exception (the exception passes on). False with the failure's error as FLastWindowsError and
  // as the thread's last error.
  bool RunHooked(const std::function<bool()>& before, const std::function<bool()>& change,
                 const std::function<void()>& after, const std::function<void()>& undo);
  // Clears the recorded and the thread's last error before an operation.
  void BeginOperation();
  // Records error as the operation's failure (FLastWindowsError and the thread's last error).
  bool FailWith(int error);
  // FailWith the thread's last error, or EIO when there is none.
  bool FailWithLastError();

  IORVProject* FOwner;
  IORVHistory* FHistory = nullptr;
  uint32_t FLastWindowsError = 0;
  QString FLastErrorMessage;
  TRetryPause FRetryPause;
  // The folders changed since the last FlushChanges, in the order of their first change, and
  // their full names.
  std::vector<std::shared_ptr<ICommonFolderFSItem>> FChangedFolders;
  QSet<QString> FChangedFolderNames;
};
