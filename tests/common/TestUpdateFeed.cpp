/*
 * Checks how version text becomes a comparable number, how a value is picked from an RSS feed by
 * language, and how a download URL becomes a local file name. The version and file name tests run
 * tables of input and expected result. The feed test queries one parsed document with different
 * languages, elements and defaults.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "common/UpdateFeed.h"

namespace {

TEST(VersionNumber, ComparesThreePartsSplitAtTheFirstTwoDots) {
  struct Case {
    const char* version;
    int64_t number;
  };
  // The number is first * 10^9 + middle * 10^6 + last, so 12.345.6789 gives 12345006789. A part
  // that is no integer counts as 0. The last row exceeds 64 bits; its expected value is multiplied
  // unsigned, where wrapping is defined.
  const Case cases[] = {
      {"3.0.4", 3000000004LL},
      {"3.0.10", 3000000010LL},
      {"12.345.6789", 12345006789LL},
      {"3.1", 3000000000LL},  // the middle part empty, the last part the whole text
      {"3", 3},
      {"", 0},
      {"3.x.5", 3000000005LL},
      {"3.0.4.215", 3000000000LL},  // "4.215" is no integer
      {"99999999999.0.0", int64_t(uint64_t(99999999999LL) * 1000000000ULL)},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionNumber(QString::fromLatin1(c.version)), c.number) << c.version;
  EXPECT_LT(VersionNumber(QStringLiteral("3.0.4")), VersionNumber(QStringLiteral("3.0.10")));
  EXPECT_FALSE(VersionNumber(QStringLiteral("3.0.4")) < VersionNumber(QStringLiteral("3.1")));
}

pugi::xml_document ParseFeed(const char* text) {
  // EXPECT is needed because ASSERT cannot be used in a function that returns a value.
  pugi::xml_document feed;
  EXPECT_TRUE(feed.load_string(text));
  return feed;
}

TEST(GetFeedItemValue, ReadsTheFirstItemOfTheChannelOfTheLanguage) {
  const pugi::xml_document feed = ParseFeed(
      "<rss><channel><language>de</language><item><version>9.9.9</version></item></channel>"
      "<channel><language>en-gb</language><item><title>Old</title></item>"
      "<item><version>3.1.0</version><title>New &amp; <b>bold</b></title>"
      "<description><p>Faster</p> scans &amp; <![CDATA[<i>fewer</i> waits]]></description><empty/></item></channel>"
      "<channel><language>it's</language><item><version>1.2.3</version></item></channel></rss>");
  const QString english = QStringLiteral("en-gb");
  // The first item has no version, so the value comes from the second one, while the title below
  // still comes from the first.
  EXPECT_EQ(GetFeedItemValue(feed, english, QStringLiteral("version"), false, QStringLiteral("0.0.0")), QStringLiteral("3.1.0"));
  EXPECT_EQ(GetFeedItemValue(feed, english, QStringLiteral("title"), false, QString()), QStringLiteral("Old"));
  // With true the inner markup is kept and &amp; stays escaped; with false the tags go and
  // entities are decoded. CDATA content appears unescaped in both.
  EXPECT_EQ(GetFeedItemValue(feed, english, QStringLiteral("description"), true, QString()),
            QStringLiteral("<p>Faster</p> scans &amp; <i>fewer</i> waits"));
  EXPECT_EQ(GetFeedItemValue(feed, english, QStringLiteral("description"), false, QString()),
            QStringLiteral("Faster scans & <i>fewer</i> waits"));
  // An element that exists but is empty gives an empty text; the default is only for a missing
  // one.
  EXPECT_EQ(GetFeedItemValue(feed, english, QStringLiteral("empty"), true, QStringLiteral("x")), QString());
  EXPECT_EQ(GetFeedItemValue(feed, english, QStringLiteral("link"), false, QStringLiteral("default")), QStringLiteral("default"));
  EXPECT_EQ(GetFeedItemValue(feed, QStringLiteral("de"), QStringLiteral("version"), false, QString()), QStringLiteral("9.9.9"));
  EXPECT_EQ(GetFeedItemValue(feed, QStringLiteral("it's"), QStringLiteral("version"), false, QString()), QStringLiteral("1.2.3"));
  EXPECT_EQ(GetFeedItemValue(feed, QStringLiteral("fr"), QStringLiteral("version"), false, QStringLiteral("0.0.0")),
            QStringLiteral("0.0.0"));
}

TEST(InstallerFileName, TakesTheLastPathSegmentDecodedOrRefusesIt) {
  struct Case {
    const char* url;
    const char* name;
  };
  // Query and fragment are cut off before the last segment is taken. The checks apply to the
  // decoded name, so %2E%2E and %2F are refused like "..", and "/". Empty names, backslashes and
  // line feeds also fall back to update.bin.
  const Case cases[] = {
      {"https://h.example/files/OrvaneCorva-3.1.deb", "OrvaneCorva-3.1.deb"},
      {"https://h.example/files/Orvane%20Corva.deb?token=1#top", "Orvane Corva.deb"},
      {"https://h.example/files/", "update.bin"},
      {"https://h.example", "update.bin"},
      {"https://h.example/files/.", "update.bin"},
      {"https://h.example/files/%2E%2E", "update.bin"},
      {"https://h.example/files/..%2F..%2Fetc%2Fpasswd", "update.bin"},
      {"https://h.example/files/a%5Cb.exe", "update.bin"},
      {"https://h.example/files/a%0Ab", "update.bin"},
      {"https://h.example/get?file=../../x", "get"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallerFileName(QString::fromLatin1(c.url)), QString::fromLatin1(c.name)) << c.url;
}

}  // namespace
