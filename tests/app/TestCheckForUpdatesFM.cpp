/*
 * Tests the update check from the rule that decides when one is due to the window that reads the
 * feed, shows its news, downloads the installer and hands it to the desktop. A local peer serves
 * feeds and installers, a map stands in for the common folder, and a recording launcher notes what
 * would be opened. The window tests first put their files on the peer, then build a window with
 * MakeForm, start the check and pump events until the expected state is reached. The window can
 * delete itself at the end of a check, so it is watched through a guarded pointer.
 */
#include "tests/support/GuiTest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <map>

#include "app/UCheckForUpdatesFM.h"
#include "app/UpdateTools.h"
#include "common/OptionsTools.h"
#include "common/TimeTools.h"
#include "common/WinTools.h"
#include "common/forms/ActionLink.h"
#include "common/forms/AppState.h"
#include "common/forms/Clock.h"
#include "common/forms/DesktopLauncher.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

// The window tests' main peer speaks TLS because the window refuses plain http; tests of that
// refusal build a second peer without these options.
TVaultPeer::Options TlsPeer() {
  TVaultPeer::Options options;
  options.Tls = true;
  return options;
}

// The common folder as a map of files.
class TFakeUpdateInfoFolder : public IUpdateInfoFolder {
 public:
  bool FileExists(const QString& ARelativePath) override { return Files.count(ARelativePath) != 0; }
  // Throws for a file that is not in the map, so the code under test has to ask FileExists first.
  QByteArray LoadFile(const QString& ARelativePath) override { return Files.at(ARelativePath); }
  void SaveFile(const QString& ARelativePath, const QByteArray& AContent) override {
    Files[ARelativePath] = AContent;
    // Counting saves tells a day left alone from one written again with the same value.
    ++Saves;
  }
  std::map<QString, QByteArray> Files;
  int Saves = 0;
};

// Gives -1 when the day is absent. A file that was never saved reads as empty text and so gives -1
// as well.
int64_t StoredDay(TFakeUpdateInfoFolder& folder, const QString& path) {
  TINIOptions store;
  store.SetText(QString::fromUtf8(folder.Files[path]));
  return store.GetAsIntegerDef(QStringLiteral("Update/LastCheckDateTime"), -1);
}

TEST(UpdateCheckDue, FourteenDayRule) {
  const QString path = QStringLiteral("OrvaneCorva\\UpdateInfo.xml");
  // Nine in the morning is 45292.375, which rounds down to 45292 when the day is stored.
  const DateTime start = EncodeDateTime(2024, 1, 1, 9, 0);  // day 45292
  struct Case {
    const char* what;
    int64_t stored;  // 0: never checked, -1: no file
    double daysLater;
    bool force;
    bool due;
    int64_t storedAfter;  // -1: unchanged
  };
  // The distance is cut to whole days and must exceed 14. After 14.4 days the time is 45306.775,
  // which lies 14.775 days from 45292 and counts as 14, so nothing is due, although the rounded
  // day would already be 45307. A stored 45400 lies 107 whole days ahead, so the check is due and
  // the day is set back to 45292.
  const Case cases[] = {
      {"first automatic run only notes the day", -1, 0, false, false, 45292},
      {"a stored 0 counts as never", 0, 0, false, false, 45292},
      {"14 days later nothing", 45292, 14, false, false, -1},
      {"14 days and some hours later nothing", 45292, 14.4, false, false, -1},
      {"15 days later it checks", 45292, 15, false, true, 45307},
      {"forced runs check at once", 45292, 1, true, true, 45293},
      {"forced first run checks too", -1, 0, true, true, 45292},
      {"a day in the future counts as distance", 45400, 0, false, true, 45292},
  };
  for (const Case& c : cases) {
    TFakeUpdateInfoFolder folder;
    // A stored 0 still writes a file, while -1 leaves the folder empty; both must count as never
    // checked.
    if (c.stored >= 0)
      folder.Files[path] = QStringLiteral("[Update]\r\nLastCheckDateTime=%1\r\n").arg(c.stored).toUtf8();
    const DateTime now = start + c.daysLater;
    EXPECT_EQ(UpdateCheckDue(c.force, path, folder, now), c.due) << c.what;
    if (c.storedAfter < 0) {
      EXPECT_EQ(folder.Saves, 0) << c.what;
    } else {
      EXPECT_EQ(folder.Saves, 1) << c.what;
      EXPECT_EQ(StoredDay(folder, path), c.storedAfter) << c.what;
    }
  }
  // The evening rounds to the next day, as the stored day number is the time rounded.
  TFakeUpdateInfoFolder folder;
  // Six in the evening is 45292.75, which rounds up to 45293.
  UpdateCheckDue(true, path, folder, EncodeDateTime(2024, 1, 1, 18, 0));
  EXPECT_EQ(StoredDay(folder, path), 45293);
}

