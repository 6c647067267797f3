#include "tests/support/GuiTest.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <chrono>
#include <optional>
#include <pugixml.hpp>

#include "app/UProgramErrorFM.h"
#include "common/Exceptions.h"
#include "common/UInMemoryLog.h"
#include "common/WideTools.h"
#include "common/WinTools.h"
#include "common/forms/ActionLink.h"
#include "common/forms/BusyWork.h"
#include "common/forms/UMessageDialogFM.h"
#include "tests/common/remote/SilentServer.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace programerrortest {

__attribute__((noinline)) void ThrowWithAddress() {
  throw ECheckError(QStringLiteral("cannot reach ftp://ann:hunter2@files.example/in"));
}

}  // namespace programerrortest

namespace {

TVaultPeer::Options TlsPeer() {
  TVaultPeer::Options options;
  options.Tls = true;
  return options;
}

uint32_t LE32(const QByteArray& bytes, int at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}

uint16_t LE16(const QByteArray& bytes, int at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); }

// A picture of three colours whose top and bottom rows differ, so that a flipped or shifted row
// shows.
QImage Fixture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  const QRgb colors[] = {qRgb(200, 0, 0), qRgb(0, 150, 0), qRgb(0, 0, 250)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, colors[(x + 2 * y) % 3]);
  return image;
}

TEST(SaveBitmap8, WritesAnEightBitBitmapWithItsPaletteAndPaddedBottomUpRows) {
  const QImage image = Fixture(5, 3);
  const QByteArray bmp = SaveBitmap8(image);
  constexpr int kRowSize = 8;  // 5 pixels padded to 4 bytes
  ASSERT_EQ(bmp.size(), 14 + 40 + 1024 + kRowSize * 3);
  EXPECT_EQ(bmp.left(2), QByteArray("BM"));
  EXPECT_EQ(LE32(bmp, 2), uint32_t(bmp.size()));
  EXPECT_EQ(LE32(bmp, 10), 14u + 40u + 1024u);  // pixels after the palette
  EXPECT_EQ(LE32(bmp, 14), 40u);
  EXPECT_EQ(LE32(bmp, 18), 5u);
  EXPECT_EQ(LE32(bmp, 22), 3u);  // positive height: bottom-up
  EXPECT_EQ(LE16(bmp, 28), 8u);
  EXPECT_EQ(LE32(bmp, 30), 0u);
  EXPECT_EQ(LE32(bmp, 34), uint32_t(kRowSize * 3));
  // The padding bytes of each row are zero.
  for (int row = 0; row < 3; ++row)
    for (int pad = 5; pad < kRowSize; ++pad) EXPECT_EQ(bmp[1078 + row * kRowSize + pad], '\0');

  const QImage back = QImage::fromData(bmp, "BMP");
  ASSERT_EQ(back.size(), image.size());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(back.pixel(x, y), image.pixel(x, y)) << x << "," << y;
}

// A parsed report and the names of its parts in order.
struct TParsedReport {
  pugi::xml_document Document;
  QStringList Parts;
  QString Text(const char* part) const { return QString::fromUtf8(Document.child("ErrorData").child(part).text().get()); }
};

void Parse(const QByteArray& report, TParsedReport& parsed) {
  ASSERT_TRUE(parsed.Document.load_buffer(report.constData(), size_t(report.size()))) << report.toStdString();
  for (const pugi::xml_node part : parsed.Document.child("ErrorData").children()) parsed.Parts << QString::fromUtf8(part.name());
}

TErrorReportData ReportFixture() {
  TErrorReportData data;
  data.ErrorText = QStringLiteral("Error: broken\r\nclass ECheckError");
  data.Email = QStringLiteral("ann@example.org");
  data.Remarks = QStringLiteral("a<b & c\r\n</Remarks><Injected/>");
  data.Username = QStringLiteral("Ann");
  data.ComputerInfo = QStringList{QStringLiteral("Windows version: 0.6.0.1"), QStringLiteral("Computer drives: /")};
  data.Trace = QStringList{QStringLiteral("10:00:00.000: one"), QStringLiteral("10:00:00.001: two")};
  data.ScreenShots = QList<QImage>{Fixture(3, 2).convertToFormat(QImage::Format_Indexed8), Fixture(2, 2)};
  return data;
}

