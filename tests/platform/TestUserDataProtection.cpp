/*
 * Checks that texts are protected with a key kept in a file and can be read back only with that
 * key and only unchanged. Protect makes the key file and its folders when they are missing;
 * Unprotect never makes them. A damaged or foreign text gives false and leaves the output alone,
 * while an unfit key file raises EOSError. Further tests let several processes race to make the
 * key and check where the current user's key lies.
 */
#include "tests/support/TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "common/Exceptions.h"
#include "platform/UserDataProtection.h"

namespace {

// lstat does not follow links, so a link at the path would show its own mode. The mask drops the
// file type and keeps the permission and special bits.
mode_t ModeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info.st_mode & 07777;
}

class UserDataProtectionTest : public ::testing::Test {
 protected:
  // Neither folder above the file exists at first, so the first Protect has to make both.
  QString KeyFile() const { return FRoot.Path() + QStringLiteral("/config/Tarnwell/UserDataProtection.key"); }
  // Makes a new object for each call, so what one call leaves for the next goes through the key
  // file, as between two runs of a program.
  TUserDataProtection Protection() const { return TUserDataProtection(KeyFile()); }

  TempFolder FRoot;
};

TEST_F(UserDataProtectionTest, TextsRoundTripAsUpperCaseHex) {
  const TUserDataProtection protection = Protection();
  for (const QString& text : {QString(), QStringLiteral("secret"), QStringLiteral("p\u00E4ssw\u00F6rd \u20AC \U0001F511"),
                              QString(1000, QLatin1Char('x'))}) {
    const QString stored = protection.Protect(text);
    // The '+' wants at least one byte even for the empty text, whose stored form still holds 8
    // digits of magic, 24 of nonce and 32 of tag.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{2})+$")).match(stored).hasMatch());
    // Filled beforehand so that the empty text must really be written back to pass.
    QString back = QStringLiteral("untouched");
    ASSERT_TRUE(protection.Unprotect(stored, back));
    EXPECT_EQ(back, text);
  }
  // A fresh nonce each time.
  EXPECT_NE(protection.Protect(QStringLiteral("secret")), protection.Protect(QStringLiteral("secret")));
}

TEST_F(UserDataProtectionTest, KeyFileIsPrivateInPrivateFolders) {
  Protection().Protect(QStringLiteral("secret"));
  EXPECT_EQ(ModeOf(KeyFile()), mode_t(0600));
  EXPECT_EQ(QFileInfo(KeyFile()).size(), 32);
  EXPECT_EQ(ModeOf(FRoot.Path() + QStringLiteral("/config/Tarnwell")), mode_t(0700));
  EXPECT_EQ(ModeOf(FRoot.Path() + QStringLiteral("/config")), mode_t(0700));
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(FRoot.Path() + QStringLiteral("/config/Tarnwell")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("UserDataProtection.key")});
}

TEST_F(UserDataProtectionTest, OnlyUntouchedFormsOfThisKeyUnprotect) {
  const TUserDataProtection protection = Protection();
  const QString stored = protection.Protect(QStringLiteral("secret"));
  TempFolder otherRoot;
  // The same text under a key file in another folder, so only the key can be the reason for its
  // refusal.
  const QString otherKeys = TUserDataProtection(otherRoot.FilePath(QStringLiteral("k"))).Protect(QStringLiteral("secret"));

  // Changes one hex digit at a character index (0..7 magic, 8..31 nonce, then text, last 32 tag).
  const auto flipped = [&](qsizetype index) {
    // '0' becomes '1' and any other digit '0', so the digit really changes and stays valid
    // upper-case hex. The refusal then has to come from the contents, not from the spelling.
    QString changed = stored;
    changed[index] = changed[index] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return changed;
  };
  struct Case {
    const char* what;
    QString text;
  };
  // Index 33 lies in the first byte of the text, which starts at 32. The cut takes two digits, one
  // whole byte, so the hex still has an even length.
  const Case cases[] = {
      {"plain value", QStringLiteral("secret")},
      {"empty", QString()},
      {"hex of a plain value", QStringLiteral("00112233")},
      {"lower-case digits", stored.toLower()},
      {"magic changed", flipped(1)},
      {"nonce changed", flipped(10)},
      {"text changed", flipped(33)},
      {"tag changed", flipped(stored.size() - 1)},
      {"cut short", stored.left(stored.size() - 2)},
      {"another key", otherKeys},
  };
  for (const Case& c : cases) {
    QString back = QStringLiteral("untouched");
    EXPECT_FALSE(protection.Unprotect(c.text, back)) << c.what;
    EXPECT_EQ(back, QStringLiteral("untouched")) << c.what;
  }
}

