/*
 * Wraps a stream so that content is encrypted on its way in and decrypted on its way out, with a
 * chain that can be rebuilt from the stored bytes. Read and Write round the position down to a
 * block start, obtain the chaining value there, crypt the piece in memory and move the inner
 * stream through helpers that track where it stands. Cached chain, write tail and stored size
 * describe the stored bytes, so whatever may change those behind the cache must drop them. A
 * descendant has to set FCrypto before the first read or write.
 */
#include "common/filesystems/VirtualFileSystemCryptoFilters.h"

#include <crypto++/blowfish.h>
#include <crypto++/ripemd.h>

#include <algorithm>
#include <vector>

#include "common/Format.h"
#include "common/LiteTools.h"
#include "common/OptionsTools.h"
#include "common/WinTools.h"
#include "platform/UserDataProtection.h"

namespace {

constexpr int kBlockSize = TBlowfishCipher::BlockSize;
// The largest count handed to one inner Read or Write.
constexpr size_t kMaxInnerCall = size_t(1) << 30;
// Chaining values are found from the stored bytes in reads of this size.
constexpr size_t kChainScanBuffer = 64 * 1024;

using TBlock = TBlowfishCipher::TBlock;

// Takes exactly eight bytes, so a whole block must lie at data; both callers loop over full blocks
// only.
TBlock LoadBlock(const uint8_t* data) {
  TBlock block;
  std::copy_n(data, kBlockSize, block.begin());
  return block;
}

// Because XOR is associative, folding stored blocks into a chain gives the same value however the
// blocks are split over several reads.
void XorInto(TBlock& target, const uint8_t* data) {
  for (int i = 0; i < kBlockSize; ++i) target[i] ^= data[i];
}

// 13 gives 8, and 16 stays 16. Positions here are not negative; % would keep the sign, so -3 would
// give 0.
int64_t BlockStart(int64_t position) { return position - position % kBlockSize; }

}  // namespace

// ---- TBlowfishCipher ----

struct TBlowfishCipher::TKeyed {
  // Each direction has its own key schedule, so InitKey must key both. Reading needs Encryption as
  // well, for the initial chain and for a partial last block.
  CryptoPP::Blowfish::Encryption Encryption;
  CryptoPP::Blowfish::Decryption Decryption;
};

// Constructor and destructor are defined here because unique_ptr needs the complete TKeyed to
// delete it, and the header only declares that type.
TBlowfishCipher::TBlowfishCipher() = default;
TBlowfishCipher::~TBlowfishCipher() = default;

QByteArray TBlowfishCipher::KeyFromPassword(const QString& password) {
  QByteArray text;
  text.reserve(password.size() * 2);
  for (const QChar ch : password) {
    // Low byte first gives UTF-16LE whatever the byte order of the machine.
    text.append(char(ch.unicode() & 0xFF));
    text.append(char(ch.unicode() >> 8));
  }
  // Four characters "abcd" make eight bytes, of which 61 00 62 00 remain for the digest. Changing
  // this cut would change the keys of files already stored.
  text.truncate(password.size());
  QByteArray digest(CryptoPP::RIPEMD256::DIGESTSIZE, '\0');
  CryptoPP::RIPEMD256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                        reinterpret_cast<const CryptoPP::byte*>(text.constData()), size_t(text.size()));
  return digest;
}

void TBlowfishCipher::InitKey(const QByteArray& key) {
  if (key.size() < int(CryptoPP::Blowfish::MIN_KEYLENGTH) || key.size() > int(CryptoPP::Blowfish::MAX_KEYLENGTH))
    throw ECipherError(Format(QStringLiteral("Invalid key length %d for TBlowfishCipher"), {int(key.size())}));
  // Both schedules are built aside and moved in last, so a rejected length or a throwing SetKey
  // leaves an earlier key in place.
  auto keyed = std::make_unique<TKeyed>();
  const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(key.constData());
  keyed->Encryption.SetKey(bytes, size_t(key.size()));
  keyed->Decryption.SetKey(bytes, size_t(key.size()));
  FKeyed = std::move(keyed);
}

void TBlowfishCipher::CheckInitialized() const {
  if (!FKeyed)
    throw ECipherError(
        Format(QStringLiteral("%s is not initialized call Init() or InitKey() before."), {QStringLiteral("TBlowfishCipher")}));
}

TBlowfishCipher::TBlock TBlowfishCipher::EncryptBlock(const TBlock& block) const {
  CheckInitialized();
  TBlock result;
  FKeyed->Encryption.ProcessBlock(block.data(), result.data());
  return result;
}

