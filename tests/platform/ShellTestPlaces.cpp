/*
 * Builds a few folders, a user-dirs.dirs and a mount table below the temporary root, then points
 * HOME, XDG_CONFIG_HOME and the mount table path at them. These belong to the whole process, so
 * two such objects may live together only when nested. The switch comes last because a constructor
 * that throws gets no destructor call, and nothing would put the old values back.
 */
#include "tests/platform/ShellTestPlaces.h"

#include <QDir>
#include <stdexcept>

#include "platform/ShellNamespace.h"

TShellTestPlaces::TShellTestPlaces(bool withDesktop)
    : FOldMountInfo(ShellMountInfoPath()), FOldHome(qgetenv("HOME")), FOldConfig(qgetenv("XDG_CONFIG_HOME")) {
  for (const char* folder : {"home/.config", "Volume", "Share"})
    if (!QDir().mkpath(Path(QString::fromLatin1(folder)))) throw std::runtime_error("cannot make the test places");
  if (withDesktop && !QDir().mkpath(Desktop())) throw std::runtime_error("cannot make the desktop");
  WriteFileBytes(Path(QStringLiteral("home/.config/user-dirs.dirs")),
                 "# written by hand\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  WriteFileBytes(MountInfo(), QStringLiteral("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                             "2 1 0:5 / /proc rw - proc proc rw\n"
                                             "3 1 0:6 / %1 rw - tmpfs tmpfs rw\n"
                                             "4 1 0:7 / %2 rw - cifs //Server/Share rw\n")
                                  .arg(Volume(), Share())
                                  .toUtf8());
  qputenv("HOME", Path(QStringLiteral("home")).toUtf8());
  qputenv("XDG_CONFIG_HOME", Path(QStringLiteral("home/.config")).toUtf8());
  SetShellMountInfoPath(MountInfo());
}

TShellTestPlaces::~TShellTestPlaces() {
  SetShellMountInfoPath(FOldMountInfo);
  qputenv("HOME", FOldHome);
  // qgetenv gives an empty value for an unset variable too, so an empty old value is put back as
  // unset.
  if (FOldConfig.isEmpty())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", FOldConfig);
}
