#include <QApplication>
#include <QDirIterator>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "common/AppCommonKernel.h"
#include "common/forms/AppState.h"
#include "common/forms/QtPrimaryThreadDispatcher.h"
#include "common/forms/Vaultiq/UEnterContextCredentialsFM.h"
#include "common/remote/UVaultoraServiceTools.h"
#include "tests/common/remote/VaultTestPeer.h"
#include "tests/support/GuiTest.h"

namespace {

// A login receiver that notes what it is told.
class TReceiver : public QObject, public ILoginSetReceiver {
 public:
  void LoginSet(const QString& AUsername) override { Logins << AUsername; }
  QStringList Logins;
};

// The Qt dispatcher, counting the calls other threads have handed to the GUI thread: those that
// have started there, and those whose threads are done with the dispatcher.
class TCountingDispatcher : public TQtPrimaryThreadDispatcher {
 public:
  void Synchronize(const std::function<void()>& ACall) override {
    TQtPrimaryThreadDispatcher::Synchronize([&] {
      ++Started;
      ACall();
    });
    ++Returned;
  }
  std::atomic<int> Started{0};
  std::atomic<int> Returned{0};
};

// The transport of the profile service the dialog checks a login with: Answer gives the portal
// password of the reply or raises.
class TFakeProfileRIO final : public THTTPRIO {
 public:
  explicit TFakeProfileRIO(std::function<QString()> AAnswer) : Answer(std::move(AAnswer)) {}
  std::function<QString()> Answer;
  QString AskedFor;

 protected:
  QByteArray Send(const QString&, const QByteArray& ARequest, int& AStatus) override {
    pugi::xml_document request;
    request.load_buffer(ARequest.constData(), size_t(ARequest.size()));
    AskedFor = QString::fromUtf8(
        request.select_node("//*[local-name()='GetPortalPassword']/*[local-name()='username']").node().child_value());
    pugi::xml_document reply;
    reply.append_child("Envelope").append_child("Body").append_child("GetPortalPasswordResponse")
        .append_child("GetPortalPasswordResult").text() = Answer().toUtf8().constData();
    AStatus = 200;
    return XmlBytes(reply);
  }
};

class CredentialsDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    FDispatcher = std::make_unique<TCountingDispatcher>();
    SetPrimaryThreadDispatcher(FDispatcher.get());
    FDialog = std::make_unique<TfmEnterContextCredentials>();
    AnswerWith([] { return QStringLiteral("portal-secret"); });
  }
  void TearDown() override {
    // A caller may have its answer before the thread that handed its request over has returned.
    ProcessEventsUntil([this] { return FDispatcher->Returned == FDispatcher->Started; });
    FDialog.reset();
    SetPrimaryThreadDispatcher(nullptr);
    GuiTest::TearDown();
  }

  // The online check answers with answer; the connection made last is FService.
  void AnswerWith(std::function<QString()> answer) {
    FDialog->SetProfileServiceConnector([this, answer](const QString& user, const QString& password) {
      FConnectedAs = user + QLatin1Char(':') + password;
      FService = std::make_shared<TFakeProfileRIO>(answer);
      return GetIPelmoraSocialFrontService(QStringLiteral("https://127.0.0.1:1/Service.svc"), FService);
    });
  }

  static void Type(QWidget& dialog, const char* edit, const QString& text) {
    auto* field = Find<QLineEdit>(dialog, QLatin1String(edit));
    field->clear();
    QTest::keyClicks(field, text);
  }
  static void Check(QWidget& dialog, const char* box, bool on) { Find<QCheckBox>(dialog, QLatin1String(box))->setChecked(on); }
  static void Click(QWidget& dialog, const char* button) {
    QTest::mouseClick(Find<QPushButton>(dialog, QLatin1String(button)), Qt::LeftButton);
  }
  static QString CheckText(QWidget& dialog) { return Find<QLabel>(dialog, QStringLiteral("labCheckConnection"))->text(); }

  // Types a login into the dialog when it shows, and presses Login.
  void WhenModalLogin(const QString& user, const QString& password, bool validate) {
    WhenModal([=](QWidget* modal) {
      Type(*modal, "edUsername", user);
      Type(*modal, "edPassword", password);
      Check(*modal, "cbValidatePasswordOnline", validate);
      Click(*modal, "sbOk");
    });
  }

  // Runs answer with the dialog once it shows and ready() holds. It is polled by a timer, so it
  // runs inside whichever event loop is nested deepest (a waiting request runs one).
  static void AnswerWhen(std::function<bool()> ready, std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ready = std::move(ready), answer = std::move(answer)] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || !ready()) return;
      timer->stop();
      timer->deleteLater();
      answer(modal);
    });
    timer->start();
  }

  // Runs the event loop until done() holds; a hang fails the test instead of blocking it forever.
  static void ProcessEventsUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) QTest::qWait(1);
    ASSERT_TRUE(done()) << "gave up waiting";
  }

  // A credentials request of a worker thread.
  class TWorkerRequest {
   public:
    explicit TWorkerRequest(TfmEnterContextCredentials& dialog)
        : FThread([this, &dialog] {
            QString login, password;
            dialog.GetCredentials(login, password);
            FAnswer = {login, password};
            FFinished = true;
          }) {}
    // Runs the event loop until the request has its answer: the login and the password.
    QStringList Answer() {
      ProcessEventsUntil([this] { return FFinished.load(); });
      if (FThread.joinable()) FThread.join();
      return FAnswer;
    }

   private:
    QStringList FAnswer;
    std::atomic<bool> FFinished{false};
    std::thread FThread;
  };

  // Answers the request of a credentials call: returns the login and the password it gave.
  QStringList Credentials() {
    QString login, password;
    FDialog->GetCredentials(login, password);
    return {login, password};
  }

  std::unique_ptr<TCountingDispatcher> FDispatcher;
  std::unique_ptr<TfmEnterContextCredentials> FDialog;
  std::shared_ptr<TFakeProfileRIO> FService;
  QString FConnectedAs;
};