// Reports success without opening anything, so a click in a test starts no browser or installer.
class TRecordingLauncher : public IDesktopLauncher {
 public:
  bool Open(const QUrl& AUrl) override {
    Opened << AUrl;
    return true;
  }
  QList<QUrl> Opened;
};

// Builds a feed with one item. Its description mixes plain formatting with a script, a remote
// image and a link to a local file, so that the tests can see what the window leaves out or
// ignores. All values are filled in by a single arg call: chained calls would take the %20 of an
// encoded download address for another placeholder.
QByteArray Feed(const QString& version, const QString& downloadURL, const QString& extra = QString(),
                const QString& language = QStringLiteral("en-gb")) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><language>%1</language><item>"
             "<version>%2</version><title>Orvane &lt;Corva&gt; %2</title>"
             "<description><p>Faster <b>scans</b>.</p><script>alert('x')</script>"
             "<img src=\"https://tracker.example/pixel.png\"/><a href=\"https://www.tarnwell.com/news\">news</a>"
             "<a href=\"file:///etc/passwd\">local</a></description>"
             "<link>https://www.tarnwell.com/orvane</link><downloadURL>%3</downloadURL>%4</item></channel></rss>")
      .arg(language, version, downloadURL.toHtmlEscaped(), extra)
      .toUtf8();
}

class CheckForUpdatesTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    SetDesktopLauncher(&Launcher);
  }
  void TearDown() override {
    // The pointer is null if the window has already deleted itself. A window still there must go
    // before the launcher it may use is taken away.
    if (Form) delete Form.data();
    SetDesktopLauncher(nullptr);
    GuiTest::TearDown();
  }

  // A window for the feed served as name, the running version 3.0.4.
  TfmCheckForUpdates* MakeForm(const QString& feedUrl) {
    // The window has no parent, so it lives until it deletes itself or a test or TearDown deletes
    // it. Its downloads go to a temporary folder instead of the user's own.
    Form = new TfmCheckForUpdates(nullptr);
    Form->SetURLToCheck(feedUrl);
    Form->SetCurrentVersion(QStringLiteral("3.0.4"));
    Form->SetDownloadsFolder(Downloads.Path());
    return Form;
  }

  // Waits about 20 seconds at most, 2000 rounds of 10 ms, and handles events meanwhile; timers,
  // network replies and the window's own deletion need that to happen. The condition is tested
  // once more after the last wait.
  static bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      QTest::qWait(10);
    }
    return done();
  }

  // This and the two lookups below dereference Form, so they may be called only while the window
  // exists.
  QString Text(const char* name) { return Find<QLabel>(*Form, QString::fromLatin1(name))->text(); }
  TActionLink* Link(const char* name) { return Find<TActionLink>(*Form, QString::fromLatin1(name)); }
  QTextBrowser* Browser() { return Find<QTextBrowser>(*Form, QStringLiteral("WebBrowserInfo")); }
  // Downloads are written under these names in the temporary folder first, so an empty list shows
  // that a check has cleaned up after itself.
  static QStringList TempUpdateFiles() {
    return QDir(GetTempFolder()).entryList({QStringLiteral("Update*.tmp")}, QDir::Files);
  }

  // Makes the test certificates' authority known, without which the https connection to the peer
  // would be refused.
  TTrustedAuthorities Trust{TTestCertificates::Get().CAFile};
  TVaultPeer Peer{TlsPeer()};
  TempFolder Downloads;
  TRecordingLauncher Launcher;
  QPointer<TfmCheckForUpdates> Form;
};

