/*
 * Turns a caught exception into text, shows it with optional extra data, and posts it as an XML
 * report when the user agrees. ShowProgramError drives it: without an interactive user the text
 * goes to stderr, else the form is filled with screenshots, computer data, user and text before it
 * is shown modally. On Send the form gathers its fields and check boxes into a TErrorReportData,
 * BuildErrorReport turns that into the document, and RunBusy posts it. Error text, trace and
 * environment pass through HideAddressPasswords or ReportEnvironmentLine before they are shown or
 * sent.
 */
#include "app/UProgramErrorFM.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

#include "common/DebugTools.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/UInMemoryLog.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "common/WinTools.h"
#include "common/forms/ActionLink.h"
#include "common/forms/AppState.h"
#include "common/forms/BusyWork.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/WidgetTranslation.h"
#include "common/remote/HttpClient.h"

// The process's environment as an array of "NAME=value" strings ended by a null pointer; POSIX
// leaves its declaration to the program.
extern char** environ;

const char* const kErrorReportAddressSetting = "ErrorReport/Address";

namespace {

// Both arguments are read as Latin-1, so a literal holding characters beyond that set would come
// out garbled.
QString Translated(const char* id, const char* text) {
  return TranslateString(QString::fromLatin1(id), QString::fromLatin1(text));
}

// The trace as a report shows it.
QStringList ReportTrace() {
  // The log is copied afresh at each call: the preview shows it as of the click, the report as of
  // the moment it is built.
  QStringList lines;
  CopyInMemoryLog(lines);
  for (QString& line : lines) line = HideAddressPasswords(line);
  return lines;
}

// Low byte first, as the bitmap format wants it, whatever the byte order of the machine: 0x1234
// becomes 34 12. Bits above the lowest 16 are dropped.
void AppendUInt16(QByteArray& out, uint32_t value) {
  out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

// Low half first, so that with AppendUInt16 the four bytes come out in little-endian order:
// 0x00000436 becomes 36 04 00 00.
void AppendUInt32(QByteArray& out, uint32_t value) {
  AppendUInt16(out, value & 0xFFFF);
  AppendUInt16(out, value >> 16);
}

// The memo is returned without a parent; CheckPart gives it one, which then frees it. Lines are
// not wrapped, so each entry of the list stays on one line.
QPlainTextEdit* ReadOnlyMemo(const QStringList& lines) {
  auto* memo = new QPlainTextEdit;
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setPlainText(lines.join(QLatin1Char('\n')));
  return memo;
}

}  // namespace

// The user's setting goes before the built-in address, so reports can be directed elsewhere
// without a new build.
QString ErrorReportAddress(ICommonOptions& AUserSettings) {
  return AUserSettings.GetAsStringDef(
      QString::fromLatin1(kErrorReportAddressSetting),
      QStringLiteral("https://www.tarnwell.com/ApplicationErrorReportingService.svc/SendErrorReport"));
}

// The program's own exceptions carry a QString message, a class name and the address they were
// raised at. For others the text comes from what(), the class from the run-time type behind the
// reference, and the address is null. The finished text is masked as a whole, since a message or
// the details may quote an address with its login.
QString ProgramErrorText(const std::exception& E) {
  const auto* own = dynamic_cast<const Exception*>(&E);
  const QString message = own ? own->Message() : QString::fromUtf8(E.what());
  const QString className = own ? own->ClassName() : DemangledTypeName(typeid(E));
  const void* address = own ? ExceptionRaiseAddress(*own) : nullptr;
  return HideAddressPasswords(Format(QStringLiteral("Error: %s\r\nclass %s at address: %p\r\n%s version: %s\r\nDetails: %s"),
                                     {message, className, address, QApplication::applicationDisplayName(),
                                      GetFileVersion(QCoreApplication::applicationFilePath()),
                                      GetExceptionReportText(E, QString())}));
}

QString HideAddressPasswords(const QString& AText) {
  // The user information reaches to the last "@" before the host part ends: a password may hold "@".
  static const QRegularExpression userInfo(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://([^\\s/?#]*)@"));
  QString text;
  // Where the part of AText not yet copied begins. It moves to the end of the captured login, so
  // the "@" and the host are copied with the next piece or the rest.
  qsizetype done = 0;
  for (auto it = userInfo.globalMatch(AText); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const QString info = match.captured(1);
    const qsizetype colon = info.indexOf(QLatin1Char(':'));
    // A name alone may be a token ("https://ghp_x@host"): all of it goes; with a password the name stays.
    text += AText.mid(done, match.capturedStart(1) - done) + (colon < 0 ? QString() : info.left(colon + 1)) +
            QStringLiteral("***");
    done = match.capturedEnd(1);
  }
  // The rest after the last match, or the whole text when nothing matched.
  return text + AText.mid(done);
}

// Masks a whole value when the variable's name suggests a secret, and just the logins inside
// addresses otherwise. "DB_PWD=abc" becomes "DB_PWD=***", while "PWD=/home/ann" stays, since that
// pattern needs the underscore.
QString ReportEnvironmentLine(const QString& ALine) {
  // Matched against the name alone, so "$" means the end of the name. The parts without "$" match
  // anywhere in it, in either case: "KEY" also masks "KEYBOARD=us". Too much masked is a smaller
  // loss here than a secret sent.
  static const QRegularExpression secretName(
      QStringLiteral("PASS|_PWD$|SECRET|TOKEN|CREDENTIAL|COOKIE|AUTH|PRIVATE|KEY|_DSN$|_WEBHOOK|_PAT$"),
      QRegularExpression::CaseInsensitiveOption);
  const qsizetype equals = ALine.indexOf(QLatin1Char('='));
  // Without "=" the index is -1, and with a leading "=" it is 0: there is no name to judge, so
  // only addresses are masked.
  if (equals <= 0) return HideAddressPasswords(ALine);
  const QString name = ALine.left(equals);
  if (secretName.match(name).hasMatch()) return name + QStringLiteral("=***");
  return HideAddressPasswords(ALine);
}

QStringList ComputerInformation() {
  QStringList lines;
  // The four parts of the version are packed one to a byte, the major one on top: 0x06010203 is
  // shown as 6.1.2.3.
  const uint32_t version = GetWindowsVersion();
  lines << Format(QStringLiteral("Windows version: %d.%d.%d.%d"),
                  {int(version >> 24), int((version >> 16) & 0xFF), int((version >> 8) & 0xFF), int(version & 0xFF)});
  TUTF8StringList drives;
  for (const QString& drive : GetLogicalDrivesListA()) drives.Add(drive);
  lines << Format(QStringLiteral("Computer drives: %s"), {drives.CommaText()});
  lines << QStringLiteral("Environment strings:");
  // The array pointer itself can be null, for instance after clearenv(), so it is tested along
  // with each entry.
  for (char** entry = environ; entry && *entry; ++entry) lines << ReportEnvironmentLine(QString::fromLocal8Bit(*entry));
  return lines;
}

// One picture per screen that could be captured. A screen that gives a null pixmap is skipped, so
// a position in the list need not be the screen's number.
QList<QImage> MakeScreenShots() {
  QList<QImage> shots;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QPixmap picture = screen->grabWindow(0);
    // Reduced to 256 colours here, which is the format SaveBitmap8 writes, so it has nothing left
    // to convert, and the preview shows the reduced picture that is sent.
    if (!picture.isNull()) shots << picture.toImage().convertToFormat(QImage::Format_Indexed8);
  }
  return shots;
}

// Writes an uncompressed 8-bit BMP file by hand: file header, info header, 256 palette entries,
// then the rows. The headers state sizes and offsets computed up front, so a change to one part
// must be carried into these sums.
QByteArray SaveBitmap8(const QImage& AImage) {
  const QImage image = AImage.format() == QImage::Format_Indexed8 ? AImage : AImage.convertToFormat(QImage::Format_Indexed8);
  const uint32_t width = uint32_t(image.width());
  const uint32_t height = uint32_t(image.height());
  // Each row is padded to a multiple of 4 bytes: a width of 5 takes 8 bytes, a width of 8 stays 8.
  const uint32_t rowSize = (width + 3) & ~3u;
  constexpr uint32_t kPaletteSize = 256 * 4;
  constexpr uint32_t kHeadersSize = 14 + 40;
  QByteArray out;
  out.reserve(qsizetype(kHeadersSize + kPaletteSize + rowSize * height));
  out.append("BM", 2);
  // Size of the whole file: a 5 x 2 picture takes 54 + 1024 + 2 * 8 = 1094 bytes.
  AppendUInt32(out, kHeadersSize + kPaletteSize + rowSize * height);
  AppendUInt32(out, 0);
  // Where the pixels start, right after headers and palette: 54 + 1024 = 1078.
  AppendUInt32(out, kHeadersSize + kPaletteSize);
  // The info header starts here with its own length, followed by the picture's width and height.
  AppendUInt32(out, 40);
  AppendUInt32(out, width);
  AppendUInt32(out, height);  // positive: rows stored bottom-up
  // One colour plane, then 8 bits for each pixel.
  AppendUInt16(out, 1);
  AppendUInt16(out, 8);
  AppendUInt32(out, 0);  // not compressed
  AppendUInt32(out, rowSize * height);
  // Pixels per metre, across and then down: 72 / 0.0254 is about 2835.
  AppendUInt32(out, 2835);  // 72 dpi
  AppendUInt32(out, 2835);
  // All 256 palette entries are declared, and the loop below writes exactly that many; the 0 after
  // it means that every colour counts as important.
  AppendUInt32(out, 256);
  AppendUInt32(out, 0);
  const QList<QRgb> colors = image.colorTable();
  for (int i = 0; i < 256; ++i) {
    // The image's table may hold fewer than 256 colours; the missing ones are filled with black to
    // keep the pixels at the offset stated above.
    const QRgb color = i < colors.size() ? colors[i] : 0;
    // A palette entry is blue, green, red and a zero byte, the reverse of the usual red-first
    // order.
    out.append(char(qBlue(color))).append(char(qGreen(color))).append(char(qRed(color))).append('\0');
  }
  // The positive height in the header promises the bottom row first, so the rows are taken from
  // the last to the first.
  for (int y = int(height) - 1; y >= 0; --y) {
    out.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(width));
    // Only width bytes are taken from the scan line, and the padding is written as zeros, so no
    // undefined bytes of the image's memory reach the report.
    out.append(QByteArray(qsizetype(rowSize - width), '\0'));
  }
  return out;
}

