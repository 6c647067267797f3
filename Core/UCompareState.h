#pragma once
// The comparison tree: one TCompareState per pair of items, owning its children and keeping, for
// each action, how many of its descendants carry it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Core/UORVProjectInterfaces.h"

class TCompareState : public TSkipRefObject, public IORVCompareState {
 public:
  using TOnDestroy = std::function<void(TCompareState*)>;

  // Counts the new node in the parent and every ancestor, but does not append it to the parent's
  // children: the parent's AppendChild does that.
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
  // Raises what the file-system manager raises; an item that is no element raises EInvalidCast.
  void RefreshItems() override;

  TCompareState* GetParent() const { return FParent; }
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
  // Drops both item references.
  void UnBindItems();

 private:
  void CountInAncestors(TCopyAction action, int delta);

  TCompareState* FParent;
  std::shared_ptr<ICommonFSElement> FLeftItem;
  std::shared_ptr<ICommonFSElement> FRightItem;
  TCompareResult FCompareResult;
  TCopyAction FAction;
  TOnDestroy FOnDestroy;
  std::vector<std::unique_ptr<TCompareState>> FChildren;
  std::optional<TArrayCopyActionCount> FCopyActionsOfChildStates;
  QString FLastError;
};

// The translated caption of an action; a copy reads "Create ..." when its target item is missing.
QString GetActionCaption(const std::shared_ptr<ICommonFSElement>& leftItem,
                         const std::shared_ptr<ICommonFSElement>& rightItem, TCopyAction action);
QString GetStateActionCaption(const IORVCompareState& state);
