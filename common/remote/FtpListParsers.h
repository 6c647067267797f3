#pragma once
// Readers of FTP directory listings: the machine-readable facts of MLST and MLSD, and the two
// LIST formats servers send in practice (Unix "ls -l" and DOS/IIS). Names come from the server, so
// IsSafeListName tells the ones that may become a path on this side.

#include <QDate>
#include <QString>
#include <cstdint>

#include "common/DateTimes.h"

enum class TFtpItemType { File, Directory, SymLink, SymLinkDir, Device, Pipe, Socket, CurrentDir, ParentDir, Unknown };

struct TFtpListItem {
  QString Name;
  TFtpItemType Type = TFtpItemType::Unknown;
  int64_t Size = -1;  // -1: not given
  // 0: not given. MLST and MLSD give GMT; LIST gives the server's wall-clock time.
  DateTime Modified = 0;
  bool ModifiedIsGMT = false;
  bool HasWin32Attributes = false;  // the "win32.ea" fact was given
  uint32_t Win32Attributes = 0;
};

// One line of an MLST or MLSD answer: "fact=value;fact=value; name" (a leading space allowed).
// The name is kept as sent (an MLST answer may give a whole path). False for a line without facts.
bool ParseMlsxLine(const QString& line, TFtpListItem& item);

// One line of a LIST answer in the Unix or the DOS format. A Unix line without a year dates from
// the last twelve months before today (the server's date). False for lines of neither format
// ("total 12", blank lines).
bool ParseListLine(const QString& line, const QDate& today, TFtpListItem& item);

// A time of MDTM, MFMT and the "modify" fact: "YYYYMMDDHHMMSS" with optional fraction, GMT.
// 0 when the text is no such time.
DateTime ParseFtpTime(const QString& text);
QString FormatFtpTime(DateTime gmt);

// The last component of a path an MLST answer gives ("/a/b" gives "b"; "/" stays "/").
QString ListNameOfPath(const QString& path);

// A name that may become a child here: not empty, not "." or "..", without "/", "\\", NUL or
// other control characters.
bool IsSafeListName(const QString& name);
