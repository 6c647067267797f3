#include "tests/support/GuiTest.h"

#include <QDesktopServices>
#include <QDir>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <memory>

#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"

namespace {

int GArgc = 1;
char GProgramName[] = "orv_gui_test";
char* GArgv[] = {GProgramName, nullptr};

std::unique_ptr<QApplication> GApplication;

QTemporaryDir& RuntimeFolder() {
  static QTemporaryDir folder;
  return folder;
}

void MakeApplication() {
  QFile::setPermissions(RuntimeFolder().path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  setenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeFolder().path()).constData(), 1);
  // A person looking at the windows may run the tests on a display (ORV_GUI_TEST_PLATFORM=xcb).
  const QByteArray platform = qgetenv("ORV_GUI_TEST_PLATFORM");
  setenv("QT_QPA_PLATFORM", platform.isEmpty() ? "offscreen" : platform.constData(), 1);
  GApplication = std::make_unique<TGuardedApplication>(GArgc, GArgv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  QApplication::setApplicationDisplayName(QStringLiteral("Orvane Corva"));
}

QStringList GOpenedUrls;

// Takes the desktop's part in opening links.
class TUrlRecorder : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void Open(const QUrl& url) { GOpenedUrls << url.toString(); }
};

TUrlRecorder& UrlRecorder() {
  static TUrlRecorder recorder;
  return recorder;
}

// Warnings Qt reported during the running test.
QStringList& Warnings() {
  static QStringList warnings;
  return warnings;
}

void RecordWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // The offscreen platform has no window manager to tell size hints to or raise windows for.
  if (message.contains(QLatin1String("propagateSizeHints")) ||
      message == QLatin1String("This plugin does not support raise()"))
    return;
  Warnings() << message;
}

// Frees the application once every test has run, before main() ends the tools it relies on.
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { GApplication.reset(); }
};

::testing::Environment* const GApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

}  // namespace

void GuiTest::SetUp() {
  if (!GApplication) MakeApplication();
  Warnings().clear();
  OpenedUrls().clear();
  for (const char* scheme : {"http", "https", "file"})
    QDesktopServices::setUrlHandler(QLatin1String(scheme), &UrlRecorder(), "Open");
  qInstallMessageHandler(RecordWarning);
  AppState::SetInteractive(true);
}

void GuiTest::TearDown() {
  QApplication::processEvents();
  // A skin a test applied stays with that test.
  qApp->setStyleSheet(QString());
  QApplication::setPalette(QApplication::style()->standardPalette());
  qInstallMessageHandler(nullptr);
  AppState::ResetInteractive();
  AppState::SetMainForm(nullptr);
  EXPECT_TRUE(Warnings().isEmpty()) << "Qt warned: " << Warnings().join(QLatin1String(" | ")).toStdString();
}

void GuiTest::RestartApplication() {
  GApplication.reset();
  MakeApplication();
}

void GuiTest::WhenModal(std::function<void(QWidget* modal)> answer) {
  WhenModalMatches([answer = std::move(answer)](QWidget* modal) {
    // A busy window comes before the window asked about when the work is slow (instrumented
    // builds): it is answered by WhenShown<TfmBusy> where a test means it.
    if (modal->objectName() == QLatin1String("fmBusy")) return false;
    answer(modal);
    return true;
  });
}

void GuiTest::WhenModalMatches(std::function<bool(QWidget* modal)> answer) {
  auto* timer = new QTimer(QApplication::instance());
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // Taken before answering: the answer may open the next modal window and wait for it.
    timer->stop();
    if (!answer(modal)) {
      timer->start();
      return;
    }
    timer->deleteLater();
  });
  timer->start();
}

QStringList& GuiTest::OpenedUrls() { return GOpenedUrls; }

void GuiTest::Screenshot(QWidget& widget, const QString& name) {
  const QByteArray folder = qgetenv("ORV_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  widget.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
}

#include "GuiTest.moc"