TEST(BuildErrorReport, OneLineDocumentWithEveryPartInOrderAndValuesAsReferences) {
  const TErrorReportData data = ReportFixture();
  int steps = 0;
  const QByteArray report = BuildErrorReport(data, [&steps] { ++steps; });
  EXPECT_EQ(steps, 5 + 2);
  EXPECT_FALSE(report.contains('\r'));
  EXPECT_FALSE(report.contains('\n'));
  EXPECT_TRUE(report.contains("a&#x003C;b")) << report.toStdString();
  EXPECT_TRUE(report.startsWith("<ErrorData><ComputerInfo>"));
  EXPECT_TRUE(report.endsWith("<Username>Ann</Username></ErrorData>"));

  TParsedReport parsed;
  Parse(report, parsed);
  EXPECT_EQ(parsed.Parts, (QStringList{QStringLiteral("ComputerInfo"), QStringLiteral("Email"), QStringLiteral("ErrorInfo"),
                                       QStringLiteral("Remarks"), QStringLiteral("ScreenShots"), QStringLiteral("TraceInfo"),
                                       QStringLiteral("Username")}));
  // The remark arrives as it was typed, never as markup.
  EXPECT_EQ(parsed.Text("Remarks"), data.Remarks);
  EXPECT_EQ(parsed.Text("ErrorInfo"), data.ErrorText);
  EXPECT_EQ(parsed.Text("ComputerInfo"), data.ComputerInfo.join(QStringLiteral("\r\n")));
  EXPECT_EQ(parsed.Text("TraceInfo"), data.Trace.join(QStringLiteral("\r\n")));
  EXPECT_EQ(parsed.Text("Email"), data.Email);

  const pugi::xml_node shots = parsed.Document.child("ErrorData").child("ScreenShots");
  int id = 0;
  for (const pugi::xml_node shot : shots.children("ScreenShot")) {
    const QImage& image = data.ScreenShots[id];
    const QString hex = QString::fromUtf8(shot.child("Data").text().get());
    EXPECT_EQ(hex, hex.toUpper());
    EXPECT_EQ(QByteArray::fromHex(hex.toLatin1()), SaveBitmap8(image));
    EXPECT_EQ(shot.child("Height").text().as_int(), image.height());
    EXPECT_EQ(shot.child("Id").text().as_int(), id);
    EXPECT_EQ(shot.child("Width").text().as_int(), image.width());
    QStringList order;
    for (const pugi::xml_node part : shot.children()) order << QString::fromUtf8(part.name());
    EXPECT_EQ(order, (QStringList{QStringLiteral("Data"), QStringLiteral("Height"), QStringLiteral("Id"), QStringLiteral("Width")}));
    ++id;
  }
  EXPECT_EQ(id, 2);
}

TEST(BuildErrorReport, PartsSwitchedOffLeaveEmptyElements) {
  TErrorReportData data = ReportFixture();
  data.SendComputerInfo = data.SendScreenShots = data.SendTrace = false;
  int steps = 0;
  const QByteArray report = BuildErrorReport(data, [&steps] { ++steps; });
  EXPECT_EQ(steps, 5);
  EXPECT_TRUE(report.startsWith("<ErrorData><ComputerInfo></ComputerInfo><Email>"));
  EXPECT_TRUE(report.contains("<ScreenShots></ScreenShots><TraceInfo></TraceInfo><Username>"));
}

