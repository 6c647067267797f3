// The FTP file system against the pyftpdlib peer: names, host settings, listings through MLSD and
// LIST, masks, single-child look-ups, the folder and file operations with the commands they send,
// refusals, TLS checks and the credentials clients log in with.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <sys/time.h>

#include "common/OptionsTools.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/FtpTestPeers.h"

namespace {

QStringList Names(ICommonContainerFSItem& container, const QString& include = QString(), bool forContainers = false) {
  // The names come in the order EnumerateItems gives them, unsorted. Tests that list several
  // server items at once sort the result themselves, while the test of a child made after the
  // listing relies on this order.
  TUTF8NamedInterfaceList items;
  container.EnumerateItems(include, QString(), forContainers, items, nullptr, true);
  QStringList names;
  for (int i = 0; i < items.Count(); ++i) names << items.GetName(i);
  return names;
}

// Sets a file's modification time on the disk (whole seconds).
void SetFileTime(const QString& path, DateTime gmt) {
  // utimes takes the access time first and the modification time second; the second is the one a
  // listing shows. Both microsecond fields are 0, so whatever is below a second in gmt is dropped.
  const timeval times[2] = {{time_t(DateTimeToUnixMs(gmt) / 1000), 0}, {time_t(DateTimeToUnixMs(gmt) / 1000), 0}};
  // A failed assertion leaves only this function: the test is marked as failed but its body goes
  // on.
  ASSERT_EQ(utimes(QFile::encodeName(path).constData(), times), 0);
}

// The lines of log that begin with one of the verbs.
QStringList Commands(const QStringList& log, const QStringList& verbs) {
  QStringList result;
  // The verb is the text before the first blank and is compared whole, so "LIST -a" counts as LIST
  // and "RNFR /d/f.txt" as RNFR, while a path that happens to hold a verb does not count.
  for (const QString& line : log)
    if (verbs.contains(line.section(QLatin1Char(' '), 0, 0))) result << line;
  return result;
}

}  // namespace

using FTPFileSystem = TFTPFileSystemTest;

TEST_F(FTPFileSystem, NamesTextsAndTheSchemeInAnyCase) {
  EXPECT_EQ(FS->GetShortName(), QStringLiteral("FTPFolders"));
  EXPECT_EQ(FS->GetShortTitle(), QStringLiteral("FTP Folders"));
  EXPECT_EQ(FS->GetDescription(), QStringLiteral("Folders, accessible by FTP protocol"));
  EXPECT_TRUE(FS->GetSettingsFileName().endsWith(QStringLiteral("/RemoteFileSystem/FTPFolders.ini")));
  for (const char* name : {"ftp://host:21/a", "FTP://host:21", "Ftp://"}) EXPECT_TRUE(FS->IsMyPrefix(QString::fromUtf8(name))) << name;
  for (const char* name : {"ftp:/host", "sftp://host", "/ftp://"}) EXPECT_FALSE(FS->IsMyPrefix(QString::fromUtf8(name))) << name;
  // Just the six characters of the scheme go, in whatever case they were written; host, port and
  // path stay as they are.
  EXPECT_EQ(FS->ExcludePrefix(QStringLiteral("FTP://h:21/x")), QStringLiteral("h:21/x"));
  // The file system stands above its hosts, so it has no path on a server and raises, whereas a
  // host answers "/" further down.
  EXPECT_THROW(FS->GetFTPPath(), ENotSupported);
  // A host never loaded has no template client to probe.
  const auto fresh = std::static_pointer_cast<TFTPFSHost>(FS->CreateHost());
  // The inner try compares the message and throws the error on. Without the rethrow EXPECT_THROW
  // would see no exception and the check of the type would fail.
  EXPECT_THROW(
      try { fresh->EnsureConnected(); } catch (const ECheckError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Check failed"));
        throw;
      },
      ECheckError);

  // The checks above need no server; those below work on Peer and Host.
  Start();
  WriteFileBytes(Peer->RootFile(QStringLiteral("a.txt")), "hello");
  EXPECT_EQ(Host->GetFullName(), FullName(QString()));
  EXPECT_EQ(Host->GetFTPPath(), QStringLiteral("/"));
  // The host's own full name has nothing after the port, yet its path relative to the host is "/"
  // and not empty.
  EXPECT_EQ(Host->GetHostRelativePath(FullName(QString())), QStringLiteral("/"));
  // The first three characters of a full name are the scheme. Written in capitals they must lead
  // to the same item, so the case is ignored in look-ups as well as in IsMyPrefix.
  const auto file = Supports<IFTPFSItem>(FS->GetItemByFullName(FullName(QStringLiteral("/a.txt")).replace(0, 3, QStringLiteral("FTP"))));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetFTPPath(), QStringLiteral("/a.txt"));
  EXPECT_TRUE(FS->IsMyItem(file));
}