TEST_F(CheckForUpdatesTest, ANewerVersionShowsItsNewsSafelyAndEnablesTheLinks) {
  // 3.0.10 is newer than the running 3.0.4 only when the parts are compared as numbers; as text it
  // would sort before it.
  Peer.PutStatic(QStringLiteral("feed.xml"), Feed(QStringLiteral("3.0.10"), Peer.StaticUrl(QStringLiteral("setup.deb"))));
  MakeForm(Peer.StaticUrl(QStringLiteral("feed.xml")));
  EXPECT_EQ(Form->windowTitle(), QStringLiteral("Orvane Corva is checking for updates ..."));
  // An automatic check: hidden until it finds an update.
  Form->SetTimerInterval(1);
  Form->Start();
  ASSERT_TRUE(PumpUntil([&] { return Form->isVisible(); }));
  EXPECT_FALSE(Form->Checking());
  EXPECT_TRUE(TempUpdateFiles().isEmpty());
  EXPECT_TRUE(Link("labDownloadUpdate")->isEnabled());
  EXPECT_TRUE(Link("labVisitSite")->isEnabled());
  // The news takes the place of the status label, so the two are not shown together.
  EXPECT_FALSE(Find<QLabel>(*Form, QStringLiteral("labInfo"))->isVisible());
  ASSERT_TRUE(Browser()->isVisible());
  const QString shown = Browser()->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("Orvane <Corva> 3.0.10"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Faster scans."))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("alert"))) << shown.toStdString();
  EXPECT_EQ(Browser()->documentTitle(), QStringLiteral("Orvane <Corva> 3.0.10"));
  EXPECT_EQ(Form->size(), QSize(760, 440));
  Screenshot(*Form, QStringLiteral("CheckForUpdatesNews"));

  // Links open only on click, and only web pages.
  EXPECT_TRUE(Launcher.Opened.isEmpty());
  // The signal is emitted directly, which tests the handler without having to find the link's
  // position in the text.
  emit Browser()->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
  emit Browser()->anchorClicked(QUrl(QStringLiteral("https://www.tarnwell.com/news")));
  QTest::mouseClick(Link("labVisitSite"), Qt::LeftButton);
  EXPECT_EQ(Launcher.Opened, (QList<QUrl>{QUrl(QStringLiteral("https://www.tarnwell.com/news")),
                                          QUrl(QStringLiteral("https://www.tarnwell.com/orvane"))}));
  // Nothing was downloaded or started.
  EXPECT_EQ(Peer.Log().size(), 1);
}

TEST_F(CheckForUpdatesTest, FeedsWithoutANewerVersionSayNoUpdatesOrCloseSilently) {
  struct Case {
    const char* what;
    const char* name;  // served file; empty: none (404)
    QByteArray content;
    bool saysNoUpdates;
  };
  // A version of two parts does not parse and counts as 3.0.0, so 3.1 is no update for 3.0.4. The
  // German feed offers 9.0.0, but no channel has the wanted language. Broken or missing feeds
  // close the window without a message.
  const Case cases[] = {
      {"same version", "same.xml", Feed(QStringLiteral("3.0.4"), QString()), true},
      {"older version read as 3.0.0", "short.xml", Feed(QStringLiteral("3.1"), QString()), true},
      {"no channel of the language", "german.xml", Feed(QStringLiteral("9.0.0"), QString(), QString(), QStringLiteral("de")), true},
      {"broken XML", "broken.xml", QByteArray("<rss><channel>"), false},
      {"missing feed", "", QByteArray(), false},
  };
  for (const Case& c : cases) {
    const QString name = QString::fromLatin1(c.name);
    if (!name.isEmpty()) Peer.PutStatic(name, c.content);
    // A forced check: the window shows at once.
    MakeForm(Peer.StaticUrl(name.isEmpty() ? QStringLiteral("missing.xml") : name));
    // No countdown may close the window before it has been looked at.
    Form->SetTimerInterval(600000);
    Form->show();
    Form->DownloadUpdateInfo();
    // With a broken or missing feed the window may be gone before the condition is next tested, so
    // the pointer is checked before Checking is called.
    ASSERT_TRUE(PumpUntil([&] { return !Form || !Form->Checking(); })) << c.what;
    if (c.saysNoUpdates) {
      ASSERT_TRUE(Form) << c.what;
      EXPECT_EQ(Text("labInfo"), QStringLiteral("No updates available")) << c.what;
      EXPECT_FALSE(Link("labDownloadUpdate")->isEnabled()) << c.what;
      EXPECT_EQ(Form->size(), QSize(380, 110)) << c.what;
      if (name == QLatin1String("same.xml")) Screenshot(*Form, QStringLiteral("CheckForUpdatesNoUpdates"));
      // The countdown to closing, shortened.
      Form->SetTimerInterval(1);
    }
    // Closed after the no-updates countdown, or at once.
    EXPECT_TRUE(PumpUntil([&] { return Form.isNull(); })) << c.what;
    EXPECT_TRUE(TempUpdateFiles().isEmpty()) << c.what;
  }
  EXPECT_TRUE(Launcher.Opened.isEmpty());
}

TEST_F(CheckForUpdatesTest, APlainHttpFeedIsNeverFetched) {
  TVaultPeer plain;
  plain.PutStatic(QStringLiteral("feed.xml"), Feed(QStringLiteral("9.0.0"), QString()));
  MakeForm(plain.StaticUrl(QStringLiteral("feed.xml")));
  Form->DownloadUpdateInfo();
  EXPECT_TRUE(PumpUntil([&] { return Form.isNull(); }));
  // The empty log shows that the address was refused before any request was sent, not after a
  // reply.
  EXPECT_TRUE(plain.Log().isEmpty());
}

TEST_F(CheckForUpdatesTest, TheInstallerGoesToTheDatedFolderAndAnEarlierOneAside) {
  const QByteArray installer = Pattern(300000);
  Peer.PutStatic(QStringLiteral("OrvaneCorva 3.1.deb"), installer);
  // The checksum is given in capital hex digits, and the download must accept it in that form.
  const QString sha = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex().toUpper());
  // The address has the space encoded as %20, while the file saved on disk must carry a real
  // space.
  Peer.PutStatic(QStringLiteral("feed.xml"), Feed(QStringLiteral("3.1.0"), Peer.StaticUrl(QStringLiteral("OrvaneCorva%203.1.deb")),
                                                  QStringLiteral("<sha256>%1</sha256>").arg(sha)));
  // The folder is named after the day of the download, for instance 240101 for 1 January 2024.
  const QString folder = Downloads.FilePath(QStringLiteral("Tarnwell updates/") +
                                            FormatDateTime(QStringLiteral("yymmdd"), Clock().Now()));
  const QString target = folder + QStringLiteral("/OrvaneCorva 3.1.deb");
  // The second round downloads to the same target as the first, which forces the earlier installer
  // to be moved aside.
  for (int round = 0; round < 2; ++round) {
    MakeForm(Peer.StaticUrl(QStringLiteral("feed.xml")));
    Form->show();
    Form->DownloadUpdateInfo();
    ASSERT_TRUE(PumpUntil([&] { return Link("labDownloadUpdate")->isEnabled(); }));
    QTest::mouseClick(Link("labDownloadUpdate"), Qt::LeftButton);
    // The link is disabled as soon as it is clicked, so a second click cannot start a parallel
    // download.
    EXPECT_FALSE(Link("labDownloadUpdate")->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !Form->Checking(); }));
    EXPECT_EQ(Form->FullFileName(), target);
    EXPECT_EQ(ReadFileBytes(target), installer);
    EXPECT_TRUE(Link("labInstallNow")->isVisible());
    EXPECT_TRUE(Link("labInstallLater")->isVisible());
    EXPECT_FALSE(Link("labDownloadUpdate")->isVisible());
    EXPECT_FALSE(Link("labVisitSite")->isVisible());
    EXPECT_TRUE(Launcher.Opened.isEmpty()) << "nothing starts before Install now";
    if (round == 0) Screenshot(*Form, QStringLiteral("CheckForUpdatesInstall"));
    delete Form.data();
  }
  // Sorted by name, the aside copy comes second.
  const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(files[0], QStringLiteral("OrvaneCorva 3.1.deb"));
  // The aside copy gets 32 hex digits straight after the base name. A dot sorts before digits and
  // letters, which is why the new installer is first in the list.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^OrvaneCorva 3\\.1[0-9A-F]{32}\\.exe$")).match(files[1]).hasMatch())
      << files[1].toStdString();
  // The earlier installer must be kept whole under its new name, not cut short or overwritten.
  EXPECT_EQ(ReadFileBytes(folder + QLatin1Char('/') + files[1]), installer);
  EXPECT_TRUE(TempUpdateFiles().isEmpty());
}

