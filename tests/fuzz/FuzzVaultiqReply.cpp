// Reply pages of the online storage as a host reads them: a listing or a properties page gives
// items whose names can be names of files here, or the protocol's error; nothing else escapes.
#include "common/remote/VaultiqFileSystemTools.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void CheckItem(const ICommonFSItemPtr& item, const QString& name) {
  FUZZ_CHECK(IsValidChildName(name), name);
  FUZZ_CHECK(item && item->GetShortName() == name, name);
  const auto file = Supports<ICommonFileFSItem>(item);
  FUZZ_CHECK(!file || file->GetSize() >= 0, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto host = std::static_pointer_cast<TVaultiqHost>(RegisterVaultiqFileSystem()->CreateHost());
  const QString url = QStringLiteral("https://storage.example/vaultora/folder/?List=true");
  try {
    const auto reply = LoadVaultiqReply(FuzzBytes(data, size), url);
    TUTF8NamedInterfaceList items;
    host->ReadListing(*reply, host, QStringLiteral("/folder"), items);
    for (int i = 0; i < items.Count(); ++i)
      CheckItem(Supports<ICommonFSItem>(items.GetItem(i)), items.GetName(i));
    if (const ICommonFSItemPtr item = host->ReadProperties(*reply, host, QStringLiteral("/folder/")))
      CheckItem(item, item->GetShortName());
  } catch (const EVaultiqError&) {
  } catch (const ECheckError&) {
  }
  return 0;
}
