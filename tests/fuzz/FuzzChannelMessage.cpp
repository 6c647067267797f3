// Messages of the instruction channel, as the receiving end takes them: the bytes of a shared
// block (which any local user may write, with no end mark or a cut file), and whole messages
// carried in chunks from the client end to the server end and back. A block gives at most its
// size without a zero byte; a message arrives exactly as it was sent, however its chunks fall,
// a request the service reads names a path inside the common folder or is refused, and a reply
// the client decodes is its data or the decoder's error.
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/NTTools.h"
#include "common/WideTools.h"
#include "service/CommonUserFolderServer.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// 24-byte blocks carry 23 bytes a chunk, so most messages travel in several.
constexpr int kBlockSize = 24;

struct TChannelPair {
  TChannelPair() : Name(QStringLiteral("Fuzz%1").arg(getpid())), Server(Name), Client(Name) {
    Server.OpenAsServer(kBlockSize, kBlockSize);
    Server.MarkServerAsActive();
    Client.OpenAsClient(kBlockSize, kBlockSize);
    Block.CreateNewMapping(QStringLiteral("FuzzBlock%1").arg(getpid()), kBlockSize);
  }
  QString Name;
  TInterprocessInstructionChannel Server;
  TInterprocessInstructionChannel Client;
  TGlobalShareMem Block;
};

// The block holds the bytes as another process left them: its file cut or grown to their length.
void CheckBlock(TGlobalShareMem& block, const QByteArray& bytes) {
  const int handle = block.MemFileHandle();
  FUZZ_CHECK(ftruncate(handle, off_t(bytes.size())) == 0 &&
                 pwrite(handle, bytes.constData(), size_t(bytes.size()), 0) == ssize_t(bytes.size()),
             QStringLiteral("writing the block"));
  const QByteArray read = block.AsString();
  const qsizetype end = std::min<qsizetype>(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'), kBlockSize);
  FUZZ_CHECK(read == bytes.left(end), QString::fromLatin1(read.toHex()));
}

// The path of a request, as the service maps it: below the common folder, with no "." or ".."
// part and no control character, or refused.
void MapRequestPath(const QString& request) {
  TUTF8RTHashedStringList items;
  items.SetCommaText(request);
  const QString root = QStringLiteral("/var/lib/Tarnwell");
  const QString param = items.Values(QStringLiteral("Param"));
  QString mapped;
  try {
    mapped = MapTarnwellCommonUsersPath(root, param);
  } catch (const EInvalidArgument&) {
    return;
  }
  FUZZ_CHECK(mapped.startsWith(root + u'/') && mapped.size() > root.size() + 1 && !HoldsControlCharacters(mapped),
             param + QStringLiteral(" -> ") + mapped);
  for (const QString& part : mapped.mid(root.size() + 1).split(u'/'))
    FUZZ_CHECK(!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."),
               param + QStringLiteral(" -> ") + mapped);
}

// What the client makes of a reply: file data in hexadecimal, or a flag.
void DecodeReply(const QString& reply) {
  try {
    const QByteArray bytes = HexDecodeStrict(reply);
    FUZZ_CHECK(HexEncode(bytes) == reply, reply);
  } catch (const EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TChannelPair* pair = new TChannelPair;
  FuzzedDataProvider input(data, size);
  const std::string raw = input.ConsumeRandomLengthString(64);
  CheckBlock(pair->Block, QByteArray(raw.data(), qsizetype(raw.size())));

  // A message holds no zero character: the sender refuses one.
  QString request = QString::fromUtf8(input.ConsumeRandomLengthString(4096));
  request.remove(QChar(0));
  const QString reply = QString::fromUtf8(input.ConsumeRemainingBytesAsString()).remove(QChar(0));
  pair->Client.SetInstructionsToRemoteAsync(request);
  const QString received = pair->Server.GetInstructionsFromRemoteSync();
  FUZZ_CHECK(received == request, request.toHtmlEscaped() + QStringLiteral(" came as ") + received.toHtmlEscaped());
  MapRequestPath(received);
  pair->Server.SetInstructionsToRemoteAsync(reply);
  pair->Server.MarkMessageFromRemoteAsRead();
  const QString answer = pair->Client.ReadReply();
  FUZZ_CHECK(answer == reply, reply.toHtmlEscaped() + QStringLiteral(" came as ") + answer.toHtmlEscaped());
  DecodeReply(answer);
  return 0;
}