TBlowfishCipher::TBlock TBlowfishCipher::DecryptBlock(const TBlock& block) const {
  CheckInitialized();
  TBlock result;
  FKeyed->Decryption.ProcessBlock(block.data(), result.data());
  return result;
}

// ---- TCryptoFilterStream ----

TCryptoFilterStream::TCryptoFilterStream(IStreamPtr innerStream, std::shared_ptr<ICommonOptions> config,
                                         QString sectionPath)
    : TFilterStream(std::move(innerStream), std::move(config), std::move(sectionPath)) {
  uint64_t position = 0;
  Win32OleCheck(FInnerStream->Seek(0, STREAM_SEEK_CUR, &position));
  FLastSeekPos = int64_t(position);
  FInnerPosition = FLastSeekPos;
}

TCryptoFilterStream::~TCryptoFilterStream() = default;

HRESULT TCryptoFilterStream::InnerSeek(int64_t position) {
  // Saves a seek between consecutive calls. The unknown position -1 equals no valid target, so
  // after a failure the next call really seeks.
  if (FInnerPosition == position) return S_OK;
  uint64_t reached = 0;
  const HRESULT hr = FInnerStream->Seek(position, STREAM_SEEK_SET, &reached);
  if (Failed(hr)) {
    FInnerPosition = -1;
    return hr;
  }
  // Recorded before the check, so the field tells the true place even when the check raises.
  FInnerPosition = int64_t(reached);
  Check(FInnerPosition == position, QStringLiteral("Positioning in the stream failed"));
  return S_OK;
}

// Repeats short reads, since a stream may deliver less than asked before its end. S_OK with got
// below count therefore means that the data ended.
HRESULT TCryptoFilterStream::InnerRead(uint8_t* buffer, size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    uint32_t read = 0;
    // The cap keeps the narrowing to uint32_t lossless for any size_t count.
    const HRESULT hr = FInnerStream->Read(buffer + got, uint32_t(std::min(count - got, kMaxInnerCall)), &read);
    if (Failed(hr)) {
      FInnerPosition = -1;
      return hr;
    }
    got += read;
    FInnerPosition += read;
    if (read == 0) break;
  }
  return S_OK;
}

// Stops with the inner stream's own code when it takes nothing, which may be a success code.
// Callers must therefore compare written with count as well as test the result.
HRESULT TCryptoFilterStream::InnerWrite(const uint8_t* buffer, size_t count, size_t& written) {
  written = 0;
  while (written < count) {
    uint32_t put = 0;
    const HRESULT hr = FInnerStream->Write(buffer + written, uint32_t(std::min(count - written, kMaxInnerCall)), &put);
    // Added before the failure test, so bytes that a failing call reports as taken still count.
    written += put;
    if (Failed(hr) || put == 0) {
      FInnerPosition = -1;
      return hr;
    }
    FInnerPosition += put;
  }
  return S_OK;
}

HRESULT TCryptoFilterStream::StoredSize(int64_t& size) {
  if (FStoredSize < 0) {
    uint64_t end = 0;
    const HRESULT hr = FInnerStream->Seek(0, STREAM_SEEK_END, &end);
    if (Failed(hr)) {
      FInnerPosition = -1;
      return hr;
    }
    // Asking for the size leaves the inner stream at its end. Recording that makes the next
    // InnerSeek move it back.
    FInnerPosition = FStoredSize = int64_t(end);
  }
  size = FStoredSize;
  return S_OK;
}

// Computed on first use because FCrypto is set only after this class's constructor has run. The
// value is kept for the stream's life, so the key must not change once it is in use.
const TBlock& TCryptoFilterStream::InitialChain() {
  if (!FInitialChain) {
    TBlock ones;
    ones.fill(0xFF);
    FInitialChain = std::make_unique<TBlock>(FCrypto->EncryptBlock(ones));
  }
  return *FInitialChain;
}

