/*
 * Turns 8-bit text into QString and back without keeping state between calls. Decoding tries UTF-8
 * on the whole input and, on any error, reads all of it again through a byte table that has an
 * entry for every byte, so each input gives some text. The Windows-1252 encoder searches the same
 * table backwards.
 */
#include "common/TextCodec.h"

#include <QStringDecoder>
#include <algorithm>
#include <iterator>

namespace {

// Windows-1252 code points for the bytes 0x80..0x9F; the five undefined bytes map to C1 controls.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeCp1252(const QByteArray& bytes) {
  QString result(bytes.size(), Qt::Uninitialized);
  QChar* out = result.data();
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    *out++ = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
  }
  return result;
}

}  // namespace

QByteArray EncodeAnsiText(const QString& text) { return text.toUtf8(); }

QByteArray EncodeCp1252(const QString& text) {
  QByteArray result(text.size(), Qt::Uninitialized);
  char* out = result.data();
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    char byte = '?';
    // These units equal their byte. For the rest, U+20AC is found at index 0 and gives 0x80, while
    // U+0080 is not in the table and stays "?".
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
      byte = char(c);
    } else {
      const auto* high = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
      if (high != std::end(kCp1252High)) byte = char(0x80 + (high - std::begin(kCp1252High)));
    }
    *out++ = byte;
  }
  return result;
}

bool IsValidUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder works only when its result becomes a QString, so hasError means something only
  // after this line. Stateless makes a sequence cut off at the end an error.
  const QString decoded = decoder.decode(bytes);
  return !decoder.hasError();
}

QString DecodeAnsiText(const QByteArray& bytes) {
  // The mark is dropped before the bytes are judged, so it never becomes text of the first line,
  // whatever encoding follows it.
  static const QByteArray kUtf8Bom("\xEF\xBB\xBF");
  const QByteArray body = bytes.startsWith(kUtf8Bom) ? bytes.mid(kUtf8Bom.size()) : bytes;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder.decode(body);
  // One bad byte switches the whole text: 63 61 66 E9 ends in an unfinished sequence, so E9 is
  // read as "é".
  if (decoder.hasError()) return DecodeCp1252(body);
  return decoded;
}
