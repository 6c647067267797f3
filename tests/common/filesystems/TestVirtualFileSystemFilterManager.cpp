/*
 * Checks how rules written as INI text decide which streams get wrapped in filters. The matching
 * of a rule folder against a path comes first, then a manager built per test over an in-memory
 * options object, and last the process's own manager with files of the RAM file system. In the
 * fixture, Personalize puts text into FRules and makes the manager reload, after which Chain asks
 * for the filtered form of FStream. A path that no rule holds gives back FStream itself, so
 * pointer equality means "no filter" and a successful cast to the Blowfish stream means
 * "encrypted".
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <QDir>
#include <mutex>

#include "common/ApplicationInstanceTools.h"
#include "common/LiteTools.h"
#include "common/OptionsTools.h"
#include "common/filesystems/VirtualFileSystemCryptoFilters.h"
#include "common/filesystems/VirtualFileSystemFilterManager.h"

namespace {

TEST(StreamFilterRuleTest, RuleFoldersHoldTheirContentsExactly) {
  struct Case {
    const char* rule;
    const char* path;
    bool holds;
  };
  const Case cases[] = {
      {"/data", "/data/a.txt", true},
      {"/data/", "/data/sub/b.txt", true},
      {"/data", "/data", true},
      {"/data", "/database/c.txt", false},
      {"/data", "/DATA/a.txt", false},  // another folder on this file system
      {"/data/sub", "/data", false},
      {"", "/anything", true},
      {"", "", true},
      {"/data", "", false},
      {"RAM://Local/x", "ram://Local/x/f", true},
      {"ram://Local/x", "ram://Local/X/f", false},
      {"FTP://Host:21/Dir", "ftp://host:21/Dir/f", true},
      {"ftp://host:21/Dir", "ftp://host:21/dir/f", false},
      {"ftp://host:21", "ftp://host:21/dir/f", true},
      {"ftp://host:21", "ftp://host:210/f", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StreamFilterRuleHolds(QString::fromUtf8(c.rule), QString::fromUtf8(c.path)), c.holds)
        << c.rule << " / " << c.path;
}

class FilterManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetFileSystemManager();  // registers the folder of the rules file
    FManager.RegisterStreamFilter(TBlowfishCryptoFilterStream::FilterClass());
  }

  // Loads rules (INI text) as the user's.
  void Personalize(const QString& rules) {
    // The text goes in first because the reload reads whatever FRules holds at that moment; in the
    // other order the manager would keep the previous rules.
    FRules->SetText(rules);
    FManager.Personalize();
  }
  IStreamPtr Chain(const QString& path) { return FManager.BuildStreamFilterChain(FStream, path); }

  std::shared_ptr<TINIOptions> FRules = std::make_shared<TINIOptions>();
  QStringList FLoaded;
  // The loader notes the requested file name and hands out the shared FRules, so no rules file is
  // read from disk. Members are built in declaration order and destroyed in reverse, so FRules and
  // FLoaded exist for the whole life of the manager that calls back into them.
  TInProcessVirtualFileSystemFilterManager FManager{[this](const QString& fileName) {
    FLoaded << fileName;
    return FRules;
  }};
  // The innermost stream of each chain. Tests compare against this pointer and read its stored
  // bytes afterwards.
  IStreamPtr FStream = std::make_shared<TMemoryIStream>();
};

const QString kCryptoType = QStringLiteral(
    "[Filters/Types/Crypto]\n"
    "Type=TBlowfishCryptoFilterStream\n"
    "Password=secret\n");

TEST_F(FilterManagerTest, TheFirstStreamLoadsTheUsersRulesFileAndPersonalizeReloadsIt) {
  const QString rulesFile = ApplicationInstance().GetFolder(kVaultoraUserSettingsKey) +
                            QStringLiteral("FileSystemFilters/FileSystemFilters.ini");
  // Nobody personalised the manager: its first stream still passes the rules.
  FRules->SetText(QStringLiteral("[Filters/List]\nAll=1\n[Filters/Paths/All]\nTypes=Crypto\n") + kCryptoType);
  // A rule without a Path holds everything.
  EXPECT_NE(std::dynamic_pointer_cast<TBlowfishCryptoFilterStream>(Chain(QStringLiteral("/anything"))), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TBlowfishCryptoFilterStream>(Chain(QStringLiteral("/data/a"))), nullptr);
  // Two chains were built but one load is recorded: the first load is kept for later streams.
  EXPECT_EQ(FLoaded, QStringList{rulesFile});
  Personalize(QString());
  EXPECT_EQ(Chain(QStringLiteral("/data/a")), FStream);
  // The second entry comes from the explicit Personalize, which reads again even though rules were
  // already loaded.
  EXPECT_EQ(FLoaded, QStringList({rulesFile, rulesFile}));
}

TEST_F(FilterManagerTest, FirstListedRuleThatHoldsThePathDecides) {
  // "/data/public/c.txt" lies in both folders. Public is listed first and names no types, so the
  // search ends there and the stream stays plain; swapping the two list entries would encrypt it.
  Personalize(QStringLiteral("[Filters/List]\nPublic=1\nPrivate=1\n"
                             "[Filters/Paths/Public]\nPath=/data/public\n"
                             "[Filters/Paths/Private]\nPath=/data\nTypes=Crypto\n") +
              kCryptoType);
  struct Case {
    const char* path;
    bool encrypted;
  };
  const Case cases[] = {
      {"/data/a.txt", true}, {"/data/sub/b.txt", true}, {"/data/public/c.txt", false},
      {"/DATA/a.txt", false}, {"/database/c.txt", false}, {"/elsewhere", false},
  };
  for (const Case& c : cases) {
    const IStreamPtr chain = Chain(QString::fromUtf8(c.path));
    if (c.encrypted)
      EXPECT_NE(std::dynamic_pointer_cast<TBlowfishCryptoFilterStream>(chain), nullptr) << c.path;
    else
      EXPECT_EQ(chain, FStream) << c.path;
  }
}

TEST_F(FilterManagerTest, LaterTypesWrapEarlierOnes) {
  // The Types value mixes a quoted name, a blank after the comma and an unquoted name, and First
  // writes its class in lower case. Both types must still be found for the write below to pass
  // through two ciphers.
  Personalize(QStringLiteral("[Filters/List]\nBoth=1\n[Filters/Paths/Both]\nPath=/data\nTypes=\"First\", second\n"
                             "[Filters/Types/First]\nType=tblowfishcryptofilterstream\nPassword=one\n"
                             "[Filters/Types/second]\nType=TBlowfishCryptoFilterStream\nPassword=two\n"));
  uint32_t written = 0;
  ASSERT_EQ(Chain(QStringLiteral("/data/f"))->Write("plain text", 10, &written), S_OK);
  ASSERT_EQ(written, 10u);

  // The same by hand: the second type is what the caller writes to, the first stores.
  const auto byHand = [&](const QString& innerType, const QString& outerType) {
    auto stored = std::make_shared<TMemoryIStream>();
    auto inner = std::make_shared<TBlowfishCryptoFilterStream>(stored, FRules, QStringLiteral("Filters/Types/") + innerType);
    TBlowfishCryptoFilterStream outer(inner, FRules, QStringLiteral("Filters/Types/") + outerType);
    outer.Write("plain text", 10, nullptr);
    return stored->Data();
  };
  const QByteArray stored = std::static_pointer_cast<TMemoryIStream>(FStream)->Data();
  EXPECT_EQ(stored, byHand(QStringLiteral("First"), QStringLiteral("second")));
  // With different passwords the two nestings store different bytes. Without this check the test
  // would also pass if the order of wrapping did not matter.
  EXPECT_NE(stored, byHand(QStringLiteral("second"), QStringLiteral("First")));
}

TEST_F(FilterManagerTest, BadRulesFailTheOpen) {
  const QString rule = QStringLiteral("[Filters/List]\nR=1\n[Filters/Paths/R]\nPath=/data\nTypes=%1\n");
  Personalize(rule.arg(QStringLiteral("Missing")));
  // The missing section shows up when a chain is built, not during Personalize, which runs outside
  // the checked call. Loading bad rules is therefore quiet until a path they hold is opened.
  EXPECT_EQ(RaisedMessage<EIniNotExists>([&] { Chain(QStringLiteral("/data/f")); }),
            QStringLiteral("Failed to locate section for path \"Filters/Types/Missing/Type\""));

  Personalize(rule.arg(QStringLiteral("Odd")) + QStringLiteral("[Filters/Types/Odd]\nType=TOddFilter\n"));
  // The message names the rule's type section, "Odd", and not the unknown class "TOddFilter".
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { Chain(QStringLiteral("/data/f")); }),
            QStringLiteral("Filter name Odd not found"));
  EXPECT_EQ(Chain(QStringLiteral("/other/f")), FStream);

  // The rule's section exists, but without an entry in [Filters/List] it is not consulted, so the
  // stream comes back unwrapped.
  Personalize(QStringLiteral("[Filters/Paths/R]\nPath=/data\nTypes=Crypto\n") + kCryptoType);  // no list
  EXPECT_EQ(Chain(QStringLiteral("/data/f")), FStream);
}

// Rules are read when loaded, kinds when registered: a kind registered after the rules serves them
// from then on, with the rules' settings.
TEST_F(FilterManagerTest, AKindRegisteredAfterTheRulesServesThem) {
  Personalize(QStringLiteral("[Filters/List]\nR=1\n[Filters/Paths/R]\nPath=/data\nTypes=Odd\n"
                             "[Filters/Types/Odd]\nType=TOddFilter\nLevel=7\n"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { Chain(QStringLiteral("/data/f")); }),
            QStringLiteral("Filter name Odd not found"));

  const auto wrapped = std::make_shared<TMemoryIStream>();
  QString level;
  // The factory receives the stream to wrap, the loaded options and the section of its type, from
  // which it builds its own keys: section plus "/Level" reads 7 here. It refers to locals of this
  // test, so no chain of this kind may be built after the body ends.
  FManager.RegisterStreamFilter({QStringLiteral("TOddFilter"),
                                 [&](IStreamPtr inner, std::shared_ptr<ICommonOptions> config, QString section) {
                                   EXPECT_EQ(inner, FStream);
                                   level = config->GetAsString(section + QStringLiteral("/Level"));
                                   return wrapped;
                                 }});
  EXPECT_EQ(Chain(QStringLiteral("/data/f")), wrapped);
  EXPECT_EQ(level, QStringLiteral("7"));
  EXPECT_EQ(Chain(QStringLiteral("/other/f")), FStream);
}

// The process's manager with the user's rules file: streams of the RAM file system below a rule
// folder are stored encrypted.
TEST(FilterRulesOfTheUser, EncryptFilesBelowTheRuleFolder) {
  const std::shared_ptr<ICommonFolderFSItem> folder = NewRAMTestFolder();
  UseStreamFilterRules(QStringLiteral("[Filters/List]\nPrivate=1\n[Filters/Paths/Private]\nPath=%1\nTypes=Crypto\n")
               .arg(folder->GetFullName()) +
           kCryptoType);

  const QByteArray content = QByteArrayLiteral("the plain content of a file, 45 bytes long...");
  WriteBytes(*folder->CreateFile(QStringLiteral("a.txt")), content);
  const auto file = Supports<ICommonFileFSItem>(folder->GetChildByShortName(QStringLiteral("a.txt")));
  // The size seen through the filter equals the stored size, as the last checks confirm:
  // encryption changes the bytes but adds none.
  EXPECT_EQ(file->GetSize(), content.size());
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false)), content);

  // Filters are chosen when a stream is opened, so the same item read after the rules are gone
  // shows the raw stored bytes.
  UseStreamFilterRules(QString());
  const QByteArray stored = ReadToEnd(*file->OpenStream(false));
  EXPECT_EQ(stored.size(), content.size());
  EXPECT_NE(stored, content);
}

}  // namespace