TEST_F(CredentialsDialogTest, ShowsTheLoginForm) {
  TfmEnterContextCredentials& dialog = *FDialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Vaultora credentials"));
  EXPECT_EQ(dialog.size(), QSize(471, 234));
  struct TCase {
    const char* Name;
    QString Text;
  };
  const std::vector<TCase> labels{
      {"LabelUsername", QStringLiteral("Username")},
      {"LabelPassword", QStringLiteral("Password")},
      {"labCheckConnection",
       QStringLiteral("&Open Vaultora website for registration \r\nand managing your folders connected into the internet")},
  };
  for (const TCase& c : labels) EXPECT_EQ(Find<QLabel>(dialog, QLatin1String(c.Name))->text(), c.Text) << c.Name;
  const std::vector<TCase> boxes{
      {"cbValidatePasswordOnline", QStringLiteral("Validate Vaultora credentials online")},
      {"cbSecurePassword", QStringLiteral("Secure my password with Vaultora online services")},
  };
  for (const TCase& c : boxes) {
    auto* box = Find<QCheckBox>(dialog, QLatin1String(c.Name));
    EXPECT_EQ(box->text(), c.Text);
    EXPECT_TRUE(box->isChecked()) << c.Name;
  }
  EXPECT_EQ(Find<QPushButton>(dialog, QStringLiteral("sbOk"))->text(), QStringLiteral("&Login"));
  EXPECT_TRUE(Find<QPushButton>(dialog, QStringLiteral("sbOk"))->isDefault());
  EXPECT_EQ(Find<QPushButton>(dialog, QStringLiteral("sbCancel"))->text(), QStringLiteral("&Cancel"));
  EXPECT_EQ(Find<QLineEdit>(dialog, QStringLiteral("edPassword"))->echoMode(), QLineEdit::Password);

  WhenModal([](QWidget* modal) {
    Type(*modal, "edUsername", QStringLiteral("alice"));
    Type(*modal, "edPassword", QStringLiteral("secret"));
    Screenshot(*modal, QStringLiteral("EnterContextCredentials"));
    Click(*modal, "sbCancel");
  });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
}

