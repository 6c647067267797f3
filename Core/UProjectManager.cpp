/*
 * Keeps the list of projects, each loaded from its own .ini file in the projects folder, and finds
 * them by index, GUID or name. Loading takes the GUID from the file's name, has CreateProject
 * build an object carrying it, binds that object to the file and only then reads it. The list owns
 * the projects, so a pointer handed out is valid only until DeleteProject or LoadProjects removes
 * its project.
 */
#include "Core/UProjectManager.h"

#include <QSet>

#include "common/DirTreeTools.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"

IORVProjectManager* ProjectManager = nullptr;

namespace {

char16_t FoldAToZ(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// The GUID a project file is named by: its name without the extension, a GUID in braces.
QUuid GuidOfProjectFile(const QString& fileName) {
  QString name = ExtractLastPathItem(fileName);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  QUuid guid;
  if (!TryTextToGUID(name, guid))
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid GUID value"), {name}));
  return guid;
}

}  // namespace

// Ignores case for a to z only: "Work" equals "WORK", but "é" and "É" differ. Folding replaces one
// code unit by one, so names of unequal length can be refused at once.
bool SameProjectName(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (FoldAToZ(a[i].unicode()) != FoldAToZ(b[i].unicode())) return false;
  return true;
}

// ---- TCustomProjectManager ----

TCustomProjectManager::~TCustomProjectManager() = default;

IORVProject* TCustomProjectManager::NewProject() {
  std::unique_ptr<TCustomProject> project = CreateProject(QUuid());
  // Runs before the project joins the list: if it throws, the object is destroyed and the list
  // stays as it was.
  project->New();
  return AddProject(std::move(project));
}

IORVProject* TCustomProjectManager::AddProject(std::unique_ptr<TCustomProject> project) {
  FProjects.push_back(std::move(project));
  // Points to the project itself, not to its slot, so it survives the vector growing.
  return FProjects.back().get();
}

int TCustomProjectManager::IndexOfGuid(const QUuid& guid) const {
  for (size_t i = 0; i < FProjects.size(); ++i)
    if (FProjects[i]->GetSettings().GetGuid() == guid) return int(i);
  return -1;
}

void TCustomProjectManager::DeleteProject(const QUuid& guid) {
  const int index = IndexOfGuid(guid);
  if (index < 0) return;
  // Comes before the erase, which destroys the object; if it throws, the project stays listed.
  FProjects[size_t(index)]->Delete();
  FProjects.erase(FProjects.begin() + index);
}

IORVProject* TCustomProjectManager::GetProject(int index) {
  // Must precede the cast below, which would turn -1 into a huge index.
  CheckListIndex(index, GetProjectCount());
  return FProjects[size_t(index)].get();
}

IORVProject* TCustomProjectManager::GetProjectByGuid(const QUuid& guid) {
  const int index = IndexOfGuid(guid);
  return index < 0 ? nullptr : FProjects[size_t(index)].get();
}

// When several projects share a name, the first in list order wins.
IORVProject* TCustomProjectManager::FindProjectByName(const QString& name) {
  for (const std::unique_ptr<TCustomProject>& project : FProjects)
    if (SameProjectName(project->GetSettings().GetProjectOptions().GetProjectName(), name)) return project.get();
  return nullptr;
}

void TCustomProjectManager::AddLoadWarning(const QString& fileName, const QString& reason) {
  FLoadWarnings.append(Format(TranslateString(QStringLiteral("UProjectManager_ProjectFileSkipped"),
                                              QStringLiteral("The project file %s was not loaded: %s")),
                              {fileName, reason}));
}

void TCustomProjectManager::LoadProjects() {
  FProjects.clear();
  FLoadWarnings.clear();
  TFTDirTree folder;
  folder.ScanDir(GetProjectsFolder(), 1, -1, -1, QStringLiteral("*.ini"), QString());
  QSet<QUuid> loaded;
  for (int i = 0; i < folder.FileCount(); ++i) {
    const QString& fileName = folder.Files(i).FilePath();
    // One bad file must not keep the user from every other project.
    try {
      const QUuid guid = GuidOfProjectFile(fileName);
      if (loaded.contains(guid)) {
        AddLoadWarning(fileName, Format(TranslateString(QStringLiteral("UProjectManager_DuplicateGuid"),
                                                        QStringLiteral("another project file has the GUID %s")),
                                        {GUIDToText(guid)}));
        continue;
      }
      std::unique_ptr<TCustomProject> project = CreateProject(guid);
      project->GetFileSettings().BindToFile(guid, fileName);
      project->Load();
      // Recorded only after Load succeeds, so a file that fails does not block a later one with
      // the same GUID.
      loaded.insert(guid);
      AddProject(std::move(project));
    } catch (const Exception& e) {
      AddLoadWarning(fileName, e.Message());
    }
  }
}

// ---- TCorvaProjectManager ----

TCorvaProjectManager::TCorvaProjectManager() { LoadProjects(); }

// Sets even the null GUID that NewProject passes, before New or Load runs.
std::unique_ptr<TCustomProject> TCorvaProjectManager::CreateProject(const QUuid& guid) {
  auto project = std::make_unique<TCorvaProject>();
  project->GetSettings().SetGuid(guid);
  return project;
}
