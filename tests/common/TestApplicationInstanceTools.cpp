/*
 * Checks where the program keeps its data: the root folders and their variables, the creation of
 * private settings folders, the hash that identifies an instance, and the folder templates. Places
 * gives each test a home folder of its own, so results do not depend on the account that runs
 * them, and variables changed inside a test are restored when their scope ends. Instance adds the
 * single global application instance on top. Only one may exist at a time, so the tests without
 * that fixture create and free it themselves.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <optional>

#include "common/ApplicationInstanceTools.h"
#include "common/Exceptions.h"
#include "common/LastError.h"
#include "tests/support/TestSupport.h"

namespace {

// Reads the text as UTF-8, so the tables can hold plain literals with escaped bytes.
QString S(const char* text) { return QString::fromUtf8(text); }

// Returns the permission bits with the set-id and sticky bits, without the file type. If stat()
// fails the test is marked as failed and the result is 0, as st starts out zeroed.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class EnvironmentVariable {
 public:
  // The old value is read in the initializers, before the body changes the variable. Objects for
  // the same variable may be nested, since scopes undo them in reverse order.
  EnvironmentVariable(const char* name, const std::optional<QString>& value)
      : FName(name), FOld(qgetenv(name)), FHad(qEnvironmentVariableIsSet(name)) {
    if (value)
      qputenv(name, value->toUtf8());
    else
      qunsetenv(name);
  }
  ~EnvironmentVariable() {
    if (FHad)
      qputenv(FName, FOld);
    else
      qunsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* FName;
  QByteArray FOld;
  // qgetenv() gives an empty array for an unset variable as well as for an empty one. This flag
  // lets the destructor tell them apart and restore the right state.
  bool FHad;
};

// A home folder of its own, with every root variable unset.
class Places : public ::testing::Test {
 protected:
  QString Home() const { return FHome.Path(); }

  // Must stay above FHomeVar, whose initializer asks for the path. Destruction runs the other way,
  // so HOME is restored before the folder goes.
  TempFolder FHome;
  EnvironmentVariable FHomeVar{"HOME", FHome.Path()};
  EnvironmentVariable FOwnAppData{"ORV_USER_APPDATA", std::nullopt};
  EnvironmentVariable FOwnCommon{"ORV_COMMON_APPDATA", std::nullopt};
  EnvironmentVariable FOwnCache{"ORV_USER_CACHE", std::nullopt};
  EnvironmentVariable FXdgConfig{"XDG_CONFIG_HOME", std::nullopt};
  EnvironmentVariable FXdgCache{"XDG_CACHE_HOME", std::nullopt};
};

// ---- Special folders ----

TEST_F(Places, RootsFollowTheirVariables) {
  // The ORV_ variable wins over the XDG one, and the built-in default comes last. A relative XDG
  // value is ignored: "relative" gives "~/.config/". Doubled slashes are folded, as "/own//app"
  // becomes "/own/app/". The service runtime folder is the one without a slash at its end.
  const struct {
    const char* own;  // ORV_ variable
    const char* xdg;  // XDG variable, when there is one
    const char* ownValue;
    const char* xdgValue;
    QString (*folder)();
    QString expected;  // "~" stands for the home folder
  } cases[] = {
      {"ORV_USER_APPDATA", "XDG_CONFIG_HOME", nullptr, nullptr, GetUserAppDataFolder, S("~/.config/")},
      {"ORV_USER_APPDATA", "XDG_CONFIG_HOME", nullptr, "/xdg/conf/", GetUserAppDataFolder, S("/xdg/conf/")},
      {"ORV_USER_APPDATA", "XDG_CONFIG_HOME", nullptr, "relative", GetUserAppDataFolder, S("~/.config/")},
      {"ORV_USER_APPDATA", "XDG_CONFIG_HOME", "/own//app", "/xdg/conf", GetUserAppDataFolder, S("/own/app/")},
      {"ORV_USER_CACHE", "XDG_CACHE_HOME", nullptr, nullptr, GetUserCacheFolder, S("~/.cache/")},
      {"ORV_USER_CACHE", "XDG_CACHE_HOME", nullptr, "/xdg/cache", GetUserCacheFolder, S("/xdg/cache/")},
      {"ORV_USER_CACHE", "XDG_CACHE_HOME", "/own/cache", "/xdg/cache", GetUserCacheFolder, S("/own/cache/")},
      {"ORV_COMMON_APPDATA", nullptr, nullptr, nullptr, GetCommonAppDataFolder, S("/var/lib/")},
      {"ORV_COMMON_APPDATA", nullptr, "/srv/common", nullptr, GetCommonAppDataFolder, S("/srv/common/")},
      {"ORV_SERVICE_RUNTIME_DIR", nullptr, nullptr, nullptr, GetServiceRuntimeFolder, S("/run/Tarnwell")},
      {"ORV_SERVICE_RUNTIME_DIR", nullptr, "/tmp/t//run", nullptr, GetServiceRuntimeFolder, S("/tmp/t/run")},
  };
  for (const auto& c : cases) {
    // A null entry unsets the variable rather than making it empty, so a value from the
    // surrounding environment cannot leak into the row.
    EnvironmentVariable own(c.own, c.ownValue ? std::optional(S(c.ownValue)) : std::nullopt);
    // Optional because some rows have no XDG variable; it is built in place only when there is
    // one.
    std::optional<EnvironmentVariable> xdg;
    if (c.xdg) xdg.emplace(c.xdg, c.xdgValue ? std::optional(S(c.xdgValue)) : std::nullopt);
    QString expected = c.expected;
    expected.replace(QLatin1Char('~'), Home());
    EXPECT_EQ(c.folder(), expected) << c.own << " " << (c.ownValue ? c.ownValue : "-") << " "
                                    << (c.xdgValue ? c.xdgValue : "-");
  }
  // Asked by id, the same folder comes without the closing slash that GetUserAppDataFolder() adds.
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), Home() + S("/.config"));
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), S("/var/lib"));
}

TEST_F(Places, AFolderThatCannotBeFoundFailsTheCheck) {
  {
    // A relative ORV_ value is an error, unlike a relative XDG value, which falls back to the
    // default.
    EnvironmentVariable relative("ORV_USER_APPDATA", S("not/absolute"));
    EXPECT_EQ(RaisedMessage<ECheckError>([] { GetUserAppDataFolder(); }), S("Failed to find folder path"));
  }
  {
    EnvironmentVariable relative("ORV_COMMON_APPDATA", S("common"));
    EXPECT_EQ(RaisedMessage<ECheckError>([] { GetCommonAppDataFolder(); }), S("Failed to find folder path"));
  }
  {
    EnvironmentVariable relative("ORV_SERVICE_RUNTIME_DIR", S("run"));
    EXPECT_EQ(RaisedMessage<ECheckError>([] { GetServiceRuntimeFolder(); }), S("Failed to find folder path"));
  }
  // An id without a folder fails with the same message.
  EXPECT_EQ(RaisedMessage<ECheckError>([] { GetSpecialFolderPath(0x002A); }),
            S("Failed to find folder path"));
}

TEST_F(Places, WithoutHomeVariableTheUserDatabaseGivesTheHome) {
  // Hides the HOME set by the fixture until the end of the test.
  EnvironmentVariable noHome("HOME", std::nullopt);
  // The entry may lie in static storage that later lookups reuse, so no other user may be looked
  // up before the comparison.
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(GetUserAppDataFolder(), QDir::cleanPath(QFile::decodeName(user->pw_dir)) + S("/.config/"));
}

TEST_F(Places, DesktopAndDownloadsAreTheUsersXdgFolders) {
  // The new home has no user-dirs.dirs file, so these are the default names.
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOP), Home() + S("/Desktop"));
  // Despite its name, this id is answered with the downloads folder.
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DOCUMENTS), Home() + S("/Downloads"));

  TempFolder config;
  WriteFileBytes(config.FilePath(S("user-dirs.dirs")),
                 "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads/Neu\"\n");
  // Moves the lookup to the folder with the file just written. The same calls now give other
  // results, so the answers above must not be cached.
  EnvironmentVariable xdg("XDG_CONFIG_HOME", config.Path());
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOP), Home() + S("/Schreibtisch"));
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DOCUMENTS), Home() + S("/Downloads/Neu"));
}

TEST_F(Places, SettingsFoldersAreMadePrivate) {
  // The umask belongs to the whole process, so it is put back before anything is checked.
  const mode_t oldMask = umask(0);  // a permissive umask must not widen them
  const QString parent = Home() + S("/shared");
  ASSERT_TRUE(QDir().mkpath(parent));
  // With the umask at 0, mkpath() may leave wider permissions; this fixes a known mode to compare
  // with later.
  ASSERT_EQ(chmod(QFile::encodeName(parent).constData(), 0755), 0);
  // Two levels are missing, and both must come out as 0700, not just the last one.
  ForceSettingsFolder(parent + S("/Bexmoor/Vaultora/"));
  umask(oldMask);
  EXPECT_EQ(ModeOf(parent), mode_t(0755));  // folders that exist keep their modes
  EXPECT_EQ(ModeOf(parent + S("/Bexmoor")), mode_t(0700));
  EXPECT_EQ(ModeOf(parent + S("/Bexmoor/Vaultora")), mode_t(0700));
  // Folders that are already there are no error, with or without the closing slash.
  EXPECT_NO_THROW(ForceSettingsFolder(parent + S("/Bexmoor/Vaultora")));

  WriteFileBytes(parent + S("/file"), "x");
  try {
    ForceSettingsFolder(parent + S("/file/sub"));
    ADD_FAILURE() << "a file in the path passed";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOTDIR);
    // The message names the part that blocks the way, "/file", and not the whole path that was
    // asked for.
    EXPECT_EQ(e.Message(), S("Can't create folder ") + parent + S("/file: ") + SysErrorMessage(ENOTDIR));
  }

  EXPECT_THROW(ForceSettingsFolder(QString()), EOSError);

  // A folder the user may not write to.
  ASSERT_EQ(chmod(QFile::encodeName(Home()).constData(), 0755), 0);
  // Mode 0555 lets others enter and list the folder but not create anything in it.
  ASSERT_EQ(chmod(QFile::encodeName(parent).constData(), 0555), 0);
  // Runs as another user because root is not bound by permission bits. A result of 0 would mean
  // that the folder was made.
  const int code = RunInChildAsNobody([&] {
    try {
      ForceSettingsFolder(parent + S("/denied"));
    } catch (const EOSError& e) {
      return e.ErrorCode();
    }
    return 0;
  });
  EXPECT_EQ(code, EACCES);
}

// ---- The instance hash ----

TEST(InstanceHash, IsTheMD5OfPathNameAndPortableFlag) {
  // The hashed text is path, name and flag joined by colons, in Latin-1. The emoji lies outside
  // Latin-1 and takes two UTF-16 units, hence two question marks. The last row has "%d" in its
  // path, which must be hashed as plain text.
  const struct {
    const char* path;
    const char* name;
    bool portable;
    const char* md5;  // of the joined text, by md5sum
  } cases[] = {
      {"/opt/orvane/OrvaneCorva", "", false, "10956C109B2FD1B976C0F3C2EFCFAC0A"},  // "...::False"
      {"/opt/\xC3\xBC/x", "\xF0\x9F\x98\x80", true,
       "078503B0496D1308021336991D7151A5"},  // "/opt/?/x:??:True"
      {"/home/a%d/b", "Second", false, "5F10AC85F174735430C6D490BE2E5520"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComputeInstanceHash(S(c.path), S(c.name), c.portable), S(c.md5)) << c.path;
}

TEST(InstanceHash, OfTheRunningProgram) {
  CreateApplicationInstance();
  TApplicationInstance& instance = ApplicationInstance();
  // On Linux this link leads to the running executable, which gives the expected path without
  // asking the code under test.
  const QString program = QFile::symLinkTarget(S("/proc/self/exe"));
  ASSERT_FALSE(program.isEmpty());
  const auto md5 = [](const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex().toUpper());
  };
  // An empty name leaves two colons side by side: path, "", "False" become "path::False".
  EXPECT_EQ(instance.InstanceHash(), md5(program + S("::False")));
  instance.SetInstanceName(S("Second"));
  // The hash follows the name; it is not fixed when the instance is created.
  EXPECT_EQ(instance.InstanceHash(), md5(program + S(":Second:False")));
  EXPECT_FALSE(instance.IsPortable());
  EXPECT_FALSE(instance.IsDebug());
  // Without this, the next CreateApplicationInstance() in the same process would fail its
  // assertion.
  FreeApplicationInstance();
}

// ---- Folder templates ----

class Instance : public Places {
 protected:
  // The base class is built first, so the instance already sees the temporary home, and it is
  // freed before the variables are restored.
  Instance() { CreateApplicationInstance(); }
  ~Instance() override { FreeApplicationInstance(); }
  TApplicationInstance& Object() { return ApplicationInstance(); }
};

TEST_F(Instance, TemplatesExpandWithTheInstanceName) {
  // The last "%s" turns into the name plus a slash, or into nothing when there is no name. That
  // explains the final row: "/x/%s/logs" gives "/x/Second//logs" when named and "/x//logs" when
  // not.
  const struct {
    const char* templ;
    const char* unnamed;
    const char* named;  // instance "Second"
  } cases[] = {
      {"/u/Bexmoor/Vaultora/%s", "/u/Bexmoor/Vaultora/", "/u/Bexmoor/Vaultora/Second/"},
      {"/u/Vaultora/CustomInstances/%s", "/u/Vaultora/CustomInstances/",
       "/u/Vaultora/CustomInstances/Second/"},
      {"/u/fixed/", "/u/fixed/", "/u/fixed/"},
      {"/home/a%d%sb/%s", "/home/a%d%sb/", "/home/a%d%sb/Second/"},  // only the last "%s" is the name
      {"/x/%s/logs", "/x//logs", "/x/Second//logs"},
  };
  for (const auto& c : cases) {
    // The previous row left the name "Second" behind.
    Object().SetInstanceName(QString());
    Object().RegisterFolder(S("Key"), S(c.templ));
    EXPECT_EQ(Object().GetFolder(S("Key")), S(c.unnamed)) << c.templ;
    // The template is not registered again; changing the name alone must renew the folder.
    Object().SetInstanceName(S("Second"));
    EXPECT_EQ(Object().GetFolder(S("key")), S(c.named)) << c.templ;  // keys ignore case
  }
}

TEST_F(Instance, ChangesExpandEveryFolderAgain) {
  // UserSettingsPath() ends in a slash, so the template goes on without one.
  Object().RegisterFolder(S("VaultoraUserSettings"), Object().UserSettingsPath() + S("Bexmoor/Vaultora/%s"));
  Object().RegisterFolder(S("Other"), S("/o/%s"));
  EXPECT_EQ(Object().GetFolder(S("VaultoraUserSettings")), Home() + S("/.config/Bexmoor/Vaultora/"));
  // One change of name has to reach both registered folders.
  Object().SetInstanceName(S("Beta"));
  EXPECT_EQ(Object().GetFolder(S("VaultoraUserSettings")), Home() + S("/.config/Bexmoor/Vaultora/Beta/"));
  EXPECT_EQ(Object().GetFolder(S("Other")), S("/o/Beta/"));
  Object().SetApplicationTypePrefix(S("Corva"));
  EXPECT_EQ(Object().ApplicationTypePrefix(), S("Corva"));
  EXPECT_EQ(Object().GetFolder(S("Other")), S("/o/Beta/"));  // the prefix takes no part
  Object().RegisterFolder(S("other"), S("/p/%s"));           // the same key replaces the template
  Object().SetInstanceName(QString());
  EXPECT_EQ(Object().GetFolder(S("Other")), S("/p/"));

  EXPECT_EQ(Object().UserSettingsPath(), GetUserAppDataFolder());
  EXPECT_EQ(Object().CommonSettingsPath(), GetCommonAppDataFolder());
}

TEST_F(Instance, AnEmptyTemplateRemovesTheKey) {
  Object().RegisterFolder(S("Gone"), S("/g/%s"));
  Object().RegisterFolder(S("Gone"), QString());
  // Both rounds set the name after the removal, so expanding again must not bring the key back.
  for (const char* name : {"", "Named"}) {
    Object().SetInstanceName(S(name));
    const QString message = RaisedMessage<EAssertionFailed>([&] { Object().GetFolder(S("Gone")); });
    // Compared only up to the bracket, because the source position follows it; the next check
    // looks for the file name there.
    EXPECT_TRUE(message.startsWith(S("Folder key not found: Gone ("))) << message.toStdString();
    EXPECT_TRUE(message.contains(S("common/ApplicationInstanceTools"))) << message.toStdString();
  }
  EXPECT_THROW(Object().GetFolder(S("NeverRegistered")), EAssertionFailed);
}

TEST_F(Instance, InstanceNamesArePlainFolderNames) {
  // Names become a folder in the path, so a separator or a dot name could lead to another place.
  for (const char* bad : {"..", ".", "a/b", "/"})
    EXPECT_EQ(RaisedMessage<EInvalidArgument>([&] { Object().SetInstanceName(S(bad)); }),
              S("Invalid instance name: ") + S(bad));
  // A refused name must leave the previous one, here empty, in force.
  EXPECT_EQ(Object().InstanceName(), QString());
}

TEST(ApplicationInstance, ExistsBetweenCreateAndFree) {
  EXPECT_THROW(ApplicationInstance(), EAssertionFailed);
  CreateApplicationInstance();
  // The failed second call leaves the first instance usable, as the next line shows.
  EXPECT_THROW(CreateApplicationInstance(), EAssertionFailed);
  ApplicationInstance().RegisterFolder(S("K"), S("/k/"));
  FreeApplicationInstance();
  // Freeing when there is no instance does nothing.
  FreeApplicationInstance();
  EXPECT_THROW(ApplicationInstance(), EAssertionFailed);
  CreateApplicationInstance();
  EXPECT_THROW(ApplicationInstance().GetFolder(S("K")), EAssertionFailed);  // a new instance starts empty
  FreeApplicationInstance();
}

}  // namespace
