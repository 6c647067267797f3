#pragma once
// One file of any file system shown read-only as text, highlighted after the kind of file its
// extension names, with a find line (Ctrl+F, Enter or F3 for the next hit). Closing the window
// frees it. GUI thread only.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include "ProjectForms/Corva/USynMultiSyn.h"
#include "common/filesystems/CommonFileSystemTools.h"

class TfmViewAsText : public QWidget {
  Q_OBJECT

 public:
  explicit TfmViewAsText(QWidget* parent = nullptr);

  // At most this many bytes of a file are shown, cut back to the last whole line.
  static constexpr uint32_t kMaxShownBytes = 1024 * 1024;

  // Shows the content of AFile, read on a background task (a busy window offers Cancel, which
  // raises EAbort; events are pumped meanwhile); a larger file shows its first part and a line
  // saying so. The caption becomes "<file's short title> - <caption>". Raises when the file cannot
  // be read; the caller reports it.
  void LoadText(const std::shared_ptr<ICommonFileFSItem>& AFile);
  // Selects the next occurrence of text after the cursor, from the start again after the last;
  // false when there is none.
  bool FindNext(const QString& text);

  QPlainTextEdit& MemoTextBlock() const { return *FMemoTextBlock; }
  TSynMultiSyn& SynMultiSyn() const { return *FSynMultiSyn; }

 private:
  QPlainTextEdit* FMemoTextBlock;
  TSynMultiSyn* FSynMultiSyn;
  QLineEdit* FEditFind;
};
