#pragma once
// When the program looks for a newer version of itself: at start at most every 14 days, and
// whenever the user asks. The day of the last check is kept in an INI text ("Update" /
// "LastCheckDateTime", a whole day number, 0 for never) in the folder common to all users, so
// every user of the machine shares it. GUI thread only, except UpdateCheckDue, which runs on a
// background task.

#include <QByteArray>
#include <QString>

#include "common/DateTimes.h"
#include "common/OptionsTools.h"

class QWidget;

// What the update check needs of the folder common to all users. Used from a background task.
struct IUpdateInfoFolder {
  virtual ~IUpdateInfoFolder() = default;
  virtual bool FileExists(const QString& ARelativePath) = 0;
  virtual QByteArray LoadFile(const QString& ARelativePath) = 0;
  virtual void SaveFile(const QString& ARelativePath, const QByteArray& AContent) = 0;
  // Whether the folder answers now, without waiting for it to come.
  virtual bool Reachable() { return true; }
};

// The common folder through the common-folder service's client.
class TCommonUpdateInfoFolder final : public IUpdateInfoFolder {
 public:
  bool FileExists(const QString& ARelativePath) override;
  QByteArray LoadFile(const QString& ARelativePath) override;
  void SaveFile(const QString& ARelativePath, const QByteArray& AContent) override;
  // The service is running.
  bool Reachable() override;
};

// The common folder the update check uses: the service's unless SetUpdateInfoFolder installed
// another (not owned; it must outlive its use; null brings the service's back).
IUpdateInfoFolder& UpdateInfoFolder();
void SetUpdateInfoFolder(IUpdateInfoFolder* AFolder);

// Whether a check is to run now, storing the day of ANow (rounded to a whole day) when it is,
// and also on the first automatic run, which only notes the day. An automatic run (not AForce)
// checks only when more than 14 whole days passed since the stored day.
bool UpdateCheckDue(bool AForce, const QString& ARelativePath, IUpdateInfoFolder& AFolder, DateTime ANow);

// UpdateCheckDue with the windows' clock, on a background task (a busy window offers Cancel, which
// raises EAbort); when due, opens the check window owned by the main window, shown at once only
// when forced (an automatic check shows it when it finds an update). A folder that cannot be
// reached leaves an automatic check out; a forced one says so at once and checks without it.
void RunUpdateCheck(bool AForce, const QString& AURL, const QString& ARelativePath, const QString& AVersion,
                    IUpdateInfoFolder& AFolder);
// RunUpdateCheck of the program's version without its last part, through UpdateInfoFolder.
void CheckForUpdates(bool AForce, const QString& AURL, const QString& ARelativePath);
// CheckForUpdates of the feed AURL and "OrvaneCorva\UpdateInfo.xml". The automatic check is
// left out while the common folder cannot be reached: waiting for its service would hold the
// program's start for up to a minute.
void AutoCheckForUpdates(bool AForce, const QString& AURL);
// The feed's address: the user setting "Update/Address", else the translated
// "UOrvaneMainFM_TarnwellUpdate".
QString UpdateFeedAddress(ICommonOptions& AUserSettings);
