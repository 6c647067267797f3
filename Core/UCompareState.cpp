/*
 * Builds and maintains a tree of compared item pairs, where each node has a chosen action and
 * running counts of the actions below it. A node adds itself to its ancestors' counts on
 * construction, moves its entry in SetOwnAction and withdraws it on destruction, so questions
 * about descendants are answered without walking the tree. The snapshots taken of both items
 * outlast the item references and give BindCurrentItems the names to look up in the parent's
 * folders. The free functions list the nodes that ask for work and turn actions into captions.
 */
#include "Core/UCompareState.h"

#include <algorithm>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/filesystems/CommonFileSystemTools.h"

// The snapshots read the members, not the parameters, which have been moved from by then. This
// relies on the items being declared ahead of the snapshots in the class.
TCompareState::TCompareState(TCompareState* parent, std::shared_ptr<ICommonFSElement> leftItem,
                             std::shared_ptr<ICommonFSElement> rightItem, TCompareResult compareResult,
                             TCopyAction action, TOnDestroy onDestroy)
    : FParent(parent),
      FLeftItem(std::move(leftItem)),
      FRightItem(std::move(rightItem)),
      FLeftSeen(TakeItemSnapshot(FLeftItem)),
      FRightSeen(TakeItemSnapshot(FRightItem)),
      FCompareResult(compareResult),
      FAction(action),
      FOnDestroy(std::move(onDestroy)) {
  for (TCompareState* ancestor = FParent; ancestor; ancestor = ancestor->FParent) {
    // An ancestor gets its counters, all zero, with its first descendant, so a node that never had
    // one keeps an empty optional.
    if (!ancestor->FCopyActionsOfChildStates) ancestor->FCopyActionsOfChildStates.emplace().fill(0);
    ++(*ancestor->FCopyActionsOfChildStates)[FAction];
  }
}

// The children must be emptied here in the body. Each child's destructor still decrements this
// node's counters, and implicit member destruction would end those counters before the child list.
TCompareState::~TCompareState() {
  // The callback runs while the children and the counts are still intact.
  if (FOnDestroy) FOnDestroy(this);
  // Children go first, so counts disappear bottom-up.
  while (!FChildren.empty()) FChildren.pop_back();
  if (FParent) CountInAncestors(FAction, -1);
}

void TCompareState::CountInAncestors(TCopyAction action, int delta) {
  for (TCompareState* ancestor = FParent; ancestor; ancestor = ancestor->FParent) {
    // Construction of this node gave each ancestor its counters, so a missing set means the parent
    // chain is broken.
    ORV_ASSERT_MSG(ancestor->FCopyActionsOfChildStates.has_value(), QStringLiteral("No action counters"));
    (*ancestor->FCopyActionsOfChildStates)[action] += delta;
  }
}

TCompareState* TCompareState::GetChild(int index) const {
  // An empty list fails the assertion before the range check; EListError is for a bad index into a
  // list that has entries.
  ORV_ASSERT_MSG(!FChildren.empty(), QStringLiteral("No child list"));
  if (index < 0 || index >= int(FChildren.size()))
    throw EListError(Format(QStringLiteral("List index out of bounds (%d)"), {index}));
  return FChildren[size_t(index)].get();
}

// Goes through SetOwnAction for each node of the subtree, so every node whose action changes
// corrects the counts up to the root by itself.
void TCompareState::SetAction(TCopyAction value) {
  SetOwnAction(value);
  for (const auto& child : FChildren) child->SetAction(value);
}

void TCompareState::SetOwnAction(TCopyAction value) {
  const TCopyAction old = FAction;
  FAction = value;
  // The paired -1 and +1 keep each ancestor's total unchanged. When a node goes from caAskMe to
  // caLeftToRight, the first entry drops by one and the second rises by one.
  if (FParent && old != value) {
    CountInAncestors(old, -1);
    CountInAncestors(value, +1);
  }
}

TArrayCopyActionCount TCompareState::GetChildActionCounts() const {
  return FCopyActionsOfChildStates.value_or(TArrayCopyActionCount{});
}

// The sum over the actions equals the number of descendants, those with caLeaveIntact included. A
// root with two children, one of which has three of its own, gives 5.
int32_t TCompareState::GetChildActionTotal() const {
  if (!FCopyActionsOfChildStates) return 0;
  int32_t total = 0;
  for (const int32_t n : *FCopyActionsOfChildStates) total += n;
  return total;
}