TEST_F(CredentialsDialogTest, LoginWithoutOnlineCheckKeepsTheTypedPasswordAndIsNotAskedAgain) {
  TReceiver receiver;
  FDialog->AddLoginSetReceiver(&receiver);
  WhenModalLogin(QStringLiteral("alice"), QStringLiteral("typed"), false);
  EXPECT_EQ(Credentials(), (QStringList{QStringLiteral("alice"), QStringLiteral("typed")}));
  EXPECT_EQ(FService, nullptr) << "no online check was asked for";
  EXPECT_EQ(receiver.Logins, QStringList{QStringLiteral("alice")});

  // Nobody could answer a dialog now: the answer comes from memory.
  AppState::SetInteractive(false);
  EXPECT_EQ(Credentials(), (QStringList{QStringLiteral("alice"), QStringLiteral("typed")}));
  EXPECT_EQ(receiver.Logins.size(), 1);
}

TEST_F(CredentialsDialogTest, OnlineCheckStoresThePortalPassword) {
  WhenModalLogin(QStringLiteral("alice"), QStringLiteral("typed"), true);
  EXPECT_EQ(Credentials(), (QStringList{QStringLiteral("alice"), QStringLiteral("portal-secret")}));
  EXPECT_EQ(FConnectedAs, QStringLiteral("alice:typed"));
  EXPECT_EQ(FService->AskedFor, QStringLiteral("alice"));
}

