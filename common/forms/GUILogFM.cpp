/*
 * Builds a log window with three tabbed views fed by ShowMessages: it overwrites the
 * current-message memo, adds a list item for a record that splits into time and text, and extends
 * the dump. A click or a move in the list goes through lbMessageListClick, which copies the item's
 * stored text into the selected and current memos. InstallGUILogWindow registers the factory that
 * makes such windows.
 */
#include "common/forms/GUILogFM.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/forms/Guarded.h"
#include "common/forms/VCLTools.h"
#include "common/forms/WidgetTranslation.h"

namespace {

// The text a list item carries: the record without its time.
constexpr int kItemTextRole = Qt::UserRole;

QPlainTextEdit* NewMemo(const QString& AName, bool AReadOnly, QWidget* AParent) {
  auto* memo = new QPlainTextEdit(AParent);
  memo->setObjectName(AName);
  memo->setReadOnly(AReadOnly);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

// The page starts without a parent and gets one from addTab. Its layout takes over AContent, so
// whatever parent the content was created with is replaced by the page.
QWidget* NewPage(const QString& AName, QWidget* AContent) {
  auto* page = new QWidget;
  page->setObjectName(AName);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(AContent);
  return page;
}

}  // namespace

TfmGUILog::TfmGUILog(const QString& ACaption) : QWidget(nullptr, Qt::Window) {
  setObjectName(QStringLiteral("fmGUILog"));
  setWindowTitle(QStringLiteral("Log file"));
  resize(601, 329);

  auto* pages = new QTabWidget(this);
  pages->setObjectName(QStringLiteral("pcLog"));
  FMemoCurrentMessage = NewMemo(QStringLiteral("MemoCurrentMessage"), false, this);
  pages->addTab(NewPage(QStringLiteral("tsCurrentMessage"), FMemoCurrentMessage), QStringLiteral("Current message"));

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName(QStringLiteral("splMessageList"));
  FlbMessageList = new QListWidget(splitter);
  FlbMessageList->setObjectName(QStringLiteral("lbMessageList"));
  FMemoSelectedMessage = NewMemo(QStringLiteral("MemoSelectedMessage"), true, splitter);
  splitter->addWidget(FlbMessageList);
  splitter->addWidget(FMemoSelectedMessage);
  splitter->setChildrenCollapsible(false);
  splitter->setSizes({130, 330});
  // Extra width goes to the text at index 1; the list keeps its own.
  splitter->setStretchFactor(1, 1);
  pages->addTab(NewPage(QStringLiteral("tsMessageList"), splitter), QStringLiteral("Message list"));

  FMemoMessageDump = NewMemo(QStringLiteral("MemoMessageDump"), true, this);
  pages->addTab(NewPage(QStringLiteral("tsMessageDump"), FMemoMessageDump), QStringLiteral("Message dump"));

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnRight"));
  FbtClear = new QPushButton(QStringLiteral("Clear the log"), panel);
  FbtClear->setObjectName(QStringLiteral("btClear"));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(4, 4, 4, 4);
  panelLayout->addWidget(FbtClear);
  panelLayout->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(pages, 1);
  layout->addWidget(panel);

  connect(FbtClear, &QPushButton::clicked, this, Guard([this] { btClearClick(); }));
  // A click on the current item shows its record again after newer records replaced it.
  connect(FlbMessageList, &QListWidget::itemClicked, this, Guard([this] { lbMessageListClick(); }));
  connect(FlbMessageList, &QListWidget::currentRowChanged, this, Guard([this] { lbMessageListClick(); }));
  TranslateForm(*this);
  // Each sink names its window; the language file gives only the default title.
  setWindowTitle(ACaption);
}

// Each message replaces the one before it in the current memo, so after a batch of three that memo
// shows the third, while the dump has gained all three.
void TfmGUILog::ShowMessages(const QStringList& AMessages) {
  for (const QString& message : AMessages) {
    FMemoCurrentMessage->setPlainText(message);
    QString time, text;
    // A record that does not split gets no list item, but still appears in the current memo and
    // the dump.
    if (SplitGUILogRecord(message, time, text)) {
      // Passing the list to the constructor appends the item and makes the list its owner; clear()
      // later deletes it.
      auto* item = new QListWidgetItem(time, FlbMessageList);
      item->setData(kItemTextRole, text);
    }
    FMemoMessageDump->appendPlainText(message);
  }
  if (isHidden()) show();
}

// The leading :: reaches the free function, which this method's own name would otherwise hide.
void TfmGUILog::AttachControlSettings(const std::shared_ptr<ICommonOptions>& AOptions) {
  ::AttachControlSettings(this, AOptions, false);
}

void TfmGUILog::btClearClick() {
  FMemoCurrentMessage->clear();
  FlbMessageList->clear();
  FMemoSelectedMessage->clear();
  FMemoMessageDump->clear();
}

void TfmGUILog::lbMessageListClick() {
  const QListWidgetItem* item = FlbMessageList->currentItem();
  // With no current item both memos keep their text.
  if (item == nullptr) return;
  const QString text = item->data(kItemTextRole).toString();
  FMemoSelectedMessage->setPlainText(text);
  // The current memo shows this older record only until the next ShowMessages overwrites it.
  FMemoCurrentMessage->setPlainText(text);
}

void InstallGUILogWindow() {
  SetGUILogViewFactory([](const QString& ACaption) { return std::make_unique<TfmGUILog>(ACaption); });
}
