/*
 * Presents one side of a folder comparison in Qt views: a folder tree, the file list of one
 * folder, and a delegate that colours rows by their planned action. Fill walks the compare states,
 * takes the left or right item of each, and copies names and icons into sorted nodes or rows with
 * a lookup from state to position. The models keep plain pointers to the states and hand them out
 * under kStateRole, where the delegate picks them up, so the states must live until the model is
 * cleared or refilled. Actions are read from the state at each paint, while names, sizes and times
 * stay as they were at the last Fill.
 */
#include "ProjectForms/Corva/LeafCorvaModels.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCollator>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "Core/UCompareState.h"
#include "common/LangTools.h"
#include "common/ShellTools.h"
#include "common/forms/VCLTools.h"

namespace {

// The icon of an item: the one its container's columns give, else the one of its kind and name.
QIcon ItemIcon(const std::shared_ptr<ICommonFSElement>& AItem, bool AFolder) {
  int index = 0;
  if (auto columns = Supports<ICommonFSColumns>(AItem->GetParent())) index = columns->GetImageIndex(false, AItem);
  if (index == 0) index = GetItemIconIndex(AItem->GetShortName(), AFolder, false);
  // Icons are cached by index for the life of the program, so the theme is searched once per
  // index. The cache has no lock and belongs to the GUI thread.
  static QHash<int, QIcon> icons;
  auto found = icons.find(index);
  if (found == icons.end()) {
    const QIcon fallback =
        QApplication::style()->standardIcon(AFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    found = icons.insert(index, QIcon::fromTheme(IconNameOfIndex(index), fallback));
  }
  return *found;
}

// Used for sorting both models. With numeric mode off, digits compare one by one, so "file10"
// comes before "file2".
QCollator CaptionCollator() {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(false);
  return collator;
}

}  // namespace

QString DeletedText() { return TranslateString(QStringLiteral("ULeafCorvaFrame_Deleted"), QStringLiteral("Deleted")); }

// The result is null when the pair has no item on that side; such states get no node and no row.
std::shared_ptr<ICommonFSElement> SideItem(const IORVCompareState& AState, bool AIsLeft) {
  return AIsLeft ? AState.GetLeftItem() : AState.GetRightItem();
}

// Reverses the cast made in the models' data methods. An invalid index yields an empty variant,
// which becomes 0 and so a null pointer.
IORVCompareState* StateOfIndex(const QModelIndex& AIndex) {
  return reinterpret_cast<IORVCompareState*>(AIndex.data(kStateRole).value<quintptr>());
}

// Gives the background and text colour for one side. In a copy the source side is green and the
// target side teal: for caLeftToRight the left view shows green with white text, the right one
// teal with black. In a deletion the side that loses its item is red and the other pink.
TActionColors ActionColors(TCopyAction AAction, bool AIsLeft) {
  const QColor green(46, 211, 44), teal(27, 221, 158), red(253, 0, 0), pink(254, 200, 195);
  switch (AAction) {
    case caLeftToRight:
      return AIsLeft ? TActionColors{green, Qt::white} : TActionColors{teal, Qt::black};
    case caRightToLeft:
      return AIsLeft ? TActionColors{teal, Qt::black} : TActionColors{green, Qt::white};
    case caAskMe:
      return {QColor(253, 218, 0), Qt::black};
    case caDeleteLeft:
      return {AIsLeft ? red : pink, Qt::black};
    case caDeleteRight:
      return {AIsLeft ? pink : red, Qt::black};
    case caLeaveIntact:
      break;
  }
  return {Qt::white, Qt::black};
}

// ---- Folder tree ----

struct TLeafFolderModel::TNode {
  IORVCompareState* State = nullptr;
  TNode* Parent = nullptr;
  // The position among the siblings after sorting; parent and IndexOfState need it to build an
  // index.
  int Row = 0;
  QString Caption;
  QIcon Icon;
  // Owns the subtree. Since the nodes sit behind pointers, sorting or growing the vector does not
  // move them, and the addresses kept in FNodes and in model indexes stay valid.
  std::vector<std::unique_ptr<TNode>> Children;
};

TLeafFolderModel::TLeafFolderModel(QObject* parent) : QAbstractItemModel(parent) {}

// Defined here because destroying the nodes needs the complete TNode, which the header only
// declares.
TLeafFolderModel::~TLeafFolderModel() = default;

void TLeafFolderModel::Clear() { Fill(nullptr, true, nullptr); }

// The old nodes are dropped inside the reset, so views discard their indexes to them. FTop is a
// hidden node above the root folder; with a null state or no item on this side it has no children
// and the tree is empty.
void TLeafFolderModel::Fill(IORVCompareState* ARootState, bool AIsLeft, const TOnBuildProgress& AOnBuildProgress) {
  beginResetModel();
  FNodes.clear();
  FTop = std::make_unique<TNode>();
  if (ARootState && SideItem(*ARootState, AIsLeft))
    FTop->Children.push_back(AddNode(*ARootState, FTop.get(), 0, AIsLeft, AOnBuildProgress));
  endResetModel();
}

std::unique_ptr<TLeafFolderModel::TNode> TLeafFolderModel::AddNode(IORVCompareState& AState, TNode* AParent, int ARow,
                                                                  bool AIsLeft, const TOnBuildProgress& AOnBuildProgress) {
  // Callers have checked that this side has a folder, so the item is used without a null test.
  const std::shared_ptr<ICommonFSElement> folder = SideItem(AState, AIsLeft);
  // The callback runs while the model reset is still open, and the new nodes join the tree only
  // when the outermost call returns.
  if (AOnBuildProgress) AOnBuildProgress(folder);
  auto node = std::make_unique<TNode>();
  node->State = &AState;
  node->Parent = AParent;
  node->Row = ARow;
  node->Caption = folder->IsDeleted() ? QStringLiteral("%1 (%2)").arg(folder->GetShortName(), DeletedText())
                                      : folder->GetShortName();
  node->Icon = ItemIcon(folder, true);
  FNodes.insert(&AState, node.get());
  for (int i = 0; i < AState.GetChildCount(); ++i) {
    IORVCompareState* child = AState.GetChild(i);
    const std::shared_ptr<ICommonFSElement> item = SideItem(*child, AIsLeft);
    // Only folders become nodes; files are just reported as progress. A child without an item on
    // this side is skipped with its whole subtree.
    if (Supports<ICommonFolderFSItem>(item))
      node->Children.push_back(AddNode(*child, node.get(), 0, AIsLeft, AOnBuildProgress));
    else if (item && AOnBuildProgress)
      AOnBuildProgress(item);
  }
  // Children are added with row 0 and numbered only after the sort. Captions "b" and "A" are put
  // in the order "A", "b" and then get rows 0 and 1. The suffix of a deleted folder is part of its
  // caption and takes part in the comparison.
  const QCollator collator = CaptionCollator();
  std::sort(node->Children.begin(), node->Children.end(),
            [&](const auto& a, const auto& b) { return collator.compare(a->Caption, b->Caption) < 0; });
  for (size_t i = 0; i < node->Children.size(); ++i) node->Children[i]->Row = int(i);
  return node;
}

// An invalid index stands for the hidden top node, as is usual in Qt models. Before the first Fill
// that node is null, which is why index and rowCount test the result.
TLeafFolderModel::TNode* TLeafFolderModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : FTop.get();
}

