// The FTP client's reading of its control connection: bytes split into lines, lines gathered into
// replies, and what the client takes out of a reply (data ports, sizes, features). Any bytes give
// whole replies or the reader's error, never a reply beyond the bound, and never a port outside
// 1..65535 or a negative size.
#include "common/TextCodec.h"
#include "common/remote/FtpClient.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  QByteArray line;
  try {
    for (;;) {
      TFtpReplyReader reader(QStringLiteral("fuzz.example"));
      bool whole = false;
      while (!whole && TakeFtpLine(input, line)) {
        FUZZ_CHECK(!line.contains('\n'), QString::fromLatin1(line.toHex()));
        whole = reader.Add(DecodeAnsiText(line));
      }
      if (!whole) break;
      const TFtpReply& reply = reader.Reply();
      FUZZ_CHECK(reply.Code >= 0 && reply.Code <= 999 && !reply.Lines.isEmpty(), reply.Lines.join(u'\n'));
      FUZZ_CHECK(reply.Lines.first().startsWith(QString::number(reply.Code).rightJustified(3, u'0')),
                 reply.Lines.first());
      qsizetype bytes = 0;
      for (const QString& text : reply.Lines) bytes += text.size();
      FUZZ_CHECK(bytes <= TFtpReplyReader::kMaxFtpReplyBytes, QString::number(bytes));
      (void)reply.Text();
      for (const int port : {ExtendedPassivePort(reply), PassivePort(reply)})
        FUZZ_CHECK(port >= 0 && port <= 65535, QString::number(port));
      FUZZ_CHECK(ReplySize(reply) >= -1, reply.Text());
      for (const QString& fact : ReadFtpFeatures(reply).MlstFacts) FUZZ_CHECK(!fact.isEmpty(), reply.Text());
    }
  } catch (const ENetError&) {
    // Not a reply, or one too long: the client closes the connection.
  }
  return 0;
}
