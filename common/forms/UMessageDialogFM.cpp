/*
 * Builds a message box from a fixed set of widgets and shows it modally. ShowMessageDialog
 * completes the button set, answers at once when the program is not interactive, and otherwise
 * makes a dialog, calls Prepare and then ShowModal. Prepare picks the picture and buttons and
 * computes the size; LayoutPanels places everything from the current panel widths, so those have
 * to be set before it runs. The button table drives creation, order, captions and results alike.
 */
#include "common/forms/UMessageDialogFM.h"

#include <QApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <cstdio>

#include "common/LangTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"
#include "common/forms/HTMLHelp.h"
#include "common/forms/WidgetTranslation.h"

namespace {

constexpr int kClientWidth = 769;
constexpr int kClientHeight = 210;
constexpr int kBottomHeight = 35;
// Room for all eleven buttons: each takes 61 + 2 * 4 = 69, together 759.
constexpr int kPanelButtonsWidth = 761;
constexpr int kButtonWidth = 61;
constexpr int kButtonMargin = 4;
constexpr int kButtonTop = 5;
constexpr int kButtonHeight = 25;
constexpr int kImageLeft = 8;
constexpr int kImageTop = 8;
constexpr int kImageWidth = 55;
constexpr int kImageHeight = 50;
// 2 * 8 + 55 = 71. The left and right panels share this width, which keeps the text centred in the
// window.
constexpr int kPanelSideWidth = 2 * kImageLeft + kImageWidth;
// The text gets the room the pictures and the right panel leave and at least this much.
constexpr int kTextMinWidth = 200;

// Indexes into FImages; the order must match the constructor's initialiser.
enum { kImageInfo, kImageExclamation, kImageQuestion };

// One row per button. Button also serves as the index into FButtons, so rows can be reordered
// without touching that array. The Help row's mrNone does not close the dialog, because its click
// is connected to HelpClick instead of done().
struct TButtonInfo {
  TMsgDlgBtn Button;
  const char* Name;
  const char* Caption;
  int Result;
};

// The buttons from left to right.
constexpr std::array<TButtonInfo, 11> kButtons{{
    {mbYes, "sbYes", "Yes", mrYes},
    {mbNo, "sbNo", "No", mrNo},
    {mbOK, "sbOk", "OK", mrOk},
    {mbCancel, "sbCancel", "Cancel", mrCancel},
    {mbAbort, "sbAbort", "Abort", mrAbort},
    {mbIgnore, "sbIgnore", "Ignore", mrIgnore},
    {mbAll, "sbAll", "All", mrAll},
    {mbNoToAll, "sbNoToAll", "No to all", mrNoToAll},
    {mbYesToAll, "sbYesToAll", "Yes to all", mrYesToAll},
    {mbHelp, "sbHelp", "Help", mrNone},
    {mbRetry, "sbRetry", "Retry", mrRetry},
}};

const TButtonInfo& InfoOf(TMsgDlgBtn button) {
  for (const TButtonInfo& info : kButtons)
    if (info.Button == button) return info;
  throw EAssertionFailed(QStringLiteral("Unknown message dialog button"));
}

// Names of the dynamic properties on the Help button in which Prepare leaves the parent and page
// for HelpClick.
const char* const kHelpParent = "HelpParent";
const char* const kHelpPage = "HelpPage";

QWidget* Panel(QWidget* parent, const char* name) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QLatin1String(name));
  return panel;
}

// The pictures start stacked at 8, 58 and 108; Prepare moves the one it shows to the top.
QLabel* Image(QWidget* parent, const char* name, QStyle::StandardPixmap picture, int top) {
  auto* image = new QLabel(parent);
  image->setObjectName(QLatin1String(name));
  image->setGeometry(kImageLeft, top, kImageWidth, kImageHeight);
  image->setAlignment(Qt::AlignCenter);
  image->setPixmap(parent->style()->standardIcon(picture).pixmap(48, 48));
  return image;
}

}  // namespace

