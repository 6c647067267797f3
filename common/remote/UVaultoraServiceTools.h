#pragma once
// Connections to the maker's online services: proxies of the profile and Vaultora services at the
// address of the settings, whose requests carry a WS-Security user-name token of the caller's login. The
// token holds the password as it is, so requests go only to an HTTPS address whose certificate
// the HTTP client has verified. A connection is used by the thread that made it.

#include <QByteArray>
#include <QString>
#include <memory>

#include "common/remote/PelmoraSocialFrontService.h"

class TAppCommonKernel;

// The production address of the profile service: the default of the setting below.
extern const QString kDefaultVaultoraServiceURL;
// The setting of the kernel's options store that holds the service address.
extern const QString kVaultoraServiceURLSetting;  // "Services/VaultoraOnline/VaultoraServiceURL"
// The WS-Security namespace and the user-name token's password type.
extern const QString kWsseNamespace;
extern const QString kWssePasswordTextType;

// Adds the user-name token to every request of one connection.
class TBeforeSoapSendHandler {
 public:
  // AKernel may be null; with it, requests are written to its debug log in debug mode.
  TBeforeSoapSendHandler(TAppCommonKernel* AKernel, QString AUsername, QString APassword);

  // Puts SOAP-ENV:Header/wsse:Security/wsse:UsernameToken with the user name and the password in
  // front of the envelope's body, unless the header already holds a wsse:Security element. The
  // copy written to the debug log shows the password as "*******". EAssertionFailed for a
  // request without an envelope.
  void OnBeforeSOAPSendHandler(const QString& AMethodName, QByteArray& ARequest);

 private:
  TAppCommonKernel* const FKernel;
  const QString FUsername;
  const QString FPassword;
};

class TVaultoraOnlineServicesConnect {
 public:
  // AKernel may be null: then the production address is used.
  explicit TVaultoraOnlineServicesConnect(TAppCommonKernel* AKernel) : FKernel(AKernel) {}

  // Proxies at the address of the settings whose requests carry the login's user-name token (see
  // the factories of PelmoraSocialFrontService for their errors).
  std::shared_ptr<IPelmoraSocialFrontService> ConnectToProfileService(const QString& AUsername,
                                                                      const QString& APassword);
  std::shared_ptr<IVaultoraFrontService> ConnectToVaultoraService(const QString& AUsername, const QString& APassword);
  // The kernel's setting, the production address by default (and without a kernel). The options
  // store keeps no empty values, so a setting written empty reads as the default.
  QString GetVaultoraServiceURL();

 private:
  TAppCommonKernel* const FKernel;
};

// A remote-interface object that owns a TBeforeSoapSendHandler of the login and runs it before
// every request (AKernel may be null).
std::shared_ptr<THTTPRIO> SignedHTTPRIO(TAppCommonKernel* AKernel, const QString& AUsername, const QString& APassword);