TEST(ReportSecrets, SecretLookingVariablesAndAddressPasswordsAreHidden) {
  struct Case {
    const char* line;
    const char* shown;
  };
  const Case cases[] = {
      {"HOME=/home/ann", "HOME=/home/ann"},
      {"PWD=/home/ann/work", "PWD=/home/ann/work"},
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=***"},
      {"MYSQL_PWD=x", "MYSQL_PWD=***"},
      {"GITHUB_TOKEN=ghp_abc", "GITHUB_TOKEN=***"},
      {"aws_secret_access_key=abc", "aws_secret_access_key=***"},
      {"API_KEY=abc", "API_KEY=***"},
      {"SSH_AUTH_SOCK=/run/agent", "SSH_AUTH_SOCK=***"},
      {"KEYRING_PATH=/run/k", "KEYRING_PATH=***"},
      {"STRIPE_PUBKEY=pk_live", "STRIPE_PUBKEY=***"},
      {"SENTRY_DSN=https://abc@o1.ingest.example/2", "SENTRY_DSN=***"},
      {"SLACK_WEBHOOK_URL=https://hooks.example/T/B/x", "SLACK_WEBHOOK_URL=***"},
      {"GH_PAT=github_pat_11", "GH_PAT=***"},
      {"PATH=/usr/bin", "PATH=/usr/bin"},
      {"DISPLAY=:0", "DISPLAY=:0"},
      {"https_proxy=http://ann:hunter2@proxy:3128/", "https_proxy=http://ann:***@proxy:3128/"},
      {"NOTE=see ftp://bob:pa:ss@host and sftp://carl@host", "NOTE=see ftp://bob:***@host and sftp://***@host"},
      {"DB=postgres://app:p@ss@db:5432/x", "DB=postgres://app:***@db:5432/x"},
      {"REPO=https://ghp_abc@git.example/r.git then http://h/a@b", "REPO=https://***@git.example/r.git then http://h/a@b"},
      {"=C:=C:\\", "=C:=C:\\"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReportEnvironmentLine(QString::fromLatin1(c.line)), QString::fromLatin1(c.shown)) << c.line;
}

TEST(ReportSecrets, ComputerInformationNamesTheSystemAndHidesSecrets) {
  setenv("ORV_TEST_PASSWORD", "hunter2", 1);
  setenv("ORV_TEST_PROXY", "https://ann:hunter3@proxy.example/", 1);
  const QStringList lines = ComputerInformation();
  unsetenv("ORV_TEST_PASSWORD");
  unsetenv("ORV_TEST_PROXY");
  const uint32_t version = GetWindowsVersion();
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("Windows version: 0.%1.0.%2").arg(version >> 16).arg(version & 0xFF));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Computer drives: "))) << lines[1].toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("Environment strings:"));
  EXPECT_TRUE(lines.contains(QStringLiteral("ORV_TEST_PASSWORD=***")));
  EXPECT_TRUE(lines.contains(QStringLiteral("ORV_TEST_PROXY=https://ann:***@proxy.example/")));
  EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("hunter")));
}

TEST(ProgramErrorText, NamesMessageClassAddressVersionAndWhereItWasRaised) {
  std::optional<ECheckError> error;
  try {
    programerrortest::ThrowWithAddress();
  } catch (const ECheckError& e) {
    error = e;
  }
  ASSERT_TRUE(error);
  const QString text = ProgramErrorText(*error);
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  ASSERT_GE(lines.size(), 5);
  EXPECT_EQ(lines[0], QStringLiteral("Error: cannot reach ftp://ann:***@files.example/in"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^class ECheckError at address: [0-9A-F]{16}$")).match(lines[1]).hasMatch())
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], QApplication::applicationDisplayName() + QStringLiteral(" version: ") +
                          GetFileVersion(QCoreApplication::applicationFilePath()));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Details: Exception: cannot reach"))) << lines[3].toStdString();
  EXPECT_EQ(lines[4], QStringLiteral("Callstack:"));
  EXPECT_TRUE(lines[5].endsWith(QStringLiteral("=>programerrortest::ThrowWithAddress()"))) << lines[5].toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
}

class ProgramErrorFormTest : public GuiTest {
 protected:
  // A form filled as ShowProgramError fills it, posting to address.
  std::unique_ptr<TfmProgramError> MakeForm(const QString& address) {
    auto form = std::make_unique<TfmProgramError>(nullptr);
    form->MakeScreenShot();
    form->FillComputerInfo();
    form->FillUserInfo(QString(), QStringLiteral("ann@example.org"));
    form->SetErrorText(QStringLiteral("Error: broken"));
    form->SetReportAddress(address);
    return form;
  }

  // Shows form modally and has send clicked; when a failure is expected, answers the message box
  // that shows it and keeps its text. Returns the modal result.
  int SendAndAnswer(TfmProgramError& form, bool failing, QString& message) {
    WhenModal([&, failing](QWidget*) {
      if (failing)
        WhenModal([&](QWidget* box) {
          message = Find<QLabel>(*box, QStringLiteral("LabelCaption"))->text();
          qobject_cast<TfmMessageDlg*>(box)->Button(mbOK)->click();
        });
      Screenshot(form, QStringLiteral("ProgramError"));
      Find<QPushButton>(form, QStringLiteral("bbSend"))->click();
    });
    return form.ShowModal();
  }
};

