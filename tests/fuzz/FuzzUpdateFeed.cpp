// The update information as the update check reads it: any document, read for every element of an
// item in the channel of a plain and of an odd language. Values come out whole, version texts give
// a number, and an installer address never gives a file name that leaves its folder.
#include <pugixml.hpp>

#include "common/UpdateFeed.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pugi::xml_document feed;
  if (!feed.load_buffer(data, size)) return 0;
  for (const char* language : {"en-gb", "it's"}) {
    for (const char* element : {"version", "title", "description", "link", "downloadURL", "sha256", "Critical"}) {
      const QString name = QString::fromLatin1(element);
      const QString text = GetFeedItemValue(feed, QString::fromLatin1(language), name, false, QStringLiteral("0.0.0"));
      const QString markup = GetFeedItemValue(feed, QString::fromLatin1(language), name, true, QString());
      (void)VersionNumber(text);
      for (const QString& address : {text, markup}) {
        const QString file = InstallerFileName(address);
        FUZZ_CHECK(!file.isEmpty() && file != QLatin1String(".") && file != QLatin1String("..") &&
                       !file.contains(QLatin1Char('/')) && !file.contains(QLatin1Char('\\')) && !file.contains(QChar(0)),
                   file);
      }
    }
  }
  return 0;
}