TfmMessageDlg::TfmMessageDlg(QWidget* parent)
    : TModalDialog(parent),
      FPanelMessage(Panel(this, "PanelMessage")),
      FPanelImages(Panel(FPanelMessage, "PanelImages")),
      FPanelCenter(Panel(FPanelMessage, "PanelCenter")),
      FPanelRight(Panel(FPanelMessage, "PanelRight")),
      FPanelBottom(Panel(this, "PanelBottom")),
      FPanelButtons(Panel(FPanelBottom, "PanelButtons")),
      FLabelCaption(new QLabel(FPanelCenter)),
      FImages{Image(FPanelImages, "ImageInfo", QStyle::SP_MessageBoxInformation, kImageTop),
              Image(FPanelImages, "ImageExclamation", QStyle::SP_MessageBoxWarning, kImageTop + kImageHeight),
              Image(FPanelImages, "ImageQuestion", QStyle::SP_MessageBoxQuestion, kImageTop + 2 * kImageHeight)},
      FButtons{},
      FInitialPanelButtonsWidth(kPanelButtonsWidth) {
  setObjectName(QStringLiteral("fmMessageDlg"));
  setWindowTitle(QStringLiteral("Message"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  FLabelCaption->setObjectName(QStringLiteral("LabelCaption"));
  FLabelCaption->setTextFormat(Qt::PlainText);
  FLabelCaption->setWordWrap(true);
  FLabelCaption->setAlignment(Qt::AlignCenter);
  FLabelCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FPanelImages->resize(kPanelSideWidth, FPanelImages->height());
  FPanelRight->resize(kPanelSideWidth, FPanelRight->height());
  FPanelButtons->resize(kPanelButtonsWidth, kBottomHeight);
  for (const TButtonInfo& info : kButtons) {
    auto* button = new QPushButton(QString::fromLatin1(info.Caption), FPanelButtons);
    button->setObjectName(QLatin1String(info.Name));
    FButtons[info.Button] = button;
    if (info.Button == mbHelp) {
      connect(button, &QPushButton::clicked, this, Guard([this] { HelpClick(); }));
    } else {
      connect(button, &QPushButton::clicked, this, Guard([this, result = info.Result] { done(result); }));
    }
  }
  setFixedSize(kClientWidth, kClientHeight);
  // Besides placing the panels, this gives each button its width of 61, which Prepare later
  // subtracts for the buttons it hides.
  LayoutPanels();
  // Comes last, when all the child widgets and their English captions exist.
  TranslateForm(*this);
}

QPushButton* TfmMessageDlg::Button(TMsgDlgBtn button) const { return FButtons[button]; }

int TfmMessageDlg::ButtonResult(TMsgDlgBtn button) { return InfoOf(button).Result; }

// Has to run before the dialog is shown. The order inside matters: picture and buttons fix the
// panel widths, these fix the dialog's width, and the width fixes how the text wraps and so the
// height.
void TfmMessageDlg::Prepare(QWidget* AParent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, const QString& AText,
                            const QString& ACaption, const QString& HelpPage) {
  QLabel* picture = nullptr;
  switch (DlgType) {
    case mtWarning:
    case mtError: picture = FImages[kImageExclamation]; break;
    case mtInformation: picture = FImages[kImageInfo]; break;
    case mtConfirmation: picture = FImages[kImageQuestion]; break;
    case mtCustom: break;
  }
  for (QLabel* image : FImages) image->setVisible(image == picture);
  if (picture) {
    // The information picture's y stays at 8, so it serves as the top position for whichever
    // picture is shown.
    picture->move(picture->x(), FImages[kImageInfo]->y());
    FPanelImages->resize(2 * picture->x() + picture->width(), FPanelImages->height());
  } else {
    FPanelImages->resize(FPanelRight->width(), FPanelImages->height());
  }

  // Starts from the full width and takes off 69 for each hidden button: Yes and No alone leave 761
  // - 9 * 69 = 140.
  int buttonsWidth = FInitialPanelButtonsWidth;
  QPushButton* first = nullptr;
  for (const TButtonInfo& info : kButtons) {
    QPushButton* button = FButtons[info.Button];
    const bool shown = Buttons.Contains(info.Button);
    button->setVisible(shown);
    if (!shown) buttonsWidth -= button->width() + 2 * kButtonMargin;
    // The leftmost shown button in table order becomes the default, whatever order the caller
    // named them in.
    if (shown && !first) first = button;
  }
  FPanelButtons->resize(buttonsWidth, FPanelButtons->height());
  if (first) first->setDefault(true);

  setWindowTitle(ACaption.isEmpty() ? QApplication::applicationDisplayName() : ACaption);
  FLabelCaption->setText(AText);

  // For Yes and No the text decides: 71 + 71 + 200 = 342 against 140. With all eleven buttons the
  // 761 of the button panel wins.
  const int width = std::max(FPanelImages->width() + FPanelRight->width() + kTextMinWidth, buttonsWidth);
  // The text's lines as the label wraps them in the room it gets, one at least.
  const QFontMetrics metrics(FLabelCaption->font());
  const int textWidth = width - FPanelImages->width() - FPanelRight->width();
  // The very tall rectangle leaves only the width to limit the wrapping.
  const QRect textRect = metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, AText);
  // Rounds up to whole lines: a height of 40 with a spacing of 16 gives (40 + 15) / 16 = 3. An
  // empty text still counts as one line.
  const int lines = std::max(1, (textRect.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
  // With 3 lines of 16 this is 48 + 35 + 50 + 16 = 149, before the limit of the screen's available
  // height.
  int height = lines * metrics.lineSpacing() + kBottomHeight + FImages[kImageInfo]->height() +
               2 * FImages[kImageInfo]->y();
  if (const QScreen* display = screen()) height = std::min(height, display->availableGeometry().height());
  setFixedSize(width, height);
  // Called directly because a hidden window gets its resize event only when it is shown, and the
  // button set can change while the size stays the same.
  LayoutPanels();

  if (Buttons.Contains(mbHelp)) {
    QPushButton* help = FButtons[mbHelp];
    // Keeps the caller's AParent, which may be null, and not the main window that
    // ShowMessageDialog falls back to as owner.
    help->setProperty(kHelpParent, QVariant::fromValue<QObject*>(AParent));
    help->setProperty(kHelpPage, HelpPage);
  }
}

// Leaves the dialog open, so the user can still answer after reading the page. Without a program
// help the click does nothing.
void TfmMessageDlg::HelpClick() {
  THTMLHelp* help = HTMLHelp();
  if (!help) return;
  const QPushButton* button = FButtons[mbHelp];
  help->ShowTopic(qobject_cast<QWidget*>(button->property(kHelpParent).value<QObject*>()),
                  button->property(kHelpPage).toString());
}

void TfmMessageDlg::resizeEvent(QResizeEvent* event) {
  TModalDialog::resizeEvent(event);
  LayoutPanels();
}

void TfmMessageDlg::showEvent(QShowEvent* event) {
  TModalDialog::showEvent(event);
  raise();
  activateWindow();
  for (QPushButton* button : FButtons) {
    // isVisibleTo asks about the button's own state within the dialog, so a default button that
    // Prepare has hidden gets no focus.
    if (button->isDefault() && button->isVisibleTo(this)) button->setFocus();
  }
}

void TfmMessageDlg::LayoutPanels() {
  const int width = this->width();
  const int messageHeight = std::max(0, height() - kBottomHeight);
  FPanelBottom->setGeometry(0, messageHeight, width, kBottomHeight);
  // A 140 wide button panel in a 342 wide dialog starts at (342 - 140) / 2 = 101; max keeps it
  // from starting left of the edge.
  FPanelButtons->move(std::max(0, (FPanelBottom->width() - FPanelButtons->width()) / 2), 0);
  FPanelButtons->resize(FPanelButtons->width(), kBottomHeight);
  int left = 0;
  for (const TButtonInfo& info : kButtons) {
    QPushButton* button = FButtons[info.Button];
    // isHidden rather than !isVisible: before the dialog is shown no child is visible, yet the
    // buttons need their places. Hidden ones leave no gap, so the shown ones start at 4, 73, 142
    // and so on.
    if (button->isHidden()) continue;
    left += kButtonMargin;
    button->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
    left += kButtonWidth + kButtonMargin;
  }
  FPanelMessage->setGeometry(0, 0, width, messageHeight);
  FPanelImages->setGeometry(0, 0, FPanelImages->width(), messageHeight);
  FPanelRight->setGeometry(width - FPanelRight->width(), 0, FPanelRight->width(), messageHeight);
  FPanelCenter->setGeometry(FPanelImages->width(), 0,
                            std::max(0, width - FPanelImages->width() - FPanelRight->width()), messageHeight);
  FLabelCaption->setGeometry(FPanelCenter->rect());
}

int ShowMessageDialog(QWidget* AParent, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, const QString& AText,
                      const QString& ACaption, const QString& AHelpPage) {
  // Remembered before OK is added, as it decides the "Close" caption further down.
  const bool noButtons = AButtons.Empty();
  if (noButtons) AButtons.Include(mbOK);
  if (!AHelpPage.isEmpty()) AButtons.Include(mbHelp);
  if (!AppState::Interactive()) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(ACaption.isEmpty() ? AText : ACaption + QStringLiteral(": ") + AText));
    TMsgDlgButtons onlyOk{mbOK};
    TMsgDlgButtons onlyOkHelp{mbOK, mbHelp};
    // Nobody can answer here, so a plain notice counts as confirmed and a real question as
    // cancelled: Yes and No give mrCancel even though there is no Cancel button. Help does not
    // turn a notice into a question.
    return AButtons.Bits() == onlyOk.Bits() || AButtons.Bits() == onlyOkHelp.Bits() ? mrOk : mrCancel;
  }
  QWidget* owner = AParent ? AParent : AppState::MainForm();
  QPointer<TfmMessageDlg> dialog = new TfmMessageDlg(owner);
  // Null when the owner was closed, and the dialog freed with it, while the dialog was open.
  const auto freeDialog = qScopeGuard([&] { delete dialog.data(); });
  dialog->Prepare(AParent, ADlgType, AButtons, AText, ACaption, AHelpPage);
  // Only the caption changes; the button still answers mrOk.
  if (noButtons)
    dialog->Button(mbOK)->setText(TranslateString(QStringLiteral("UMessageDialogFM_Close"), QStringLiteral("Close")));
  return dialog->ShowModal();
}
