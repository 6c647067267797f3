/*
 * Checks that project settings survive the trip from setters through Save into stored text, and
 * through Load back to the getters. One table of keys, with a default and a changed value for
 * each, drives most of the round trips, so a key added there is covered by all of them. The first
 * group of tests runs on an in-memory INI store that two settings objects can share; the second
 * uses real files named by GUID in a per-test folder. A settings object needs a store before Load
 * or Save, and a file-based one needs a GUID first, from New, SetGuid or BindToFile.
 */
#include "tests/support/TestSupport.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <vector>

#include "Core/UProjectSettings.h"
#include "common/WideTools.h"
#include "tests/Core/CoreTestSupport.h"

namespace {

QString Str(const char* utf8) { return QString::fromUtf8(utf8); }

// Settings on a store of the test's choice.
class TStoreSettings : public TCustomProjectSettings {
 public:
  // The store is shared, so a test can keep its own pointer and inspect what Save wrote. A null
  // store is allowed for tests that use only getters, setters and New.
  explicit TStoreSettings(ICommonOptionsPtr store) { FExternalSettings = std::move(store); }
};

// One key: where it is stored, its default and another value as stored text, and how the
// settings' own getter and setter reach it (through text, so that one table holds every type).
struct TKeyCase {
  const char* Section;
  const char* Key;
  // Compared as text with what Read returns, so it must be spelled the way Read spells it: "True"
  // and not "1" for a boolean.
  const char* DefaultText;
  // Must differ from the default, or a value that was never written or read would go unnoticed.
  const char* ChangedText;
  std::function<QString(IORVProjectSettings&)> Read;
  std::function<void(IORVProjectSettings&, const QString&)> Write;

