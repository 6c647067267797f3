/*
 * Tests a Blowfish cipher and the stream filter that encrypts what is written to an inner stream
 * and decrypts what is read from it. The cipher is checked against published vectors, the filter
 * against one known digest that must come out however the writes are cut. Further tests seek,
 * append, retry a copy and let the inner stream fail, to show that decryption picks up at any
 * position and that errors reach the caller. The last group checks where the filter takes its
 * password from: the options under one section, in protected or plain form.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <QCryptographicHash>
#include <vector>

#include "common/LiteTools.h"
#include "common/OptionsTools.h"
#include "common/WideTools.h"
#include "common/filesystems/VirtualFileSystemCryptoFilters.h"
#include "platform/UserDataProtection.h"

namespace {

const QString kSection = QStringLiteral("Filters/Types/Crypto");

// The plain content of the known-answer file: 10005 bytes.
QByteArray Pattern(int size = 10005) {
  // 10005 is 1250 cipher blocks of 8 bytes and 5 bytes more, so tests on this content also cover
  // an incomplete last block. The i / 7 term shifts the sequence, so bytes 0 and 256 differ
  // although 256 * 31 is 0 in the low byte.
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = char((i * 31 + i / 7) & 0xFF);
  return bytes;
}

// SHA-256 of Pattern() stored under the password "secret"; worked out once with another
// library's Blowfish.
const QString kPatternStoredDigest = QStringLiteral("D366DBADFDD0743D1BE7A021CFC0E1B07E810C86E4650AF8566F4FA76347C821");

QString Digest(const QByteArray& bytes) {
  return HexEncode(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

std::shared_ptr<ICommonOptions> RulesWith(const QString& valueName, const QString& value) {
  auto rules = std::make_shared<TINIOptions>();
  // An empty value name leaves the options without the section, which is the case of no password
  // at all.
  if (!valueName.isEmpty()) rules->SetValue(ICommonOptions::BuildPath({kSection, valueName}), value);
  return rules;
}

std::shared_ptr<TBlowfishCryptoFilterStream> Filter(const IStreamPtr& inner,
                                                    const QString& password = QStringLiteral("secret")) {
  return std::make_shared<TBlowfishCryptoFilterStream>(inner, RulesWith(QStringLiteral("Password"), password), kSection);
}

// Writes content through a new filter over an empty stream in pieces of the given lengths (the
// last one repeated until all is written); returns the stored bytes.
QByteArray StoreInPieces(const QByteArray& content, const std::vector<int>& pieces) {
  auto stored = std::make_shared<TMemoryIStream>();
  auto filter = Filter(stored);
  size_t piece = 0;
  for (qsizetype at = 0; at < content.size();) {
    // The index stops at the last entry: {3, 5} writes 3, 5, 5, 5 and so on. The final piece is
    // cut to what is left.
    const qsizetype length = std::min<qsizetype>(pieces[std::min(piece++, pieces.size() - 1)], content.size() - at);
    WriteBytes(*filter, content.mid(at, length));
    at += length;
  }
  // Read while the filter still exists, so the incomplete last block must have reached the inner
  // stream without a flush or close.
  return stored->Data();
}

// A stream that, like the disk file stream, answers E_FAIL for a read that delivers fewer bytes
// than asked, the end of the data included.
class TStrictReadIStream : public TMemoryIStream {
 public:
  using TMemoryIStream::TMemoryIStream;
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    uint32_t got = 0;
    const HRESULT hr = TMemoryIStream::Read(pv, cb, &got);
    // The count is handed out even when the read is then reported as failed.
    if (pcbRead) *pcbRead = got;
    return Succeeded(hr) && got < cb ? E_FAIL : hr;
  }
};

TEST(BlowfishCipherTest, StandardVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* encrypted;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
  };
  for (const Case& c : cases) {
    TBlowfishCipher cipher;
    // InitKey takes the key bytes as they are, without the password digest, which is what makes
    // the published vectors usable.
    cipher.InitKey(HexDecodeStrict(QString::fromLatin1(c.key)));
    TBlowfishCipher::TBlock plain;
    HexToBuffer(QString::fromLatin1(c.plain), plain.data(), 8);
    const TBlowfishCipher::TBlock encrypted = cipher.EncryptBlock(plain);
    EXPECT_EQ(BufferToHex(encrypted.data(), 8), QString::fromLatin1(c.encrypted)) << c.key;
    EXPECT_EQ(cipher.DecryptBlock(encrypted), plain) << c.key;
  }
}

TEST(BlowfishCipherTest, KeyIsTheDigestOfTheFirstHalfOfTheUTF16Text) {
  // The first three bytes of U+6261 "c" "x" in UTF-16LE are "abc".
  const QString abcBytes = QString(QChar(0x6261)) + QStringLiteral("cx");
  // The text has three UTF-16 units, 6 bytes: 61 62 63 00 78 00. Half of that is 3 bytes, so the
  // cut falls inside the second character.
  EXPECT_EQ(HexEncode(TBlowfishCipher::KeyFromPassword(abcBytes)),
            QStringLiteral("AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"));
  EXPECT_EQ(HexEncode(TBlowfishCipher::KeyFromPassword(QString())),
            QStringLiteral("02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D"));
  // Stored files depend on this key, so passwords with a common first half share it.
  EXPECT_EQ(TBlowfishCipher::KeyFromPassword(QStringLiteral("secrXXXX")),
            TBlowfishCipher::KeyFromPassword(QStringLiteral("secrYYYY")));
  // Here the first 8 of 16 bytes differ, so the equal second half does not matter.
  EXPECT_NE(TBlowfishCipher::KeyFromPassword(QStringLiteral("XXXXsecr")),
            TBlowfishCipher::KeyFromPassword(QStringLiteral("YYYYsecr")));
}

TEST(BlowfishCipherTest, UseWithoutKeyRaises) {
  TBlowfishCipher cipher;
  EXPECT_EQ(RaisedMessage<ECipherError>([&] { cipher.EncryptBlock({}); }),
            QStringLiteral("TBlowfishCipher is not initialized call Init() or InitKey() before."));
  // Blowfish takes keys of at most 56 bytes, so 57 is the shortest one that is too long.
  EXPECT_NE(RaisedMessage<ECipherError>([&] { cipher.InitKey(QByteArray(57, 'k')); }), QString());
}

TEST(CryptoFilterStreamTest, PiecesOfAnyLengthStoreTheKnownBytes) {
  const QByteArray content = Pattern();
  // The lengths cut the content inside, at and across the 8-byte blocks: {3, 5} fills a block in
  // two writes, and 4093 followed by 3 ends exactly at 4096. The stored bytes may not depend on
  // these cuts.
  const std::vector<std::vector<int>> piecings = {
      {10005}, {8}, {4096}, {262144}, {3, 5}, {1}, {7, 9, 13, 4096}, {4093, 3, 8000},
  };
  for (const std::vector<int>& pieces : piecings) {
    const QByteArray stored = StoreInPieces(content, pieces);
    // The stored size equals the plain size, so the incomplete last block is stored without
    // padding.
    EXPECT_EQ(stored.size(), content.size()) << pieces.front();
    EXPECT_EQ(Digest(stored), kPatternStoredDigest) << pieces.front();
  }
}

TEST(CryptoFilterStreamTest, ReadsBackAtAnyPositionOnlyThroughTheFilter) {
  const QByteArray content = Pattern();
  const QByteArray stored = StoreInPieces(content, {4096});
  EXPECT_NE(stored, content);

  auto inner = std::make_shared<TMemoryIStream>(stored);
  auto filter = Filter(inner);
  EXPECT_EQ(ReadToEnd(*filter, 4096), content);
  ASSERT_EQ(filter->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadToEnd(*filter), content);  // in pieces of 7 bytes

  struct Case {
    int64_t position;
    uint32_t count;
  };
  // Among these, 4095 with 2 bytes crosses a block boundary, 9990 with 15 ends exactly at the end,
  // and 3 with 10002 starts inside a block and runs to the end. Reads at 10005 and 12000 succeed
  // with 0 bytes.
  const Case cases[] = {{0, 1}, {1, 7}, {5, 3}, {7, 9}, {4095, 2}, {4097, 100}, {9990, 15},
                        {10000, 10}, {10004, 1}, {10005, 4}, {12000, 4}, {3, 10002}};
  for (const Case& c : cases) {
    uint64_t reached = 0;
    ASSERT_EQ(filter->Seek(c.position, STREAM_SEEK_SET, &reached), S_OK);
    EXPECT_EQ(reached, uint64_t(c.position));
    QByteArray buffer(c.count, '\0');
    uint32_t got = 0;
    EXPECT_EQ(filter->Read(buffer.data(), c.count, &got), S_OK);
    EXPECT_EQ(buffer.left(got), content.mid(c.position, c.count)) << c.position << "+" << c.count;
  }

  // Moves from the current position count from the filter's position.
  ASSERT_EQ(filter->Seek(100, STREAM_SEEK_SET, nullptr), S_OK);
  QByteArray piece(5, '\0');
  ASSERT_EQ(filter->Read(piece.data(), 5, nullptr), S_OK);
  uint64_t position = 0;
  ASSERT_EQ(filter->Seek(-2, STREAM_SEEK_CUR, &position), S_OK);
  // 100 and the 5 bytes read make 105, and 2 back is 103. The inner stream may stand elsewhere,
  // since the cipher works on whole blocks.
  EXPECT_EQ(position, 103u);
  ASSERT_EQ(filter->Read(piece.data(), 5, nullptr), S_OK);
  EXPECT_EQ(piece, content.mid(103, 5));
}

// The steps of the file copy, whose second attempt uses the same streams after the first one
// failed part way: sizes from seeks to the end, the target pre-sized, then blocks from 0.
TEST(CryptoFilterStreamTest, RetriedCopyGivesADecryptableFile) {
  const QByteArray content = Pattern(700000);
  auto source = Filter(std::make_shared<TMemoryIStream>(StoreInPieces(content, {262144})));
  auto targetStored = std::make_shared<TMemoryIStream>();
  auto target = Filter(targetStored);

  QByteArray buffer(262144, '\0');
  const auto attempt = [&](int pieces) {
    uint64_t sourceSize = 0;
    uint64_t targetSize = 0;
    // Asking for the size moves the stream to its end; the seek back must also restart the
    // decryption from the first block.
    ASSERT_EQ(source->Seek(0, STREAM_SEEK_END, &sourceSize), S_OK);
    ASSERT_EQ(source->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(target->Seek(0, STREAM_SEEK_END, &targetSize), S_OK);
    ASSERT_EQ(target->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    // True in the first attempt, where the target is empty. In the second the target already has
    // 700000 bytes, so it is overwritten from 0 without resizing.
    if (targetSize != sourceSize) {
      ASSERT_EQ(target->SetSize(sourceSize), S_OK);
      ASSERT_EQ(target->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    }
    for (uint64_t position = 0; position < sourceSize && pieces-- > 0;) {
      const auto count = uint32_t(std::min<uint64_t>(buffer.size(), sourceSize - position));
      uint32_t got = 0;
      ASSERT_EQ(source->Read(buffer.data(), count, &got), S_OK);
      ASSERT_EQ(got, count);
      WriteBytes(*target, buffer.left(got));
      position += got;
    }
  };
  // Stops after two pieces, 524288 of 700000 bytes, with both streams left in the middle. The next
  // attempt needs three pieces and may use up to 100.
  attempt(2);
  attempt(100);

  // Equal to a copy made in one go, so no cipher state of the broken attempt has leaked into the
  // second.
  EXPECT_EQ(targetStored->Data(), StoreInPieces(content, {262144}));
  auto reader = Filter(targetStored);
  ASSERT_EQ(reader->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadToEnd(*reader, 131072), content);
}

TEST(CryptoFilterStreamTest, WritesContinueOnlyWhereTheStoredBytesStayDecryptable) {
  const QByteArray content = Pattern();
  auto stored = std::make_shared<TMemoryIStream>(StoreInPieces(content.left(9000), {4096}));

  // Appending through a new filter placed at the end (not on a block boundary).
  auto appender = Filter(stored);
  ASSERT_EQ(appender->Seek(0, STREAM_SEEK_END, nullptr), S_OK);
  WriteBytes(*appender, content.mid(9000, 5));
  // The write before ended at 9005, which is 5 bytes into a cipher block, so this one has to
  // complete that block first.
  WriteBytes(*appender, content.mid(9005));
  EXPECT_EQ(Digest(stored->Data()), kPatternStoredDigest);

  // Anywhere else would leave what follows undecryptable.
  ASSERT_EQ(appender->Seek(4000, STREAM_SEEK_SET, nullptr), S_OK);
  // Starts at a value other than 0 to show that the refused write resets the count itself.
  uint32_t written = 7;
  EXPECT_EQ(appender->Write("x", 1, &written), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Digest(stored->Data()), kPatternStoredDigest);
}

TEST(CryptoFilterStreamTest, ReadsNeverAskPastTheStoredEnd) {
  const QByteArray content = Pattern();
  auto filter = Filter(std::make_shared<TStrictReadIStream>(StoreInPieces(content, {4096})));
  // Reads of 4096 leave 1813 bytes for the third. The filter has to ask the inner stream for no
  // more than that, because this one fails a short read.
  EXPECT_EQ(ReadToEnd(*filter, 4096), content);
  // The last block begins at 10000 and has 5 bytes; asking for a full 8 there would fail.
  ASSERT_EQ(filter->Seek(10001, STREAM_SEEK_SET, nullptr), S_OK);
  QByteArray buffer(2, '\0');
  EXPECT_EQ(filter->Read(buffer.data(), 2, nullptr), S_OK);
  EXPECT_EQ(buffer, content.mid(10001, 2));
}

TEST(CryptoFilterStreamTest, InnerFailuresAreNotTakenForTheEnd) {
  auto inner = std::make_shared<TFaultyIStream>(StoreInPieces(Pattern(), {4096}));
  inner->ReadStopAt = 4096;
  auto filter = Filter(inner);
  QByteArray buffer(4096, '\0');
  uint32_t got = 0;
  EXPECT_EQ(filter->Read(buffer.data(), 4096, &got), S_OK);
  // A failing inner read must come through as an error with no bytes; success with a count of 0
  // would look like the end of the data.
  EXPECT_EQ(filter->Read(buffer.data(), 4096, &got), STG_E_READFAULT);
  EXPECT_EQ(got, 0u);

  auto full = std::make_shared<TFaultyIStream>();
  full->WriteLimit = 100;
  full->WriteResult = STG_E_MEDIUMFULL;
  auto writer = Filter(full);
  EXPECT_EQ(writer->Write(Pattern().constData(), 4096, &got), STG_E_MEDIUMFULL);
  // The count tells how many bytes the inner stream took before it was full, and its own error
  // code is passed on.
  EXPECT_EQ(got, 100u);
}

TEST(CryptoFilterStreamTest, SeekThatLandsElsewhereRaises) {
  // Seeks to a position from the start report one byte less.
  class TShortSeekIStream : public TMemoryIStream {
   public:
    using TMemoryIStream::TMemoryIStream;
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* position) override {
      const HRESULT hr = TMemoryIStream::Seek(move, origin, position);
      // The stream itself moves to the right place and reports one less. Seeks to 0 stay correct,
      // so the first read still works.
      if (origin == STREAM_SEEK_SET && move > 0 && position) --*position;
      return hr;
    }
  };
  auto filter = Filter(std::make_shared<TShortSeekIStream>(StoreInPieces(Pattern(), {4096})));
  QByteArray buffer(8, '\0');
  ASSERT_EQ(filter->Read(buffer.data(), 8, nullptr), S_OK);
  // Goes to 10002, inside the last block. It counts from the end, so its report is correct and the
  // failure comes with the read.
  ASSERT_EQ(filter->Seek(-3, STREAM_SEEK_END, nullptr), S_OK);
  // The chaining value is carried on from block 8, which the inner stream does not reach.
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { filter->Read(buffer.data(), 2, nullptr); }),
            QStringLiteral("Positioning in the stream failed"));
}

TEST(CryptoFilterStreamTest, SizesPassThroughAndCopiesAreNotOffered) {
  auto stored = std::make_shared<TMemoryIStream>(StoreInPieces(Pattern(), {4096}));
  auto filter = Filter(stored);
  STATSTG stat;
  ASSERT_EQ(filter->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize, 10005u);
  ASSERT_EQ(filter->SetSize(8000), S_OK);
  EXPECT_EQ(stored->Data().size(), 8000);
  EXPECT_EQ(filter->CopyTo(stored, 1, nullptr, nullptr), E_NOTIMPL);
  // Filled beforehand, so the check for null shows that the refused call clears the result.
  IStreamPtr clone = stored;
  EXPECT_EQ(filter->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
}

// Protected passwords use the key of the test run's user folder.
class BlowfishPasswordTest : public ::testing::Test {
 protected:
  // What the filter over rules stores for "abc" (empty when it raised).
  static QByteArray StoredWith(const std::shared_ptr<ICommonOptions>& rules) {
    auto stored = std::make_shared<TMemoryIStream>();
    TBlowfishCryptoFilterStream filter(stored, rules, kSection);
    // Three bytes are less than one block, yet they depend on the key, so equal results stand for
    // equal passwords in these tests.
    WriteBytes(filter, QByteArrayLiteral("abc"));
    return stored->Data();
  }
};

TEST_F(BlowfishPasswordTest, ProtectedPasswordWinsAndPlainOneStillReads) {
  const QByteArray underSecret = StoredWith(RulesWith(QStringLiteral("Password"), QStringLiteral("secret")));
  EXPECT_EQ(StoredWith(RulesWith(QStringLiteral("ProtectedPassword"), ProtectUserText(QStringLiteral("secret")))),
            underSecret);

  // The plain value differs on purpose: bytes equal to those under "secret" can then come only
  // from the protected one.
  auto both = RulesWith(QStringLiteral("Password"), QStringLiteral("other"));
  both->SetValue(ICommonOptions::BuildPath({kSection, QStringLiteral("ProtectedPassword")}),
                 ProtectUserText(QStringLiteral("secret")));
  EXPECT_EQ(StoredWith(both), underSecret);
}

TEST_F(BlowfishPasswordTest, NoUsablePasswordFailsWithoutShowingIt) {
  // A protected value that does not unprotect, or an empty one, leaves the cipher without a key.
  for (const QString& protectedValue : {QStringLiteral("secret"), ProtectUserText(QString())}) {
    EXPECT_EQ(RaisedMessage<ECipherError>([&] { StoredWith(RulesWith(QStringLiteral("ProtectedPassword"), protectedValue)); }),
              QStringLiteral("TBlowfishCipher is not initialized call Init() or InitKey() before."));
  }
  // With neither value present the message names the path of the plain password, so that is the
  // entry whose absence is reported, under an error type of its own.
  EXPECT_EQ(RaisedMessage<EIniNotExists>([&] { StoredWith(RulesWith(QString(), QString())); }),
            QStringLiteral("Failed to locate section for path \"Filters/Types/Crypto/Password\""));
}

}  // namespace
