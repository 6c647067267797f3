#pragma once
// The error report: when an unexpected exception reaches the program, the user sees its text and
// may send it, with screenshots, computer information and the trace, as one "ErrorData" XML
// document by HTTPS POST to the error-reporting address (a user setting). Nothing is sent without
// the user's click on Send; passwords in addresses and the values of secret-looking environment
// variables are hidden before anything is shown or sent. GUI thread only.

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <exception>
#include <functional>

#include "common/OptionsTools.h"
#include "common/forms/ModalDialog.h"

// The user setting that holds the error-reporting address, and its default.
extern const char* const kErrorReportAddressSetting;
QString ErrorReportAddress(ICommonOptions& AUserSettings);

// "Error: %s\r\nclass %s at address: %p\r\n%s version: %s\r\nDetails: %s": message, class name,
// raise address, application title, program version and the exception report with its call
// stack.
QString ProgramErrorText(const std::exception& E);

// The computer information lines: the kernel version in the Windows form (6.1 reads 0.6.0.1),
// the fixed drives, and the environment, one "name=value" line each, with secrets hidden.
QStringList ComputerInformation();
// A text with the password of every "scheme://user:password@" address replaced by "***", and
// the whole user information of a "scheme://name@" address (a token, often).
QString HideAddressPasswords(const QString& AText);
// An environment line "name=value" as the report shows it: the value "***" when the name looks
// like a secret (password, token, key, credentials, *_DSN, *_WEBHOOK*, *_PAT…), else with address
// user information hidden.
QString ReportEnvironmentLine(const QString& ALine);

// Screenshots of every screen, in order, each at 8 bits a pixel. Empty where the platform refuses
// to give the screen's picture.
QList<QImage> MakeScreenShots();
// AImage in the BMP file format with 8 bits a pixel and a palette of 256 colours.
QByteArray SaveBitmap8(const QImage& AImage);

// The parts of a report.
struct TErrorReportData {
  QString ErrorText, Email, Remarks, Username;
  QStringList ComputerInfo, Trace;
  QList<QImage> ScreenShots;
  bool SendComputerInfo = true, SendScreenShots = true, SendTrace = true;
};
// The "ErrorData" document on one line: each value escaped (line breaks become character
// references), so it holds no raw markup and no line break. AStep is called after the computer
// information, the error text, the remarks, each screenshot, the trace and at the end.
QByteArray BuildErrorReport(const TErrorReportData& AData, const std::function<void()>& AStep = {});

class TfmProgramError : public TModalDialog {
  Q_OBJECT

 public:
  explicit TfmProgramError(QWidget* AOwner);

  void MakeScreenShot();
  void FillComputerInfo();
  // The name box gets ADefaultUsername, or the name of the process's user when that is empty.
  void FillUserInfo(const QString& ADefaultUsername, const QString& ADefaultUserEmail);
  void SetErrorText(const QString& AText);
  void SetReportAddress(const QString& AAddress) { FReportAddress = AAddress; }
  // The report as Send would post it.
  QByteArray BuildReport();

  const QList<QImage>& ScreenShots() const { return FScreenShots; }

 private:
  void BuildForm();
  void bbSendClick();
  // "What is inside?" of one part: Yes or any answer but No checks the box, No clears it.
  void CheckPart(QCheckBox* ABox, const QString& AQuestion, QWidget* AContent);
  void Step();

  QList<QImage> FScreenShots;
  QStringList FComputerInfo;
  QString FReportAddress;
  QString FErrorText;
  QPlainTextEdit* FMemoErrorText;
  QCheckBox* FcbScreenshot;
  QCheckBox* FcbComputerInformation;
  QCheckBox* FcbTraceLog;
  QLineEdit* FleContactName;
  QLineEdit* FleContactEmail;
  QPlainTextEdit* FMemoRemarks;
  QWidget* FPanelProgress;
  QLabel* FLabelProgress;
  QProgressBar* FProgressBar;
  QPushButton* FbbSend;
};

// Shows the error report for AException and returns false exactly when sending failed. Without a
// user to answer, the error text goes to stderr instead and the answer is true.
bool ShowProgramError(const std::exception& AException, const QString& ADefaultUsername,
                      const QString& ADefaultUserEmail, const QString& AReportAddress);
