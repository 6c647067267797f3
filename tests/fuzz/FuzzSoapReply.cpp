// The web service's replies as the proxies read them: any bytes give a result, the fault's text as
// ERemotableException, or EXmlError for what is no SOAP envelope or holds a value of another kind;
// nothing else escapes.
#include <functional>

#include "common/remote/PelmoraSocialFrontService.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Answers every request with the fuzzer's bytes.
class TFuzzRIO final : public THTTPRIO {
 public:
  explicit TFuzzRIO(QByteArray AReply) : FReply(std::move(AReply)) {}

 protected:
  QByteArray Send(const QString&, const QByteArray&, int& AStatus) override {
    AStatus = 200;
    return FReply;
  }

 private:
  const QByteArray FReply;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString address = QStringLiteral("https://127.0.0.1/s.svc");
  const auto rio = std::make_shared<TFuzzRIO>(FuzzBytes(data, size));
  const auto profile = GetIPelmoraSocialFrontService(address, rio);
  const auto servers = GetIVaultoraFrontService(address, rio);
  const std::function<void()> calls[] = {[&] { (void)profile->GetPortalPassword(QStringLiteral("alice")); },
                                         [&] { (void)profile->GetUserProfile(); },
                                         [&] { (void)servers->GetUserServers(); }};
  for (const std::function<void()>& call : calls) {
    try {
      call();
    } catch (const ERemotableException&) {
    } catch (const EXmlError&) {
    }
  }
  return 0;
}