  // The store addresses a value by section and key, for example LeftPanel/PrimaryFolder.
  QString Path() const { return Str(Section) + QLatin1Char('/') + Str(Key); }
};

// The key argument is used twice: as the stored name and, pasted after Get and Set, as the
// accessor name. EnableBackup thus gives the stored key "EnableBackup" with GetEnableBackup and
// SetEnableBackup, so an accessor named differently from its stored key cannot use these macros.
// The group argument is the getter that returns the section's object.
#define ORV_BOOL_KEY(section, group, key, def, changed)                                          \
  TKeyCase{section, #key, def, changed,                                                          \
           [](IORVProjectSettings& s) { return BoolToText(s.group().Get##key()); },              \
           [](IORVProjectSettings& s, const QString& t) { s.group().Set##key(TextToBoolDef(t, false)); }}
// toInt gives 0 for text that is not a number, so a mistyped changed value in the table would show
// up as a mismatch with 0.
#define ORV_INT_KEY(section, group, key, def, changed)                                           \
  TKeyCase{section, #key, def, changed,                                                          \
           [](IORVProjectSettings& s) { return QString::number(s.group().Get##key()); },         \
           [](IORVProjectSettings& s, const QString& t) { s.group().Set##key(t.toInt()); }}
// Text passes through unconverted. An empty default also matches a null QString, since Qt compares
// the two as equal.
#define ORV_TEXT_KEY(section, group, key, def, changed)                                          \
  TKeyCase{section, #key, def, changed, [](IORVProjectSettings& s) { return s.group().Get##key(); }, \
           [](IORVProjectSettings& s, const QString& t) { s.group().Set##key(t); }}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// Both panels have the same four keys, which is why tests that single out one of those must
// compare the section as well. The changed integers include 2147483647 and -2147483648, the two
// ends of the 32-bit range, and a negative number of days.
const std::vector<TKeyCase>& KeyCases() {
  static const std::vector<TKeyCase> cases = {
      ORV_TEXT_KEY("LeftPanel", GetLeftPanel, PrimaryFolder, "", "/data/Left"),
      ORV_BOOL_KEY("LeftPanel", GetLeftPanel, EnableBackup, "True", "False"),
      ORV_TEXT_KEY("LeftPanel", GetLeftPanel, BackupFolder, "", "/backup/Left"),
      ORV_BOOL_KEY("LeftPanel", GetLeftPanel, EnableIncrementalBackup, "True", "False"),
      ORV_TEXT_KEY("RightPanel", GetRightPanel, PrimaryFolder, "", "ftp://host:21/Right"),
      ORV_BOOL_KEY("RightPanel", GetRightPanel, EnableBackup, "True", "False"),
      ORV_TEXT_KEY("RightPanel", GetRightPanel, BackupFolder, "", "/backup/Right"),
      ORV_BOOL_KEY("RightPanel", GetRightPanel, EnableIncrementalBackup, "True", "False"),
      ORV_TEXT_KEY("ProjectOptions", GetProjectOptions, ProjectName, "", "Fotos von Zoë"),
      ORV_TEXT_KEY("ProjectOptions", GetProjectOptions, TrackingOptionsFolder, "", "/data/Tracking"),
      ORV_BOOL_KEY("ProjectOptions", GetProjectOptions, EnableTrackingOptions, "True", "False"),
      ORV_BOOL_KEY("ProjectOptions", GetProjectOptions, TrackFileDeletions, "True", "False"),
      ORV_BOOL_KEY("ProjectOptions", GetProjectOptions, IntegrateWithKeepfast, "False", "True"),
      ORV_BOOL_KEY("ProjectOptions", GetProjectOptions, CreateRootFoldersAutomatically, "True", "False"),
      ORV_BOOL_KEY("FileFilterOptions", GetFileFilterOptions, EnableFilterByDateSpan, "True", "False"),
      ORV_INT_KEY("FileFilterOptions", GetFileFilterOptions, IncludeOnlyLastDaysNumber, "7", "-30"),
      ORV_BOOL_KEY("FileFilterOptions", GetFileFilterOptions, EnableIncludeFileMask, "False", "True"),
      ORV_TEXT_KEY("FileFilterOptions", GetFileFilterOptions, IncludeFileMask,
                   "*.doc;*.xls;*.ppt;*.jpg;*.gif;*.avi;*.swf;*.zip;*.exe", "*.txt"),
      ORV_BOOL_KEY("FileFilterOptions", GetFileFilterOptions, EnableExcludeByFileMask, "False", "True"),
      ORV_TEXT_KEY("FileFilterOptions", GetFileFilterOptions, ExcludeFileMask, "*.~*;*tmp*.*;*.tmp;*.bak;*.$$$",
                   "*.o;*.obj"),
      ORV_BOOL_KEY("FileFilterOptions", GetFileFilterOptions, EnableFilterByFileSize, "False", "True"),
      ORV_INT_KEY("FileFilterOptions", GetFileFilterOptions, FilterMaxFileSizeKB, "4096", "2147483647"),
      ORV_BOOL_KEY("AdvancedSettings", GetAdvancedSettings, CompareByFileContent, "False", "True"),
      ORV_BOOL_KEY("AdvancedSettings", GetAdvancedSettings, CompareByLastUpdateDateTime, "True", "False"),
      ORV_BOOL_KEY("AdvancedSettings", GetAdvancedSettings, UseTimeSpan, "True", "False"),
      ORV_INT_KEY("AdvancedSettings", GetAdvancedSettings, TimeSpanSeconds, "2", "-2147483648"),
  };
  return cases;
}

// Reaches only what the table holds. The exclusion list and the GUID are not in it, so tests that
// care about those set them separately.
void ChangeEveryKey(IORVProjectSettings& settings) {
  for (const TKeyCase& c : KeyCases()) c.Write(settings, Str(c.ChangedText));
}

QStringList ListItems(TUTF8Strings& list) {
  QStringList items;
  for (int i = 0; i < list.Count(); ++i) items.append(list.Strings(i));
  return items;
}

}  // namespace

// ---- The groups against a store ----

TEST(ProjectSettingsKeys, EveryKeyStartsAtItsDefault) {
  // No store is needed, because nothing here loads or saves.
  TStoreSettings settings(nullptr);
  for (const TKeyCase& c : KeyCases()) EXPECT_EQ(c.Read(settings), Str(c.DefaultText)) << c.Key;
  EXPECT_EQ(settings.GetAdvancedSettings().GetRelativePathsToExclude().Count(), 0);
  EXPECT_TRUE(settings.GetGuid().isNull());
}

TEST(ProjectSettingsKeys, SaveWritesEveryKeyUnderItsSectionAndLoadReadsItBack) {
  auto store = std::make_shared<TINIOptions>();
  TStoreSettings written(store);
  ChangeEveryKey(written);
  written.Save();
  // The fallback text tells a key that was never written apart from one written with an empty
  // value.
  for (const TKeyCase& c : KeyCases())
    EXPECT_EQ(store->GetAsStringDef(c.Path(), Str("<missing>")), Str(c.ChangedText)) << c.Key;

  // A second object starts from the defaults, so the changed values can only have come out of the
  // store.
  TStoreSettings read(store);
  read.Load();
  for (const TKeyCase& c : KeyCases()) EXPECT_EQ(c.Read(read), Str(c.ChangedText)) << c.Key;
}

TEST(ProjectSettingsKeys, MissingKeysKeepEarlierValuesExceptInTheAdvancedSettings) {
  auto store = std::make_shared<TINIOptions>();
  TStoreSettings settings(store);
  ChangeEveryKey(settings);
  settings.GetAdvancedSettings().GetRelativePathsToExclude().Add(Str("Old=True"));
  settings.Save();
  settings.Load();
  // The list already held the entry when Load ran. A count of 1 shows that loading replaces the
  // list; appending would give 2.
  ASSERT_EQ(settings.GetAdvancedSettings().GetRelativePathsToExclude().Count(), 1);

  // A file with no sections at all: the advanced settings go back to their defaults, the other
  // groups keep what the earlier load gave them.
  store->Clear();
  settings.Load();
  for (const TKeyCase& c : KeyCases()) {
    // Only this section is reset by a load that finds none of its keys.
    const bool advanced = Str(c.Section) == QStringLiteral("AdvancedSettings");
    EXPECT_EQ(c.Read(settings), Str(advanced ? c.DefaultText : c.ChangedText)) << c.Key;
  }
  EXPECT_EQ(settings.GetAdvancedSettings().GetRelativePathsToExclude().Count(), 0);

  // A fresh object reading a file without the filter section has the filter defaults.
  store->SetText(Str("[LeftPanel]\r\nEnableBackup=False\r\n"));
  TStoreSettings fresh(store);
  fresh.Load();
  for (const TKeyCase& c : KeyCases()) {
    // The section is checked too, because the right panel has an EnableBackup of its own that must
    // stay at its default.
    const bool changed = Str(c.Key) == QStringLiteral("EnableBackup") && Str(c.Section) == QStringLiteral("LeftPanel");
    EXPECT_EQ(c.Read(fresh), Str(changed ? c.ChangedText : c.DefaultText)) << c.Path().toStdString();
  }
}

TEST(ProjectSettingsKeys, BooleansReadLeniently) {
  struct {
    const char* text;
    bool value;
  } const cases[] = {{"True", true}, {"t", true}, {"1", true}, {"TRUE", true},
                     {"False", false}, {"f", false}, {"0", false}, {"fALSE", false}};
  auto store = std::make_shared<TINIOptions>();
  for (const auto& c : cases) {
    // This key defaults to False, so a true result must come from the stored text.
    store->SetValue(Str("AdvancedSettings/CompareByFileContent"), Str(c.text));
    TStoreSettings settings(store);
    settings.Load();
    EXPECT_EQ(settings.GetAdvancedSettings().GetCompareByFileContent(), c.value) << c.text;
  }
}

TEST(ProjectSettingsKeys, AValueOfTheWrongTypeStopsTheLoad) {
  // The integers lie one step outside the 32-bit range at either end, "4 MB" starts with a number
  // but has text after it, and "yes" is not among the accepted boolean spellings.
  struct {
    const char* path;
    const char* text;
  } const cases[] = {
      {"AdvancedSettings/TimeSpanSeconds", "two"},
      {"AdvancedSettings/TimeSpanSeconds", "2147483648"},
      {"FileFilterOptions/FilterMaxFileSizeKB", "4 MB"},
      {"FileFilterOptions/IncludeOnlyLastDaysNumber", "-2147483649"},
      {"AdvancedSettings/UseTimeSpan", "yes"},
  };
  for (const auto& c : cases) {
    // A new store for each case, so that exactly one bad value is present and the message can be
    // tied to it.
    auto store = std::make_shared<TINIOptions>();
    store->SetValue(Str("LeftPanel/PrimaryFolder"), Str("/read/before"));
    store->SetValue(Str(c.path), Str(c.text));
    TStoreSettings settings(store);
    const QString message = RaisedMessage<EConvertError>([&] { settings.Load(); });
    EXPECT_TRUE(message.contains(Str(c.text))) << message.toStdString();
    // The left panel is read first and keeps what it read.
    EXPECT_EQ(settings.GetLeftPanel().GetPrimaryFolder(), Str("/read/before")) << c.path;
  }
}

// Load and Save need a store and raise without one, while Delete simply returns.
TEST(ProjectSettingsKeys, WithoutAStoreLoadAndSaveFailTheCheck) {
  TStoreSettings settings(nullptr);
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { settings.Load(); }), Str("Check failed"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { settings.Save(); }), Str("Check failed"));
  settings.Delete();  // nothing to delete here
}

TEST(ProjectSettingsKeys, TheExclusionListIsOneCommaTextValue) {
  // The items cover what the list format has to protect: a comma, double quotes and a blank, along
  // with a plain path and non-ASCII letters.
  const QStringList items = {Str("Docs/Old=True"), Str("a,b=False"), Str("say \"hi\"=true"), Str("with blank=True"),
                             Str("Ünïcode=False")};
  auto store = std::make_shared<TINIOptions>();
  TStoreSettings written(store);
  for (const QString& item : items) written.GetAdvancedSettings().GetRelativePathsToExclude().Add(item);
  written.Save();
  // Items holding a comma, a quote or a blank are wrapped in quotes, and inner quotes are doubled:
  // say "hi"=true becomes "say ""hi""=true". The other two stay bare.
  EXPECT_EQ(store->GetAsString(Str("AdvancedSettings/RelativePathsToExclude")),
            Str("Docs/Old=True,\"a,b=False\",\"say \"\"hi\"\"=true\",\"with blank=True\",Ünïcode=False"));

  // Through the INI text and back.
  auto reread = std::make_shared<TINIOptions>();
  // Going through the file text rather than the same store shows that the quotes in the value also
  // survive being written and parsed as INI.
  reread->SetText(store->GetText());
  TStoreSettings read(reread);
  read.Load();
  EXPECT_EQ(ListItems(read.GetAdvancedSettings().GetRelativePathsToExclude()), items);
}

// New works without a store. It has to undo earlier changes, the exclusion list included, or a new
// project would inherit settings from the one before it.
TEST(ProjectSettingsKeys, NewGivesAFreshGuidAndTheDefaults) {
  TStoreSettings settings(nullptr);
  ChangeEveryKey(settings);
  settings.GetAdvancedSettings().GetRelativePathsToExclude().Add(Str("x=True"));
  settings.New();
  const QUuid first = settings.GetGuid();
  EXPECT_FALSE(first.isNull());
  for (const TKeyCase& c : KeyCases()) EXPECT_EQ(c.Read(settings), Str(c.DefaultText)) << c.Key;
  EXPECT_EQ(settings.GetAdvancedSettings().GetRelativePathsToExclude().Count(), 0);
  settings.New();
  EXPECT_NE(settings.GetGuid(), first);
}

// Callers change settings through the returned reference, so each getter must return the same
// object every time, and the two panels, though alike, must not share one.
TEST(ProjectSettingsKeys, GettersHandOutTheGroupsThemselves) {
  TStoreSettings settings(nullptr);
  EXPECT_EQ(&settings.GetLeftPanel(), &settings.GetLeftPanel());
  EXPECT_NE(&settings.GetLeftPanel(), &settings.GetRightPanel());
  settings.GetRightPanel().SetPrimaryFolder(Str("/r"));
  EXPECT_EQ(settings.GetRightPanel().GetPrimaryFolder(), Str("/r"));
  EXPECT_EQ(settings.GetLeftPanel().GetPrimaryFolder(), QString());
}

// ---- Project files ----

class ProjectFile : public ::testing::Test {
 protected:
  TUserAppDataFolder FAppData;

  // Builds the expected path separately from GetFileName, so the two can be checked against each
  // other.
  QString FileOf(const QUuid& guid) const { return FAppData.ProjectsFolder() + GUIDToText(guid) + Str(".ini"); }
};

TEST_F(ProjectFile, IsNamedByTheGuidInTheProjectsFolder) {
  TFileProjectSettings settings;
  settings.New();
  // The code under test and the fixture must agree on the folder; otherwise the files these tests
  // plant would not be the ones being read.
  EXPECT_EQ(GetProjectsFolder(), FAppData.ProjectsFolder());
  EXPECT_EQ(settings.GetFileName(), FileOf(settings.GetGuid()));
  // Pins the exact spelling: braces, upper-case hex digits and a lower-case extension. Changing
  // any of these would leave existing project files under names the code no longer produces.
  EXPECT_TRUE(QFileInfo(settings.GetFileName()).fileName().contains(QRegularExpression(
      Str("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.ini$"))));
  // New writes nothing.
  EXPECT_FALSE(QFileInfo::exists(FAppData.ProjectsFolder()));
}

TEST_F(ProjectFile, FirstSaveWritesEverySectionInOrderIntoAPrivateFolder) {
  TFileProjectSettings settings;
  settings.New();
  settings.Save();
  // The GUID is new on every run, so a byte-for-byte match is possible only because it appears in
  // the file name and not in the text.
  EXPECT_EQ(ReadFileBytes(settings.GetFileName()), ReadTestData(Str("NewProject.ini")));

  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(FAppData.ProjectsFolder()).constData(), &st), 0);
  // The mask drops the file type bits. What remains must give access to the owner alone: 0700 for
  // the folder and 0600 for the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(settings.GetFileName()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProjectFile, ASecondSaveChangesValuesInPlaceAndKeepsForeignValues) {
  TFileProjectSettings settings;
  settings.New();
  settings.GetProjectOptions().SetProjectName(Str("Première €"));
  settings.Save();
  const QByteArray first = ReadFileBytes(settings.GetFileName());
  // UTF-8, so no character of a name or path is lost.
  EXPECT_TRUE(first.contains("\r\nProjectName=Premi\xC3\xA8re \xE2\x82\xAC\r\n"));
  // Someone adds a section and a key the groups do not know.
  WriteFileBytes(settings.GetFileName(), first + "[Extra]\r\nKeep=1\r\n\r\n");

  TFileProjectSettings loaded;
  // Setting the GUID is what selects the file, so it has to come before Load.
  loaded.SetGuid(settings.GetGuid());
  loaded.Load();
  EXPECT_EQ(loaded.GetProjectOptions().GetProjectName(), Str("Première €"));
  loaded.GetProjectOptions().SetProjectName(Str("Second"));
  loaded.Save();
  // Built from the earlier bytes with one value replaced, so the comparison also fails if a save
  // reorders sections, changes line ends or drops the added section.
  QByteArray expected = first + "[Extra]\r\nKeep=1\r\n\r\n";
  expected.replace("ProjectName=Premi\xC3\xA8re \xE2\x82\xAC", "ProjectName=Second");
  EXPECT_EQ(ReadFileBytes(settings.GetFileName()), expected);
}

TEST_F(ProjectFile, LoadingAFileWithoutSectionsGivesTheDefaults) {
  TFileProjectSettings settings;
  settings.New();
  FAppData.WriteProjectFile(GUIDToText(settings.GetGuid()) + Str(".ini"),
                            "[ProjectOptions]\r\nProjectName=Only a name\r\n\r\n");
  settings.Load();
  for (const TKeyCase& c : KeyCases()) {
    // The key alone is enough here, as ProjectName occurs in just one section.
    const bool named = Str(c.Key) == QStringLiteral("ProjectName");
    EXPECT_EQ(c.Read(settings), named ? Str("Only a name") : Str(c.DefaultText)) << c.Key;
  }
}

// A load that finds no file must neither raise nor clear what is in memory.
TEST_F(ProjectFile, LoadingAMissingFileKeepsTheValues) {
  TFileProjectSettings settings;
  settings.New();
  settings.GetLeftPanel().SetPrimaryFolder(Str("/kept"));
  settings.Load();
  EXPECT_EQ(settings.GetLeftPanel().GetPrimaryFolder(), Str("/kept"));
}

TEST_F(ProjectFile, DeleteRemovesTheFileAndReportsAFailure) {
  TFileProjectSettings settings;
  settings.New();
  settings.Delete();  // never saved: nothing happens
  settings.Save();
  ASSERT_TRUE(QFileInfo::exists(settings.GetFileName()));
  settings.GetProjectOptions().SetProjectName(Str("stays in memory"));
  // Delete acts on the file only; the object keeps its values and its GUID.
  settings.Delete();
  EXPECT_FALSE(QFileInfo::exists(settings.GetFileName()));
  EXPECT_EQ(settings.GetProjectOptions().GetProjectName(), Str("stays in memory"));

  // A "file" that cannot be removed (here a folder in its place) is reported.
  const QString blocked = FileOf(settings.GetGuid());
  // The path is free again after the deletion above, so a folder can take its place. The inner
  // folder keeps it from being empty.
  ASSERT_TRUE(QDir().mkpath(blocked + Str("/inside")));
  // Loading with a folder at the path must not raise, so that the error checked next comes from
  // Delete.
  settings.Load();
  const QString message = RaisedMessage<EOSError>([&] { settings.Delete(); });
  EXPECT_TRUE(message.contains(blocked)) << message.toStdString();
  EXPECT_TRUE(QFileInfo(blocked).isDir());
}

TEST_F(ProjectFile, SaveReportsAProjectsFolderThatCannotBeMade) {
  // A plain file now has the name of a folder on the way to the projects folder, so that folder
  // cannot be created.
  WriteFileBytes(FAppData.Path() + Str("/Tarnwell"), "not a folder");
  TFileProjectSettings settings;
  settings.New();
  RaisedMessage<EOSError>([&] { settings.Save(); });
}

TEST_F(ProjectFile, AFileBoundUnderAnotherSpellingOfItsGuidStaysTheFile) {
  const QUuid guid = NewGUID();
  // Both the GUID and the extension differ in case from the name the settings would build
  // themselves, so falling back to the built name would point to another file.
  const QString name = GUIDToText(guid).toLower() + Str(".INI");
  FAppData.WriteProjectFile(name, "[ProjectOptions]\r\nProjectName=lower\r\n\r\n");
  TFileProjectSettings settings;
  // Sets the GUID and the path together, so the path is no longer derived from the GUID.
  settings.BindToFile(guid, FAppData.ProjectsFolder() + name);
  EXPECT_EQ(settings.GetGuid(), guid);
  settings.Load();
  EXPECT_EQ(settings.GetProjectOptions().GetProjectName(), Str("lower"));
  settings.GetProjectOptions().SetProjectName(Str("saved back"));
  settings.Save();
  // Exactly one file, still under its old spelling, shows that Save wrote back to the bound path
  // and made no second file.
  EXPECT_EQ(QDir(FAppData.ProjectsFolder()).entryList(QDir::Files), QStringList{name});
  EXPECT_TRUE(ReadFileBytes(FAppData.ProjectsFolder() + name).contains("ProjectName=saved back"));

  // Another GUID uses its own file again.
  settings.New();
  EXPECT_EQ(settings.GetFileName(), FileOf(settings.GetGuid()));
}