TEST_F(FTPFileSystem, HostSettingsAreSavedAndATextThatIsNoBooleanFailsTheLoading) {
  Start();
  Host->SetUseSSL(true);
  Host->SetActiveFTP(false);
  Host->SetPinnedSha256(QStringLiteral("AB:CD"));
  Host->Save();
  // The settings are read back as plain text, which pins the key names and the spelling True and
  // False that existing settings files depend on.
  const QString text = QString::fromUtf8(ReadFileBytes(FS->GetSettingsFileName()));
  EXPECT_TRUE(text.contains(QStringLiteral("UseSSL=True"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("ActiveFTP=False"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("TLSPinnedSHA256=AB:CD"))) << text.toStdString();
  const auto loaded = std::static_pointer_cast<TFTPFSHost>(FS->Hosts()->back());
  EXPECT_TRUE(loaded->GetUseSSL());
  EXPECT_EQ(loaded->GetPinnedSha256(), QStringLiteral("AB:CD"));

  // replace() changes the string it is called on, so it works on a copy of the constant text. One
  // value alone is damaged, which leaves "maybe" as the only new reason for the loading to fail.
  WriteFileBytes(FS->GetSettingsFileName(), QString(text).replace(QStringLiteral("UseSSL=True"), QStringLiteral("UseSSL=maybe")).toUtf8());
  // Both calls stand in one statement, so the test accepts the error from either of them.
  EXPECT_THROW(
      {
        FS->Personalize();
        FS->Hosts();
      },
      EConvertError);
}

struct TListingCase {
  // Becomes the end of the test's name through the lambda of the suite, so it must be unique there
  // and hold nothing but letters, digits and underscores.
  const char* Name;
  // Handed to Start to change how the peer answers; an empty list leaves the peer as it is.
  QStringList Faults;
  const char* ListVerb;  // the command that lists the folder
};

// The fixture is a test class already, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second test base class.
class FTPFileSystemListing : public TFTPFileSystemTest, public ::testing::WithParamInterface<TListingCase> {};

// The expected names, size and time are the same for all the formats. Only the command in the log
// differs, so a format that loses or adds an item shows at once.
TEST_P(FTPFileSystemListing, FilesAndFoldersWithSizesTimesAndNothingUnsafe) {
  Start(GetParam().Faults);
  WriteFileBytes(Peer->RootFile(QStringLiteral("a.txt")), "hello");
  WriteFileBytes(Peer->RootFile(QStringLiteral("\u00fc name.txt")), "12");
  QDir(Peer->Root()).mkdir(QStringLiteral("sub"));
  // A whole minute in the last months: LIST gives recent times to the minute.
  const DateTime time = std::floor((NowGMT() - 3) * 1440) / 1440;
  // A DateTime counts days, so the time above is three days back, cut to the minute by way of the
  // 1440 minutes of a day. Without the cut, LIST could not give the time back exactly.
  SetFileTime(Peer->RootFile(QStringLiteral("a.txt")), time);

  QStringList names = Names(*Host);
  names.sort();
  // The sort goes by character code, which puts the name with U+00FC after those that begin with
  // ASCII letters.
  EXPECT_EQ(names, QStringList({QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("\u00fc name.txt")}));
  const auto file = Item<ICommonFileFSItem>(QStringLiteral("/a.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 5);
  // Half a second, written as a part of a day of 86400 seconds. It allows for the rounding of a
  // fractional DateTime but not for a time that is off by a whole second.
  EXPECT_NEAR(Supports<ICommonFSElement>(file)->GetUpdateDateTimeGMT(), time, 0.5 / 86400);
  EXPECT_TRUE(Item<ICommonFolderFSItem>(QStringLiteral("/sub")));
  // A name the server does not have gives a null item and no exception.
  EXPECT_FALSE(Item(QStringLiteral("/nothing")));
  // contains() on a string list compares whole lines, so the command must be exactly this one: a
  // LIST without "-a", or an MLSD with a path behind it, would not count.
  EXPECT_TRUE(Peer->Log().contains(QString::fromUtf8(GetParam().ListVerb)));
}

// LIST is reached in two ways: the peer has no MLST at all, or it refuses MLSD with reply 500. The
// two cases with hostile names expect the same three items as the others, through either command.
INSTANTIATE_TEST_SUITE_P(
    Formats, FTPFileSystemListing,
    ::testing::Values(TListingCase{"Mlsd", {}, "MLSD"}, TListingCase{"UnixList", {QStringLiteral("no-mlst")}, "LIST -a"},
                      TListingCase{"DosList", {QStringLiteral("no-mlst"), QStringLiteral("dos-list")}, "LIST -a"},
                      TListingCase{"MlsdRefused", {QStringLiteral("mlsd-reply-500")}, "LIST -a"},
                      TListingCase{"HostileMlsd", {QStringLiteral("hostile-names")}, "MLSD"},
                      TListingCase{"HostileList", {QStringLiteral("hostile-names"), QStringLiteral("no-mlst")}, "LIST -a"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A link to a folder is a folder whether the server lists with MLSD (the target's type) or LIST
// (only "l" and the target's name); a link to a file stays a file.
class FTPFileSystemLinks : public TFTPFileSystemTest, public ::testing::WithParamInterface<TListingCase> {};

TEST_P(FTPFileSystemLinks, ALinkToAFolderIsAFolderWithItsContents) {
  Start(GetParam().Faults);
  QDir(Peer->Root()).mkpath(QStringLiteral("real"));
  WriteFileBytes(Peer->RootFile(QStringLiteral("real/inner.txt")), "inside");
  WriteFileBytes(Peer->RootFile(QStringLiteral("a.txt")), "hello");
  // The targets are relative, so a link holds just "real" and is resolved from the folder it lies
  // in, the peer's root, and not from the working directory of the test.
  ASSERT_TRUE(QFile::link(QStringLiteral("real"), Peer->RootFile(QStringLiteral("linked"))));
  ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), Peer->RootFile(QStringLiteral("filelink"))));

  QStringList names = Names(*Host);
  names.sort();
  EXPECT_EQ(names, QStringList({QStringLiteral("a.txt"), QStringLiteral("filelink"), QStringLiteral("linked"),
                                QStringLiteral("real")}));
  const auto linked = Item<ICommonFolderFSItem>(QStringLiteral("/linked"));
  ASSERT_TRUE(linked);
  // Listing the link must give what the target holds. An item that merely had the type of a folder
  // would pass the look-up above but fail here.
  EXPECT_EQ(Names(*linked), QStringList({QStringLiteral("inner.txt")}));
  EXPECT_TRUE(Item<ICommonFileFSItem>(QStringLiteral("/filelink")));
  EXPECT_TRUE(Peer->Log().contains(QString::fromUtf8(GetParam().ListVerb)));
}

INSTANTIATE_TEST_SUITE_P(Formats, FTPFileSystemLinks,
                         ::testing::Values(TListingCase{"Mlsd", {}, "MLSD"},
                                           TListingCase{"UnixList", {QStringLiteral("no-mlst")}, "LIST -a"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FTPFileSystem, MasksSkipOnlyFilesUnlessContainersAreAsked) {
  Start();
  for (const char* name : {"a.doc", "b.txt"}) WriteFileBytes(Peer->RootFile(QString::fromUtf8(name)), "x");
  QDir(Peer->Root()).mkdir(QStringLiteral("folder"));
  QStringList names = Names(*Host, QStringLiteral("*.doc"));
  names.sort();
  // "folder" does not match "*.doc" and is still listed, while b.txt is dropped: without the flag
  // the mask is applied to files alone.
  EXPECT_EQ(names, QStringList({QStringLiteral("a.doc"), QStringLiteral("folder")}));
  // With forContainers set the same mask drops the folder too, and one name is left, so there is
  // no order to settle.
  EXPECT_EQ(Names(*Host, QStringLiteral("*.doc"), true), QStringList({QStringLiteral("a.doc")}));
}

TEST_F(FTPFileSystem, AChildMadeAfterTheListingIsFoundAndAppended) {
  Start();
  QDir(Peer->Root()).mkpath(QStringLiteral("docs"));
  WriteFileBytes(Peer->RootFile(QStringLiteral("docs/old.txt")), "x");
  const auto docs = Item<ICommonFolderFSItem>(QStringLiteral("/docs"));
  ASSERT_TRUE(docs);
  // This first listing fills the children that docs keeps; the rest of the test depends on its
  // having happened before new.txt is made.
  EXPECT_EQ(Names(*docs), QStringList({QStringLiteral("old.txt")}));
  // Written straight to the peer's disk, so the file system is not told of the new file and has to
  // ask the server for it.
  WriteFileBytes(Peer->RootFile(QStringLiteral("docs/new.txt")), "fresh");
  const auto found = Supports<ICommonFileFSItem>(docs->GetChildByShortName(QStringLiteral("new.txt")));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetSize(), 5);
  // old.txt stays in front: the look-up put the new child behind those already held, and it
  // appears once.
  EXPECT_EQ(Names(*docs), QStringList({QStringLiteral("old.txt"), QStringLiteral("new.txt")}));
  EXPECT_FALSE(docs->GetChildByShortName(QStringLiteral("missing.txt")));
}

TEST_F(FTPFileSystem, FolderOperationsSendTheirCommandsFromTheRightPlace) {
  Start();
  QDir(Peer->Root()).mkpath(QStringLiteral("base"));
  const auto base = Item<ICommonFolderFSItem>(QStringLiteral("/base"));
  ASSERT_TRUE(base);

  // Marks the place in the log from which LogFrom reads later, so that the commands of the look-up
  // above stay out of the checks.
  const qsizetype before = Peer->Log().size();
  ASSERT_TRUE(base->CreateFolder(QStringLiteral("made")));
  EXPECT_TRUE(QFileInfo(Peer->RootFile(QStringLiteral("base/made"))).isDir());
  EXPECT_TRUE(base->CreateFolder(QStringLiteral("made")));  // there already
  WriteFileBytes(Peer->RootFile(QStringLiteral("base/file")), "x");
  EXPECT_FALSE(base->CreateFolder(QStringLiteral("file")));  // refused: a file holds the name
  // CreateFolder takes a single name. A path is refused even though neither of its parts exists.
  EXPECT_FALSE(base->CreateFolder(QStringLiteral("a/b")));

  const auto made = Supports<ICommonFolderFSItem>(base->GetChildByShortName(QStringLiteral("made")));
  ASSERT_TRUE(made);
  // Renamed from within its parent, wherever the pooled client was before.
  const auto element = Supports<ICommonFSElement>(made);
  ASSERT_TRUE(element->Rename(QStringLiteral("renamed")));
  EXPECT_TRUE(QFileInfo(Peer->RootFile(QStringLiteral("base/renamed"))).isDir());
  const QStringList renames = Commands(LogFrom(before), {QStringLiteral("CWD"), QStringLiteral("RNFR"), QStringLiteral("RNTO")});
  // RNTO carries a bare name, which the server resolves from its current directory, so the CWD
  // must come before the rename. The slice takes the entry just before RNFR and the two from it
  // on; other verbs were filtered out and may lie between them.
  EXPECT_EQ(renames.mid(renames.indexOf(QStringLiteral("RNFR /base/made")) - 1, 3),
            QStringList({QStringLiteral("CWD /base"), QStringLiteral("RNFR /base/made"), QStringLiteral("RNTO renamed")}));
  // The object itself follows the rename, so a caller that holds it can go on using it.
  EXPECT_EQ(made->GetFullName(), FullName(QStringLiteral("/base/renamed")));

  // Flags: set and cleared bits, sent with MFF and listed back.
  EXPECT_EQ(element->ModifyFlags(0x21, 0), 0);
  // Bits to set come first and bits to clear second: 0x21 with 0x2 set and 0x1 cleared gives 0x22.
  // A result of 0 means success.
  EXPECT_EQ(element->ModifyFlags(0x2, 0x1), 0);
  EXPECT_EQ(element->GetFlags(), 0x22u);
  // The whole value is sent, not the change, and in decimal: 0x22 is 34.
  EXPECT_TRUE(LogFrom(before).contains(QStringLiteral("MFF Win32.ea=34 /base/renamed")));
  // Without the reset the flags could come from the object that set them; now they have to come
  // from the server.
  Host->ResetCaches();
  EXPECT_EQ(Item<ICommonFSElement>(QStringLiteral("/base/renamed"))->GetFlags(), 0x22u);

  // A folder with something in it is refused; an empty one goes.
  WriteFileBytes(Peer->RootFile(QStringLiteral("base/renamed/inner")), "x");
  // The refusal leaves the element usable: the same object deletes the folder once it is empty.
  EXPECT_FALSE(element->Delete());
  QFile::remove(Peer->RootFile(QStringLiteral("base/renamed/inner")));
  EXPECT_TRUE(element->Delete());
  EXPECT_FALSE(QFileInfo::exists(Peer->RootFile(QStringLiteral("base/renamed"))));
  // The parent must forget the child as well, or a listing would go on showing a folder that is
  // gone.
  EXPECT_FALSE(base->GetChildByShortName(QStringLiteral("renamed")));
  EXPECT_TRUE(LogFrom(before).contains(QStringLiteral("RMD /base/renamed")));
}

TEST_F(FTPFileSystem, TheHostMakesFoldersOnTheServersTopLevelAsAFolderDoesBelowIt) {
  Start();
  WriteFileBytes(Peer->RootFile(QStringLiteral("file")), "x");
  ASSERT_TRUE(Host->CreateFolder(QStringLiteral("top")));
  EXPECT_TRUE(QFileInfo(Peer->RootFile(QStringLiteral("top"))).isDir());
  // One MKD, with the absolute path from the root. The check stands before the further
  // CreateFolder calls, which could add commands of their own.
  EXPECT_EQ(Commands(Peer->Log(), {QStringLiteral("MKD")}), QStringList({QStringLiteral("MKD /top")}));
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(Host->GetChildByShortName(QStringLiteral("top"))));
  EXPECT_TRUE(Host->CreateFolder(QStringLiteral("top")));    // there already
  EXPECT_FALSE(Host->CreateFolder(QStringLiteral("file")));  // refused: a file holds the name
  EXPECT_FALSE(Host->CreateFolder(QStringLiteral("a/b")));

  // Paths from the host down, as backup folders beside a folder on the top level need them.
  EXPECT_TRUE(FS->CreateFolderByRelativePath(nullptr, FullName(QStringLiteral("/made/deep"))));
  // Neither "made" nor "deep" existed, so the one call above made both levels.
  EXPECT_TRUE(QFileInfo(Peer->RootFile(QStringLiteral("made/deep"))).isDir());
  EXPECT_TRUE(Item<ICommonFolderFSItem>(QStringLiteral("/made/deep")));
  // The first part of this path is a file, so there is nowhere to make "x": the result is false
  // and no exception.
  EXPECT_FALSE(FS->CreateFolderByRelativePath(nullptr, FullName(QStringLiteral("/file/x"))));
  EXPECT_FALSE(QFileInfo::exists(Peer->RootFile(QStringLiteral("file/x"))));
}

TEST_F(FTPFileSystem, FileOperationsTimesAndAFolderThatRefusesWrites) {
  Start();
  QDir(Peer->Root()).mkpath(QStringLiteral("d"));
  const auto folder = Item<ICommonFolderFSItem>(QStringLiteral("/d"));
  ASSERT_TRUE(folder);
  // The stream is the upload: the content counts as stored once Commit has returned S_OK.
  const IStreamPtr stream = folder->CreateFile(QStringLiteral("f.txt"));
  ASSERT_TRUE(stream);
  WriteBytes(*stream, "content");
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  const DateTime time = EncodeDateTime(2021, 6, 1, 12, 0, 0);
  // The time is set after the commit, because writing the file stamps it with the present time.
  ASSERT_TRUE(folder->SetChildUpdateDateTimeGMT(QStringLiteral("f.txt"), time));
  const auto file = Supports<ICommonFSElement>(folder->GetChildByShortName(QStringLiteral("f.txt")));
  ASSERT_TRUE(file);
  // The comparison is exact, which works because the time chosen is a whole second.
  EXPECT_EQ(file->GetUpdateDateTimeGMT(), time);
  EXPECT_EQ(ReadFileBytes(Peer->RootFile(QStringLiteral("d/f.txt"))), "content");

  const qsizetype before = Peer->Log().size();
  ASSERT_TRUE(file->Rename(QStringLiteral("g.txt")));
  EXPECT_EQ(file->GetShortName(), QStringLiteral("g.txt"));
  EXPECT_TRUE(QFile::exists(Peer->RootFile(QStringLiteral("d/g.txt"))));
  EXPECT_TRUE(folder->GetChildByShortName(QStringLiteral("g.txt")));
  EXPECT_FALSE(folder->GetChildByShortName(QStringLiteral("f.txt")));
  // Looked up anew under its new name, so the deletion goes through what the folder now holds and
  // not through the object that did the rename.
  const auto renamed = Supports<ICommonFSElement>(folder->GetChildByShortName(QStringLiteral("g.txt")));
  ASSERT_TRUE(renamed->Delete());
  EXPECT_TRUE(renamed->IsDeleted());
  EXPECT_FALSE(QFile::exists(Peer->RootFile(QStringLiteral("d/g.txt"))));
  // The source of the rename and the deletion carry full paths and the new name is bare. The list
  // is compared whole, so a command sent twice would fail the test.
  EXPECT_EQ(Commands(LogFrom(before), {QStringLiteral("RNFR"), QStringLiteral("RNTO"), QStringLiteral("DELE")}),
            QStringList({QStringLiteral("RNFR /d/f.txt"), QStringLiteral("RNTO g.txt"), QStringLiteral("DELE /d/g.txt")}));

  // The folder is gone on the server: the creation is refused, quietly.
  QDir(Peer->RootFile(QStringLiteral("d"))).removeRecursively();
  // A null stream is the answer here and in the next check, where file still stands for g.txt,
  // deleted above; callers must test the stream before they use it.
  EXPECT_EQ(folder->CreateFile(QStringLiteral("h.txt")), nullptr);
  // A file that is gone opens no stream.
  EXPECT_EQ(Supports<ICommonFileFSItem>(file)->OpenStream(false), nullptr);
}

TEST_F(FTPFileSystem, AFileListedWithoutItsSizeIsListedAgainOnceAndAGoneOneIsNamed) {
  Start();
  WriteFileBytes(Peer->RootFile(QStringLiteral("a.txt")), "12345");
  const auto root = std::static_pointer_cast<TCustomRemoteContainer>(Host);
  // The file is built by hand with -1 as its size, the mark for a size not known. The host serves
  // as both its parent and its host, which puts the file at the top level.
  const auto file = std::make_shared<TFTPFSFile>(root, Host, QStringLiteral("a.txt"), 0, -1, 0);
  // The 5 bytes of "12345" can come from nowhere but the server, since the object was given no
  // size.
  EXPECT_EQ(file->GetSize(), 5);
  const auto gone = std::make_shared<TFTPFSFile>(root, Host, QStringLiteral("gone.txt"), 0, -1, 0);
  try {
    gone->GetSize();
    // Reached only when GetSize returned. A try block is used in place of EXPECT_THROW because the
    // text of the error is checked too.
    ADD_FAILURE() << "no error for a file that is gone";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Item name gone.txt not found"));
  }
}

TEST_F(FTPFileSystem, AContextBasedHostWithoutAContextManagerLogsInAnonymously) {
  // The peer and the host are made by hand here, since this test needs options of its own for the
  // host.
  Peer = std::make_unique<TPyFtpPeer>(TPyFtpPeer::Options{});
  TFTPHostOptions options;
  options.User = QStringLiteral("someone");
  options.Password = QStringLiteral("pw");
  options.ContextBasedAuthentication = true;
  Host = AddFTPHost(*FS, Peer->Port(), options);
  EXPECT_THROW(Names(*Host), ECustomRemoteException);  // the peer knows no anonymous user
  // The name and password in the options are passed over once authentication depends on a context.
  // The log shows which user was really sent, which the error alone would not.
  EXPECT_TRUE(Peer->Log().contains(QStringLiteral("USER anonymous")));
  EXPECT_FALSE(Peer->Log().contains(QStringLiteral("USER someone")));
}

TEST_F(FTPFileSystem, TlsRefusesAServerItCannotVerifyAndAcceptsAPinnedOne) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  const TTrustedAuthorities trusted(certificates.CAFile);
  // No faults, TLS on, and the self-signed certificate in place of the one the trusted authority
  // signed.
  Peer = std::make_unique<TPyFtpPeer>(TPyFtpPeer::Options{{}, true, true});
  WriteFileBytes(Peer->RootFile(QStringLiteral("a.txt")), "x");
  TFTPHostOptions options;
  options.User = TPyFtpPeer::User();
  options.Password = TPyFtpPeer::Password();
  options.UseSSL = true;
  Host = AddFTPHost(*FS, Peer->Port(), options);
  try {
    Names(*Host);
    ADD_FAILURE() << "a self-signed server was accepted";
  } catch (const ETlsError& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1"))) << e.Message().toStdString();
  }
  options.PinnedSha256 = certificates.StrangerFingerprint;
  // A second host with the same options but for the pin. The server's certificate still has no
  // trusted issuer, so it is the pin alone that lets this one in.
  Host = AddFTPHost(*FS, Peer->Port(), options);
  EXPECT_EQ(Names(*Host), QStringList({QStringLiteral("a.txt")}));
}

// A listing never shows temporaries; the one a gone writer of this machine left is removed from
// the server, others are left alone.
TEST_F(FTPFileSystem, AListingRemovesOnlyTheStaleTemporariesOfThisMachine) {
  Start();
  WriteFileBytes(Peer->RootFile(QStringLiteral("a.txt")), "a");
  // Puts temporaries of several kinds into the folder and tells which of them must go and which
  // must stay.
  const TLeftTemporaries temporaries = PutLeftTemporaries(Peer->Root());
  // The temporaries that stay on the disk must be missing here too: hiding them and removing them
  // are separate decisions.
  EXPECT_EQ(Names(*Host), QStringList{QStringLiteral("a.txt")});
  EXPECT_FALSE(QFile::exists(Peer->RootFile(temporaries.Stale)));
  for (const QString& name : temporaries.Kept) EXPECT_TRUE(QFile::exists(Peer->RootFile(name))) << name.toStdString();
}

// What an apply sends for new and replaced files in a folder the comparison listed: one STOR a
// file, no listing of the folder again (the folders above it are walked once, through their
// cache), no NOOP before the pooled clients' work and no new login after a look-up that finds
// nothing.
TEST_F(FTPFileSystem, UploadsStoreEachFileOnceWithoutListingTheFolderAgain) {
  Start();
  QDir(Peer->Root()).mkpath(QStringLiteral("d"));
  for (int i = 0; i < 20; ++i) WriteFileBytes(Peer->RootFile(QStringLiteral("d/old%1").arg(i)), "old");
  const auto folder = Item<ICommonFolderFSItem>(QStringLiteral("/d"));
  ASSERT_TRUE(folder);
  // Listing the folder before the mark gives it its children, so the look-ups that follow can be
  // answered without another listing.
  EXPECT_EQ(Names(*folder).size(), 20);
  const qsizetype before = Peer->Log().size();
  // Three names are new and two replace files, so both ways through CreateReplacement are counted.
  const QStringList names = {QStringLiteral("new0"), QStringLiteral("new1"), QStringLiteral("new2"),
                             QStringLiteral("old0"), QStringLiteral("old1")};
  for (const QString& name : names) {
    const IStreamPtr stream = folder->CreateReplacement(name, EncodeDateTime(2021, 6, 1, 12, 0, 0), nullptr);
    ASSERT_TRUE(stream);
    WriteBytes(*stream, name.toUtf8());
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    // Read from the disk right after the commit: the file must be complete under its final name
    // before the next upload begins.
    EXPECT_EQ(ReadFileBytes(Peer->RootFile(QStringLiteral("d/") + name)), name.toUtf8());
  }
  const QStringList log = LogFrom(before);
  EXPECT_EQ(Commands(log, {QStringLiteral("STOR")}).size(), names.size()) << log.join(QLatin1Char('\n')).toStdString();
  // One listing is allowed for the walk through the folder above; one for each file would make
  // five.
  EXPECT_LE(Commands(log, {QStringLiteral("MLSD"), QStringLiteral("LIST")}).size(), 1) << log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(Commands(log, {QStringLiteral("NOOP"), QStringLiteral("USER")}), QStringList()) << log.join(QLatin1Char('\n')).toStdString();
  // 20 files and 3 new ones; the two replaced files must not appear a second time.
  EXPECT_EQ(Names(*folder).size(), 23);
}

// The probe before the pool's first client is that client's connection: one client, one login; a
// second client at the same time is a second login, and both serve on without a new one.
TEST_F(FTPFileSystem, EachPooledClientIsOneLoginTheProbeIncluded) {
  Start();
  QDir(Peer->Root()).mkpath(QStringLiteral("d"));
  WriteFileBytes(Peer->RootFile(QStringLiteral("d/a.txt")), "hello");
  // Reads the log anew at each call, so it gives the number of logins up to that moment.
  const auto logins = [&] { return Commands(Peer->Log(), {QStringLiteral("USER")}).size(); };
  const auto folder = Item<ICommonFolderFSItem>(QStringLiteral("/d"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(Names(*folder), QStringList{QStringLiteral("a.txt")});
  const auto file = Supports<ICommonFileFSItem>(folder->GetChildByShortName(QStringLiteral("a.txt")));
  ASSERT_TRUE(file);
  // The stream is a temporary and is gone at the end of the statement, so its client is free again
  // for the next operation.
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false), 4096), "hello");
  EXPECT_EQ(logins(), 1) << Peer->Log().join(QLatin1Char('\n')).toStdString();

  // While this stream is open its client is busy with the transfer, so the folder below has to be
  // made through a second one.
  const IStreamPtr held = file->OpenStream(false);
  EXPECT_TRUE(Host->CreateFolder(QStringLiteral("e")));
  EXPECT_EQ(ReadToEnd(*held, 4096), "hello");
  EXPECT_EQ(logins(), 2) << Peer->Log().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false), 4096), "hello");
  EXPECT_TRUE(Host->CreateFolder(QStringLiteral("f")));
  // Nothing after the second login needs more than two clients at once, so the count stays.
  EXPECT_EQ(logins(), 2);
}