TEST_F(ProgramErrorFormTest, StartsWithEveryPartCheckedAndTheUsersName) {
  const auto form = MakeForm(QString());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Program error occured"));
  for (const char* name : {"cbScreenshot", "cbComputerInformation", "cbTraceLog"})
    EXPECT_TRUE(Find<QCheckBox>(*form, QString::fromLatin1(name))->isChecked()) << name;
  EXPECT_FALSE(Find<QLineEdit>(*form, QStringLiteral("leContactName"))->text().isEmpty());
  EXPECT_EQ(Find<QLineEdit>(*form, QStringLiteral("leContactEmail"))->text(), QStringLiteral("ann@example.org"));
  EXPECT_EQ(form->ScreenShots().size(), QGuiApplication::screens().size());
  for (const QImage& shot : form->ScreenShots()) EXPECT_EQ(shot.format(), QImage::Format_Indexed8);
  EXPECT_FALSE(Find<QWidget>(*form, QStringLiteral("PanelProgress"))->isVisibleTo(form.get()));
}

TEST_F(ProgramErrorFormTest, TheErrorTextBreaksEveryLineAtTheWindowsWidth) {
  const auto form = MakeForm(QString());
  // A name with no place to break a line, longer than the box is wide, amid ordinary lines.
  const QString text = QStringLiteral("Error: broken\r\nCallstack:\r\n$0000000000001000:module=>") +
                       QString(400, QLatin1Char('x')) + QStringLiteral("\r\n");
  form->SetErrorText(text);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto* memo = Find<QPlainTextEdit>(*form, QStringLiteral("MemoErrorText"));
  EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
  // The long line takes several lines on the screen, each inside the box.
  const QTextBlock longLine = memo->document()->findBlockByNumber(2);
  ASSERT_TRUE(longLine.isValid());
  EXPECT_GT(longLine.layout()->lineCount(), 1);
  for (int line = 0; line < longLine.layout()->lineCount(); ++line)
    EXPECT_LE(longLine.layout()->lineAt(line).naturalTextWidth(), memo->viewport()->width());
  Screenshot(*form, QStringLiteral("ProgramError-LongLine"));
  // The report keeps the text as it was given.
  TParsedReport parsed;
  Parse(form->BuildReport(), parsed);
  EXPECT_EQ(parsed.Text("ErrorInfo"), text);
}

TEST_F(ProgramErrorFormTest, WhatIsInsideClearsThePartOnNoAndSetsItOnAnyOtherAnswer) {
  const auto form = MakeForm(QString());
  form->show();
  auto* box = Find<QCheckBox>(*form, QStringLiteral("cbTraceLog"));
  auto* link = Find<TActionLink>(*form, QStringLiteral("LabelCheckTraceLog"));
  QString question;
  WhenModal([&](QWidget* preview) {
    question = preview->findChild<QLabel*>(QStringLiteral("LabelQuestion"))->text();
    Screenshot(*preview, QStringLiteral("ProgramErrorTraceLog"));
    Find<QPushButton>(*preview, QStringLiteral("No"))->click();
  });
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(question, QStringLiteral("Send this log?"));
  EXPECT_FALSE(box->isChecked());
  // The window's close box counts as any other answer.
  WhenModal([](QWidget* preview) { preview->close(); });
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_TRUE(box->isChecked());

  auto* screenshot = Find<QCheckBox>(*form, QStringLiteral("cbScreenshot"));
  WhenModal([&](QWidget* preview) {
    question = preview->findChild<QLabel*>(QStringLiteral("LabelQuestion"))->text();
    Find<QPushButton>(*preview, QStringLiteral("No"))->click();
  });
  QTest::mouseClick(Find<TActionLink>(*form, QStringLiteral("LabelCheckScreenShot")), Qt::LeftButton);
  EXPECT_EQ(question, QStringLiteral("Send this screenshot?"));
  EXPECT_FALSE(screenshot->isChecked());
}

