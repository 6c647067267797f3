/*
 * Checks how the project manager turns a folder of INI files into a list of projects, and how
 * lookup, creation and deletion act on that list and on the disk. The fixture tests share one
 * piece of state, the application data folder: they plant files there first and then construct a
 * manager, because the folder is read during construction. A second manager built later in a test
 * shows what really reached the disk, as opposed to what the first one holds in memory.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include "Core/UProjectManager.h"
#include "common/WideTools.h"
#include "tests/Core/CoreTestSupport.h"

namespace {

QString Str(const char* utf8) { return QString::fromUtf8(utf8); }

// Only the name is given, so every other setting of a loaded project comes from its defaults. The
// bytes of name go in unchanged and are expected to be UTF-8.
QByteArray NamedProject(const char* name) {
  return QByteArray("[ProjectOptions]\r\nProjectName=") + name + "\r\n\r\n";
}

QString NameOf(IORVProject* project) { return project->GetSettings().GetProjectOptions().GetProjectName(); }

// Keeps the manager's own order, so comparing the result with a list checks the order of loading
// as well as the names.
QStringList NamesOf(IORVProjectManager& manager) {
  QStringList names;
  for (int i = 0; i < manager.GetProjectCount(); ++i) names.append(NameOf(manager.GetProject(i)));
  return names;
}

}  // namespace

class ProjectManager : public ::testing::Test {
 protected:
  TUserAppDataFolder FAppData;

  // Writes a project file named by a GUID whose first digits are lead, so that the names sort
  // in the order of lead.
  QUuid WriteProject(const char* lead, const QByteArray& text) {
    // A lead of "1" is padded to "00000001", giving {00000001-ABCD-4000-8000-0000000ABCDE}. The
    // lead may have at most eight hex digits, or the text no longer parses as a GUID. The letters
    // in the fixed part matter too: they make the lower-case spelling a different file name.
    const QUuid guid = QUuid::fromString(Str("{%1-ABCD-4000-8000-0000000ABCDE}").arg(Str(lead), 8, QLatin1Char('0')));
    FAppData.WriteProjectFile(GUIDToText(guid) + Str(".ini"), text);
    return guid;
  }
};

TEST_F(ProjectManager, AMissingProjectsFolderGivesNoProjects) {
  TCorvaProjectManager manager;
  EXPECT_EQ(manager.GetProjectCount(), 0);
  EXPECT_TRUE(manager.GetLoadWarnings().isEmpty());
  EXPECT_EQ(RaisedMessage<EListError>([&] { manager.GetProject(0); }), Str("List index out of bounds (0)"));
}

TEST_F(ProjectManager, LoadsEveryGoodFileInNameOrderAndSkipsTheBadOnes) {
  const QUuid first = WriteProject("1", NamedProject("First"));
  const QUuid second = WriteProject("2", NamedProject("Second"));
  const QUuid third = WriteProject("3", NamedProject("Third"));
  // The name is a proper GUID here; it is the value that fails, since "two" is no integer.
  WriteProject("4", "[AdvancedSettings]\r\nTimeSpanSeconds=two\r\n\r\n");
  FAppData.WriteProjectFile(Str("old.ini"), NamedProject("Junk"));
  FAppData.WriteProjectFile(GUIDToText(second) + Str(" (copy).ini"), NamedProject("Copy"));
  // The same GUID as the second project, in lower case: a second file for one project.
  FAppData.WriteProjectFile(GUIDToText(second).toLower() + Str(".ini"), NamedProject("Duplicate"));
  FAppData.WriteProjectFile(Str("notes.txt"), "not a project");
  // A folder, not a file, despite its well-formed name. It must be passed over without a warning,
  // just like notes.txt above.
  ASSERT_TRUE(QDir().mkpath(FAppData.ProjectsFolder() + GUIDToText(NewGUID()) + Str(".ini")));

  TCorvaProjectManager manager;
  EXPECT_EQ(NamesOf(manager), (QStringList{Str("First"), Str("Second"), Str("Third")}));
  EXPECT_EQ(manager.GetProject(0)->GetSettings().GetGuid(), first);
  EXPECT_EQ(manager.GetProject(2)->GetSettings().GetGuid(), third);

  const QStringList warnings = manager.GetLoadWarnings();
  // One warning each for the unreadable value, old.ini, the copy and the lower-case duplicate. The
  // list is printed on failure to show which one is extra or absent.
  ASSERT_EQ(warnings.size(), 4) << warnings.join(QLatin1Char('\n')).toStdString();
  const auto warned = [&](const QString& part) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const QString& w) { return w.contains(part); });
  };
  EXPECT_TRUE(warned(Str("old.ini")));
  EXPECT_TRUE(warned(Str(" (copy).ini")));
  // The search is case-sensitive, so this proves that the lower-case file was the one refused.
  EXPECT_TRUE(warned(GUIDToText(second).toLower()));
  // The quoted value shows that the warning carries the reason for the failure and not just the
  // file name.
  EXPECT_TRUE(warned(Str("'two'")));
}

TEST_F(ProjectManager, AProjectFileSpelledInLowerCaseIsLoadedAndKept) {
  const QUuid guid = NewGUID();
  const QString name = GUIDToText(guid).toLower() + Str(".ini");
  FAppData.WriteProjectFile(name, NamedProject("lower"));
  TCorvaProjectManager manager;
  IORVProject* project = manager.GetProjectByGuid(guid);
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(NameOf(project), Str("lower"));
  // If saving rebuilt the path from the GUID, an upper-case file would appear beside this one and
  // outlive the deletion below.
  project->Save();
  manager.DeleteProject(guid);
  EXPECT_TRUE(QDir(FAppData.ProjectsFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(ProjectManager, FindsProjectsByGuidAndByName) {
  const QUuid first = WriteProject("1", NamedProject("Photos"));
  const QUuid second = WriteProject("2", NamedProject("photos"));
  WriteProject("3", NamedProject("Été"));
  TCorvaProjectManager manager;

  EXPECT_EQ(manager.GetProjectByGuid(second), manager.GetProject(1));
  EXPECT_EQ(manager.GetProjectByGuid(NewGUID()), nullptr);

  // The first of two names that differ only in case wins.
  EXPECT_EQ(manager.FindProjectByName(Str("PHOTOS")), manager.GetProjectByGuid(first));
  EXPECT_EQ(manager.FindProjectByName(Str("photos")), manager.GetProjectByGuid(first));
  // The T matches t, but the last É does not match é, because accented letters are compared
  // exactly.
  EXPECT_EQ(manager.FindProjectByName(Str("ÉTÉ")), nullptr);
  EXPECT_EQ(manager.FindProjectByName(Str("éTé")), nullptr);
  EXPECT_EQ(manager.FindProjectByName(Str("Été")), manager.GetProject(2));
  EXPECT_EQ(manager.FindProjectByName(Str("Photo")), nullptr);
  EXPECT_EQ(manager.FindProjectByName(QString()), nullptr);
}

TEST(ProjectNames, OnlyLettersAToZIgnoreCase) {
  // The pairs [ and {, and @ and `, lie just outside the letter ranges and differ by 32, as A and
  // a do. A comparison that folded case without checking the range would wrongly call them equal.
  struct {
    const char* a;
    const char* b;
    bool same;
  } const cases[] = {
      {"", "", true},         {"Backup", "bACKUP", true}, {"Backup", "Backup ", false}, {"a-z", "A-Z", true},
      {"Ä", "ä", false},      {"ß", "SS", false},         {"[", "{", false},            {"@", "`", false},
      {"Zoë", "ZOë", true},   {"x1", "X1", true},         {"x1", "X2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameProjectName(Str(c.a), Str(c.b)), c.same) << c.a << " / " << c.b;
    // The arguments are swapped to show that the answer does not depend on their order.
    EXPECT_EQ(SameProjectName(Str(c.b), Str(c.a)), c.same) << c.b << " / " << c.a;
  }
}

TEST_F(ProjectManager, ANewProjectCountsButHasNoFileUntilSaved) {
  WriteProject("1", NamedProject("Old"));
  TCorvaProjectManager manager;
  IORVProject* project = manager.NewProject();
  EXPECT_EQ(manager.GetProjectCount(), 2);
  EXPECT_EQ(manager.GetProject(1), project);
  const QUuid guid = project->GetSettings().GetGuid();
  EXPECT_FALSE(guid.isNull());
  EXPECT_EQ(manager.GetProjectByGuid(guid), project);
  // A temporary manager reads the folder again and finds only the old project, as the new one has
  // not been saved.
  EXPECT_EQ(TCorvaProjectManager().GetProjectCount(), 1);

  project->GetSettings().GetProjectOptions().SetProjectName(Str("New"));
  project->Save();
  TCorvaProjectManager reloaded;
  EXPECT_EQ(NamesOf(reloaded).size(), 2);
  EXPECT_EQ(NameOf(reloaded.FindProjectByName(Str("new"))), Str("New"));
}

TEST_F(ProjectManager, DeleteRemovesTheProjectAndItsFile) {
  const QUuid kept = WriteProject("1", NamedProject("Kept"));
  const QUuid gone = WriteProject("2", NamedProject("Gone"));
  TCorvaProjectManager manager;
  manager.DeleteProject(NewGUID());  // unknown: nothing changes
  EXPECT_EQ(manager.GetProjectCount(), 2);

  const QString goneFile = FAppData.ProjectsFolder() + GUIDToText(gone) + Str(".ini");
  manager.DeleteProject(gone);
  EXPECT_EQ(manager.GetProjectCount(), 1);
  EXPECT_EQ(manager.GetProjectByGuid(gone), nullptr);
  EXPECT_FALSE(QFileInfo::exists(goneFile));
  EXPECT_EQ(TCorvaProjectManager().GetProjectCount(), 1);

  // A file that cannot be removed (a folder in its place) keeps the project in the list.
  const QString keptFile = FAppData.ProjectsFolder() + GUIDToText(kept) + Str(".ini");
  ASSERT_TRUE(QFile::remove(keptFile));
  // The inner folder keeps the outer one from being empty, so that even a plain directory removal
  // would fail.
  ASSERT_TRUE(QDir().mkpath(keptFile + Str("/inside")));
  RaisedMessage<EOSError>([&] { manager.DeleteProject(kept); });
  // The file has to go before the list entry does; in the other order, a failed removal would lose
  // a project that is still on disk.
  EXPECT_NE(manager.GetProjectByGuid(kept), nullptr);
}
