#pragma once
// What a side frame shows of one side of a comparison: the folder tree and the file list of one
// folder as item models over the comparison tree's nodes (each row keeps its node), and the
// delegate that colours rows by their proposed action. The nodes belong to the project's tree,
// which must outlive the models: the project window frees its side frames before a new scan frees
// the old tree. GUI thread only.

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <vector>

#include "Core/UORVProjectInterfaces.h"

// The node a row of either model shows, as a pointer value (IORVCompareState*).
constexpr int kStateRole = Qt::UserRole + 1;

// The item of a node on the shown side: its left item in a left frame, its right item otherwise.
std::shared_ptr<ICommonFSElement> SideItem(const IORVCompareState& AState, bool AIsLeft);
IORVCompareState* StateOfIndex(const QModelIndex& AIndex);
// The word a side shows for an item deleted since the comparison.
QString DeletedText();

// The colours of an unselected row by its action, for the left or the right side.
struct TActionColors {
  QColor Background;
  QColor Text;
};
TActionColors ActionColors(TCopyAction AAction, bool AIsLeft);

// The folder tree of one side: a node for every folder of that side, children sorted by caption.
class TLeafFolderModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // Told of each item put into the side: each folder before its node is made, each file of the
  // side.
  using TOnBuildProgress = std::function<void(const std::shared_ptr<ICommonFSElement>& AItem)>;

  explicit TLeafFolderModel(QObject* parent = nullptr);
  ~TLeafFolderModel() override;

  // Shows the side's folders below ARootState (the root's node included); null shows nothing.
  void Fill(IORVCompareState* ARootState, bool AIsLeft, const TOnBuildProgress& AOnBuildProgress);
  void Clear();
  QModelIndex IndexOfState(const IORVCompareState* AState) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct TNode;
  TNode* NodeOf(const QModelIndex& index) const;
  std::unique_ptr<TNode> AddNode(IORVCompareState& AState, TNode* AParent, int ARow, bool AIsLeft,
                                 const TOnBuildProgress& AOnBuildProgress);

  // Holds the root's node as its only child.
  std::unique_ptr<TNode> FTop;
  QHash<const IORVCompareState*, TNode*> FNodes;
};

// The files of one folder on one side: name, size, update time and action.
class TLeafFileModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { colFileName, colFileSize, colUpdateTime, colAction, colCount };

  explicit TLeafFileModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Shows the child nodes of AFolderState whose item on this side is a file; null shows nothing.
  void Fill(IORVCompareState* AFolderState, bool AIsLeft);
  void Clear() { Fill(nullptr, true); }
  void SetColumnCaptions(const QStringList& ACaptions);
  int RowOfState(const IORVCompareState* AState) const;
  IORVCompareState* StateAt(int ARow) const { return FRows[size_t(ARow)].State; }
  // The row shows its node's action again (and its colours).
  void RefreshRow(int ARow);
  void RefreshAllRows();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct TRow {
    IORVCompareState* State;
    QString Name;
    QString Size;
    QString UpdateTime;
    bool Deleted;
    QIcon Icon;
  };
  std::vector<TRow> FRows;
  QHash<const IORVCompareState*, int> FRowOfState;
  QStringList FCaptions;
};

// Paints a row of a side frame in the colours of its action; in the folder tree also the bar of
// the per-action counts of the node's descendants right of the caption.
class TLeafCorvaDelegate : public QStyledItemDelegate {
 public:
  TLeafCorvaDelegate(bool AIsLeft, bool ADrawCounters, QObject* parent)
      : QStyledItemDelegate(parent), FIsLeft(AIsLeft), FDrawCounters(ADrawCounters) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void DrawCounters(QPainter& painter, const QRect& band, const IORVCompareState& state) const;

  bool FIsLeft;
  bool FDrawCounters;
};
