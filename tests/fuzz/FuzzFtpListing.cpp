// The readers of FTP listing lines: MLSD and MLST facts, and LIST lines in the Unix and the DOS
// format, one line after the other as a listing gives them. Whatever a line holds, what is read is
// a plausible entry: a size of -1 or more, a time that is none or a real date, and a name that
// IsSafeListName lets through is one that can become a path here.
#include <QDate>
#include <QStringList>

#include "common/DateTimes.h"
#include "common/TextCodec.h"
#include "common/remote/FtpListParsers.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void CheckItem(const TFtpListItem& item, const QString& line) {
  FUZZ_CHECK(item.Size >= -1, line);
  // Times between the years 1 and 9999, or none.
  FUZZ_CHECK(item.Modified == 0 || (item.Modified >= -693593 && item.Modified < 2958466), line);
  if (IsSafeListName(item.Name)) {
    FUZZ_CHECK(!item.Name.isEmpty() && !item.Name.contains(u'/') && !item.Name.contains(u'\\') &&
                   item.Name != QLatin1String(".") && item.Name != QLatin1String(".."),
               line);
    for (const QChar c : item.Name) FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F, line);
  }
}

// A time read from the facts reads back from its text to the second.
void CheckTimeText(const QString& text) {
  const DateTime time = ParseFtpTime(text);
  if (time == 0) return;
  const int64_t ms = DateTimeToUnixMs(time);
  const int64_t second = ms - ((ms % 1000) + 1000) % 1000;
  FUZZ_CHECK(DateTimeToUnixMs(ParseFtpTime(FormatFtpTime(time))) == second,
             text + QStringLiteral(" -> ") + FormatFtpTime(time));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = DecodeAnsiText(FuzzBytes(data, size));
  const QDate today(2024, 2, 29);
  for (const QString& line : text.split(u'\n')) {
    TFtpListItem item;
    if (ParseMlsxLine(line, item)) {
      CheckItem(item, line);
      (void)ListNameOfPath(item.Name);
    }
    if (ParseListLine(line, today, item)) CheckItem(item, line);
    CheckTimeText(line);
  }
  return 0;
}