// ProFTPD as its package configures TLS by default: a listing that holds a dot file, then new and
// replaced files in a row, passive and active, each on a data connection that must resume the
// control connection's session.
TEST(FTPFileSystemProftpd, UploadsInARowOverTlsPassiveAndActive) {
  // The check for root rights is shared by the peers for vsftpd and ProFTPD.
  if (!TVsftpdPeer::Available()) GTEST_SKIP() << "ProFTPD needs root here";
  const TTrustedAuthorities trusted(TTestCertificates::Get().CAFile);
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "passive");
    TProftpdPeer peer;
    WriteFileBytes(peer.RootFile(QStringLiteral("old")), "old");
    WriteFileBytes(peer.RootFile(QStringLiteral(".hidden")), "dot");
    const auto fileSystem = TFTPFSFileSystem::Create();
    GetFileSystemManager();
    // Removed before the file system is personalized, so that hosts saved by an earlier round do
    // not come along.
    QFile::remove(fileSystem->GetSettingsFileName());
    fileSystem->Personalize();
    TFTPHostOptions options;
    options.User = TPyFtpPeer::User();
    options.Password = TPyFtpPeer::Password();
    options.UseSSL = true;
    options.ActiveFTP = active;
    const auto host = AddFTPHost(*fileSystem, peer.Port(), options);
    ASSERT_TRUE(host);
    QStringList names = Names(*host);
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral(".hidden"), QStringLiteral("old")}));
    ASSERT_TRUE(host->CreateFolder(QStringLiteral("d")));
    const auto folder = Supports<ICommonFolderFSItem>(
        fileSystem->GetItemByFullName(QStringLiteral("ftp://127.0.0.1:%1/d").arg(peer.Port())));
    ASSERT_TRUE(folder);
    // "a" comes twice: the first three uploads make files, the last one replaces a file already
    // there.
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}) {
      const IStreamPtr stream = folder->CreateReplacement(name, NowGMT(), nullptr);
      ASSERT_TRUE(stream);
      WriteBytes(*stream, name.toUtf8());
      ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK) << peer.TlsLog().toStdString();
      EXPECT_EQ(ReadFileBytes(peer.RootFile(QStringLiteral("d/") + name)), name.toUtf8());
    }
    // The uploads could succeed even if the server were lenient, so its own TLS log is searched
    // for a complaint about a session not resumed.
    EXPECT_FALSE(peer.TlsLog().contains(QStringLiteral("did not reuse"))) << peer.TlsLog().toStdString();
    fileSystem->Dispose();
  }
}
