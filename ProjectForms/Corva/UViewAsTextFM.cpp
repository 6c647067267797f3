#include "ProjectForms/Corva/UViewAsTextFM.h"

#include <QFontDatabase>
#include <QShortcut>
#include <QVBoxLayout>

#include "common/Format.h"
#include "common/WinTools.h"
#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"
#include "common/forms/WindowPlacement.h"

TfmViewAsText::TfmViewAsText(QWidget* parent)
    : QWidget(parent, Qt::Window),
      FMemoTextBlock(new QPlainTextEdit(this)),
      FSynMultiSyn(new TSynMultiSyn(FMemoTextBlock->document())),
      FEditFind(new QLineEdit(this)) {
  setObjectName(QStringLiteral("fmViewAsText"));
  setWindowTitle(QStringLiteral("View as text"));
  setAttribute(Qt::WA_DeleteOnClose);
  FMemoTextBlock->setObjectName(QStringLiteral("MemoTextBlock"));
  FMemoTextBlock->setReadOnly(true);
  FMemoTextBlock->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMemoTextBlock->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FEditFind->setObjectName(QStringLiteral("EditFind"));
  FEditFind->setPlaceholderText(QStringLiteral("Find"));
  FEditFind->setClearButtonEnabled(true);
  connect(FEditFind, &QLineEdit::returnPressed, this, Guard([this] { FindNext(FEditFind->text()); }));
  connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, Guard([this] {
            FEditFind->setFocus();
            FEditFind->selectAll();
          }));
  connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this,
          Guard([this] { FindNext(FEditFind->text()); }));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(FMemoTextBlock);
  layout->addWidget(FEditFind);
  resize(720, 520);
  CloseOnEscape(*this);
  TranslateForm(*this);
}

void TfmViewAsText::LoadText(ICommonFileFSItem& AFile) {
  const IStreamPtr stream = AFile.OpenStream(false);
  QByteArray bytes(GetIStreamTextSize(*stream), Qt::Uninitialized);
  if (!bytes.isEmpty()) ReadIStreamExact(*stream, bytes.data(), uint32_t(bytes.size()));
  setWindowTitle(Format(QStringLiteral("%s - %s"), {AFile.GetShortTitle(), windowTitle()}));
  FSynMultiSyn->SetScheme(SynSchemeForFileName(AFile.GetShortName()));
  FMemoTextBlock->setPlainText(DecodeTextFileBytes(bytes));
}

bool TfmViewAsText::FindNext(const QString& text) {
  if (text.isEmpty()) return false;
  if (FMemoTextBlock->find(text)) return true;
  QTextCursor start = FMemoTextBlock->textCursor();
  start.movePosition(QTextCursor::Start);
  FMemoTextBlock->setTextCursor(start);
  return FMemoTextBlock->find(text);
}
