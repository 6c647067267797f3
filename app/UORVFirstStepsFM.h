#pragma once
// The first-steps wizard: four pages shipped with the program, in the language the translation of
// the steps folder names, with Previous, Next, Finish, Cancel and Help. Links in the pages are
// taken as written and followed only when clicked: "RedirectOrvane://<path>" shows another page of
// the step folder, "Orvane://<picture>#<title>" shows a picture of it in a window of its own, a
// web address opens in the desktop's browser; nothing may lead outside the FirstSteps folder.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>

#include "app/UORVShowImageFM.h"
#include "common/LangTools.h"
#include "common/forms/ModalDialog.h"

class TfmFirstSteps : public TModalDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmFirstSteps(QWidget* parent = nullptr);

  int CurrentStep() const { return FCurrentStep; }
  QString FilePath() const { return FFilePath; }
  // Shows step stepNo (1 to 4): its buttons, and its page when the page exists.
  void SelectStep(int stepNo);
  // Shows the page sPath in the browser.
  void LoadFile(const QString& sPath);
  // What a click on a link with the address href does (the address as the page has it).
  void BeforeNavigate(const QString& href);
  // The picture window the last picture link opened, if it is still open.
  TfmShowImage* ImageWindow() const { return FImageWindow; }

  void BeforeTranslation() override {}
  void AfterTranslation() override;

 private:
  class TStepBrowser;

  // The folder of the step pages, with its trailing separator.
  QString StepFolder() const;
  // path inside the FirstSteps folder, cleaned; empty when it would lead outside.
  QString InsideFirstSteps(const QString& path) const;
  // Shows a page of the FirstSteps folder in the browser, or opens another file on the desktop;
  // nothing for an empty path or a missing file.
  void OpenStepFile(const QString& path);

  int FCurrentStep = 1;
  QString FFilePath;
  QLabel* FLabelCaption;
  TStepBrowser* FWebBrowser;
  QPushButton* FHelp;
  QPushButton* FFinish;
  QPushButton* FLeft;
  QPushButton* FRight;
  QPushButton* FCancel;
  QPointer<TfmShowImage> FImageWindow;
};
