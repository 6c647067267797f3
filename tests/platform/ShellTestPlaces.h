#pragma once
// The places the shell namespace reads, moved into a temporary folder for one test: HOME and
// XDG_CONFIG_HOME point to a home there whose hand-written user-dirs.dirs names "$HOME/Desktop",
// and the namespace reads a mount table that lists "/", the folder Volume (tmpfs) and the folder
// Share (cifs, "//Server/Share"). Everything is put back when the object goes.

#include <QByteArray>
#include <QString>

#include "tests/support/TestSupport.h"

class TShellTestPlaces {
 public:
  // withDesktop: whether the desktop folder exists.
  explicit TShellTestPlaces(bool withDesktop = true);
  ~TShellTestPlaces();
  TShellTestPlaces(const TShellTestPlaces&) = delete;
  TShellTestPlaces& operator=(const TShellTestPlaces&) = delete;

  QString Desktop() const { return Path(QStringLiteral("home/Desktop")); }
  QString Volume() const { return Path(QStringLiteral("Volume")); }
  QString Share() const { return Path(QStringLiteral("Share")); }
  QString MountInfo() const { return Path(QStringLiteral("mountinfo")); }
  QString Path(const QString& name) const { return FRoot.FilePath(name); }

 private:
  TempFolder FRoot;
  QString FOldMountInfo;
  QByteArray FOldHome, FOldConfig;
};