// Rebuilds the value by folding stored blocks: for 24 it starts from the initial value and folds
// the blocks at 0, 8 and 16. Going back before the cached block rescans from 0. blockStart must be
// a multiple of 8, or the last fold would read past the buffer.
HRESULT TCryptoFilterStream::ChainAt(int64_t blockStart, TBlock& chain) {
  // The usual hit for sequential reading: Read leaves the cache at the block where the next Read
  // starts.
  if (FChainKnown && FChainPos == blockStart) {
    chain = FChain;
    return S_OK;
  }
  // A known value further back is a start, unless its block was stored as a last, partial one.
  int64_t from = 0;
  chain = InitialChain();
  if (FChainKnown && FChainPos < blockStart && FWriteTail.isEmpty()) {
    from = FChainPos;
    chain = FChain;
  }
  if (from == blockStart) return S_OK;
  HRESULT hr = InnerSeek(from);
  if (Failed(hr)) return hr;
  std::vector<uint8_t> buffer(std::min<size_t>(kChainScanBuffer, size_t(blockStart - from)));
  while (from < blockStart) {
    const size_t count = std::min<size_t>(buffer.size(), size_t(blockStart - from));
    size_t got = 0;
    hr = InnerRead(buffer.data(), count, got);
    if (Failed(hr)) return hr;
    if (got < count) return STG_E_READFAULT;  // the stored data shrank below its known size
    for (size_t i = 0; i < count; i += kBlockSize) XorInto(chain, buffer.data() + i);
    from += int64_t(count);
  }
  return S_OK;
}

// Encrypts in place. With n = 13 the first 8 bytes go through the cipher and the other 5 are XORed
// with a pad.
void TCryptoFilterStream::EncryptPiece(TBlock& chain, uint8_t* data, size_t n) {
  const size_t full = n / kBlockSize * kBlockSize;
  for (size_t i = 0; i < full; i += kBlockSize) {
    TBlock block = LoadBlock(data + i);
    for (int j = 0; j < kBlockSize; ++j) block[j] ^= chain[j];
    block = FCrypto->EncryptBlock(block);
    std::copy(block.begin(), block.end(), data + i);
    // The chain accumulates all stored blocks, where plain CBC would carry on with the last one
    // alone. ChainAt and DecryptPiece must fold in the same way.
    XorInto(chain, block.data());
  }
  if (full < n) {
    // The pad leaves chain untouched, so the same block can be encrypted again from it once more
    // bytes arrive.
    const TBlock pad = FCrypto->EncryptBlock(chain);
    for (size_t i = full; i < n; ++i) data[i] ^= pad[i - full];
  }
}

void TCryptoFilterStream::DecryptPiece(TBlock& chain, uint8_t* data, size_t n, size_t keepIndex, TBlock& kept) {
  const size_t blocks = n / kBlockSize;
  for (size_t index = 0; index < blocks; ++index) {
    // Noted before this block is folded in, so kept is the value the block itself starts from.
    if (index == keepIndex) kept = chain;
    uint8_t* at = data + index * kBlockSize;
    // Copied first, because the next steps overwrite the stored bytes in place and the chain needs
    // them.
    const TBlock stored = LoadBlock(at);
    TBlock plain = FCrypto->DecryptBlock(stored);
    for (int j = 0; j < kBlockSize; ++j) at[j] = plain[j] ^ chain[j];
    XorInto(chain, stored.data());
  }
  if (keepIndex >= blocks) kept = chain;
  const size_t full = blocks * kBlockSize;
  if (full < n) {
    // Encryption is right here too: XOR with the same pad undoes itself.
    const TBlock pad = FCrypto->EncryptBlock(chain);
    for (size_t i = full; i < n; ++i) data[i] ^= pad[i - full];
  }
}

// Leaves FStoredSize alone; a caller that may have changed the length resets it separately.
void TCryptoFilterStream::ForgetChain() {
  FChainKnown = false;
  FWritePos = -1;
  FWriteTail.clear();
}