// Joins the report from AData without any separator between the elements. A part the user left out
// keeps its element, empty, so the document has the same outline either way. AStep is called 5
// times plus once for each picture written; TfmProgramError::BuildReport sizes its progress bar by
// that count, so the two must change together.
QByteArray BuildErrorReport(const TErrorReportData& AData, const std::function<void()>& AStep) {
  // AStep may be empty, for a caller that shows no progress.
  const auto step = [&AStep] {
    if (AStep) AStep();
  };
  QStringList lines{QStringLiteral("<ErrorData>"), QStringLiteral("<ComputerInfo>")};
  if (AData.SendComputerInfo) lines << EscapeXMLChars(AData.ComputerInfo.join(QStringLiteral("\r\n")));
  lines << QStringLiteral("</ComputerInfo>");
  step();
  lines << QStringLiteral("<Email>") << EscapeXMLChars(AData.Email) << QStringLiteral("</Email>");
  lines << QStringLiteral("<ErrorInfo>") << EscapeXMLChars(AData.ErrorText) << QStringLiteral("</ErrorInfo>");
  step();
  lines << QStringLiteral("<Remarks>") << EscapeXMLChars(AData.Remarks) << QStringLiteral("</Remarks>");
  step();
  lines << QStringLiteral("<ScreenShots>");
  if (AData.SendScreenShots)
    for (int i = 0; i < AData.ScreenShots.size(); ++i) {
      // Data is the complete bitmap file in hexadecimal, two characters to a byte, so a picture
      // takes at least twice its bitmap's size in the report. Id is the position in the list,
      // counted from 0.
      const QImage& shot = AData.ScreenShots[i];
      const QByteArray bitmap = SaveBitmap8(shot);
      lines << QStringLiteral("<ScreenShot>") << QStringLiteral("<Data>") << BufferToHex(bitmap.constData(), int(bitmap.size()))
            << QStringLiteral("</Data>") << QStringLiteral("<Height>") << QString::number(shot.height())
            << QStringLiteral("</Height>") << QStringLiteral("<Id>") << QString::number(i) << QStringLiteral("</Id>")
            << QStringLiteral("<Width>") << QString::number(shot.width()) << QStringLiteral("</Width>")
            << QStringLiteral("</ScreenShot>");
      step();
    }
  lines << QStringLiteral("</ScreenShots>") << QStringLiteral("<TraceInfo>");
  if (AData.SendTrace) lines << EscapeXMLChars(AData.Trace.join(QStringLiteral("\r\n")));
  lines << QStringLiteral("</TraceInfo>");
  step();
  lines << QStringLiteral("<Username>") << EscapeXMLChars(AData.Username) << QStringLiteral("</Username>")
        << QStringLiteral("</ErrorData>");
  step();
  // Every character outside the safe set is a reference by now: the text is plain ASCII.
  return lines.join(QString()).toUtf8();
}

