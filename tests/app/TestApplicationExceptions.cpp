#include "tests/support/GuiTest.h"

#include <QLabel>

#include "app/UApplicationExceptions.h"
#include "common/forms/Guarded.h"
#include "tests/ProjectForms/Corva/DiskProjectFixture.h"

class ApplicationExceptions : public GuiTest {};

// An error reaching the program is shown only when at least 3 whole seconds passed since the last
// one shown; those in between are dropped.
TEST_F(ApplicationExceptions, AreShownAtMostOnceIn3Seconds) {
  TSteppingClock clock(0);
  TApplicationExceptions handler;
  QStringList shown;
  handler.SetShowProgramError([&](const std::exception& e) { shown << dynamic_cast<const Exception&>(e).Message(); });
  const struct {
    uint32_t at;
    const char* message;
  } raised[] = {{0, "first"}, {2000, "dropped"}, {2999, "dropped too"}, {3000, "second"}, {5999, "dropped"}, {6000, "third"}};
  const uint32_t start = 0xFFFFF000;  // across the tick's wrap
  for (const auto& r : raised) {
    clock.Tick = start + r.at;
    Guarded([&] { throw Exception(QString::fromLatin1(r.message)); });
    Guarded([] { throw EAbort(); });  // never reaches the handler
  }
  EXPECT_EQ(shown, QStringList({"first", "second", "third"}));
}

TEST_F(ApplicationExceptions, UserMessagesAreShownInAnErrorBox) {
  TApplicationExceptions handler;
  handler.SetShowProgramError([](const std::exception&) { ADD_FAILURE() << "a user message is no program error"; });
  QString caption, text;
  WhenModal([&](QWidget* box) {
    caption = box->windowTitle();
    text = box->findChild<QLabel*>(QStringLiteral("LabelCaption"))->text();
    box->close();
  });
  Guarded([] { throw EUserMessage(QStringLiteral("The folder is missing")); });
  EXPECT_EQ(caption, QStringLiteral("Error"));
  EXPECT_EQ(text, QStringLiteral("The folder is missing"));
}
