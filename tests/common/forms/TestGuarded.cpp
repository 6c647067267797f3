/*
 * Checks that exceptions raised in guarded callables, in guarded slots and in event handlers reach
 * one application-wide handler instead of their caller. The fixture installs a handler that turns
 * an exception into a line of text in Handled, and the tests compare that list, so wording and
 * order both count.
 */
#include <QTest>
#include <QTimer>
#include <vector>

#include "common/forms/Guarded.h"
#include "tests/support/GuiTest.h"

namespace {

// An object whose event handler raises.
class TRaisingObject : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw ECheckError(QStringLiteral("handler failed"));
    return QObject::event(event);
  }
};

class GuardedTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    SetApplicationExceptionHandler([this](const std::exception& e) {
      const auto* own = dynamic_cast<const Exception*>(&e);
      // The program's own exceptions read "ECheckError: Disk full", while a
      // std::runtime_error("plain") gives just "plain".
      Handled.push_back(own ? own->ClassName() + QStringLiteral(": ") + own->Message() : QString::fromUtf8(e.what()));
    });
  }
  void TearDown() override {
    // The handler captures this fixture, so it has to go before the fixture is destroyed.
    SetApplicationExceptionHandler(nullptr);
    GuiTest::TearDown();
  }

  std::vector<QString> Handled;
};

TEST_F(GuardedTest, DropsTheSilentAbortAndHandsOtherExceptionsToTheHandler) {
  Guarded([] { throw EAbort(); });
  EXPECT_TRUE(Handled.empty());
  Guarded([] { throw ECheckError(QStringLiteral("Disk full")); });
  Guarded([] { throw std::runtime_error("plain"); });
  Guarded([] { throw 42; });
  EXPECT_EQ(Handled, (std::vector<QString>{"ECheckError: Disk full", "plain", "Exception: Unknown exception"}));
}

TEST_F(GuardedTest, AHandlerThatRaisesDoesNotEscape) {
  // Replaces the recording handler; the test passes by reaching its last line.
  SetApplicationExceptionHandler([](const std::exception&) { throw std::runtime_error("handler broke"); });
  Guarded([] { throw ECheckError(QStringLiteral("first")); });
  SUCCEED();
}

TEST_F(GuardedTest, GuardedSlotsAndTimersReportWithTheirArguments) {
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &timer, Guard([] { throw EUserMessage(QStringLiteral("from a timer")); }));
  QObject sender;
  sender.setObjectName(QStringLiteral("before"));
  QObject::connect(&sender, &QObject::objectNameChanged, &sender,
                   Guard([](const QString& name) { throw ECheckError(name); }));
  // The signal runs its slot at once, so "after" is recorded before the timer even starts. The
  // name "before" was set ahead of the connection and leaves no entry.
  sender.setObjectName(QStringLiteral("after"));
  timer.start(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Handled.size() == 2; }));
  EXPECT_EQ(Handled, (std::vector<QString>{"ECheckError: after", "EUserMessage: from a timer"}));
}

TEST_F(GuardedTest, TheApplicationCatchesWhatAnEventHandlerRaises) {
  TRaisingObject object;
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  QCoreApplication::sendPostedEvents(&object);
  EXPECT_EQ(Handled, std::vector<QString>{"ECheckError: handler failed"});
}

}  // namespace
