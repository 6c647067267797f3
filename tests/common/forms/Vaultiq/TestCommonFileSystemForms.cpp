// The connection check both setup forms share, against a server that accepts and never answers:
// it runs off the GUI thread, with a busy window, bounded by the form's time-out, and Cancel ends
// it at once.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <chrono>

#include "common/forms/BusyWork.h"
#include "common/forms/Vaultiq/UFTPFolderSetup.h"
#include "common/forms/Vaultiq/UVaultiqFolderSetup.h"
#include "tests/common/forms/Vaultiq/RemoteFormsTest.h"
#include "tests/common/remote/SilentServer.h"

namespace {

class SilentServerCheck : public RemoteFormsTest {
 protected:
  struct TFormCase {
    const char* Name;
    std::function<TCustomFolderSetupForm*()> Make;
  };
  static std::vector<TFormCase> Forms() {
    return {{"FTP", [] { return new TfmSetupFTPFolder(nullptr); }},
            {"online storage", [] { return new TfmSetupVaultiqFolder(nullptr); }}};
  }

  // The form aimed at the silent server with a time-out of seconds.
  std::unique_ptr<TCustomFolderSetupForm> Aimed(const TFormCase& c, int seconds) {
    std::unique_ptr<TCustomFolderSetupForm> form(c.Make());
    form->SetFullItemPath(QString());
    Find<QLineEdit>(*form, QStringLiteral("edHost"))->setText(QStringLiteral("127.0.0.1"));
    Find<QSpinBox>(*form, QStringLiteral("edPort"))->setValue(FSilent.Port());
    Find<QSpinBox>(*form, QStringLiteral("edConnectionTimeout"))->setValue(seconds);
    Find<QCheckBox>(*form, QStringLiteral("cbUseContextCredentials"))->setChecked(false);
    form->show();
    return form;
  }
  static QLabel& Link(QWidget& form) { return *Find<QLabel>(form, QStringLiteral("labCheckConnection")); }

  TSilentServer FSilent;
};

}  // namespace

TEST_F(SilentServerCheck, TheCheckEndsAfterTheFormsTimeOutWhileTheFormAnswers) {
  for (const TFormCase& c : Forms()) {
    SCOPED_TRACE(c.Name);
    const auto form = Aimed(c, 1);
    bool busyShown = false;
    WhenShown<TfmBusy>([&](TfmBusy* busy) {
      busyShown = true;
      Screenshot(*busy, QStringLiteral("SetupFolder-checking"));
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    const auto started = std::chrono::steady_clock::now();
    form->labCheckConnectionClick();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(busyShown);
    // Counts, not rates: an instrumented build on a loaded machine serves few ticks, a frozen window none.
    EXPECT_GT(ticks, 0) << "events were served while the check waited";
    EXPECT_LT(took, std::chrono::seconds(30)) << "the form's time-out of 1 s is the one used, not the 60 s default";
    const QString text = Link(*form).text();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" Check again."))) << text.toStdString();
    EXPECT_FALSE(text.startsWith(QStringLiteral("Connection established"))) << text.toStdString();
    EXPECT_TRUE(Link(*form).isEnabled());
  }
}

TEST_F(SilentServerCheck, CancelEndsTheCheckAtOnceAndLeavesTheLinkAsItWas) {
  for (const TFormCase& c : Forms()) {
    SCOPED_TRACE(c.Name);
    const auto form = Aimed(c, 60);
    const QString before = Link(*form).text();
    WhenShown<TfmBusy>([](TfmBusy* busy) { Find<QPushButton>(*busy, QStringLiteral("bbCancel"))->click(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(form->labCheckConnectionClick(), EAbort);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(Link(*form).text(), before);
    EXPECT_TRUE(Link(*form).isEnabled());
  }
}
