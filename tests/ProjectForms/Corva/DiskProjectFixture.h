#pragma once
// A project over two folders on the local disk, with backups and an action log, in a private
// per-user folder: what the run dialogs and the main window work on in their tests.

#include <QString>
#include <memory>

#include "Core/UProjectManager.h"
#include "tests/Core/CoreTestSupport.h"
#include "tests/support/TestSupport.h"

class TDiskProjectFixture {
 public:
  // Registers the local disk and saves a project named name over <root>/L and <root>/R, backups
  // in BL and BR, the action log in Track; left holds files new.txt and docs/a.txt ... docs/e.txt.
  explicit TDiskProjectFixture(const QString& name = QStringLiteral("Docs"));

  QString Path(const QString& relative) const { return FRoot.FilePath(relative); }
  // The project manager that made the project (the main window loads its own).
  IORVProjectManager& Manager() { return *FManager; }
  IORVProject& Project() { return *FProject; }
  // The action logs written so far.
  QStringList Logs() const;

 private:
  TUserAppDataFolder FAppData;
  TempFolder FRoot;
  std::unique_ptr<TCorvaProjectManager> FManager;
  IORVProject* FProject;
};

#include "common/forms/Clock.h"

// A clock whose tick moves on by Step milliseconds at each reading (so that with a step above 250
// every check of a run dialog pumps events) and whose time moves by Step too; installed while it
// lives.
class TSteppingClock final : public IClock {
 public:
  explicit TSteppingClock(uint32_t step, uint32_t start = 1000) : Step(step), Tick(start) { SetClock(this); }
  ~TSteppingClock() override { SetClock(nullptr); }
  DateTime Now() override { return Time += Step / 86400000.0; }
  uint32_t Tick32() override { return Tick += Step; }

  uint32_t Step;
  uint32_t Tick;
  DateTime Time = 45000;
};
