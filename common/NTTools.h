#pragma once
// The system log sink: records go to the system log (journald or a syslog daemon) as datagrams on
// its local socket, one datagram a record:
//   "<PRI>Mmm dd hh:mm:ss ident[pid]: message"
// PRI is the user facility with the severity of the entry type (error or information); ident is
// the program's file name without folder and extension. Control characters of the message are
// escaped ("\n", "\r", "\t", "\xNN") and a backslash is doubled, so one record never reads as
// several. The socket is /dev/log, or the path in ORV_SYSLOG_SOCKET (tests bind their own).

#include <QString>

#include "common/CommonLogs.h"

// Entry types of the system log.
constexpr int EVENTLOG_ERROR_TYPE = 1;
constexpr int EVENTLOG_INFORMATION_TYPE = 4;

class TNTLog : public TCustomLog {
 public:
  TNTLog();
  ~TNTLog() override;

  // Connects the socket when none is connected ("registers the source"); false when it cannot be
  // connected or the datagram is not taken. A failed send disconnects, so the next record
  // connects again (the log daemon may have restarted).
  bool DoWrite(const QString& AMessage) override;
  // Setting false disconnects.
  void SetActive(bool Value) override;
  // letError gives the entry type error, every other type information; letUnknown raises
  // EAssertionFailed "Unknown or undefined event type". Sets only the entry type.
  void SetLogEventType(TLogEventType Value) override;
  int MasterEventType();
  void SetMasterEventType(int Value);
  const QString& LogName() const { return FLogName; }

  // The datagram for a message, as DoWrite sends it.
  QByteArray FormatRecord(const QString& AMessage, int AEventType) const;

 private:
  void Close();

  int FLogHandle = -1;
  const QString FLogName;
  int FMasterEventType = EVENTLOG_INFORMATION_TYPE;
  const bool FStartedOnNT;
};