// A state without a node, such as that of a file, gives an invalid index.
QModelIndex TLeafFolderModel::IndexOfState(const IORVCompareState* AState) const {
  TNode* node = FNodes.value(AState);
  return node ? createIndex(node->Row, 0, node) : QModelIndex();
}

QModelIndex TLeafFolderModel::index(int row, int column, const QModelIndex& parent) const {
  TNode* node = NodeOf(parent);
  if (!node || column != 0 || row < 0 || size_t(row) >= node->Children.size()) return {};
  return createIndex(row, 0, node->Children[size_t(row)].get());
}

QModelIndex TLeafFolderModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  TNode* parent = static_cast<TNode*>(child.internalPointer())->Parent;
  // The hidden node is reported as an invalid parent, which makes the root folder a top-level row.
  return parent == FTop.get() ? QModelIndex() : createIndex(parent->Row, 0, parent);
}

int TLeafFolderModel::rowCount(const QModelIndex& parent) const {
  TNode* node = NodeOf(parent);
  // An invalid index has column -1, so the test lets the top level and column 0 through; other
  // columns have no children.
  return node && parent.column() <= 0 ? int(node->Children.size()) : 0;
}

int TLeafFolderModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TLeafFolderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TNode* node = static_cast<TNode*>(index.internalPointer());
  switch (role) {
    case Qt::DisplayRole:
      return node->Caption;
    case Qt::DecorationRole:
      return node->Icon;
    case kStateRole:
      return QVariant::fromValue(reinterpret_cast<quintptr>(node->State));
    default:
      return {};
  }
}