TEST_F(CheckForUpdatesTest, InstallNowAndLaterOpenTheInstallerOrItsFolderThroughTheDesktop) {
  Peer.PutStatic(QStringLiteral("setup.deb"), Pattern(1000));
  Peer.PutStatic(QStringLiteral("feed.xml"), Feed(QStringLiteral("4.0.0"), Peer.StaticUrl(QStringLiteral("setup.deb"))));
  for (const bool now : {true, false}) {
    Launcher.Opened.clear();
    MakeForm(Peer.StaticUrl(QStringLiteral("feed.xml")));
    Form->show();
    Form->DownloadUpdateInfo();
    ASSERT_TRUE(PumpUntil([&] { return Link("labDownloadUpdate")->isEnabled(); }));
    // Calls the download directly with the address instead of clicking the link, once the feed has
    // been read.
    Form->DownloadAndInstallUpdate(Peer.StaticUrl(QStringLiteral("setup.deb")));
    ASSERT_TRUE(PumpUntil([&] { return Link("labInstallNow")->isVisible(); }));
    QTest::mouseClick(Link(now ? "labInstallNow" : "labInstallLater"), Qt::LeftButton);
    const QUrl installer = QUrl::fromLocalFile(Form->FullFileName());
    const QUrl folder = QUrl::fromLocalFile(Form->FileDir());
    // The order counts: Install now opens the installer and then its folder, while Install later
    // opens just the folder.
    EXPECT_EQ(Launcher.Opened, now ? (QList<QUrl>{installer, folder}) : (QList<QUrl>{folder}));
    delete Form.data();
  }
}

