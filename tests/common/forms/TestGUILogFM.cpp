/*
 * Drives the log window in two ways: through a `TGUILog` sink, whose records cross from the
 * writing thread to the primary thread, and by handing finished lines straight to `ShowMessages`.
 * The fixture installs the window factory before a test makes a sink, and tests then find the
 * sink's window by its title. A written record appears only once the primary thread's queued calls
 * are run, so sink tests pump that queue before they read the controls. A fixed clock gives sink
 * records the same time, which lets whole lines be compared.
 */
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <thread>
#include <vector>

#include "common/CommonLogs.h"
#include "common/OptionsTools.h"
#include "common/forms/GUILogFM.h"
#include "tests/support/GuiTest.h"

namespace {

// The time part of each record from `NewLog`, whose clock is set to 3 h, 4 min, 5 s and 6 ms; the
// two must change together.
const QString kTime = QStringLiteral("03:04:05.006");

class GUILogWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    InstallGUILogWindow();
  }
  void TearDown() override {
    // An empty factory undoes `SetUp`, so sinks made by later tests don't inherit this one.
    SetGUILogViewFactory({});
    GuiTest::TearDown();
  }

  static std::shared_ptr<TGUILog> NewLog(const QString& ACaption) {
    auto log = std::make_shared<TGUILog>(ACaption);
    log->SetClock([] { return EncodeDateTime(2026, 1, 2, 3, 4, 5, 6); });
    return log;
  }
  // The window of the sink titled ACaption.
  static TfmGUILog* Window(const QString& ACaption) {
    // Takes the first title that matches, so a test must not keep two live log windows with the
    // same caption.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<TfmGUILog*>(widget);
      if (window != nullptr && window->windowTitle() == ACaption) return window;
    }
    ADD_FAILURE() << "no log window " << ACaption.toStdString();
    return nullptr;
  }
  static QString Text(const QWidget& AWindow, const char* AMemo) {
    return Find<QPlainTextEdit>(AWindow, QLatin1String(AMemo))->toPlainText();
  }
  static QStringList DumpLines(const QWidget& AWindow) {
    QString dump = Text(AWindow, "MemoMessageDump");
    // Splitting an empty string gives one empty entry, which would count as a record; an empty
    // dump must give zero lines.
    return dump.isEmpty() ? QStringList() : dump.split(QLatin1Char('\n'));
  }
  // Runs the primary-thread calls until the dump holds ACount records.
  static void WaitForRecords(const QWidget& AWindow, int ACount) {
    // The round limit keeps a lost record from hanging the test. Running out of rounds reports
    // nothing here, so the caller has to check the dump itself.
    for (int round = 0; round < 500 && DumpLines(AWindow).size() < ACount; ++round)
      PrimaryThreadDispatcher()->ProcessCalls(10);
  }
};

TEST_F(GUILogWindowTest, ShowsTheNamedControlsAndStaysHiddenUntilTheFirstRecord) {
  auto log = NewLog(QStringLiteral("Log: \"MainLog\""));
  TfmGUILog* window = Window(QStringLiteral("Log: \"MainLog\""));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->objectName(), "fmGUILog");
  EXPECT_EQ(window->size(), QSize(601, 329));
  EXPECT_FALSE(window->isVisible());

  auto* pages = Find<QTabWidget>(*window, QStringLiteral("pcLog"));
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(0), "Current message");
  EXPECT_EQ(pages->tabText(1), "Message list");
  EXPECT_EQ(pages->tabText(2), "Message dump");
  EXPECT_EQ(Find<QPushButton>(*window, QStringLiteral("btClear"))->text(), "Clear the log");
  // `indexOf` gives -1 for a widget that is not a direct child of the splitter, so this checks
  // where the list sits as well as that it exists.
  EXPECT_NE(Find<QSplitter>(*window, QStringLiteral("splMessageList"))->indexOf(
                Find<QListWidget>(*window, QStringLiteral("lbMessageList"))),
            -1);
  const struct {
    const char* Name;
    bool ReadOnly;
  } memos[] = {{"MemoCurrentMessage", false}, {"MemoSelectedMessage", true}, {"MemoMessageDump", true}};
  for (const auto& memo : memos) {
    SCOPED_TRACE(memo.Name);
    auto* edit = Find<QPlainTextEdit>(*window, QLatin1String(memo.Name));
    EXPECT_EQ(edit->isReadOnly(), memo.ReadOnly);
    EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }
}

