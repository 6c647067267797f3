#pragma once
// The log window of a log window sink (TGUILog of common/CommonLogs): the latest record, the
// records listed by their time, and every record since the last clearing as one text. The sink
// hands records over in the primary thread; the window shows itself when a record arrives.

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "common/CommonLogs.h"

class TfmGUILog : public QWidget, public IGUILogView {
  Q_OBJECT

 public:
  // A window without owner, titled ACaption.
  explicit TfmGUILog(const QString& ACaption);

  void ShowMessages(const QStringList& AMessages) override;
  // Keeps the window's place and size in AOptions under its name.
  void AttachControlSettings(const std::shared_ptr<ICommonOptions>& AOptions) override;

  // Empties the current message, the list, the selected message and the dump.
  void btClearClick();
  // Shows the record of the selected list item as the selected and the current message.
  void lbMessageListClick();

 private:
  QPlainTextEdit* FMemoCurrentMessage;
  QListWidget* FlbMessageList;
  QPlainTextEdit* FMemoSelectedMessage;
  QPlainTextEdit* FMemoMessageDump;
  QPushButton* FbtClear;
};

// Makes TfmGUILog the window of every log window sink. The program calls it once at start, before
// its logs are loaded.
void InstallGUILogWindow();
