#pragma once
// Streams. IStream keeps the COM shape with its result codes, because callers test those codes;
// TStream and its file and memory kinds serve lists, options and helpers that read and write
// whole contents. TStream methods raise EStreamError kinds on failure.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "common/DateTimes.h"
#include "common/Interfaces.h"

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = HRESULT(0x80030002u);
constexpr HRESULT STG_E_ACCESSDENIED = HRESULT(0x80030005u);
constexpr HRESULT STG_E_INVALIDPOINTER = HRESULT(0x80030009u);
constexpr HRESULT STG_E_SEEKERROR = HRESULT(0x80030019u);
constexpr HRESULT STG_E_WRITEFAULT = HRESULT(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = HRESULT(0x8003001Eu);
constexpr HRESULT STG_E_INVALIDPARAMETER = HRESULT(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = HRESULT(0x80030070u);
constexpr HRESULT STG_E_REVERTED = HRESULT(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = HRESULT(0x80030103u);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Seek origins of IStream::Seek.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// Flags of IStream::Stat and Commit.
constexpr uint32_t STATFLAG_DEFAULT = 0;
constexpr uint32_t STATFLAG_NONAME = 1;
constexpr uint32_t STGC_DEFAULT = 0;
// Commit only if the stored object is as it was when the stream began: a replacement begun where
// nothing had the name takes it only while nothing has it (streams that cannot tell treat it as
// STGC_DEFAULT).
constexpr uint32_t STGC_ONLYIFCURRENT = 2;
// Commit may leave the content in the system's cache: a crash can lose it until the storage is
// flushed (streams that cannot tell the difference treat it as STGC_DEFAULT).
constexpr uint32_t STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

struct STATSTG {
  QString pwcsName;  // empty with STATFLAG_NONAME
  uint32_t type = 2; // STGTY_STREAM
  uint64_t cbSize = 0;
  FileTime mtime = 0;
  FileTime ctime = 0;
  FileTime atime = 0;
  uint32_t grfMode = 0;
};

struct IStream : virtual IInterface {
  virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) = 0;
  virtual HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) = 0;
  virtual HRESULT SetSize(uint64_t libNewSize) = 0;
  virtual HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) = 0;
  virtual HRESULT Commit(uint32_t grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) = 0;
  virtual HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) = 0;
  virtual HRESULT Clone(std::shared_ptr<IStream>* ppstm) = 0;
};

using IStreamPtr = std::shared_ptr<IStream>;

// A stream that can move its bytes into another stream without them passing through the caller
// (the local disk copies between two of its files in the kernel).
struct IDirectCopyStream : virtual IInterface {
  // Copies up to cb bytes from this stream's position to target's, both moving on: S_OK with the
  // count in *pcbCopied (fewer only at this stream's end); E_NOTIMPL, nothing done, when target
  // is no stream this one reaches so, or the system cannot copy between the two; E_FAIL with the
  // errno value as the last error when the system fails, the bytes copied before it counted.
  virtual HRESULT CopyDirectTo(IStream& target, uint64_t cb, uint64_t* pcbCopied) = 0;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Read and Write move up to count bytes and return how many moved.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Exactly count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // The bytes from the position to the end.
  QByteArray ReadAll();
  // Copies count bytes of source (all of it from its start when count is 0); returns the count.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FData.size(); }
  void SetSize(int64_t newSize) override;

  const QByteArray& Data() const { return FData; }
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target);
  void LoadFromFile(const QString& fileName);
  void SaveToFile(const QString& fileName);

 private:
  QByteArray FData;
  int64_t FPosition = 0;
};

// Open modes of TFileStream. Sharing modes have no meaning here and are not offered.
enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// The size a listing saw of a regular file; a type of its own, so that it is never taken for the
// descriptor of TFileStream's other two-argument constructor.
struct TListedSize {
  int64_t Bytes;
};

class TFileStream : public TStream {
 public:
  // fmCreate creates or truncates; a new file gets rights less the process's umask (0600 by
  // default: settings and logs are private). Only regular files open: a folder is refused with
  // EISDIR, a FIFO, socket or device with EINVAL, and opening one never blocks. Failures raise
  // EFCreateError / EFOpenError with the file name and the system's text.
  TFileStream(const QString& fileName, TFileMode mode, uint32_t rights = 0600);
  // Opens fileName for reading on the word of a listing that saw a regular file of listedSize
  // bytes, without a status call of its own: a read past listedSize checks the kind then and
  // fails with EINVAL for anything but a regular file, so that a device put in the file's place
  // is never read without end; a folder fails at the first read (EISDIR). Failures to open raise
  // EFOpenError as above.
  TFileStream(const QString& fileName, TListedSize listedSize);
  // Takes over handle, an open file descriptor of fileName, and closes it with the stream.
  TFileStream(const QString& fileName, int handle);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Read and Write stop early at the end of the file or at a system error, which they leave as
  // the thread's last error.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  const QString& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

 private:
  // Opens with the flags of mode; raises when the system refuses.
  void Open(TFileMode mode, uint32_t rights);
  // Raises the failure to open or create in mode with error as the system's reason.
  [[noreturn]] void RaiseOpenFailure(TFileMode mode, int error) const;
  // For a stream opened on a listing's word: whether the open file is a regular file (false with
  // the last error set otherwise); it is not checked again.
  bool CheckedRegular();

  QString FFileName;
  int FHandle = -1;
  int64_t FUncheckedLeft = -1;  // bytes to read before the kind is checked; -1 once it was
};

// An IStream over bytes in memory, with the result codes of a system memory stream: reads past
// the end deliver fewer bytes with S_OK, seeks before the start fail with STG_E_INVALIDFUNCTION,
// region locks are not offered (STG_E_INVALIDFUNCTION), Commit and Revert do nothing, and Clone
// shares the bytes with an own position. Not safe for use from several threads at once.
class TMemoryIStream : public IStream {
 public:
  explicit TMemoryIStream(QByteArray data = {});

  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  // Keeps the position, also past a new end; growing fills with zeros.
  HRESULT SetSize(uint64_t libNewSize) override;
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

  // The whole content, whatever the position.
  const QByteArray& Data() const { return *FData; }

 private:
  TMemoryIStream(std::shared_ptr<QByteArray> data, uint64_t position);

  std::shared_ptr<QByteArray> FData;
  uint64_t FPosition = 0;
};

// A TStream over an IStream, which it holds a reference to. Read returns what the IStream
// delivered and raises EOleSysError (common/WinTools.h) when the read fails, so a failure is not
// taken for the end; Write, Seek and SetSize raise EOleSysError for a failed result code. Counts
// above 4 GiB are moved in one call's worth at most, as TStream allows.
class TIStreamWrapper : public TStream {
 public:
  // A null stream is an assertion failure.
  explicit TIStreamWrapper(IStreamPtr AStream);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;

  const IStreamPtr& InnerIStream() const { return FStream; }

 private:
  IStreamPtr FStream;
};

// Replaces the file whole or not at all: the bytes go to a hidden temporary sibling
// (".<name>.XXXXXX", the name cut to fit the system's limit), which is flushed to disk and renamed
// over fileName; the folder is flushed too, and a folder that cannot be flushed is only logged, as
// the file is replaced by then. A new file gets mode 0600; an existing one keeps its mode and
// owner; a symbolic link is followed, so the link stays and its target is replaced. The folder
// must exist. On failure the temporary file is removed, fileName is unchanged, the errno value is
// the thread's last error, and EFCreateError (the temporary file) or EWriteError (writing,
// flushing, renaming) names the file and the system's text.
void SaveFileAtomically(const QString& fileName, const QByteArray& bytes);
