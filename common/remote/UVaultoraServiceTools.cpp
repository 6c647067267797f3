/*
 * Makes signed SOAP proxies for the two online services. A connect call takes the service address
 * from the kernel's options, or the default, makes a THTTPRIO whose before-execute event runs a
 * handler holding the login, and hands both to the service's factory. When a call is sent, the
 * event gets the finished request bytes, parses them, adds the token and replaces the bytes, so
 * the serialiser knows nothing of the login.
 */
#include "common/remote/UVaultoraServiceTools.h"

#include "common/AppCommonKernel.h"

const QString kDefaultVaultoraServiceURL =
    QStringLiteral("https://online.vaultora.com/Vaultora/JoviqBusinessFrontService/PelmoraSocialFrontService.svc");
const QString kVaultoraServiceURLSetting = QStringLiteral("Services/VaultoraOnline/VaultoraServiceURL");
const QString kWsseNamespace =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString kWssePasswordTextType =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText");

// ---- TBeforeSoapSendHandler ----

TBeforeSoapSendHandler::TBeforeSoapSendHandler(TAppCommonKernel* AKernel, QString AUsername, QString APassword)
    : FKernel(AKernel), FUsername(std::move(AUsername)), FPassword(std::move(APassword)) {}

void TBeforeSoapSendHandler::OnBeforeSOAPSendHandler(const QString&, QByteArray& ARequest) {
  pugi::xml_document document;
  // parse_declaration keeps the XML declaration as a node. XmlBytes adds none of its own, so with
  // parse_default alone the rewritten request would lose it.
  document.load_buffer(ARequest.constData(), size_t(ARequest.size()), pugi::parse_default | pugi::parse_declaration);
  // pugixml matches names as plain text and resolves no namespaces, so the envelope must use
  // exactly the prefix SOAP-ENV.
  pugi::xml_node envelope = document.child("SOAP-ENV:Envelope");
  ORV_ASSERT_MSG(envelope, QStringLiteral("The SOAP request has no envelope"));
  pugi::xml_node header = envelope.child("SOAP-ENV:Header");
  // SOAP 1.1 wants the header before the body, hence prepend and not append.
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
  // The request is taken from the document before the log copy is masked. Both steps use the same
  // document, so in the other order the asterisks would be sent as the password.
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

std::shared_ptr<THTTPRIO> SignedHTTPRIO(TAppCommonKernel* AKernel, const QString& AUsername, const QString& APassword) {
  auto rio = std::make_shared<THTTPRIO>();
  auto handler = std::make_shared<TBeforeSoapSendHandler>(AKernel, AUsername, APassword);
  // The lambda shares ownership of the handler, which therefore lives as long as the event in the
  // proxy does.
  rio->SetOnBeforeExecute([handler](const QString& AMethodName, QByteArray& ARequest) {
    handler->OnBeforeSOAPSendHandler(AMethodName, ARequest);
  });
  return rio;
}

std::shared_ptr<IPelmoraSocialFrontService> TVaultoraOnlineServicesConnect::ConnectToProfileService(
    const QString& AUsername, const QString& APassword) {
  return GetIPelmoraSocialFrontService(GetVaultoraServiceURL(), SignedHTTPRIO(FKernel, AUsername, APassword));
}

std::shared_ptr<IVaultoraFrontService> TVaultoraOnlineServicesConnect::ConnectToVaultoraService(
    const QString& AUsername, const QString& APassword) {
  return GetIVaultoraFrontService(GetVaultoraServiceURL(), SignedHTTPRIO(FKernel, AUsername, APassword));
}