HRESULT TCryptoFilterStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (cb == 0) return S_OK;
  if (!pv) return STG_E_INVALIDPOINTER;
  int64_t size = 0;
  HRESULT hr = StoredSize(size);
  if (Failed(hr)) return hr;
  const int64_t position = FLastSeekPos;
  if (position >= size) return S_OK;

  // Whole blocks from the one holding position, never past the stored end.
  const int64_t start = BlockStart(position);
  // Rounded up because a block decrypts only as a whole. Ten bytes at 13 of 100 stored give start
  // 8 and end 24.
  const int64_t end = std::min(BlockStart(position + cb + kBlockSize - 1), size);
  TBlock chain;
  hr = ChainAt(start, chain);
  if (Failed(hr)) return hr;
  std::vector<uint8_t> buffer(size_t(end - start));
  hr = InnerSeek(start);
  if (Failed(hr)) return hr;
  size_t got = 0;
  hr = InnerRead(buffer.data(), buffer.size(), got);
  if (Failed(hr)) return hr;
  if (got < buffer.size()) FStoredSize = -1;  // shorter than it was: ask again next time

  const size_t skip = size_t(position - start);
  const uint32_t delivered = got > skip ? uint32_t(std::min<size_t>(got - skip, cb)) : 0;
  const int64_t next = position + delivered;
  TBlock kept;
  // In that example skip is 5, next is 23 and the kept index is 1, the value at 16, from which a
  // following read goes on without a scan.
  DecryptPiece(chain, buffer.data(), got, size_t(BlockStart(next) - start) / kBlockSize, kept);
  std::copy_n(buffer.data() + skip, delivered, static_cast<uint8_t*>(pv));

  // Drops the write tail, which belongs to the old FChainPos and would be wrong beside the new
  // one. A write after this takes its tail from the stored bytes.
  ForgetChain();
  FChainKnown = true;
  FChainPos = BlockStart(next);
  FChain = kept;
  FLastSeekPos = next;
  if (pcbRead) *pcbRead = delivered;
  return S_OK;
}

HRESULT TCryptoFilterStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (cb == 0) return S_OK;
  if (!pv) return STG_E_INVALIDPOINTER;
  const int64_t position = FLastSeekPos;

  // Where the piece starts (a block start), the chaining value there and the plain bytes
  // already stored between it and position.
  int64_t start = 0;
  TBlock chain;
  QByteArray plain;
  HRESULT hr = S_OK;
  // Continuing the last write needs nothing from the inner stream: start, chain and the plain tail
  // are all in memory.
  if (FChainKnown && position == FWritePos) {
    start = FChainPos;
    chain = FChain;
    plain = FWriteTail;
  } else if (position == 0) {
    chain = InitialChain();
  } else {
    int64_t size = 0;
    hr = StoredSize(size);
    if (Failed(hr)) return hr;
    if (position != size) return STG_E_INVALIDFUNCTION;
    start = BlockStart(position);
    hr = ChainAt(start, chain);
    if (Failed(hr)) return hr;
    // With 21 bytes stored, start is 16 and the 5 bytes from there are decrypted, to be stored
    // again together with the new ones.
    plain.resize(position - start);
    if (!plain.isEmpty()) {
      hr = InnerSeek(start);
      size_t got = 0;
      if (Succeeded(hr)) hr = InnerRead(reinterpret_cast<uint8_t*>(plain.data()), size_t(plain.size()), got);
      if (Failed(hr)) return hr;
      if (got < size_t(plain.size())) return STG_E_READFAULT;
      TBlock unused;
      TBlock tailChain = chain;
      DecryptPiece(tailChain, reinterpret_cast<uint8_t*>(plain.data()), size_t(plain.size()), 0, unused);
    }
  }

  const size_t prefix = size_t(plain.size());
  plain.append(static_cast<const char*>(pv), qsizetype(cb));
  // A separate copy, because encryption works in place and the plain bytes are still needed for
  // FWriteTail.
  std::vector<uint8_t> stored(plain.begin(), plain.end());
  TBlock nextChain = chain;
  EncryptPiece(nextChain, stored.data(), stored.size());

  hr = InnerSeek(start);
  size_t written = 0;
  if (Succeeded(hr)) hr = InnerWrite(stored.data(), stored.size(), written);
  // The prefix was stored before and is not the caller's. With a prefix of 5, 12 written bytes
  // count as 7 and 3 count as none.
  const uint32_t accepted = written > prefix ? uint32_t(written - prefix) : 0;
  if (pcbWritten) *pcbWritten = accepted;
  if (Failed(hr) || written < stored.size()) {
    // It is now uncertain what the last block holds, so the chain and size are dropped and later
    // calls ask the inner stream again.
    ForgetChain();
    FStoredSize = -1;
    FLastSeekPos = position + accepted;
    return hr;
  }

  // Twenty bytes written at 21 make 25 from start 16: full is 24, FChainPos 40, the tail 1 byte
  // and FWritePos 41.
  const size_t full = stored.size() / kBlockSize * kBlockSize;
  FChainKnown = true;
  FChainPos = start + int64_t(full);
  FChain = nextChain;
  FWriteTail = plain.mid(qsizetype(full));
  FWritePos = position + cb;
  FLastSeekPos = FWritePos;
  // A write from position 0 may end before the stored data does, so the size can only grow here.
  if (FStoredSize >= 0) FStoredSize = std::max(FStoredSize, FWritePos);
  return hr;
}

