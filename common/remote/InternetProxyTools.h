#pragma once
// The hook through which every HTTP client of the system can be set up for a proxy before its
// first request. The default hook does nothing: libcurl's own environment settings (http_proxy,
// https_proxy, no_proxy) are the platform's proxy setting.

#include <QString>
#include <memory>

#include "common/Interfaces.h"

class THttpClient;

struct IInternetProxyConfigurator : virtual IInterface {
  // Called with a freshly made client before its first request; url is the address the client is
  // made for, or empty when it serves a whole host.
  virtual void ConfigureHttp(THttpClient& AHttp, const QString& AUrl) = 0;
};

class TDefaultInternetProxyConfigurator : public IInternetProxyConfigurator {
 public:
  void ConfigureHttp(THttpClient&, const QString&) override {}
};

// The process-wide configurator.
IInternetProxyConfigurator& InternetProxyConfigurator();