// ---- File list ----

void TLeafFileModel::Fill(IORVCompareState* AFolderState, bool AIsLeft) {
  beginResetModel();
  FRows.clear();
  FRowOfState.clear();
  // A null folder state ends the loop at once and leaves the list empty.
  for (int i = 0; AFolderState && i < AFolderState->GetChildCount(); ++i) {
    IORVCompareState* child = AFolderState->GetChild(i);
    const std::shared_ptr<ICommonFSElement> item = SideItem(*child, AIsLeft);
    const auto file = Supports<ICommonFileFSItem>(item);
    if (!file) continue;
    TRow row{child, item->GetShortName(), QString(), QString(), item->IsDeleted(), ItemIcon(item, false)};
    // Deleted files keep empty texts for size and time.
    if (!row.Deleted) {
      row.Size = QString::number(file->GetSize());
      row.UpdateTime = FormatDefaultDateTime(item->GetUpdateDateTimeLocal());
    }
    FRows.push_back(std::move(row));
  }
  const QCollator collator = CaptionCollator();
  std::sort(FRows.begin(), FRows.end(), [&](const TRow& a, const TRow& b) { return collator.compare(a.Name, b.Name) < 0; });
  // Rows move during the sort, so the lookup is filled only afterwards.
  for (size_t i = 0; i < FRows.size(); ++i) FRowOfState.insert(FRows[i].State, int(i));
  endResetModel();
}

void TLeafFileModel::SetColumnCaptions(const QStringList& ACaptions) {
  FCaptions = ACaptions;
  emit headerDataChanged(Qt::Horizontal, 0, colCount - 1);
}

int TLeafFileModel::RowOfState(const IORVCompareState* AState) const { return FRowOfState.value(AState, -1); }

// The action caption and colour are read from the state on demand, so this signal is enough after
// an action has changed. The row must exist: the -1 of RowOfState gives no valid index.
void TLeafFileModel::RefreshRow(int ARow) { emit dataChanged(index(ARow, 0), index(ARow, colCount - 1)); }

void TLeafFileModel::RefreshAllRows() {
  // An empty list has no last row, and rowCount() - 1 would be -1.
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, colCount - 1));
}

// The list is flat, so a valid parent has neither rows nor columns.
int TLeafFileModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FRows.size()); }

int TLeafFileModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TLeafFileModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TRow& row = FRows[size_t(index.row())];
  // Answered for each column, because the delegate paints cell by cell and needs the state in all
  // of them.
  if (role == kStateRole) return QVariant::fromValue(reinterpret_cast<quintptr>(row.State));
  if (role == Qt::DecorationRole && index.column() == colFileName) return row.Icon;
  if (role == Qt::TextAlignmentRole && index.column() == colFileSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case colFileName:
      return row.Name;
    case colFileSize:
      return row.Size;
    case colUpdateTime:
      return row.UpdateTime;
    case colAction:
      return row.Deleted ? DeletedText() : GetStateActionCaption(*row.State);
    default:
      return {};
  }
}