// The widgets must exist before TranslateForm goes through them, so the form is built first, with
// its English captions.
TfmProgramError::TfmProgramError(QWidget* AOwner) : TModalDialog(AOwner) {
  BuildForm();
  TranslateForm(*this);
}

void TfmProgramError::BuildForm() {
  setObjectName(QStringLiteral("fmProgramError"));
  setWindowTitle(QStringLiteral("Program error occured"));
  setMinimumWidth(560);
  auto* layout = new QVBoxLayout(this);

  auto* title = new QLabel(QStringLiteral("Error message:"), this);
  title->setObjectName(QStringLiteral("LabelErrorMessageTitle"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  FMemoErrorText = new QPlainTextEdit(this);
  FMemoErrorText->setObjectName(QStringLiteral("MemoErrorText"));
  FMemoErrorText->setReadOnly(true);
  // Lines break at the box's width, inside a word too where one is longer than a line (a path, a
  // routine's name); a long call stack scrolls instead of growing the dialog past the screen.
  FMemoErrorText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FMemoErrorText->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  FMemoErrorText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FMemoErrorText->setMinimumHeight(90);
  FMemoErrorText->setMaximumHeight(160);
  layout->addWidget(FMemoErrorText);

  auto* parts = new QGroupBox(QStringLiteral("Additional data to include into report"), this);
  parts->setObjectName(QStringLiteral("gbAdditionalData"));
  auto* partsLayout = new QGridLayout(parts);
  // Adds one row with a check box, ticked at the start, and the link that previews the part. The
  // pair lets the caller keep the box as a member and connect the link.
  const auto addPart = [&](int row, const QString& boxName, const QString& boxText, const QString& linkName) {
    auto* box = new QCheckBox(boxText, parts);
    box->setObjectName(boxName);
    box->setChecked(true);
    auto* link = new TActionLink(linkName, QStringLiteral("What is inside?"), parts);
    partsLayout->addWidget(box, row, 0);
    partsLayout->addWidget(link, row, 1, Qt::AlignRight);
    return std::pair{box, link};
  };
  // Reused for the three rows. The handlers capture only this, so giving it a new value does not
  // affect the links already connected.
  TActionLink* link;
  std::tie(FcbScreenshot, link) =
      addPart(0, QStringLiteral("cbScreenshot"), QStringLiteral("Screenshot"), QStringLiteral("LabelCheckScreenShot"));
  // The pictures are read at the click, not now: while the form is being built FScreenShots is
  // still empty.
  connect(link, &TActionLink::Clicked, this, Guard([this] {
            auto* pictures = new QWidget;
            auto* row = new QHBoxLayout(pictures);
            for (const QImage& shot : FScreenShots) {
              auto* picture = new QLabel(pictures);
              picture->setPixmap(QPixmap::fromImage(shot));
              row->addWidget(picture);
            }
            auto* area = new QScrollArea;
            // The layout is filled before this call because a scroll area sizes its widget when it
            // is set; the area also takes ownership of it.
            area->setWidget(pictures);
            CheckPart(FcbScreenshot, Translated("UProgramErrorFM_SendScreenshot", "Send this screenshot?"), area);
          }));
  std::tie(FcbComputerInformation, link) = addPart(1, QStringLiteral("cbComputerInformation"),
                                                   QStringLiteral("Computer information"),
                                                   QStringLiteral("LabelCheckComputerInformation"));
  connect(link, &TActionLink::Clicked, this, Guard([this] {
            CheckPart(FcbComputerInformation, Translated("UProgramErrorFM_SendInformation", "Send this information?"),
                      ReadOnlyMemo(FComputerInfo));
          }));
  std::tie(FcbTraceLog, link) =
      addPart(2, QStringLiteral("cbTraceLog"), QStringLiteral("Trace log"), QStringLiteral("LabelCheckTraceLog"));
  connect(link, &TActionLink::Clicked, this, Guard([this] {
            CheckPart(FcbTraceLog, Translated("UProgramErrorFM_SendLog", "Send this log?"), ReadOnlyMemo(ReportTrace()));
          }));
  layout->addWidget(parts);

  auto* contact = new QGroupBox(QStringLiteral("Contact information"), this);
  contact->setObjectName(QStringLiteral("gbContactInformation"));
  auto* contactLayout = new QVBoxLayout(contact);
  // Puts a caption above its edit and makes the edit the caption's buddy, so that a shortcut in
  // the caption would lead to it. The label's object name is the edit's with "Label" added.
  const auto addEdit = [&](const QString& name, const QString& caption) {
    auto* label = new QLabel(caption, contact);
    label->setObjectName(name + QStringLiteral("Label"));
    auto* edit = new QLineEdit(contact);
    edit->setObjectName(name);
    label->setBuddy(edit);
    contactLayout->addWidget(label);
    contactLayout->addWidget(edit);
    return edit;
  };
  FleContactName = addEdit(QStringLiteral("leContactName"), QStringLiteral("Your name: (you can leave it empty)"));
  FleContactEmail = addEdit(QStringLiteral("leContactEmail"), QStringLiteral("Your contact email: (you can leave it empty)"));
  auto* remarks = new QLabel(QStringLiteral("Your remarks:"), contact);
  remarks->setObjectName(QStringLiteral("LabelCustomText"));
  FMemoRemarks = new QPlainTextEdit(contact);
  FMemoRemarks->setObjectName(QStringLiteral("MemoRemarks"));
  FMemoRemarks->setFixedHeight(70);
  remarks->setBuddy(FMemoRemarks);
  contactLayout->addWidget(remarks);
  contactLayout->addWidget(FMemoRemarks);
  layout->addWidget(contact);

  auto* question = new QLabel(
      QStringLiteral("This error information will help our developers to improve our software. Would you like to send "
                     "this error information to the Tarnwell support service?"),
      this);
  question->setObjectName(QStringLiteral("LabelQuestion"));
  question->setWordWrap(true);
  layout->addWidget(question);

  FPanelProgress = new QWidget(this);
  FPanelProgress->setObjectName(QStringLiteral("PanelProgress"));
  auto* progressLayout = new QHBoxLayout(FPanelProgress);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  FLabelProgress = new QLabel(FPanelProgress);
  FLabelProgress->setObjectName(QStringLiteral("LabelProgress"));
  FProgressBar = new QProgressBar(FPanelProgress);
  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  FProgressBar->setTextVisible(false);
  progressLayout->addWidget(FLabelProgress);
  progressLayout->addWidget(FProgressBar, 1);
  // Hidden until Send is clicked, and hidden again when sending ends or is cancelled.
  FPanelProgress->hide();
  layout->addWidget(FPanelProgress);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FbbSend = new QPushButton(QStringLiteral("&Send"), this);
  FbbSend->setObjectName(QStringLiteral("bbSend"));
  FbbSend->setDefault(true);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("bbClose"));
  buttons->addWidget(FbbSend);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(FbbSend, &QPushButton::clicked, this, Guard([this] { bbSendClick(); }));
  connect(close, &QPushButton::clicked, this, Guard([this] { SetModalResult(mrCancel); }));
}

// Taken once and kept, so the preview and the report show the same pictures. It has to run before
// the form is shown, or the form would be in them.
void TfmProgramError::MakeScreenShot() { FScreenShots = MakeScreenShots(); }

void TfmProgramError::FillComputerInfo() { FComputerInfo = ComputerInformation(); }

// Without a default name the login name of the process's effective user is offered; if the system
// has no entry for that user, the field stays empty. The address has no such fallback, and the
// user can edit both.
void TfmProgramError::FillUserInfo(const QString& ADefaultUsername, const QString& ADefaultUserEmail) {
  QString name = ADefaultUsername;
  if (name.isEmpty())
    if (const passwd* user = getpwuid(geteuid())) name = QString::fromLocal8Bit(user->pw_name);
  FleContactName->setText(name);
  FleContactEmail->setText(ADefaultUserEmail);
}

void TfmProgramError::SetErrorText(const QString& AText) {
  FErrorText = AText;
  // The box breaks lines at LF; the report keeps the text as it came.
  FMemoErrorText->setPlainText(QString(AText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Collects the data from the widgets, so it belongs to the GUI thread. Unticked parts are copied
// too; the three flags make BuildErrorReport leave them out.
QByteArray TfmProgramError::BuildReport() {
  TErrorReportData data;
  data.ErrorText = FErrorText;
  data.Email = FleContactEmail->text();
  data.Remarks = FMemoRemarks->toPlainText();
  data.Username = FleContactName->text();
  data.ComputerInfo = FComputerInfo;
  data.Trace = ReportTrace();
  data.ScreenShots = FScreenShots;
  data.SendComputerInfo = FcbComputerInformation->isChecked();
  data.SendScreenShots = FcbScreenshot->isChecked();
  data.SendTrace = FcbTraceLog->isChecked();
  // Building takes 5 steps and one for each picture sent; the further 10 keep the bar well short
  // of full when the document is done. With two pictures the maximum is 17, and building moves the
  // bar to 7, or to 5 with the screenshot box unticked.
  FProgressBar->setMaximum(5 + int(FScreenShots.size()) + 10);
  return BuildErrorReport(data, [this] { Step(); });
}

void TfmProgramError::Step() {
  // The sending steps go on as the client works; the bar stops short of full until it is done.
  if (FProgressBar->value() < FProgressBar->maximum() - 1) FProgressBar->setValue(FProgressBar->value() + 1);
  // Building runs inside the click handler, where no paint event is handled in between, so the bar
  // is drawn at once.
  FProgressBar->repaint();
}

// Builds the report, sends it, and turns the outcome into the form's result: mrOk when sent,
// mrAbort when it failed, and no result at all when cancelled.
void TfmProgramError::bbSendClick() {
  // The window handles events while the report is sent, so a second click could otherwise start
  // another sending.
  FbbSend->setEnabled(false);
  FProgressBar->setValue(0);
  FLabelProgress->setText(Translated("UProgramErrorFM_Preparing", "Preparing ... "));
  FPanelProgress->show();
  // The form may be destroyed while RunBusy lets events through; alive turns null then, and it is
  // checked before members are touched after that call.
  const QPointer<TfmProgramError> alive(this);
  const auto restore = [this, &alive] {
    if (!alive) return;
    FPanelProgress->hide();
    FbbSend->setEnabled(true);
  };
  try {
    // Built before the busy work starts, because it reads the widgets. The work below gets copies
    // of the document and the address and uses nothing of the form.
    const QByteArray document = BuildReport();
    const QString sending = Translated("UProgramErrorFM_Sending", "Sending ... ");
    FLabelProgress->setText(sending);
    // The window stays responsive and can be cancelled while a slow server takes the report.
    RunBusy(this, sending, [document, address = FReportAddress] {
      THttpClient client;
      // The report carries the environment and the trace: it travels encrypted only.
      client.SetHttpsOnly(true);
      client.SetConnectTimeout(30000);
      client.SetReadTimeout(60000);
      client.Post(address, document, QStringLiteral("text/xml; charset=utf-8"));
    });
  } catch (const EAbort&) {
    // Cancelled: the report stays open to be sent again or closed.
    restore();
    return;
  } catch (const std::exception& e) {
    // With the form gone there is nothing to restore and no window to show the message over.
    if (!alive) return;
    restore();
    const auto* own = dynamic_cast<const Exception*>(&e);
    ShowMessageDialog(this, mtError, {mbOK}, own ? own->Message() : QString::fromUtf8(e.what()), QString(), QString());
    // Closes the form after the message; ShowProgramError answers false for this result.
    SetModalResult(mrAbort);
    return;
  }
  if (!alive) return;
  restore();
  SetModalResult(mrOk);
}

// Shows one part of the report with a Yes/No question and sets ABox by the answer. AContent must
// come without an owner: the preview adopts it and, being a local object, frees it on return.
void TfmProgramError::CheckPart(QCheckBox* ABox, const QString& AQuestion, QWidget* AContent) {
  TModalDialog preview(this);
  preview.setObjectName(QStringLiteral("fmWhatIsInside"));
  preview.setWindowTitle(QApplication::applicationDisplayName());
  auto* layout = new QVBoxLayout(&preview);
  auto* question = new QLabel(AQuestion, &preview);
  question->setObjectName(QStringLiteral("LabelQuestion"));
  layout->addWidget(question);
  AContent->setParent(&preview);
  layout->addWidget(AContent, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &preview);
  buttons->setCenterButtons(true);
  buttons->button(QDialogButtonBox::Yes)->setObjectName(QStringLiteral("Yes"));
  buttons->button(QDialogButtonBox::No)->setObjectName(QStringLiteral("No"));
  // The two buttons set the modal result themselves, so the answer can be told apart from a
  // preview that was closed in another way.
  connect(buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, &preview, Guard([&preview] { preview.SetModalResult(mrYes); }));
  connect(buttons->button(QDialogButtonBox::No), &QPushButton::clicked, &preview, Guard([&preview] { preview.SetModalResult(mrNo); }));
  layout->addWidget(buttons);
  if (const QScreen* screen = preview.screen()) {
    // Two thirds of the usable screen in each direction: 1920 x 1080 gives 1280 x 720.
    const QRect area = screen->availableGeometry();
    preview.resize(area.width() * 2 / 3, area.height() * 2 / 3);
  }
  // Only mrNo clears the box. Any other result ticks it, also when it was not ticked before.
  ABox->setChecked(preview.ShowModal() != mrNo);
}

// Returns false only when sending was tried and failed. A report that was sent, a form that was
// closed, and text written to stderr all give true.
bool ShowProgramError(const std::exception& AException, const QString& ADefaultUsername,
                      const QString& ADefaultUserEmail, const QString& AReportAddress) {
  // Made first, since both ways below need it: stderr gets the same masked text as the form.
  const QString text = ProgramErrorText(AException);
  if (!AppState::Interactive()) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return true;
  }
  // The steps up to ShowModal fill the form while it is still hidden, so the screenshots show the
  // program as it was at the error.
  TfmProgramError form(AppState::MainForm());
  form.MakeScreenShot();
  form.FillComputerInfo();
  form.FillUserInfo(ADefaultUsername, ADefaultUserEmail);
  form.SetErrorText(text);
  form.SetReportAddress(AReportAddress);
  return form.ShowModal() != mrAbort;
}
