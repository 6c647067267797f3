// Compressed content blocks of the online storage: any bytes inflate to less than the bound or
// fail with the protocol's error (or the bound's check); none is taken for content when cut short.
#include <zlib.h>

#include "common/remote/VaultiqFileSystemTools.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = FuzzBytes(data, size);
  try {
    const QByteArray content = InflateVaultiqBlock(input, QStringLiteral("https://storage.example/f?Body=true"));
    FUZZ_CHECK(content.size() < 0xA00000, QString::number(content.size()));
    // What inflated was a whole stream: zlib's own one-shot inflation agrees to the byte.
    uLongf length = uLongf(content.size());
    QByteArray again(content.size() + 1, Qt::Uninitialized);
    uLong consumed = uLong(input.size());
    FUZZ_CHECK(uncompress2(reinterpret_cast<Bytef*>(again.data()), &length, reinterpret_cast<const Bytef*>(data),
                           &consumed) == Z_OK &&
                   length == uLongf(content.size()) && again.left(qsizetype(length)) == content,
               QString::fromLatin1(input.toHex()));
  } catch (const EVaultiqError&) {
  } catch (const ECheckError&) {
  }
  return 0;
}
