#pragma once
// The FTP client of the FTP file system: our client with the names its callers use for block-wise
// transfers and listings, and the pooled-client wrapper that the FTP host's pool hands out.

#include <memory>
#include <vector>

#include "common/LiteTools.h"
#include "common/remote/FtpClient.h"

// Transfers split into start, blocks and end (StartRead/ReadBlock/EndRead,
// StartWrite/WriteBlock/EndWrite) come from TFtpClient.
class TIdFTPAsync : public TFtpClient {
 public:
  using TFtpClient::TFtpClient;

  // A download or upload is between its start and its end.
  bool AsyncReadStarted() const { return ReadStarted(); }
  bool AsyncWriteStarted() const { return WriteStarted(); }

  // The entries of item (MLST while the server allows it), or the children of the current
  // directory when item is empty (MLSD while allowed); LIST otherwise, and for good once the
  // server answered MLST with the directory itself ("/" or "."). Unsafe names are left out.
  std::vector<TFtpListItem> DynListItems(const QString& item) { return ListItems(item); }
};

// A pooled FTP client; the pool tells its clients apart by the wrapper.
struct IIdFTPClient : virtual IInterface {
  virtual TIdFTPAsync& Client() = 0;
};

// Owns its client and closes it with itself.
class TIIdFTPClient final : public TCountedInterfacedObject, public IIdFTPClient {
 public:
  explicit TIIdFTPClient(std::unique_ptr<TIdFTPAsync> client = nullptr)
      : FClient(client ? std::move(client) : std::make_unique<TIdFTPAsync>()) {}
  TIdFTPAsync& Client() override { return *FClient; }

 private:
  const std::unique_ptr<TIdFTPAsync> FClient;
};
