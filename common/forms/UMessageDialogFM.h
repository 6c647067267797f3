#pragma once
// The program's message box, used where the program asks the user something: a picture for the
// kind of message, the text (always shown as plain text: it may carry file names and server
// replies) and a row of buttons, each closing the dialog with its modal result.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <initializer_list>

#include "common/forms/ModalDialog.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// In bit order: mbYes is bit 0.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };

class TMsgDlgButtons {
 public:
  TMsgDlgButtons() = default;
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn button : buttons) Include(button);
  }
  bool Contains(TMsgDlgBtn button) const { return FBits & (1u << button); }
  void Include(TMsgDlgBtn button) { FBits |= 1u << button; }
  bool Empty() const { return FBits == 0; }
  uint32_t Bits() const { return FBits; }

 private:
  uint32_t FBits = 0;
};

class TfmMessageDlg : public TModalDialog {
  Q_OBJECT

 public:
  // Caption "Message", every button shown; translated at once.
  explicit TfmMessageDlg(QWidget* parent = nullptr);

  // Shows the picture of DlgType, hides the buttons not in Buttons, sets the texts and sizes the
  // dialog to its text and buttons. An empty ACaption gives the application's title.
  void Prepare(QWidget* AParent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, const QString& AText,
               const QString& ACaption, const QString& HelpPage);

  QPushButton* Button(TMsgDlgBtn button) const;
  // The modal result a button gives (mrNone for Help, which does not close the dialog).
  static int ButtonResult(TMsgDlgBtn button);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The panels' places, as the designer aligned them: the message fills the dialog above the
  // bottom panel; pictures left, text centre, an empty panel right.
  void LayoutPanels();
  void HelpClick();

  QWidget* FPanelMessage;
  QWidget* FPanelImages;
  QWidget* FPanelCenter;
  QWidget* FPanelRight;
  QWidget* FPanelBottom;
  QWidget* FPanelButtons;
  QLabel* FLabelCaption;
  std::array<QLabel*, 3> FImages;  // ImageInfo, ImageExclamation, ImageQuestion
  std::array<QPushButton*, 11> FButtons;  // in TMsgDlgBtn order
  int FInitialPanelButtonsWidth;
};

// Asks the user: a TfmMessageDlg prepared with the arguments, shown modally, and its modal result.
// No buttons means OK, captioned "Close"; a help page adds the Help button, which opens that page
// through HTMLHelp() without closing the dialog. The dialog's owner is AParent, else the main
// window. When no user can answer (AppState::Interactive() is false) the text goes to stderr and
// the answer is mrOk for a dialog with only OK, else mrCancel.
int ShowMessageDialog(QWidget* AParent, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, const QString& AText,
                      const QString& ACaption, const QString& AHelpPage);
