#pragma once
// What callers ask of an open project's window: its project, the comparison and the apply runs,
// and the actions a user sets on the selected items of its comparison. GUI thread only.

#include "Core/UORVProjectInterfaces.h"

struct IProjectView : virtual IInterface {
  virtual IORVProject* GetProject() const = 0;
  // Compares the project's folders in the comparison dialog; a successful comparison fills the
  // window's trees, otherwise both sides stay empty.
  virtual void StartScan() = 0;
  // Applies the proposed actions toward the left (ATargetAtLeft) or the right side in the apply
  // dialog, then shows the tree again; what the run did (nothing when it did not start, or ended
  // by an error the dialog reported).
  virtual TRunSummary StartApply(bool ATargetAtLeft) = 0;
  // A run is in progress: the window refuses to close.
  virtual bool Busy() const = 0;
};

// Each sets the action of the current selection: the selected list items when the file list was
// entered last, otherwise the selected folders with everything below them.
struct IItemActions : virtual IInterface {
  virtual void SetCopyToLeft() = 0;
  virtual void SetCopyToRight() = 0;
  // Deletes on the side the selection is shown on.
  virtual void SetDelete() = 0;
  virtual void SetAskMe() = 0;
  virtual void SetLeaveIntact() = 0;
};