QVariant TLeafFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Sections beyond the given captions fall back to Qt's own header, which numbers them from 1.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < FCaptions.size()) return FCaptions[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

// ---- Drawing ----

void TLeafCorvaDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const auto* view = qobject_cast<const QAbstractItemView*>(item.widget);
  const bool controlFocused = view && view->hasFocus();
  const QModelIndex current = view ? view->currentIndex() : QModelIndex();
  // Compares row and parent but not the column, so the whole row is marked and not just the
  // current cell.
  const bool focusedRow = current.isValid() && current.row() == index.row() && current.parent() == index.parent();
  IORVCompareState* state = StateOfIndex(index);
  TActionColors colors = ActionColors(state ? state->GetAction() : caLeaveIntact, FIsLeft);
  // The current row takes precedence over selection, and both replace the action colours. The
  // underline shows only while the view has the keyboard focus.
  if (focusedRow) {
    colors = {QColor(130, 138, 255), Qt::white};
    item.font.setBold(true);
    item.font.setUnderline(controlFocused);
  } else if (item.state & QStyle::State_Selected) {
    colors = {controlFocused ? QColor(0, 16, 255) : QColor(93, 97, 161), Qt::white};
  }
  // With these flags left on, the style would draw its own highlight and focus frame instead of
  // the colours chosen above.
  item.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
  item.backgroundBrush = colors.Background;
  item.palette.setColor(QPalette::Text, colors.Text);
  // The bold font of the current row is wider, and the counters below are placed by these metrics.
  item.fontMetrics = QFontMetrics(item.font);
  QStyle* style = item.widget ? item.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
  if (!FDrawCounters || !state) return;
  const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
  const int left = text.left() + item.fontMetrics.horizontalAdvance(item.text) + 4;
  const int height = item.fontMetrics.height();
  // QRect::right() is the last pixel inside, hence the + 1. In a row covering pixels 0 to 199 with
  // left at 80, the band is 120 wide. A caption that fills the row leaves no positive width and no
  // counters.
  const QRect band(left, item.rect.center().y() - height / 2, item.rect.right() + 1 - left, height);
  if (band.width() > 0) DrawCounters(*painter, band, *state);
}

void TLeafCorvaDelegate::DrawCounters(QPainter& painter, const QRect& band, const IORVCompareState& state) const {
  const TArrayCopyActionCount counts = state.GetChildActionCounts();
  int64_t sum = 0;
  for (const int32_t count : counts) sum += count;
  // Avoids a division by zero. When no count is positive, the loop draws nothing, last stays
  // invalid and the band remains empty.
  if (sum == 0) sum = 1;
  const int64_t freeWidth = band.width();
  const int bottom = band.top() + band.height();
  int x = band.left();
  QColor last;
  painter.save();
  for (int action = 0; action < kCopyActionCount; ++action) {
    if (counts[size_t(action)] <= 0) continue;
    // Each action gets its share of the band less 2 pixels, but at least 2. Counts of 30 and 10 in
    // a band of 100 give 75 - 2 = 73 and 25 - 2 = 23. One item in 1000 would give 0 - 2, so it is
    // raised to 2 and stays visible. The product is computed in 64 bits.
    const int width = std::max<int>(2, int(counts[size_t(action)] * freeWidth / sum) - 2);
    last = ActionColors(TCopyAction(action), FIsLeft).Background;
    // The shading grows toward the top of the view: it would turn the white of items left intact
    // into a grey bar on the first rows, though nothing is to be done there.
    if (action == caLeaveIntact)
      painter.fillRect(QRect(x, band.top(), width, band.height()), last);
    else
      DrawGradientLines(x, band.top(), x + width, bottom, painter, last, 3);
    x += width;
  }
  // Fills the rest with the last colour used; in the example the slices end at 96 and 4 pixels
  // remain. The test on x skips this when the minimum widths have already used up the band.
  if (last.isValid() && x <= band.right()) painter.fillRect(QRect(x, band.top(), band.right() + 1 - x, band.height()), last);
  painter.restore();
}
