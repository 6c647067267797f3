#pragma once
// The encrypting stream filter: file contents stored Blowfish-encrypted, byte for byte as long as
// the plain content, without a header.
//
// The stored bytes are always the encryption of the whole content in one pass, in this chaining
// (the stored format; files written earlier rely on it):
//   F0 = E(FF FF FF FF FF FF FF FF); each full block C = E(P xor F), then F := C xor F;
//   a last block of n < 8 bytes is XORed with the first n bytes of E(F).
// So F at block i is F0 xor C0 xor ... xor C(i-1), found from the stored bytes alone, and a
// filter can read at any position and start writing again at position 0.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "common/Exceptions.h"
#include "common/filesystems/CommonFileSystemTools.h"

// Use of a cipher without a key: "%s is not initialized call Init() or InitKey() before." with
// the cipher's class name.
ORV_DECLARE_EXCEPTION(ECipherError, Exception)

// Blowfish on 64-bit blocks (standard big-endian block order). Not thread-safe to key while used.
class TBlowfishCipher {
 public:
  static constexpr int BlockSize = 8;
  using TBlock = std::array<uint8_t, BlockSize>;

  TBlowfishCipher();
  ~TBlowfishCipher();
  TBlowfishCipher(const TBlowfishCipher&) = delete;
  TBlowfishCipher& operator=(const TBlowfishCipher&) = delete;

  // The key of a password: the RIPEMD-256 digest of the first N bytes of its UTF-16LE text, N
  // being its number of UTF-16 code units. So only about the first half of the text counts and
  // passwords with a common first half share a key; files already stored depend on that key.
  static QByteArray KeyFromPassword(const QString& password);

  // Sets a key of 4 to 56 bytes; another length raises ECipherError.
  void InitKey(const QByteArray& key);
  // Raise ECipherError before InitKey.
  TBlock EncryptBlock(const TBlock& block) const;
  TBlock DecryptBlock(const TBlock& block) const;

 private:
  void CheckInitialized() const;

  struct TKeyed;
  std::unique_ptr<TKeyed> FKeyed;
};

// A stream filter that encrypts what it writes and decrypts what it reads (see the top of this
// file). Reads work at any position. Writes are taken at position 0, where the last write ended,
// and at the end of the stored data, and re-encrypt a started last block, so pieces of any length
// store the same bytes as one write; a write anywhere else would leave the stored bytes after it
// undecryptable and answers STG_E_INVALIDFUNCTION. Used by one thread at a time.
class TCryptoFilterStream : public TFilterStream {
 public:
  // Starts at the inner stream's position; a failing query raises through Win32OleCheck.
  TCryptoFilterStream(IStreamPtr innerStream, std::shared_ptr<ICommonOptions> config, QString sectionPath);
  ~TCryptoFilterStream() override;

  // Delivers fewer bytes than asked only at the end of the stored data; the inner stream's
  // failure code when it fails (nothing delivered then). Raise ECipherError without a key.
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  // Moves the filter's position through the inner stream's Seek (the current position is the
  // filter's own) and answers its code.
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  // Passed to the inner stream (stored sizes equal plain sizes).
  HRESULT SetSize(uint64_t libNewSize) override;
  // E_NOTIMPL.
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;
  // E_NOTIMPL with a null stream.
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

 protected:
  std::unique_ptr<TBlowfishCipher> FCrypto;  // set by the descendant's constructor

 private:
  using TBlock = TBlowfishCipher::TBlock;

  // Seeks the inner stream to position unless it is there; a seek that lands elsewhere raises
  // ECheckError "Positioning in the stream failed".
  HRESULT InnerSeek(int64_t position);
  // Reads until count bytes are in buffer or the inner stream delivers nothing.
  HRESULT InnerRead(uint8_t* buffer, size_t count, size_t& got);
  // Writes count bytes at the inner stream's position; written tells how many it took.
  HRESULT InnerWrite(const uint8_t* buffer, size_t count, size_t& written);
  // The length of the stored data, asked of the inner stream once and then kept up to date.
  HRESULT StoredSize(int64_t& size);
  const TBlock& InitialChain();
  // The chaining value at blockStart, a multiple of 8 within the stored data.
  HRESULT ChainAt(int64_t blockStart, TBlock& chain);
  // Crypt n bytes in place from chain; chain ends as the value at the start of the last, partial
  // block (after all full blocks). Decrypting also notes the value at block index keepIndex.
  void EncryptPiece(TBlock& chain, uint8_t* data, size_t n);
  void DecryptPiece(TBlock& chain, uint8_t* data, size_t n, size_t keepIndex, TBlock& kept);
  void ForgetChain();

  int64_t FLastSeekPos = 0;     // the filter's position (plain and stored positions are equal)
  int64_t FInnerPosition = -1;  // where the inner stream is; -1 when not known
  int64_t FStoredSize = -1;     // the inner stream's size; -1 when not known
  std::unique_ptr<TBlock> FInitialChain;
  // A chaining value known from earlier work: the value at block start FChainPos.
  bool FChainKnown = false;
  int64_t FChainPos = 0;
  TBlock FChain{};
  // After a write ending inside a block: where it ended, and the plain bytes of that block so
  // far (FChainPos up to FWritePos); a next write there re-encrypts them with its own bytes.
  int64_t FWritePos = -1;
  QByteArray FWriteTail;
};

// The Blowfish filter. Its password comes from the filter's section of the rules: the value
// "ProtectedPassword" (user data protection; one that does not unprotect counts as empty) when
// present, else "Password" as it is, whose absence raises the options store's error. An empty
// password leaves the cipher without a key, so the first read or write raises ECipherError.
class TBlowfishCryptoFilterStream : public TCryptoFilterStream {
 public:
  TBlowfishCryptoFilterStream(IStreamPtr innerStream, std::shared_ptr<ICommonOptions> config, QString sectionPath);

  // The filter kind "TBlowfishCryptoFilterStream", as rules name it.
  static TFilterStreamClass FilterClass();
};

// Registers the Blowfish filter with the file-system manager; start-up calls it once, after the
// file systems are registered.
void RegisterCryptoFilters();
