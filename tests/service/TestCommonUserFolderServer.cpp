/*
 * Checks the file store that serves a folder common to all users. The first test covers the
 * mapping of a requested path to one below the root, or its refusal. The others run reads, writes,
 * deletes and existence checks on a real root in a temporary folder, with a second folder beside
 * it that no request may reach. Links planted in the root lead there, and the secret file in it
 * must stay as it was.
 */
#include "service/CommonUserFolderServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "common/Exceptions.h"
#include "tests/support/TestSupport.h"

namespace {

const QString kRoot = QStringLiteral("/var/lib/Tarnwell");

TEST(CommonFolderPathMapping, KeepsEveryRequestInsideTheRoot) {
  // Both slashes separate, and ".." takes back one name: a\..\b becomes b, while in a\..\..\x the
  // second ".." would climb above the root and is refused. The root is stripped from the front
  // only as a whole folder name, so /var/lib/Tarnwellx/y is placed inside it. A path that leaves
  // no name, such as ".", is refused too.
  struct TCase {
    const char* Path;
    const char* Mapped;  // null: refused
  } cases[] = {
      {"OrvaneCorva\\UpdateInfo.xml", "/var/lib/Tarnwell/OrvaneCorva/UpdateInfo.xml"},
      {"a//b/./c", "/var/lib/Tarnwell/a/b/c"},
      {"a\\..\\b", "/var/lib/Tarnwell/b"},
      {"/var/lib/Tarnwell/x", "/var/lib/Tarnwell/x"},
      // An absolute path is joined as text, never taken as it stands.
      {"/etc/passwd", "/var/lib/Tarnwell/etc/passwd"},
      // The file system tells case apart: a variant of the root is a folder inside it.
      {"/VAR/LIB/TARNWELL/x", "/var/lib/Tarnwell/VAR/LIB/TARNWELL/x"},
      {"/var/lib/Tarnwellx/y", "/var/lib/Tarnwell/var/lib/Tarnwellx/y"},
      {"..\\x", nullptr},
      {"a\\..\\..\\x", nullptr},
      {"/var/lib/Tarnwell/../TarnwellX/y", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"a\nb", nullptr},
  };
  for (const TCase& c : cases) {
    const QString path = QString::fromUtf8(c.Path);
    if (c.Mapped) {
      EXPECT_EQ(MapTarnwellCommonUsersPath(kRoot, path), QString::fromUtf8(c.Mapped)) << c.Path;
    } else {
      const QString message = RaisedMessage<EInvalidArgument>([&] { MapTarnwellCommonUsersPath(kRoot, path); });
      EXPECT_TRUE(message.startsWith(QStringLiteral("Not Tarnwell Application Data path: "))) << c.Path;
    }
  }
}

class CommonUsersFilesTest : public ::testing::Test {
 protected:
  CommonUsersFilesTest() : FFiles(FFolder.FilePath(QStringLiteral("Tarnwell"))) {
    // The folder outside is a sibling of the root, so a link or a ".." could reach it if nothing
    // stopped it.
    FFiles.CreateRoot();
    QDir().mkpath(Outside());
    WriteFileBytes(Outside() + QStringLiteral("/secret"), "secret");
  }
  QString Outside() const { return FFolder.FilePath(QStringLiteral("outside")); }
  QString InRoot(const char* ARelative) const { return FFiles.Root() + u'/' + QString::fromUtf8(ARelative); }

