/*
 * Shows the start of a file as read-only text with a find line below it. LoadText reads the bytes
 * on a background task, then, back in the calling thread, cuts and decodes them, picks the
 * highlighting scheme from the file's name and fills the editor. The Find shortcut only moves the
 * focus to the find line, while Enter and the FindNext shortcut both search through FindNext.
 */
#include "ProjectForms/Corva/UViewAsTextFM.h"

#include <QFontDatabase>
#include <QShortcut>
#include <QVBoxLayout>

#include "common/Format.h"
#include "common/WinTools.h"
#include "common/LangTools.h"
#include "common/forms/BusyWork.h"
#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"
#include "common/forms/WindowPlacement.h"

// The editor has to be created before the highlighter, which attaches to its document; the order
// of the member declarations ensures this.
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

void TfmViewAsText::LoadText(const std::shared_ptr<ICommonFileFSItem>& AFile) {
  // Filled by the background task, which may outlive this call when it is cancelled.
  struct TRead {
    QByteArray Bytes;
    uint32_t Size = 0;
  };
  const auto read = std::make_shared<TRead>();
  RunBusy(this,
          Format(TranslateString(QStringLiteral("UViewAsTextFM_Reading"), QStringLiteral("Reading %s ...")),
                 {AFile->GetShortTitle()}),
          [AFile, read] {
            const IStreamPtr stream = AFile->OpenStream(false);
            // Size keeps the full length while Bytes is capped, which is how the code below
            // recognises a cut: a file of 3 MiB gives a Size of 3145728 and 1048576 bytes.
            read->Size = GetIStreamTextSize(*stream);
            read->Bytes = QByteArray(std::min(read->Size, kMaxShownBytes), Qt::Uninitialized);
            if (!read->Bytes.isEmpty()) ReadIStreamExact(*stream, read->Bytes.data(), uint32_t(read->Bytes.size()));
          });
  QByteArray& bytes = read->Bytes;
  const uint32_t size = read->Size;
  QString text;
  if (size > kMaxShownBytes) {
    // Cut at a line's end, so that no character is split and the text keeps its encoding.
    const qsizetype lineEnd = bytes.lastIndexOf('\n');
    // With the last line feed at index 1048500, 1048501 bytes stay. If there is none after the
    // first byte, the whole buffer is kept and the notice gets a line feed added before it.
    if (lineEnd > 0) bytes.truncate(lineEnd + 1);
    text = DecodeTextFileBytes(bytes);
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    text += Format(TranslateString(QStringLiteral("UViewAsTextFM_Cut"),
                                   QStringLiteral("... The file holds %s; only its first %s are shown here.")),
                   {FormatByteSize(size), FormatByteSize(bytes.size())});
  } else {
    text = DecodeTextFileBytes(bytes);
  }
  // Reached only after a successful read, so a failed or cancelled one leaves caption, scheme and
  // text as they were.
  setWindowTitle(Format(QStringLiteral("%s - %s"), {AFile->GetShortTitle(), windowTitle()}));
  // Chosen before the text is set, so the new text is highlighted in its own scheme from the start
  // instead of being painted twice.
  FSynMultiSyn->SetScheme(SynSchemeForFileName(AFile->GetShortName()));
  FMemoTextBlock->setPlainText(text);
}

// Searches from the cursor first and, on failure, once more from the top, so a single hit is found
// again on each call. When nothing matches, the cursor is left at the start of the text.
bool TfmViewAsText::FindNext(const QString& text) {
  if (text.isEmpty()) return false;
  if (FMemoTextBlock->find(text)) return true;
  QTextCursor start = FMemoTextBlock->textCursor();
  start.movePosition(QTextCursor::Start);
  FMemoTextBlock->setTextCursor(start);
  return FMemoTextBlock->find(text);
}
