#pragma once
// The list of all projects of the current user, loaded from the project files of the per-user
// projects folder.

#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <vector>

#include "Core/UCustomProject.h"
#include "Core/UORVProjectInterfaces.h"

// Projects are handed out as plain pointers to objects the manager owns: callers never free them
// and drop them when the project is deleted.
class TCustomProjectManager : public TSkipRefObject, public IORVProjectManager {
 public:
  // Frees every project.
  ~TCustomProjectManager() override;

  // Creates a project with a fresh GUID and the defaults and appends it; nothing is saved. When
  // that raises, the project is freed and the exception passes on.
  IORVProject* NewProject() override;
  // Removes the project's file, then frees the project. When the file cannot be removed the
  // error passes on and the project stays in the list.
  void DeleteProject(const QUuid& guid) override;
  IORVProject* GetProject(int index) override;
  IORVProject* GetProjectByGuid(const QUuid& guid) override;
  IORVProject* FindProjectByName(const QString& name) override;
  int GetProjectCount() override { return int(FProjects.size()); }
  QStringList GetLoadWarnings() const override { return FLoadWarnings; }

  // Appends the project; returns it.
  IORVProject* AddProject(std::unique_ptr<TCustomProject> project);

 protected:
  // A project of the edition's class with the given GUID, not loaded and not in the list.
  virtual std::unique_ptr<TCustomProject> CreateProject(const QUuid& guid) = 0;
  // Replaces the list by the projects of the files "*.ini" in the projects folder, in the order
  // of their names; a missing folder gives an empty list. A file whose name is no GUID in braces,
  // whose GUID an earlier file already has, or that cannot be loaded is skipped with a line in
  // the load warnings.
  void LoadProjects();

 private:
  // The index of the project with the GUID; -1 when none has it.
  int IndexOfGuid(const QUuid& guid) const;
  void AddLoadWarning(const QString& fileName, const QString& reason);

  std::vector<std::unique_ptr<TCustomProject>> FProjects;
  QStringList FLoadWarnings;
};

class TCorvaProjectManager final : public TCustomProjectManager {
 public:
  // Loads the projects of the projects folder.
  TCorvaProjectManager();

 protected:
  std::unique_ptr<TCustomProject> CreateProject(const QUuid& guid) override;
};

// Whether the names have the same length and their letters A to Z match without regard to case
// (all other characters must be equal).
bool SameProjectName(const QString& a, const QString& b);

// The program's project manager: the main window creates it, keeps it and stores it here while
// it lives, and clears this before freeing it. Null otherwise.
extern IORVProjectManager* ProjectManager;