TEST_F(ProgramErrorFormTest, SendPostsTheReportOverHttpsAndClosesWithOk) {
  TTrustedAuthorities trust(TTestCertificates::Get().CAFile);
  TVaultPeer peer(TlsPeer());
  GetInMemoryLog()->Write(QStringLiteral("before the report"));
  const auto form = MakeForm(peer.StaticUrl(QStringLiteral("report")));
  Find<QPlainTextEdit>(*form, QStringLiteral("MemoRemarks"))->setPlainText(QStringLiteral("it broke <again> & again\nreally"));
  QString message;
  EXPECT_EQ(SendAndAnswer(*form, false, message), mrOk);

  const QList<QJsonObject> log = peer.Log();
  ASSERT_EQ(log.size(), 1);
  EXPECT_EQ(log[0][QStringLiteral("method")].toString(), QStringLiteral("POST"));
  EXPECT_EQ(log[0][QStringLiteral("headers")].toObject()[QStringLiteral("content-type")].toString(),
            QStringLiteral("text/xml; charset=utf-8"));
  const QByteArray body =
      QByteArray::fromBase64(log[0][QStringLiteral("fields")].toObject()[QStringLiteral("body")].toString().toLatin1());
  TParsedReport parsed;
  Parse(body, parsed);
  EXPECT_EQ(parsed.Text("Remarks"), QStringLiteral("it broke <again> & again\nreally"));
  EXPECT_EQ(parsed.Text("ErrorInfo"), QStringLiteral("Error: broken"));
  EXPECT_EQ(parsed.Text("Email"), QStringLiteral("ann@example.org"));
  EXPECT_TRUE(parsed.Text("TraceInfo").contains(QStringLiteral(": before the report")));
  EXPECT_TRUE(parsed.Text("ComputerInfo").startsWith(QStringLiteral("Windows version: ")));
  EXPECT_EQ(int(parsed.Document.child("ErrorData").child("ScreenShots").select_nodes("ScreenShot").size()),
            int(form->ScreenShots().size()));
  EXPECT_FALSE(Find<QWidget>(*form, QStringLiteral("PanelProgress"))->isVisibleTo(form.get()));
  EXPECT_TRUE(Find<QPushButton>(*form, QStringLiteral("bbSend"))->isEnabled());
}

TEST_F(ProgramErrorFormTest, AFailedSendIsShownAndEndsWithAbort) {
  struct Case {
    const char* address;
    const char* message;
  };
  const Case cases[] = {
      {"https://127.0.0.1:1/report", "HTTP request to https://127.0.0.1:1/report failed"},
      // The report is never sent in the clear.
      {"http://127.0.0.1:1/report", "Only https addresses are fetched: http://127.0.0.1:1/report"},
  };
  for (const Case& c : cases) {
    const auto form = MakeForm(QString::fromLatin1(c.address));
    QString message;
    EXPECT_EQ(SendAndAnswer(*form, true, message), mrAbort) << c.address;
    EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.message))) << message.toStdString();
    EXPECT_TRUE(Find<QPushButton>(*form, QStringLiteral("bbSend"))->isEnabled());
  }
}

TEST_F(ProgramErrorFormTest, ShowProgramErrorAnswersFalseOnlyWhenSendingFailed) {
  WhenModal([](QWidget* form) { Find<QPushButton>(*form, QStringLiteral("bbClose"))->click(); });
  EXPECT_TRUE(ShowProgramError(ECheckError(QStringLiteral("closed")), QString(), QString(), QString()));
  WhenModal([](QWidget* form) {
    WhenModal([](QWidget* box) { qobject_cast<TfmMessageDlg*>(box)->Button(mbOK)->click(); });
    Find<QPushButton>(*form, QStringLiteral("bbSend"))->click();
  });
  EXPECT_FALSE(ShowProgramError(ECheckError(QStringLiteral("failed")), QString(), QString(),
                                QStringLiteral("https://127.0.0.1:1/report")));
}

}  // namespace

TEST_F(ProgramErrorFormTest, SendingToASilentServerLeavesTheWindowAnsweringAndCanBeCancelled) {
  TSilentServer silent;
  const auto form = MakeForm(QStringLiteral("https://%1/report").arg(silent.Address()));
  bool busyShown = false, stillOpen = false, sendEnabled = false;
  WhenModal([&](QWidget*) {
    WhenShown<TfmBusy>([&](TfmBusy* busy) {
      busyShown = true;
      Find<QPushButton>(*busy, QStringLiteral("bbCancel"))->click();
    });
    Find<QPushButton>(*form, QStringLiteral("bbSend"))->click();
    stillOpen = form->isVisible();
    sendEnabled = Find<QPushButton>(*form, QStringLiteral("bbSend"))->isEnabled();
    form->SetModalResult(mrCancel);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(busyShown);
  EXPECT_TRUE(stillOpen) << "a cancelled send leaves the report open";
  EXPECT_TRUE(sendEnabled);
}