TEST_F(UserDataProtectionTest, UnprotectWithoutKeyFileFailsAndMakesNone) {
  QString back;
  EXPECT_FALSE(Protection().Unprotect(QString(60, QLatin1Char('A')), back));
  // A key made while reading could not open a text protected earlier, so none may appear.
  EXPECT_FALSE(QFileInfo::exists(KeyFile()));
}

TEST_F(UserDataProtectionTest, KeyFilesThatAreNotPrivateAreRefused) {
  const QString stored = Protection().Protect(QStringLiteral("secret"));
  const QByteArray key = ReadFileBytes(KeyFile());
  const QByteArray path = QFile::encodeName(KeyFile());

  // Group read access is enough for a refusal, and the message must name the file so that the user
  // can find it.
  ASSERT_EQ(chmod(path.constData(), 0640), 0);
  EXPECT_NE(RaisedMessage<EOSError>([&] { Protection().Protect(QStringLiteral("x")); }).indexOf(KeyFile()), -1);

  ASSERT_EQ(unlink(path.constData()), 0);
  WriteFileBytes(KeyFile(), key.left(16));
  // The mode is made right again, so that the length, 16 bytes instead of 32, is the only thing
  // wrong.
  ASSERT_EQ(chmod(path.constData(), 0600), 0);
  QString back;
  EXPECT_EQ(RaisedErrorCode<EOSError>([&] { Protection().Unprotect(stored, back); }), EINVAL);

  ASSERT_EQ(unlink(path.constData()), 0);
  const QString elsewhere = FRoot.FilePath(QStringLiteral("elsewhere.key"));
  // The target holds the full, correct key, so the refusal is for the link itself. ELOOP is what
  // open reports for a link under O_NOFOLLOW.
  WriteFileBytes(elsewhere, key);
  ASSERT_EQ(symlink(QFile::encodeName(elsewhere).constData(), path.constData()), 0);
  EXPECT_EQ(RaisedErrorCode<EOSError>([&] { Protection().Protect(QStringLiteral("x")); }), ELOOP);
}

// Processes that start at once without a key file agree on one key, and a later process reads
// what each of them protected.
TEST_F(UserDataProtectionTest, ProcessesStartingTogetherShareOneKey) {
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ForkWithoutThreads();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      // Nothing may escape from the child: an exception would unwind into its copy of the test
      // runner. The exit code carries the failure to the parent.
      try {
        const QString stored = Protection().Protect(QStringLiteral("secret %1").arg(i));
        WriteFileBytes(FRoot.FilePath(QStringLiteral("blob%1").arg(i)), stored.toLatin1());
      } catch (...) {
        code = 1;
      }
      // Ends the child at once, without running the rest of the test or the exit handlers copied
      // from the parent.
      _exit(code);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    // All children are awaited before any blob is read, so each file is complete by then.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // One key file is left at the end. Had two children used different keys, the blob of one of them
  // would not open here.
  for (int i = 0; i < kProcesses; ++i) {
    QString back;
    EXPECT_TRUE(
        Protection().Unprotect(QString::fromLatin1(ReadFileBytes(FRoot.FilePath(QStringLiteral("blob%1").arg(i)))), back));
    EXPECT_EQ(back, QStringLiteral("secret %1").arg(i));
  }
}

TEST_F(UserDataProtectionTest, CurrentUserKeyLiesInTheMakersFolder) {
  qputenv("ORV_USER_APPDATA", QFile::encodeName(FRoot.Path()));
  const QString stored = ProtectUserText(QStringLiteral("secret"));
  QString back;
  EXPECT_TRUE(UnprotectUserText(stored, back));
  EXPECT_EQ(back, QStringLiteral("secret"));
  EXPECT_EQ(TUserDataProtection::ForCurrentUser().KeyFileName(),
            FRoot.Path() + QStringLiteral("/Tarnwell/UserDataProtection.key"));
  EXPECT_TRUE(QFileInfo::exists(FRoot.Path() + QStringLiteral("/Tarnwell/UserDataProtection.key")));
  // Unset again because the folder goes with this test, and later tests in the process must not be
  // led to it.
  qunsetenv("ORV_USER_APPDATA");
}

}  // namespace