TEST_F(CheckForUpdatesTest, AnInstallerThatFailsItsChecksumOrIsRefusedIsNeverOffered) {
  Peer.PutStatic(QStringLiteral("setup.deb"), Pattern(5000));
  TVaultPeer plain;
  plain.PutStatic(QStringLiteral("setup.deb"), Pattern(5000));
  struct Case {
    const char* what;
    QString url;
    QString extra;
  };
  // The first file arrives but does not match its checksum, the second is refused because of its
  // scheme, and the third is not on the peer. All three must end in the same way.
  const Case cases[] = {
      {"wrong checksum", Peer.StaticUrl(QStringLiteral("setup.deb")), QStringLiteral("<sha256>%1</sha256>").arg(QString(64, QLatin1Char('0')))},
      {"plain http", plain.StaticUrl(QStringLiteral("setup.deb")), QString()},
      {"missing", Peer.StaticUrl(QStringLiteral("gone.deb")), QString()},
  };
  for (const Case& c : cases) {
    Peer.PutStatic(QStringLiteral("feed.xml"), Feed(QStringLiteral("4.0.0"), c.url, c.extra));
    MakeForm(Peer.StaticUrl(QStringLiteral("feed.xml")));
    Form->show();
    Form->DownloadUpdateInfo();
    // The link is enabled from the feed alone; the installer is neither requested nor checked
    // until the click.
    ASSERT_TRUE(PumpUntil([&] { return Link("labDownloadUpdate")->isEnabled(); })) << c.what;
    QTest::mouseClick(Link("labDownloadUpdate"), Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return Form.isNull(); })) << c.what;
    // The updates folder must not even exist, so it may be created only after the download has
    // passed its checks.
    EXPECT_FALSE(QDir(Downloads.FilePath(QStringLiteral("Tarnwell updates"))).exists()) << c.what;
    EXPECT_TRUE(TempUpdateFiles().isEmpty()) << c.what;
  }
  EXPECT_TRUE(plain.Log().isEmpty());
  EXPECT_TRUE(Launcher.Opened.isEmpty());
}

TEST_F(CheckForUpdatesTest, AWindowFreedOrAProgramQuittingWhileItDownloadsEndsTheDownload) {
  // The content is no XML, which does not matter because the transfer never completes and nothing
  // is parsed. Its size leaves a clear halfway point at 1,000,000 bytes.
  Peer.PutStatic(QStringLiteral("feed.xml"), Pattern(2000000));
  Peer.SetFaults({QStringLiteral("static-stall")});
  enum TEnd { Freed, Quitting, Closed };
  for (const TEnd end : {Freed, Quitting, Closed}) {
    MakeForm(Peer.StaticUrl(QStringLiteral("feed.xml")));
    Form->show();
    Form->DownloadUpdateInfo();
    // Half of the file has come; the server now says nothing.
    ASSERT_TRUE(PumpUntil([&] { return Text("labInfo") == QStringLiteral("50 %"); })) << Text("labInfo").toStdString();
    // Three ways to end a stalled download: the window is deleted outright, the program's
    // terminating flag is raised, or the user closes the window.
    if (end == Freed) delete Form.data();
    if (end == Quitting) AppState::SetTerminating(true);
    if (end == Closed) {
      // The window only hides while its download runs, and goes once it has ended.
      Form->close();
      // The window must outlive its close here, since its download is still running.
      EXPECT_FALSE(Form.isNull());
      EXPECT_FALSE(Form->isVisible());
    }
    EXPECT_TRUE(PumpUntil([&] { return Form.isNull(); })) << end;
    // The flag is global, so it is lowered before the next round, whose window would otherwise end
    // at once.
    AppState::SetTerminating(false);
    // The task ends at its next report and removes what it downloaded.
    EXPECT_TRUE(PumpUntil([&] { return TempUpdateFiles().isEmpty(); })) << end;
  }
}

}  // namespace