  // Must stay declared before FFiles, whose root is built from its path in the constructor.
  TempFolder FFolder;
  TCommonUsersFiles FFiles;
};

TEST_F(CommonUsersFilesTest, WritesCreateFoldersAndReplaceFilesWhole) {
  FFiles.Write(QStringLiteral("a/b/c.txt"), "first");
  EXPECT_EQ(ReadFileBytes(InRoot("a/b/c.txt")), QByteArray("first"));
  struct stat info {};
  ASSERT_EQ(stat(InRoot("a/b/c.txt").toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u) << "readable by every user";

  // A reader of the old file keeps reading it whole: the new content is a new file renamed over it.
  const int old = open(InRoot("a/b/c.txt").toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  FFiles.Write(QStringLiteral("a/b/c.txt"), "second, longer");
  char buffer[64] = {};
  // The descriptor still reads the five bytes of "first" after the second write. The buffer starts
  // zeroed, so the bytes also end as a string.
  EXPECT_EQ(pread(old, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(QByteArray(buffer), QByteArray("first"));
  close(old);
  EXPECT_EQ(FFiles.Read(QStringLiteral("a/b/c.txt")), QByteArray("second, longer"));
  EXPECT_EQ(QDir(InRoot("a/b")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("c.txt")})
      << "no temporary file is left";

  // What a crash in the middle of a write leaves goes at the next start; files of clients stay.
  WriteFileBytes(InRoot("a/b/.c.txt.5f3a.hallward-tmp"), "torn");
  // This name looks temporary as well but lacks the ending of the store's own temporary files, so
  // the cleaning must leave it.
  WriteFileBytes(InRoot("a/.kept.tmp"), "kept");
  // Calling it on an existing root is allowed: it keeps the contents and clears leftovers in
  // subfolders too.
  FFiles.CreateRoot();
  EXPECT_EQ(QDir(InRoot("a/b")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("c.txt")});
  EXPECT_EQ(FFiles.Read(QStringLiteral("a/.kept.tmp")), QByteArray("kept"));

  EXPECT_TRUE(FFiles.Exists(QStringLiteral("a/b/c.txt")));
  EXPECT_FALSE(FFiles.Exists(QStringLiteral("a/b"))) << "a folder is no file";
  FFiles.Delete(QStringLiteral("a/b"));
  EXPECT_TRUE(QDir(InRoot("a/b")).exists()) << "deleting a file never removes a folder";
  FFiles.Delete(QStringLiteral("a/b/c.txt"));
  EXPECT_FALSE(FFiles.Exists(QStringLiteral("a/b/c.txt")));
  // A missing file reads as empty and raises nothing, so only Exists tells it from an empty file.
  EXPECT_EQ(FFiles.Read(QStringLiteral("a/b/c.txt")), QByteArray());
  // Deleting what is not there, even below a missing folder, is no error.
  FFiles.Delete(QStringLiteral("missing/x"));
}

TEST_F(CommonUsersFilesTest, LinksLeadingOutOfTheRootAreRefused) {
  ASSERT_TRUE(QFile::link(Outside(), InRoot("folderlink")));
  ASSERT_TRUE(QFile::link(Outside() + QStringLiteral("/secret"), InRoot("filelink")));

  // Exists answers false for a path that leads outside, where Read and Write raise
  // EInvalidArgument.
  EXPECT_FALSE(FFiles.Exists(QStringLiteral("folderlink/secret")));
  EXPECT_FALSE(FFiles.Exists(QStringLiteral("filelink")));
  for (const char* path : {"folderlink/secret", "filelink"}) {
    EXPECT_THROW(FFiles.Read(QString::fromUtf8(path)), EInvalidArgument) << path;
    // The added names make the link a folder on the way to the target, so even filelink is refused
    // here, though a write to the link's own name is accepted below.
    EXPECT_THROW(FFiles.Write(QString::fromUtf8(path) + QStringLiteral("/x/y"), "x"), EInvalidArgument) << path;
  }
  EXPECT_THROW(FFiles.Write(QStringLiteral("folderlink/new"), "x"), EInvalidArgument);
  // Delete raises nothing for these paths; what counts is that the file outside survives, as
  // checked next.
  FFiles.Delete(QStringLiteral("folderlink/secret"));
  FFiles.Delete(QStringLiteral("filelink"));
  EXPECT_EQ(ReadFileBytes(Outside() + QStringLiteral("/secret")), QByteArray("secret"));
  // The refused writes must not have left a new file or folder content outside either, so secret
  // is the only file there.
  EXPECT_EQ(QDir(Outside()).entryList(QDir::Files), QStringList{QStringLiteral("secret")});

  // Writing over a link replaces the link, never its target.
  FFiles.Write(QStringLiteral("filelink"), "mine");
  EXPECT_EQ(ReadFileBytes(Outside() + QStringLiteral("/secret")), QByteArray("secret"));
  EXPECT_EQ(FFiles.Read(QStringLiteral("filelink")), QByteArray("mine"));
}

}  // namespace