int32_t TCompareState::GetChildActionCount(TCopyAction action) const {
  return FCopyActionsOfChildStates ? (*FCopyActionsOfChildStates)[action] : 0;
}

namespace {

// Looks the item up afresh by its full name. Null means that nothing is there now, while an item
// of the wrong kind raises.
std::shared_ptr<ICommonFSElement> ResolveElement(const std::shared_ptr<ICommonFSElement>& item) {
  ORV_ASSERT_MSG(item != nullptr, QStringLiteral("Both items must be present"));
  const ICommonFSItemPtr found = GetFileSystemManager()->GetItemByFullName(item->GetFullName());
  if (!found) return nullptr;
  auto element = Supports<ICommonFSElement>(found);
  if (!element) throw EInvalidCast(QStringLiteral("Interface not supported"));
  return element;
}

bool SameItem(const std::shared_ptr<ICommonFSElement>& a, const std::shared_ptr<ICommonFSElement>& b) {
  // Two missing items match each other; a missing one never matches a present one.
  if (!a || !b) return !a && !b;
  return a->GetShortName() == b->GetShortName();
}

}  // namespace

TItemSnapshot TakeItemSnapshot(const std::shared_ptr<ICommonFSElement>& item) {
  TItemSnapshot seen;
  if (!item) return seen;
  seen.ShortName = item->GetShortName();
  seen.Folder = Supports<ICommonFolderFSItem>(item) != nullptr;
  if (const auto file = Supports<ICommonFileFSItem>(item)) {
    try {
      // If the size is read but the time raises, Size stays filled in with Known false, so Known
      // has to be tested before the values are compared.
      seen.Size = file->GetSize();
      seen.UpdateDateTimeGMT = item->GetUpdateDateTimeGMT();
    } catch (const EAbort&) {
      // Caught ahead of Exception so that a cancel is not recorded as an unreadable file.
      throw;
    } catch (const Exception&) {
      // The scan records why; the apply will not touch what it cannot compare.
      seen.Known = false;
    }
  }
  return seen;
}

// Both sides must hold an item, as ResolveElement asserts. The snapshots are replaced after both
// lookups, so a lookup that raises leaves them as they were.
void TCompareState::RefreshItems() {
  FLeftItem = ResolveElement(FLeftItem);
  FRightItem = ResolveElement(FRightItem);
  FLeftSeen = TakeItemSnapshot(FLeftItem);
  FRightSeen = TakeItemSnapshot(FRightItem);
}

TCompareState* TCompareState::AppendChild(std::unique_ptr<TCompareState> child) {
  // The constructor has already counted the child in its parent chain. Under another parent the
  // counts and the child lists would disagree.
  ORV_ASSERT(child && child->FParent == this);
  FChildren.push_back(std::move(child));
  return FChildren.back().get();
}

void TCompareState::RemoveChild(TCompareState* child) {
  const auto it = std::find_if(FChildren.begin(), FChildren.end(), [child](const auto& c) { return c.get() == child; });
  if (it == FChildren.end()) return;
  // Ownership moves to a local first, so the node is destroyed on return, when the list no longer
  // contains it. An unknown child changes nothing.
  const std::unique_ptr<TCompareState> owned = std::move(*it);
  FChildren.erase(it);
}

TCompareState* TCompareState::FindChildByItems(const std::shared_ptr<ICommonFSElement>& itemLeft,
                                               const std::shared_ptr<ICommonFSElement>& itemRight) const {
  for (const auto& child : FChildren) {
    // Compares the items bound now, not the snapshots: after UnBindItems a child matches only a
    // search for two nulls.
    if (SameItem(child->FLeftItem, itemLeft) && SameItem(child->FRightItem, itemRight)) return child.get();
  }
  return nullptr;
}

bool TCompareState::IsSameWithChildStates() const {
  if (!FCopyActionsOfChildStates) return true;
  for (int a = 0; a < kCopyActionCount; ++a) {
    // One descendant with a different action is enough for false. A caLeftToRight node with counts
    // of 3 for caLeftToRight and 1 for caAskMe gives false.
    if (a != FAction && (*FCopyActionsOfChildStates)[a] > 0) return false;
  }
  return true;
}

void TCompareState::UnBindItems() {
  FLeftItem.reset();
  FRightItem.reset();
}

