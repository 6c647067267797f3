/*
 * Checks a comparison tree node by node: its per-action counters, its child lookup, its action
 * captions, and what happens when nodes let go of their items or are destroyed. Trees are built by
 * hand from elements that know only a name, so no folder is scanned. A node's counters cover its
 * descendants but not the node itself, so a change deep in the tree must reach each ancestor up to
 * the root. The fixed cases spell out expected counts, and the random case at the end compares the
 * counters with a full recount.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <random>

#include "Core/UCompareState.h"
#include "common/Exceptions.h"
#include "common/filesystems/CommonFileSystemTools.h"

namespace {

// An element that only knows its name: enough for pairing and captions.
class TNamedElement : public ICommonFSElement {
 public:
  explicit TNamedElement(QString name) : FName(std::move(name)) {}
  QString GetShortName() override { return FName; }
  QString GetShortTitle() override { return FName; }
  QString GetFullName() override { return QStringLiteral("test://") + FName; }
  ICommonContainerFSItemPtr GetParent() override { return nullptr; }
  ICommonFileSystemPtr GetFileSystem() override { return nullptr; }
  DateTime GetUpdateDateTimeLocal() override { return 0; }
  DateTime GetUpdateDateTimeGMT() override { return 0; }
  // Leaves the caller's three times as they were passed in.
  void GetGMTTimes(DateTime&, DateTime&, DateTime&) override {}
  bool Delete() override { return false; }
  bool Rename(const QString&) override { return false; }
  bool IsDeleted() override { return false; }
  int ModifyFlags(uint32_t, uint32_t) override { return 0; }
  uint32_t GetFlags() override { return 0; }

 private:
  QString FName;
};

// Makes a new element on each call, so two items of one name are distinct objects and can match
// only by name.
std::shared_ptr<ICommonFSElement> Item(const char* name) { return std::make_shared<TNamedElement>(QString::fromUtf8(name)); }

// Both sides get their own element of the same name. The parent is given to the constructor and
// also takes ownership through AppendChild; the returned pointer is good only while the node stays
// in the tree.
TCompareState* Add(TCompareState* parent, TCopyAction action, const char* name = "x") {
  return parent->AppendChild(std::make_unique<TCompareState>(parent, Item(name), Item(name), crAllSame, action));
}

// Actions not listed stay at zero, so comparing with the result also proves that nothing else was
// counted.
TArrayCopyActionCount Counts(std::initializer_list<std::pair<TCopyAction, int>> entries) {
  TArrayCopyActionCount counts{};
  for (const auto& [action, n] : entries) counts[action] = n;
  return counts;
}

TEST(CompareState, NewRootHasNoCountsAndNoChildren) {
  TCompareState root(nullptr, nullptr, nullptr, crNotSet, caLeaveIntact);
  EXPECT_EQ(root.GetChildCount(), 0);
  EXPECT_EQ(root.GetChildActionTotal(), 0);
  EXPECT_EQ(root.GetChildActionCounts(), TArrayCopyActionCount{});
  EXPECT_TRUE(root.IsSameWithChildStates());
  // An index past the end must raise an assertion, even on a node without children.
  EXPECT_THROW(root.GetChild(0), EAssertionFailed);
}

TEST(CompareState, CountsFollowAddsActionChangesAndRemovals) {
  TCompareState root(nullptr, nullptr, nullptr, crNotSet, caLeaveIntact);
  TCompareState* folder = Add(&root, caLeaveIntact, "folder");
  Add(folder, caLeftToRight, "a");
  Add(folder, caLeftToRight, "b");
  TCompareState* c = Add(folder, caDeleteRight, "c");
  EXPECT_EQ(folder->GetChildActionCounts(), Counts({{caLeftToRight, 2}, {caDeleteRight, 1}}));
  // The root counts the folder itself (1 leave intact) as well as the folder's three children,
  // while the folder's own counters leave it out.
  EXPECT_EQ(root.GetChildActionCounts(), Counts({{caLeaveIntact, 1}, {caLeftToRight, 2}, {caDeleteRight, 1}}));
  EXPECT_FALSE(folder->IsSameWithChildStates());

  // SetAction reaches the whole subtree: the folder and its three children make 4 at the root, and
  // 3 at the folder.
  folder->SetAction(caAskMe);
  EXPECT_EQ(root.GetChildActionCounts(), Counts({{caAskMe, 4}}));
  EXPECT_EQ(folder->GetChildActionCount(caAskMe), 3);
  EXPECT_TRUE(folder->IsSameWithChildStates());

  folder->RemoveChild(c);
  EXPECT_EQ(root.GetChildActionCounts(), Counts({{caAskMe, 3}}));
  EXPECT_EQ(folder->GetChildCount(), 2);
  // Removing a folder must take its whole subtree off the counters: the folder, a and b, from 3 to
  // 0.
  root.RemoveChild(folder);
  EXPECT_EQ(root.GetChildActionTotal(), 0);
}

TEST(CompareState, SetOwnActionLeavesTheChildrenTheirActions) {
  TCompareState root(nullptr, nullptr, nullptr, crNotSet, caLeaveIntact);
  TCompareState* folder = Add(&root, caLeftToRight, "folder");
  TCompareState* asked = Add(folder, caAskMe, "a");
  Add(folder, caLeftToRight, "b");
  folder->SetOwnAction(caLeaveIntact);
  EXPECT_EQ(folder->GetAction(), caLeaveIntact);
  EXPECT_EQ(asked->GetAction(), caAskMe);
  // Only the folder's own entry moves: the root had two left-to-right and one ask-me, and one of
  // the left-to-right becomes leave intact.
  EXPECT_EQ(root.GetChildActionCounts(), Counts({{caLeaveIntact, 1}, {caAskMe, 1}, {caLeftToRight, 1}}));
}

TEST(CompareState, KeepsWhatTheScanSawOfItsItemsAfterLettingThemGo) {
  TCompareState root(nullptr, nullptr, nullptr, crNotSet, caLeaveIntact);
  TCompareState* node = Add(&root, caLeaveIntact, "name");
  node->UnBindItems();
  EXPECT_EQ(node->GetLeftItem(), nullptr);
  // The name recorded at construction outlives the item; the root, built without items, has
  // nothing recorded.
  EXPECT_EQ(node->GetLeftSeen().ShortName, "name");
  EXPECT_TRUE(node->GetRightSeen().Present());
  EXPECT_FALSE(root.GetLeftSeen().Present());
}

TEST(CompareState, DestroyingATreeCallsEveryOnDestroyChildrenFirst) {
  std::vector<QString> destroyed;
  // Reads the left item, so the items must still be bound when the callback runs. The list is
  // declared before the tree because the callback holds it by reference.
  auto record = [&](TCompareState* node) { destroyed.push_back(node->GetLeftItem() ? node->GetLeftItem()->GetShortName() : QStringLiteral("root")); };
  auto root = std::make_unique<TCompareState>(nullptr, nullptr, nullptr, crNotSet, caLeaveIntact, record);
  TCompareState* a = root->AppendChild(std::make_unique<TCompareState>(root.get(), Item("a"), nullptr, crAllSame, caLeftToRight, record));
  a->AppendChild(std::make_unique<TCompareState>(a, Item("a1"), nullptr, crAllSame, caLeftToRight, record));
  root.reset();
  // A node's callback comes before those of its children, down the chain from the root to a1.
  EXPECT_EQ(destroyed, (std::vector<QString>{QStringLiteral("root"), QStringLiteral("a"), QStringLiteral("a1")}));
}

TEST(CompareState, FindChildByItemsPairsByNameWithCase) {
  TCompareState root(nullptr, nullptr, nullptr, crNotSet, caLeaveIntact);
  TCompareState* both = root.AppendChild(std::make_unique<TCompareState>(&root, Item("Doc"), Item("Doc"), crAllSame, caLeaveIntact));
  TCompareState* leftOnly = root.AppendChild(std::make_unique<TCompareState>(&root, Item("New"), nullptr, crAllSame, caLeftToRight));
  EXPECT_EQ(root.FindChildByItems(Item("Doc"), Item("Doc")), both);
  EXPECT_EQ(root.FindChildByItems(Item("doc"), Item("doc")), nullptr);
  EXPECT_EQ(root.FindChildByItems(Item("New"), nullptr), leftOnly);
  // Both sides have to agree: a node with only a left item is not found when a right item of that
  // name is asked for too.
  EXPECT_EQ(root.FindChildByItems(Item("New"), Item("New")), nullptr);
}

TEST(CompareState, ActionCaptionsDependOnTheTargetItem) {
  const auto item = Item("f");
  struct Case { std::shared_ptr<ICommonFSElement> left, right; TCopyAction action; const char* caption; };
  // A copy is captioned by its target side: "Replace" when an item is there, "Create" when it is
  // null. The value 17 has no caption and gives empty text.
  const Case cases[] = {
      {item, item, caLeaveIntact, "Leave intact"},       {item, item, caLeftToRight, "Replace right item"},
      {item, nullptr, caLeftToRight, "Create right item"}, {item, item, caRightToLeft, "Replace left item"},
      {nullptr, item, caRightToLeft, "Create left item"},  {item, item, caAskMe, "Manual"},
      {item, item, caDeleteLeft, "Delete left item"},     {item, item, caDeleteRight, "Delete right item"},
      {item, item, TCopyAction(17), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetActionCaption(c.left, c.right, c.action), QString::fromUtf8(c.caption));
  TCompareState node(nullptr, nullptr, item, crRightIsNewer, caRightToLeft);
  EXPECT_EQ(GetStateActionCaption(node), QStringLiteral("Create left item"));
}

// Random adds, action changes and removals; after each step every node's counters must equal a
// recount of its descendants.
void Recount(const TCompareState& node, TArrayCopyActionCount& counts) {
  for (int i = 0; i < node.GetChildCount(); ++i) {
    const TCompareState* child = node.GetChild(i);
    // Counts each descendant once and leaves out the node the recount started from, as the
    // counters do.
    ++counts[child->GetAction()];
    Recount(*child, counts);
  }
}

void CheckCounters(const TCompareState& node) {
  TArrayCopyActionCount expected{};
  Recount(node, expected);
  // A failed ASSERT leaves only this call, so the callers still go on to check the remaining
  // nodes.
  ASSERT_EQ(node.GetChildActionCounts(), expected);
  for (int i = 0; i < node.GetChildCount(); ++i) CheckCounters(*node.GetChild(i));
}

void CollectNodes(TCompareState* node, std::vector<TCompareState*>& nodes) {
  nodes.push_back(node);
  for (int i = 0; i < node->GetChildCount(); ++i) CollectNodes(node->GetChild(i), nodes);
}

TEST(CompareState, CountersStayExactUnderRandomChanges) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  TCompareState root(nullptr, nullptr, nullptr, crNotSet, caLeaveIntact);
  for (int step = 0; step < 2000; ++step) {
    // Collected anew at each step, since a removal destroys a whole subtree and would leave old
    // pointers dangling. The root is in the list each time, so it is never empty.
    std::vector<TCompareState*> nodes;
    CollectNodes(&root, nodes);
    TCompareState* node = nodes[random() % nodes.size()];
    const auto action = TCopyAction(random() % kCopyActionCount);
    switch (random() % 4) {
      case 0:
      // Two of the four draws add a node, against one that removes, which helps the tree grow
      // despite whole subtrees being dropped.
      case 1: Add(node, action); break;
      case 2: node->SetAction(action); break;
      case 3:
        // The root has no parent and cannot be removed; drawing it here leaves the tree unchanged.
        if (node->GetParent()) node->GetParent()->RemoveChild(node);
        break;
    }
    CheckCounters(root);
  }
}

}  // namespace