TEST_F(GUILogWindowTest, RecordsFromSeveralThreadsReachTheWindowInEachThreadsOrder) {
  auto log = NewLog(QStringLiteral("Log"));
  TfmGUILog* window = Window(QStringLiteral("Log"));
  ASSERT_NE(window, nullptr);
  constexpr int kThreads = 4, kRecords = 30;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&log, t] {
      for (int r = 0; r < kRecords; ++r) log->Write(QStringLiteral("thread %d record %d"), {t, r});
    });
  // The writers are joined before the queue is pumped, so `Write` must return without waiting for
  // the primary thread, or this would deadlock. The join also keeps `log`, captured by reference,
  // valid for the threads.
  for (std::thread& writer : writers) writer.join();
  WaitForRecords(*window, kThreads * kRecords);

  const QStringList dump = DumpLines(*window);
  ASSERT_EQ(dump.size(), kThreads * kRecords);
  // The record number expected next from each thread. Threads may interleave freely, but
  // "03:04:05.006 thread 2 record 7" passes only if records 0 to 6 of thread 2 came before it.
  std::vector<int> next(kThreads, 0);
  for (const QString& line : dump) {
    const QStringList words = line.split(QLatin1Char(' '));
    // Stops the test before the fixed indexes below could run past a short line.
    ASSERT_EQ(words.size(), 5) << line.toStdString();
    EXPECT_EQ(words[0], kTime);
    const int thread = words[2].toInt();
    EXPECT_EQ(words[4].toInt(), next[thread]++) << line.toStdString();
  }
  EXPECT_EQ(Text(*window, "MemoCurrentMessage"), dump.last());
  auto* list = Find<QListWidget>(*window, QStringLiteral("lbMessageList"));
  ASSERT_EQ(list->count(), kThreads * kRecords);
  EXPECT_EQ(list->item(7)->text(), kTime);
  EXPECT_EQ(kTime + QLatin1Char(' ') + list->item(7)->data(Qt::UserRole).toString(), dump[7]);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(GUILogWindowTest, ARecordBecomesAListItemOnlyWhenItHoldsABlank) {
  TfmGUILog window(QStringLiteral("Log"));
  // The first blank parts time from text: the double blank in "copied  a b" survives, "noblank"
  // reaches the dump but not the list, and a trailing blank gives an item with empty text.
  window.ShowMessages({QStringLiteral("10:00:00.000 copied  a b"), QStringLiteral("noblank"),
                       QStringLiteral("10:00:01.000 ")});
  auto* list = Find<QListWidget>(window, QStringLiteral("lbMessageList"));
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "10:00:00.000");
  EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "copied  a b");
  EXPECT_EQ(list->item(1)->text(), "10:00:01.000");
  EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), "");
  EXPECT_EQ(DumpLines(window), QStringList({"10:00:00.000 copied  a b", "noblank", "10:00:01.000 "}));
  EXPECT_EQ(Text(window, "MemoCurrentMessage"), "10:00:01.000 ");
}

TEST_F(GUILogWindowTest, ClickingAnItemShowsItsRecordAndClearEmptiesEverything) {
  TfmGUILog window(QStringLiteral("Log"));
  window.ShowMessages({QStringLiteral("10:00:00.000 first"), QStringLiteral("10:00:01.000 second")});
  Screenshot(window, QStringLiteral("GUILog"));
  auto* pages = Find<QTabWidget>(window, QStringLiteral("pcLog"));
  pages->setCurrentIndex(1);
  auto* list = Find<QListWidget>(window, QStringLiteral("lbMessageList"));
  // Item rectangles are in viewport coordinates, so the click goes to the viewport, not to the
  // list. The list's page was made current first so that the item can be clicked.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(Text(window, "MemoSelectedMessage"), "first");
  // After a click the current message holds the text without its time, while a newly arrived
  // record is shown there as the whole line.
  EXPECT_EQ(Text(window, "MemoCurrentMessage"), "first");
  Screenshot(window, QStringLiteral("GUILog-list"));

  // A newer record replaces the current message; clicking the same item brings it back.
  window.ShowMessages({QStringLiteral("10:00:02.000 third")});
  // This item was clicked before, so showing it again must not depend on the list's selection
  // changing.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(Text(window, "MemoCurrentMessage"), "first");

  QTest::mouseClick(Find<QPushButton>(window, QStringLiteral("btClear")), Qt::LeftButton);
  EXPECT_EQ(list->count(), 0);
  for (const char* memo : {"MemoCurrentMessage", "MemoSelectedMessage", "MemoMessageDump"})
    EXPECT_EQ(Text(window, memo), "") << memo;
  // With the list empty there is no item to read; the handler must cope with that and leave the
  // memo empty.
  window.lbMessageListClick();
  EXPECT_EQ(Text(window, "MemoSelectedMessage"), "");

  window.ShowMessages({QStringLiteral("10:00:03.000 after")});
  EXPECT_EQ(DumpLines(window), QStringList({"10:00:03.000 after"}));
}

TEST_F(GUILogWindowTest, AnInactiveSinkShowsNothingAndAClosedWindowComesBackWithTheNextRecord) {
  auto log = NewLog(QStringLiteral("Log"));
  TfmGUILog* window = Window(QStringLiteral("Log"));
  ASSERT_NE(window, nullptr);
  log->SetActive(false);
  log->Write(QStringLiteral("dropped"));
  // Gives a wrongly queued record the chance to arrive; without pumping, the checks below would
  // pass even if the sink had sent it.
  PrimaryThreadDispatcher()->ProcessCalls(50);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(DumpLines(*window).isEmpty());

  log->SetActive(true);
  log->Write(QStringLiteral("shown"));
  WaitForRecords(*window, 1);
  EXPECT_TRUE(window->isVisible());
  window->close();
  // Closing must only hide the window, since the same pointer is used again and the dump still
  // holds the first record.
  log->Write(QStringLiteral("again"));
  WaitForRecords(*window, 2);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(DumpLines(*window), QStringList({kTime + " shown", kTime + " again"}));
}

TEST_F(GUILogWindowTest, KeepsItsPlaceAndSizeUnderItsNameInTheGUIOptions) {
  // Held outside the block so that the settings outlive the first sink and can be read by the
  // second.
  auto options = std::make_shared<TINIOptions>();
  {
    auto log = NewLog(QStringLiteral("Log"));
    log->AttachControlSettings(options);
    Window(QStringLiteral("Log"))->setGeometry(40, 50, 700, 400);
  }
  EXPECT_EQ(options->GetAsIntegerDef(QStringLiteral("ByName/fmGUILog/Width"), 0), 700);
  auto log = NewLog(QStringLiteral("Log"));
  log->AttachControlSettings(options);
  // 700 by 400 differs from the initial 601 by 329, so the size can only have come from the stored
  // options.
  EXPECT_EQ(Window(QStringLiteral("Log"))->size(), QSize(700, 400));
}

}  // namespace