// After reading ten bytes at 13 the inner stream may stand at 24, yet a move of 0 from the current
// position must answer 23. The cached chain survives a seek, as no stored byte changes; ChainAt
// decides whether it is of use.
HRESULT TCryptoFilterStream::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  // The inner stream may stand elsewhere after reading ahead, so a move from the current
  // position is made from the filter's own.
  uint64_t position = 0;
  const HRESULT hr = dwOrigin == STREAM_SEEK_CUR
                         ? FInnerStream->Seek(FLastSeekPos + dlibMove, STREAM_SEEK_SET, &position)
                         : FInnerStream->Seek(dlibMove, dwOrigin, &position);
  if (Failed(hr)) {
    FInnerPosition = -1;
    return hr;
  }
  FLastSeekPos = FInnerPosition = int64_t(position);
  if (dwOrigin == STREAM_SEEK_END && dlibMove == 0) FStoredSize = FLastSeekPos;
  if (plibNewPosition) *plibNewPosition = position;
  return hr;
}

HRESULT TCryptoFilterStream::SetSize(uint64_t libNewSize) {
  // Dropped before the call, so nothing stale remains even when the inner stream fails.
  ForgetChain();
  FStoredSize = -1;
  return FInnerStream->SetSize(libNewSize);
}

HRESULT TCryptoFilterStream::CopyTo(const std::shared_ptr<IStream>&, uint64_t, uint64_t*, uint64_t*) {
  return E_NOTIMPL;
}

HRESULT TCryptoFilterStream::Commit(uint32_t grfCommitFlags) { return FInnerStream->Commit(grfCommitFlags); }

// Undone changes may alter bytes, length and position alike, so everything learned about the inner
// stream is forgotten.
HRESULT TCryptoFilterStream::Revert() {
  ForgetChain();
  FStoredSize = -1;
  FInnerPosition = -1;
  return FInnerStream->Revert();
}

// Offsets pass unchanged because plain and stored positions are equal.
HRESULT TCryptoFilterStream::LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) {
  return FInnerStream->LockRegion(libOffset, cb, dwLockType);
}

HRESULT TCryptoFilterStream::UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) {
  return FInnerStream->UnlockRegion(libOffset, cb, dwLockType);
}

HRESULT TCryptoFilterStream::Stat(STATSTG* pstatstg, uint32_t grfStatFlag) {
  return FInnerStream->Stat(pstatstg, grfStatFlag);
}

HRESULT TCryptoFilterStream::Clone(std::shared_ptr<IStream>* ppstm) {
  if (ppstm) ppstm->reset();
  return E_NOTIMPL;
}

// ---- TBlowfishCryptoFilterStream ----

TBlowfishCryptoFilterStream::TBlowfishCryptoFilterStream(IStreamPtr innerStream, std::shared_ptr<ICommonOptions> config,
                                                         QString sectionPath)
    : TCryptoFilterStream(std::move(innerStream), std::move(config), std::move(sectionPath)) {
  QString password;
  QString protectedPassword;
  // Settings are read once, here; a stream already open keeps its key when the rules are loaded
  // again.
  if (FConfig->TryGetAsString(ICommonOptions::BuildPath({FSectionPath, QStringLiteral("ProtectedPassword")}),
                              protectedPassword)) {
    if (!UnprotectUserText(protectedPassword, password)) password.clear();
  } else {
    password = FConfig->GetAsString(ICommonOptions::BuildPath({FSectionPath, QStringLiteral("Password")}));
  }
  // Created even without a password, so that later use meets the missing key check instead of a
  // null cipher.
  FCrypto = std::make_unique<TBlowfishCipher>();
  if (!password.isEmpty()) FCrypto->InitKey(TBlowfishCipher::KeyFromPassword(password));
}

TFilterStreamClass TBlowfishCryptoFilterStream::FilterClass() {
  return {QStringLiteral("TBlowfishCryptoFilterStream"),
          [](IStreamPtr innerStream, std::shared_ptr<ICommonOptions> config, QString sectionPath) -> IStreamPtr {
            return std::make_shared<TBlowfishCryptoFilterStream>(std::move(innerStream), std::move(config),
                                                                 std::move(sectionPath));
          }};
}

// Must run before a stream under a rule naming this kind is opened, or building its chain raises
// the "not found" error.
void RegisterCryptoFilters() { GetFileSystemManager()->RegisterStreamFilter(TBlowfishCryptoFilterStream::FilterClass()); }
