#include "tests/support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/NTTools.h"

namespace {

// A system log of the test's own: a datagram socket bound in a temporary folder, which the sinks
// are pointed at through ORV_SYSLOG_SOCKET.
class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = QFile::encodeName(Folder.FilePath("log.sock"));
    qputenv("ORV_SYSLOG_SOCKET", FPath);
  }
  void TearDown() override {
    Unbind();
    qunsetenv("ORV_SYSLOG_SOCKET");
  }
  void Bind() {
    FSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(FSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, FPath.constData(), size_t(FPath.size()));
    ASSERT_EQ(bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  void Unbind() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
    unlink(FPath.constData());
  }
  // The next datagram; empty when none is waiting.
  QByteArray Received() {
    char buffer[65536];
    const ssize_t size = recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    return size < 0 ? QByteArray() : QByteArray(buffer, int(size));
  }

  TempFolder Folder;

 private:
  QByteArray FPath;
  int FSocket = -1;
};

TEST_F(SystemLogTest, EachRecordIsOneSyslogDatagramWithTheSeverityOfTheEventType) {
  Bind();
  auto log = std::make_shared<TNTLog>();
  EXPECT_EQ(log->LogName(), QStringLiteral("test_common"));
  struct Case {
    TLogEventType Type;
    const char* Priority;
  } cases[] = {{letMain, "<14>"}, {letError, "<11>"}, {letTrace, "<14>"}, {letDebug, "<14>"}};
  for (const Case& c : cases) {
    log->SetLogEventType(c.Type);
    ASSERT_TRUE(log->DoWrite(QStringLiteral("copied \u00E4.txt")));
    const QByteArray record = Received();
    const QRegularExpression form(QStringLiteral("^%1[A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d test_common\\[%2\\]: "
                                                 "copied \u00E4.txt$")
                                      .arg(QString::fromLatin1(c.Priority))
                                      .arg(getpid()));
    EXPECT_TRUE(form.match(QString::fromUtf8(record)).hasMatch()) << record.toStdString();
  }
}

TEST_F(SystemLogTest, ControlCharactersCannotForgeFurtherRecords) {
  Bind();
  auto log = std::make_shared<TNTLog>();
  log->Write(QStringLiteral("name\nJan  1 00:00:00 other[1]: forged\r\t\x01 back\\slash"));
  EXPECT_TRUE(Received().endsWith("]: name\\nJan  1 00:00:00 other[1]: forged\\r\\t\\x01 back\\\\slash"));
}

TEST_F(SystemLogTest, MissingLogFailsTheRecordAndTheNextOneConnectsAgain) {
  auto log = std::make_shared<TNTLog>();
  EXPECT_FALSE(log->DoWrite(QStringLiteral("nobody listens")));
  EXPECT_FALSE(log->GetOpened());
  Bind();
  EXPECT_TRUE(log->DoWrite(QStringLiteral("first")));
  EXPECT_TRUE(Received().endsWith("]: first"));
  // The log restarted: the record that finds it gone fails, the next one reaches the new socket.
  Unbind();
  EXPECT_FALSE(log->DoWrite(QStringLiteral("lost")));
  Bind();
  EXPECT_TRUE(log->DoWrite(QStringLiteral("second")));
  EXPECT_TRUE(Received().endsWith("]: second"));
}

TEST_F(SystemLogTest, InactiveSinkSendsNothing) {
  Bind();
  auto log = std::make_shared<TNTLog>();
  log->SetActive(false);
  EXPECT_TRUE(log->DoWrite(QStringLiteral("dropped")));
  EXPECT_TRUE(Received().isEmpty());
}

TEST(NTLog, EventTypeSetsTheEntryTypeAndUnknownIsRefused) {
  auto log = std::make_shared<TNTLog>();
  EXPECT_EQ(log->MasterEventType(), EVENTLOG_INFORMATION_TYPE);
  log->SetLogEventType(letError);
  EXPECT_EQ(log->MasterEventType(), EVENTLOG_ERROR_TYPE);
  log->SetLogEventType(letDebug);
  EXPECT_EQ(log->MasterEventType(), EVENTLOG_INFORMATION_TYPE);
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { log->SetLogEventType(letUnknown); })
                  .startsWith(QStringLiteral("Unknown or undefined event type (")));
}

}  // namespace