TEST_F(CredentialsDialogTest, FailedOnlineCheckKeepsTheDialogOpenWithTheReason) {
  const QString bad = QStringLiteral("Login/password pair is not valid.");
  const QString unreachable = QStringLiteral("Vaultora Online Services are not accessible.");
  struct TCase {
    const char* Name;
    std::function<QString()> Answer;
    QString Text;
    bool PasswordFocused;
  };
  const std::vector<TCase> cases{
      {"empty portal password", [] { return QString(); }, bad, true},
      {"security fault, any case",
       []() -> QString { throw ERemotableException(QStringLiteral("An error occurred when verifying SECURITY for the message.")); },
       bad, true},
      {"other fault", []() -> QString { throw ERemotableException(QStringLiteral("Internal server error")); },
       unreachable, false},
      {"service unreachable", []() -> QString { throw Exception(QStringLiteral("Connection refused")); }, unreachable,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AnswerWith(c.Answer);
    QString shown;
    bool passwordFocused = false;
    bool stillOpen = false;
    WhenModal([&](QWidget* modal) {
      Type(*modal, "edUsername", QStringLiteral("alice"));
      Type(*modal, "edPassword", QStringLiteral("typed"));
      Find<QLineEdit>(*modal, QStringLiteral("edUsername"))->setFocus();
      Click(*modal, "sbOk");
      shown = CheckText(*modal);
      passwordFocused = modal->focusWidget() == Find<QLineEdit>(*modal, QStringLiteral("edPassword"));
      stillOpen = modal->isVisible();
      Click(*modal, "sbCancel");
    });
    EXPECT_EQ(Credentials(), (QStringList{QString(), QString()}));
    EXPECT_EQ(shown, c.Text);
    EXPECT_EQ(passwordFocused, c.PasswordFocused);
    EXPECT_TRUE(stillOpen);
  }

  // A later accepted login puts the link text back.
  AnswerWith([] { return QStringLiteral("portal-secret"); });
  WhenModalLogin(QStringLiteral("alice"), QStringLiteral("typed"), true);
  EXPECT_EQ(Credentials()[1], QStringLiteral("portal-secret"));
  EXPECT_TRUE(CheckText(*FDialog).startsWith(QStringLiteral("&Open Vaultora website")));
}

// The process kernel, whose settings point the online check at the address given.
class TServiceAddressKernel final : public TAppCommonKernel {
 public:
  explicit TServiceAddressKernel(const QString& url) {
    auto options = std::make_shared<TINIOptions>();
    options->SetValue(kVaultoraServiceURLSetting, url);
    FOptions = options;
    FGUIOptions = std::make_shared<TINIOptions>();
    FStatusList = std::make_unique<TAppSafeStatusList>();
  }

 protected:
  std::shared_ptr<TAppCommonKernel> CreateSameKind() const override { return nullptr; }
};

TEST_F(CredentialsDialogTest, TheDialogChecksOnlineWithTheServiceOfTheSettings) {
  TTrustedAuthorities trust(TTestCertificates::Get().CAFile);
  TVaultPeer::Options options;
  options.Tls = true;
  options.SoapLogin = {QStringLiteral("alice"), QStringLiteral("typed"), QStringLiteral("portal-7")};
  TVaultPeer peer(options);
  TServiceAddressKernel kernel(peer.BaseUrl() +
                               QStringLiteral("/Vaultora/JoviqBusinessFrontService/PelmoraSocialFrontService.svc"));
  FDialog = std::make_unique<TfmEnterContextCredentials>();  // with its own connector

  QString shown;
  WhenModal([&](QWidget* modal) {
    Type(*modal, "edUsername", QStringLiteral("alice"));
    Type(*modal, "edPassword", QStringLiteral("wrong"));
    Click(*modal, "sbOk");
    shown = CheckText(*modal);
    Type(*modal, "edPassword", QStringLiteral("typed"));
    Click(*modal, "sbOk");
  });
  EXPECT_EQ(Credentials(), (QStringList{QStringLiteral("alice"), QStringLiteral("portal-7")}));
  EXPECT_EQ(shown, QStringLiteral("Login/password pair is not valid."));
  EXPECT_EQ(peer.Log().size(), 2);
}

TEST_F(CredentialsDialogTest, CancelGivesNoCredentialsTellsNobodyAndTheNextRequestAsksAgain) {
  TReceiver receiver;
  FDialog->AddLoginSetReceiver(&receiver);
  WhenModal([](QWidget* modal) {
    Type(*modal, "edUsername", QStringLiteral("alice"));
    Click(*modal, "sbCancel");
  });
  EXPECT_EQ(Credentials(), (QStringList{QString(), QString()}));
  EXPECT_TRUE(receiver.Logins.isEmpty());

  WhenModalLogin(QStringLiteral("bob"), QStringLiteral("pw"), false);
  EXPECT_EQ(Credentials(), (QStringList{QStringLiteral("bob"), QStringLiteral("pw")}));
  EXPECT_EQ(receiver.Logins, QStringList{QStringLiteral("bob")});
}

TEST_F(CredentialsDialogTest, ReceiversAreToldInOrderAndLeaveWhenRemovedOrDestroyed) {
  TReceiver first, removed, second;
  auto destroyed = std::make_unique<TReceiver>();
  for (QObject* receiver : std::initializer_list<QObject*>{&first, &removed, destroyed.get(), &second})
    FDialog->AddLoginSetReceiver(receiver);
  FDialog->RemoveLoginSetReceiver(&removed);
  destroyed.reset();
  QObject notAReceiver;
  EXPECT_THROW(FDialog->AddLoginSetReceiver(&notAReceiver), EAssertionFailed);

  WhenModalLogin(QStringLiteral("alice"), QStringLiteral("pw"), false);
  Credentials();
  EXPECT_EQ(first.Logins, QStringList{QStringLiteral("alice")});
  EXPECT_EQ(second.Logins, QStringList{QStringLiteral("alice")});
  EXPECT_TRUE(removed.Logins.isEmpty());
}

TEST_F(CredentialsDialogTest, TwoWorkerThreadsShareOneDialogAndOneLogin) {
  int shows = 0;
  struct TShowCounter : QObject {
    int& Shows;
    explicit TShowCounter(int& AShows) : Shows(AShows) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show) ++Shows;
      return false;
    }
  } counter(shows);
  FDialog->installEventFilter(&counter);

  // Both requests reach the GUI thread before the user answers.
  AnswerWhen([this] { return FDispatcher->Started == 2; }, [](QWidget* modal) {
    Type(*modal, "edUsername", QStringLiteral("alice"));
    Type(*modal, "edPassword", QStringLiteral("pw"));
    Check(*modal, "cbValidatePasswordOnline", false);
    Click(*modal, "sbOk");
  });
  TWorkerRequest first(*FDialog), second(*FDialog);
  EXPECT_EQ(first.Answer(), (QStringList{QStringLiteral("alice"), QStringLiteral("pw")}));
  EXPECT_EQ(second.Answer(), (QStringList{QStringLiteral("alice"), QStringLiteral("pw")}));
  EXPECT_EQ(shows, 1);
}

