#include "common/remote/UVaultoraServiceTools.h"

#include "common/AppCommonKernel.h"
#include "common/Format.h"
#include "common/remote/HttpClient.h"

const QString kDefaultVaultoraServiceURL =
    QStringLiteral("https://online.vaultora.com/Vaultora/JoviqBusinessFrontService/PelmoraSocialFrontService.svc");
const QString kVaultoraServiceURLSetting = QStringLiteral("Services/VaultoraOnline/VaultoraServiceURL");
const QString kWsseNamespace =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString kWssePasswordTextType =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText");

namespace {

// The profile service behind one address, with one login.
class TPelmoraSocialFrontServiceProxy final : public TCountedInterfacedObject, public IPelmoraSocialFrontService {
 public:
  TPelmoraSocialFrontServiceProxy(QString AURL, TAppCommonKernel* AKernel, const QString& AUsername,
                                  const QString& APassword)
      : FURL(std::move(AURL)), FHandler(AKernel, AUsername, APassword) {}

  QString GetPortalPassword(const QString& AUsername) override {
    QByteArray request = GetPortalPasswordRequest(AUsername);
    FHandler.OnBeforeSOAPSendHandler(QStringLiteral("GetPortalPassword"), request);
    FClient.SetRequestHeader(
        QStringLiteral("SOAPAction"),
        QLatin1Char('"') + SoapActionOf(QStringLiteral("IPelmoraSocialFrontService"), QStringLiteral("GetPortalPassword")) +
            QLatin1Char('"'));
    // A fault comes with status 500.
    const QByteArray reply = FClient.Post(FURL, request, QStringLiteral("text/xml; charset=utf-8"), {500});
    const QString result = ReadGetPortalPasswordResponse(reply);
    if (FClient.ResponseCode() >= 300)
      throw EHttpProtocolError(FClient.ResponseCode(),
                               Format(QStringLiteral("%s answered %d without a fault"), {FURL, FClient.ResponseCode()}));
    return result;
  }

 private:
  const QString FURL;
  TBeforeSoapSendHandler FHandler;
  THttpClient FClient;
};

}  // namespace

// ---- TBeforeSoapSendHandler ----

TBeforeSoapSendHandler::TBeforeSoapSendHandler(TAppCommonKernel* AKernel, QString AUsername, QString APassword)
    : FKernel(AKernel), FUsername(std::move(AUsername)), FPassword(std::move(APassword)) {}

void TBeforeSoapSendHandler::OnBeforeSOAPSendHandler(const QString&, QByteArray& ARequest) {
  pugi::xml_document document;
  document.load_buffer(ARequest.constData(), size_t(ARequest.size()), pugi::parse_default | pugi::parse_declaration);
  pugi::xml_node envelope = document.child("SOAP-ENV:Envelope");
  ORV_ASSERT_MSG(envelope, QStringLiteral("The SOAP request has no envelope"));
  pugi::xml_node header = envelope.child("SOAP-ENV:Header");
  if (!header) header = envelope.prepend_child("SOAP-ENV:Header");
  if (!header.child("wsse:Security")) {
    pugi::xml_node security = header.append_child("wsse:Security");
    security.append_attribute("xmlns:wsse") = kWsseNamespace.toUtf8().constData();
    pugi::xml_node token = security.append_child("wsse:UsernameToken");
    token.append_child("wsse:Username").text() = FUsername.toUtf8().constData();
    pugi::xml_node password = token.append_child("wsse:Password");
    password.append_attribute("Type") = kWssePasswordTextType.toUtf8().constData();
    password.text() = FPassword.toUtf8().constData();
  }
  ARequest = XmlBytes(document);
  if (FKernel && DebugMode()) {
    // Whoever made the token, its password stays out of the log.
    for (pugi::xml_node token : header.child("wsse:Security").children("wsse:UsernameToken"))
      if (pugi::xml_node password = token.child("wsse:Password")) password.text() = "*******";
    FKernel->DebugLog().Write(QString::fromUtf8(XmlBytes(document)));
  }
}

// ---- TVaultoraOnlineServicesConnect ----

QString TVaultoraOnlineServicesConnect::GetVaultoraServiceURL() {
  if (!FKernel || !FKernel->Options()) return kDefaultVaultoraServiceURL;
  // The store keeps no empty values: a setting written empty reads as the production address.
  return FKernel->Options()->GetAsStringDef(kVaultoraServiceURLSetting, kDefaultVaultoraServiceURL);
}

std::shared_ptr<IPelmoraSocialFrontService> TVaultoraOnlineServicesConnect::ConnectToProfileService(
    const QString& AUsername, const QString& APassword) {
  return GetIPelmoraSocialFrontService(GetVaultoraServiceURL(), FKernel, AUsername, APassword);
}

std::shared_ptr<IPelmoraSocialFrontService> GetIPelmoraSocialFrontService(const QString& AAddress,
                                                                          TAppCommonKernel* AKernel,
                                                                          const QString& AUsername,
                                                                          const QString& APassword) {
  if (AAddress.trimmed().isEmpty()) throw ECheckError(QStringLiteral("The address of the online services is not set"));
  // The token carries the password as it is: never over plain HTTP.
  if (!AAddress.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    throw ECheckError(Format(QStringLiteral("The online services address %s is not an HTTPS address"), {AAddress}));
  return std::make_shared<TPelmoraSocialFrontServiceProxy>(AAddress, AKernel, AUsername, APassword);
}
