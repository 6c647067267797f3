/*
 * Checks a file system that holds nothing yet still makes containers and files that name it as
 * their parent. Lookups and listings come back empty, while the items it makes answer questions
 * about names, times, flags and deletion as far as an item stored nowhere can. Each fixture test
 * works on a fresh instance, and one further test registers an instance with a manager to see how
 * the manager finds it. The last test follows a single stream, where each step depends on the size
 * and position left by the steps before it.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/filesystems/NullFileSystemTools.h"

namespace {

class NullFileSystem : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so flags, names and stream sizes changed
  // in one test can't reach another.
  std::shared_ptr<INullFileSystem> FileSystem = CreateNullFileSystem();
};

TEST_F(NullFileSystem, IsAnEmptyRootThatFindsNothing) {
  EXPECT_EQ(FileSystem->GetShortName(), QStringLiteral("Null"));
  EXPECT_EQ(FileSystem->GetFullName(), QStringLiteral("Null"));
  EXPECT_EQ(FileSystem->GetShortTitle(), QStringLiteral("Null"));
  EXPECT_EQ(FileSystem->GetDescription(), QStringLiteral("Null File System"));
  EXPECT_EQ(Supports<ICommonFSChild>(FileSystem)->GetParent(), nullptr);
  EXPECT_EQ(Supports<ICommonFSChild>(FileSystem)->GetFileSystem(), FileSystem);
  // Without the folder interface, callers have no way to create children here; items come from
  // CreateNullContainer and CreateNullFile instead.
  EXPECT_EQ(Supports<ICommonFolderFSItem>(FileSystem), nullptr);

  TProgressRecorder progress;
  EXPECT_EQ(ListNames(*FileSystem, QString(), QString(), true, &progress), QStringList());
  EXPECT_TRUE(progress.Names.isEmpty());
  // Even the file system's own short name finds nothing here. Finding "Null" itself is the
  // manager's work, as the registration test shows.
  for (const char* name : {"null://", "null://x", "NULL://x/y", "Null", "x"}) {
    EXPECT_EQ(FileSystem->GetItemByFullName(QString::fromUtf8(name)), nullptr) << name;
    EXPECT_EQ(FileSystem->GetChildByShortName(QString::fromUtf8(name)), nullptr) << name;
  }
  for (const char* name : {"null://", "NULL://x"}) EXPECT_TRUE(FileSystem->IsMyPrefix(QString::fromUtf8(name))) << name;
  // The prefix needs both slashes and no other scheme, so "null:/" and the bare name "Null" fail
  // although they come close.
  for (const char* name : {"", "null:/", "Null", "ram://"}) EXPECT_FALSE(FileSystem->IsMyPrefix(QString::fromUtf8(name))) << name;
  EXPECT_FALSE(FileSystem->CreateFolderByRelativePath(nullptr, QStringLiteral("null://a")));
  EXPECT_EQ(FileSystem->JoinPath(QStringLiteral("Null"), QStringLiteral("a")), QStringLiteral("Null/a"));
}

TEST(NullFileSystemRegistered, IsFoundByItsShortNameThroughTheManager) {
  auto manager = TInprocessFileSystemManager::Create();
  const std::shared_ptr<INullFileSystem> fileSystem = CreateNullFileSystem();
  manager->RegisterFileSystem(fileSystem);
  // The lower-case "null" finds the file system named "Null", so the manager compares short names
  // without regard to case. A longer name with the prefix still gives null, since nothing lies
  // below it.
  EXPECT_EQ(manager->GetItemByFullName(QStringLiteral("null")), fileSystem);
  EXPECT_EQ(manager->GetItemByFullName(QStringLiteral("null://x")), nullptr);
  // The file was never added to a folder or listing, so the manager can only learn its file system
  // from the item itself.
  EXPECT_EQ(manager->GetFileSystemByItem(fileSystem->CreateNullFile(QStringLiteral("a"))), fileSystem);
}

TEST_F(NullFileSystem, MakesContainersAndFilesThatBelongNowhere) {
  // A container keeps the path it was given as its full name and takes the last part as its short
  // name. A file, further down, drops the path: "C:\data\a.txt" becomes "Null/a.txt", so
  // backslashes separate names here too.
  const std::shared_ptr<INullFSContainer> container = FileSystem->CreateNullContainer(QStringLiteral("x/y/box"));
  EXPECT_EQ(container->GetShortName(), QStringLiteral("box"));
  EXPECT_EQ(container->GetShortTitle(), QStringLiteral("box"));
  EXPECT_EQ(container->GetFullName(), QStringLiteral("x/y/box"));
  EXPECT_EQ(Supports<ICommonFSChild>(container)->GetParent(), FileSystem);
  EXPECT_EQ(Supports<ICommonFSChild>(container)->GetFileSystem(), FileSystem);
  EXPECT_EQ(ListNames(*container), QStringList());

  // Taken before the file is made, so it is a lower bound for the creation time, which no test
  // could know exactly.
  const DateTime before = NowGMT();
  const std::shared_ptr<INullFSFile> file = FileSystem->CreateNullFile(QStringLiteral("C:\\data\\a.txt"));
  auto element = Supports<ICommonFSElement>(file);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(file->GetShortName(), QStringLiteral("a.txt"));
  EXPECT_EQ(file->GetFullName(), QStringLiteral("Null/a.txt"));
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(element->GetParent(), FileSystem);
  EXPECT_EQ(element->GetFileSystem(), FileSystem);
  EXPECT_TRUE(FileSystem->IsMyItem(file));
  // The lookup gives null, so this checks that IsMyItem answers false for null instead of failing.
  EXPECT_FALSE(FileSystem->IsMyItem(FileSystem->GetItemByFullName(QStringLiteral("x"))));

  DateTime created, accessed, modified;
  element->GetGMTTimes(created, accessed, modified);
  EXPECT_GE(created, before);
  EXPECT_EQ(accessed, created);
  EXPECT_EQ(modified, created);
  EXPECT_EQ(element->GetUpdateDateTimeGMT(), created);
  EXPECT_EQ(element->GetUpdateDateTimeLocal(), GMTToLocal(created));

  EXPECT_TRUE(element->IsDeleted());  // it never exists anywhere
  // Delete succeeds although the item already counts as deleted, and the item can still be renamed
  // afterwards. A file in the RAM file system refuses both once it is deleted.
  EXPECT_TRUE(element->Delete());
  EXPECT_TRUE(element->IsDeleted());
  EXPECT_TRUE(element->Rename(QStringLiteral("b.txt")));
  EXPECT_EQ(file->GetFullName(), QStringLiteral("Null/b.txt"));
  // Clears the code first, so that the EINVAL below must come from this Rename and not from an
  // earlier call.
  SetLastError(0);
  EXPECT_FALSE(element->Rename(QStringLiteral("../b")));
  EXPECT_EQ(GetLastError(), EINVAL);
  // Takes the flags to set, then the flags to clear, and returns 0 on success. Read-only and
  // hidden go on, then read-only comes off, which leaves hidden alone.
  EXPECT_EQ(element->ModifyFlags(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0), 0);
  EXPECT_EQ(element->ModifyFlags(0, FILE_ATTRIBUTE_READONLY), 0);
  EXPECT_EQ(element->GetFlags(), FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(NullFileSystem, StreamsReadZerosUpToTheirSizeAndSwallowWrites) {
  // The file is a temporary that the test lets go at the end of this statement, so the stream has
  // to work without the caller holding its file.
  const IStreamPtr stream = FileSystem->CreateNullFile(QStringLiteral("a"))->OpenStream(true);
  // A reader that stops at a read of 0 bytes stops at once.
  EXPECT_EQ(ReadToEnd(*stream), QByteArray());

  WriteBytes(*stream, QByteArray("swallowed"));
  // Starts at a value the stream can't produce here, so a Seek that forgot to store the position
  // would show.
  uint64_t position = 99;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 0u);  // writing changes no size

  EXPECT_EQ(stream->Seek(10, STREAM_SEEK_END, &position), S_OK);  // lengthens
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(stream->Seek(4, STREAM_SEEK_SET, nullptr), S_OK);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  uint32_t count = 0;
  // From position 4 of 10 there are 6 bytes left, so count is 6, yet all 8 bytes of the buffer
  // become zero. The 'x' filling makes the cleared tail visible.
  EXPECT_EQ(stream->Read(buffer, 8, &count), S_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(QByteArray(buffer, 8), QByteArray(8, '\0'));
  // At the end a read still answers S_OK; only the count of 0 tells the caller to stop.
  EXPECT_EQ(stream->Read(buffer, 8, &count), S_OK);
  EXPECT_EQ(count, 0u);

  IStreamPtr clone;
  EXPECT_EQ(stream->Clone(&clone), S_OK);
  // The original stands at position 10, but the clone yields all 10 bytes, so a clone starts at
  // the beginning and doesn't take over the position.
  EXPECT_EQ(ReadToEnd(*clone), QByteArray(10, '\0'));
  EXPECT_EQ(stream->SetSize(3), S_OK);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadToEnd(*stream), QByteArray(3, '\0'));

  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  // The value is above INT64_MAX, the largest size a signed 64-bit position can reach, and is
  // refused.
  EXPECT_EQ(stream->SetSize(UINT64_MAX), STG_E_INVALIDFUNCTION);
  STATSTG stat;
  // Stat fails but still clears the structure, so a caller that ignores the result reads a size of
  // 0.
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), E_FAIL);
  EXPECT_EQ(stat.cbSize, 0u);
  EXPECT_EQ(stream->CopyTo(clone, 1, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
}

}  // namespace
