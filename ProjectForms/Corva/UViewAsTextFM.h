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

  // Shows the content of AFile; the caption becomes "<file's short title> - <caption>". Raises
  // when the file cannot be read; the caller reports it.
  void LoadText(ICommonFileFSItem& AFile);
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