void TCompareState::BindCurrentItems() {
  const auto current = [this](const std::shared_ptr<ICommonFSElement>& own, const TItemSnapshot& seen,
                              const TItemSnapshot& otherSeen, const std::shared_ptr<ICommonFSElement>& parentItem)
      -> std::shared_ptr<ICommonFSElement> {
    // The root has no parent folder to search, so it needs its own item for the full name; once
    // unbound, it stays without one.
    if (!FParent) return own ? ResolveElement(own) : nullptr;
    const auto folder = Supports<ICommonFolderFSItem>(parentItem);
    // A side that had no item is searched under the other side's name. If only the left had a.txt,
    // a right a.txt created since then is found too.
    const QString name = seen.Present() ? seen.ShortName : otherSeen.ShortName;
    if (!folder || name.isEmpty()) return nullptr;
    return Supports<ICommonFSElement>(folder->GetChildByShortName(name));
  };
  // Both lookups use the old snapshots, so these are renewed only afterwards. Renewing the left
  // one earlier could lose the name that the right side borrows.
  FLeftItem = current(FLeftItem, FLeftSeen, FRightSeen, FParent ? FParent->FLeftItem : nullptr);
  FRightItem = current(FRightItem, FRightSeen, FLeftSeen, FParent ? FParent->FRightItem : nullptr);
  FLeftSeen = TakeItemSnapshot(FLeftItem);
  FRightSeen = TakeItemSnapshot(FRightItem);
}

std::vector<TCompareState*> NodesWithWork(TCompareState& root) {
  std::vector<TCompareState*> nodes;
  std::vector<TCompareState*> pending{&root};
  while (!pending.empty()) {
    TCompareState* node = pending.back();
    pending.pop_back();
    if (node->GetAction() != caLeaveIntact) nodes.push_back(node);
    // Pushed in reverse so that the first child is popped first. A root with children A and B,
    // where A has a child A1, is visited as root, A, A1, B.
    for (int i = node->GetChildCount() - 1; i >= 0; --i) pending.push_back(node->GetChild(i));
  }
  return nodes;
}

namespace {

// The caption of an action where the left and the right item are present or not.
QString ActionCaption(bool leftItem, bool rightItem, TCopyAction action) {
  switch (action) {
    case caLeaveIntact:
      return TranslateString(QStringLiteral("UCompareState_CALeaveIntact"), QStringLiteral("Leave intact"));
    case caLeftToRight:
      return rightItem ? TranslateString(QStringLiteral("UCompareState_CALeftToRight"), QStringLiteral("Replace right item"))
                       : TranslateString(QStringLiteral("UCompareState_CACreateRight"), QStringLiteral("Create right item"));
    case caRightToLeft:
      return leftItem ? TranslateString(QStringLiteral("UCompareState_CARightToLeft"), QStringLiteral("Replace left item"))
                      : TranslateString(QStringLiteral("UCompareState_CACreateToLeft"), QStringLiteral("Create left item"));
    case caAskMe:
      return TranslateString(QStringLiteral("UCompareState_CAAskMe"), QStringLiteral("Manual"));
    case caDeleteLeft:
      return TranslateString(QStringLiteral("UCompareState_CADeleteLeft"), QStringLiteral("Delete left item"));
    case caDeleteRight:
      return TranslateString(QStringLiteral("UCompareState_CADeleteRight"), QStringLiteral("Delete right item"));
  }
  return QString();
}

}  // namespace

QString GetActionCaption(const std::shared_ptr<ICommonFSElement>& leftItem,
                         const std::shared_ptr<ICommonFSElement>& rightItem, TCopyAction action) {
  return ActionCaption(leftItem != nullptr, rightItem != nullptr, action);
}

QString GetStateActionCaption(const IORVCompareState& state) {
  return GetActionCaption(state.GetLeftItem(), state.GetRightItem(), state.GetAction());
}

QStringList GetAllActionCaptions() {
  QStringList captions;
  for (int action = 0; action < kCopyActionCount; ++action)
    for (const bool present : {true, false}) {
      // Two combinations suffice because a caption depends on its target side at most.
      // caLeftToRight gives "Replace right item" and then "Create right item"; caAskMe gives
      // "Manual" twice, and the second is dropped.
      const QString caption = ActionCaption(present, present, TCopyAction(action));
      if (!captions.contains(caption)) captions << caption;
    }
  return captions;
}
