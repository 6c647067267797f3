// The encrypting filter reading stored bytes, which may come from anywhere: a file of the
// protected folder that someone else wrote or cut. The stream has no header: every stored byte
// string decrypts to a plain content of the same length. The end of the input drives reads at
// positions and lengths it picks, the rest is the stored content. Every read gives the bytes of
// the content at that place, and writing the content back in pieces stores the same bytes again.
#include <fuzzer/FuzzedDataProvider.h>

#include "common/OptionsTools.h"
#include "common/Streams.h"
#include "common/filesystems/VirtualFileSystemCryptoFilters.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const QString kSection = QStringLiteral("Filters/Types/Crypto");

std::shared_ptr<TBlowfishCryptoFilterStream> Filter(const IStreamPtr& inner) {
  static const std::shared_ptr<ICommonOptions> rules = [] {
    auto options = std::make_shared<TINIOptions>();
    options->SetValue(ICommonOptions::BuildPath({kSection, QStringLiteral("Password")}), QStringLiteral("secret"));
    return options;
  }();
  return std::make_shared<TBlowfishCryptoFilterStream>(inner, rules, kSection);
}

QByteArray ReadAt(IStream& stream, int64_t position, uint32_t count) {
  FUZZ_CHECK(Succeeded(stream.Seek(position, STREAM_SEEK_SET, nullptr)), QString::number(position));
  QByteArray bytes(qsizetype(count), '\0');
  uint32_t got = 0;
  const HRESULT hr = stream.Read(bytes.data(), count, &got);
  FUZZ_CHECK(Succeeded(hr) && got <= count, QStringLiteral("read %1 at %2: %3").arg(count).arg(position).arg(hr));
  bytes.truncate(qsizetype(got));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<char> storedBytes = input.ConsumeBytes<char>(input.ConsumeIntegralInRange<size_t>(0, size));
  const QByteArray stored(storedBytes.data(), qsizetype(storedBytes.size()));
  const uint32_t length = uint32_t(stored.size());

  const QByteArray plain = ReadAt(*Filter(std::make_shared<TMemoryIStream>(stored)), 0, length + 8);
  FUZZ_CHECK(plain.size() == stored.size(), QString::number(plain.size()));

  // Reads anywhere, one filter for them all.
  const auto reader = Filter(std::make_shared<TMemoryIStream>(stored));
  for (int i = 0; i < 8 && input.remaining_bytes() > 0; ++i) {
    const uint32_t position = input.ConsumeIntegralInRange<uint32_t>(0, length + 9);
    const uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, length + 9);
    const QByteArray expected = plain.mid(qsizetype(position), qsizetype(count));
    FUZZ_CHECK(ReadAt(*reader, position, count) == expected, QStringLiteral("read %1 at %2").arg(count).arg(position));
  }

  // Written back in pieces, the content is stored as it was.
  const auto target = std::make_shared<TMemoryIStream>();
  const auto writer = Filter(target);
  for (uint32_t at = 0; at < length;) {
    const uint32_t piece = input.ConsumeIntegralInRange<uint32_t>(1, length - at);
    uint32_t written = 0;
    FUZZ_CHECK(Succeeded(writer->Write(plain.constData() + at, piece, &written)) && written == piece,
               QStringLiteral("write %1 at %2").arg(piece).arg(at));
    at += piece;
  }
  FUZZ_CHECK(target->Data() == stored, QStringLiteral("stored %1 bytes, not %2 as before").arg(target->Data().size()).arg(length));
  return 0;
}
