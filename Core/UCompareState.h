#pragma once
// The comparison tree: one TCompareState per pair of items, owning its children and keeping, for
// each action, how many of its descendants carry it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Core/UORVProjectInterfaces.h"

// What the scan saw of one item of a pair. A node keeps it after it lets go of the item, so that
// the apply can find the item again by name and leave it alone when it changed since.
struct TItemSnapshot {
  QString ShortName;  // empty: the side had no item
  bool Folder = false;
  // Of a file: its size and modification time.
  int64_t Size = 0;
  DateTime UpdateDateTimeGMT = 0;
  // False when the file's size or time could not be read.
  bool Known = true;
  bool Present() const { return !ShortName.isEmpty(); }
};

// The snapshot of item (null: no item). Size and time of a file that cannot be read leave it
// not Known; the user's cancel passes on.
TItemSnapshot TakeItemSnapshot(const std::shared_ptr<ICommonFSElement>& item);

class TCompareState : public TSkipRefObject, public IORVCompareState {
 public:
  using TOnDestroy = std::function<void(TCompareState*)>;

  // Counts the new node in the parent and every ancestor, but does not append it to the parent's
  // children: the parent's AppendChild does that. Takes the snapshots of both items.
  TCompareState(TCompareState* parent, std::shared_ptr<ICommonFSElement> leftItem,
                std::shared_ptr<ICommonFSElement> rightItem, TCompareResult compareResult, TCopyAction action,
                TOnDestroy onDestroy = {});
  // Destroys the children first, then leaves the ancestors' counts as if the node never was. Only
  // the owner (the parent's child list, RemoveChild, or the holder of the root) destroys a node.
  ~TCompareState() override;

  int GetChildCount() const override { return int(FChildren.size()); }
  // Asserts a valid index.
  TCompareState* GetChild(int index) const override;
  std::shared_ptr<ICommonFSElement> GetLeftItem() const override { return FLeftItem; }
  std::shared_ptr<ICommonFSElement> GetRightItem() const override { return FRightItem; }
  TCompareResult GetCompareResult() const override { return FCompareResult; }
  void SetCompareResult(TCompareResult value) override { FCompareResult = value; }
  TCopyAction GetAction() const override { return FAction; }
  void SetAction(TCopyAction value) override;
  TArrayCopyActionCount GetChildActionCounts() const override;
  int32_t GetChildActionTotal() const override;
  int32_t GetChildActionCount(TCopyAction action) const override;
  QString GetLastError() const override { return FLastError; }
  void SetLastError(const QString& value) override { FLastError = value; }
  TAskReason GetAskReason() const override { return FAskReason; }
  void SetAskReason(TAskReason value) { FAskReason = value; }
  // Raises what the file-system manager raises; an item that is no element raises EInvalidCast.
  // The snapshots follow the items found.
  void RefreshItems() override;

  TCompareState* GetParent() const { return FParent; }
  // What the scan saw of the items; kept when the node lets go of them.
  const TItemSnapshot& GetLeftSeen() const { return FLeftSeen; }
  const TItemSnapshot& GetRightSeen() const { return FRightSeen; }
  // Sets this node's action alone (its children keep theirs); the ancestors' counts follow.
  void SetOwnAction(TCopyAction value);
  const TOnDestroy& GetOnDestroy() const { return FOnDestroy; }
  void SetOnDestroy(TOnDestroy value) { FOnDestroy = std::move(value); }

  // Takes ownership of the child and appends it; returns it.
  TCompareState* AppendChild(std::unique_ptr<TCompareState> child);
  // Removes and destroys the child.
  void RemoveChild(TCompareState* child);
  // The first child whose items match side by side: both null, or both present with short names
  // equal with case respected. Null when none matches.
  TCompareState* FindChildByItems(const std::shared_ptr<ICommonFSElement>& itemLeft,
                                  const std::shared_ptr<ICommonFSElement>& itemRight) const;
  // True when every descendant carries the node's own action.
  bool IsSameWithChildStates() const;
  // Drops both item references; the snapshots stay.
  void UnBindItems();
  // Binds the node to its items as they are now: the root's by full name, another node's by name
  // in its parent's folders (so the parent must be bound first); a side with nothing there gets
  // none. The snapshots follow. Raises what the file systems raise.
  void BindCurrentItems();

 private:
  void CountInAncestors(TCopyAction action, int delta);

  TCompareState* FParent;
  std::shared_ptr<ICommonFSElement> FLeftItem;
  std::shared_ptr<ICommonFSElement> FRightItem;
  TItemSnapshot FLeftSeen;
  TItemSnapshot FRightSeen;
  TCompareResult FCompareResult;
  TCopyAction FAction;
  TOnDestroy FOnDestroy;
  std::vector<std::unique_ptr<TCompareState>> FChildren;
  std::optional<TArrayCopyActionCount> FCopyActionsOfChildStates;
  QString FLastError;
  TAskReason FAskReason = arNone;
};

// The translated caption of an action; a copy reads "Create ..." when its target item is missing.
QString GetActionCaption(const std::shared_ptr<ICommonFSElement>& leftItem,
                         const std::shared_ptr<ICommonFSElement>& rightItem, TCopyAction action);
QString GetStateActionCaption(const IORVCompareState& state);
// Every caption GetActionCaption gives, each once.
QStringList GetAllActionCaptions();

// The nodes from root down, parents before children, whose own action asks for work: the nodes a
// run may carry out.
std::vector<TCompareState*> NodesWithWork(TCompareState& root);