TEST_F(CredentialsDialogTest, CancelReleasesTheWaitingWorker) {
  WhenModal([](QWidget* modal) { Click(*modal, "sbCancel"); });
  EXPECT_EQ(TWorkerRequest(*FDialog).Answer(), (QStringList{QString(), QString()}));
}

TEST_F(CredentialsDialogTest, TheLoginCommandsDialogAnswersAWaitingWorkerWithoutTellingReceivers) {
  TReceiver receiver;
  FDialog->AddLoginSetReceiver(&receiver);
  TWorkerRequest worker(*FDialog);
  AnswerWhen([this] { return FDispatcher->Started == 1; }, [](QWidget* modal) {
    Type(*modal, "edUsername", QStringLiteral("carol"));
    Type(*modal, "edPassword", QStringLiteral("pw"));
    Check(*modal, "cbValidatePasswordOnline", false);
    Click(*modal, "sbOk");
  });
  EXPECT_EQ(FDialog->ShowModal(), mrOk);
  EXPECT_EQ(worker.Answer(), (QStringList{QStringLiteral("carol"), QStringLiteral("pw")}));
  EXPECT_TRUE(receiver.Logins.isEmpty());
}

TEST_F(CredentialsDialogTest, WithoutAUserNoDialogIsShown) {
  AppState::SetInteractive(false);
  EXPECT_EQ(Credentials(), (QStringList{QString(), QString()}));
}

// Every file below folder whose bytes hold text.
QStringList FilesHolding(const QString& folder, const QByteArray& text) {
  QStringList found;
  QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString file = files.next();
    if (ReadFileBytes(file).contains(text)) found << file;
  }
  return found;
}

TEST_F(CredentialsDialogTest, AnswersForTheFileSystemManagerWhileInstalledAndKeepsThePasswordOffTheDisk) {
  FDialog->SetAsAuthenticationManager();
  WhenModalLogin(QStringLiteral("alice"), QStringLiteral("typed-Kq7v"), true);
  QString login, password;
  GetFileSystemManager()->GetAuthenticationContextManager()->GetCredentials(login, password);
  EXPECT_EQ(login, QStringLiteral("alice"));
  EXPECT_EQ(password, QStringLiteral("portal-secret"));
  EXPECT_NE(GetFileSystemManager()->GetContextedCache(), nullptr);
  for (const char* folder : {"ORV_USER_APPDATA", "ORV_USER_CACHE"})
    for (const char* secret : {"typed-Kq7v", "portal-secret"})
      EXPECT_EQ(FilesHolding(QString::fromLocal8Bit(qgetenv(folder)), secret), QStringList()) << folder;

  FDialog.reset();
  EXPECT_EQ(GetFileSystemManager()->GetAuthenticationContextManager(), nullptr);
}

TEST_F(CredentialsDialogTest, TheProcessHasOneDialogUntilTheApplicationGoes) {
  FDialog.reset();
  TfmEnterContextCredentials* form = GetContextCredentialsForm();
  EXPECT_EQ(GetContextCredentialsForm(), form);
  QPointer<TfmEnterContextCredentials> watched(form);
  RestartApplication();
  EXPECT_TRUE(watched.isNull());
  EXPECT_NE(GetContextCredentialsForm(), nullptr);
}

}  // namespace
