// Connections to the online services: the user-name token, the address setting, and
// GetPortalPassword against the test peer's SOAP endpoint over HTTPS.

#include <QFile>

#include "common/AppCommonKernel.h"
#include "common/OptionsTools.h"
#include "common/remote/HttpClient.h"
#include "common/remote/UVaultoraServiceTools.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

const QString kServicePath = QStringLiteral("/Vaultora/JoviqBusinessFrontService/PelmoraSocialFrontService.svc");

// A kernel whose options hold the service address and whose debug log is a file.
class TServiceKernel final : public TAppCommonKernel {
 public:
  TServiceKernel(const QString& url, const QString& debugLog) {
    auto options = std::make_shared<TINIOptions>();
    options->SetValue(kVaultoraServiceURLSetting, url);
    options->SetValue(QStringLiteral("Logs/DebugLog/File"), true);
    options->SetValue(QStringLiteral("Logs/DebugLog/FilePath"), debugLog);
    FOptions = options;
    FGUIOptions = std::make_shared<TINIOptions>();
    FStatusList = std::make_unique<TAppSafeStatusList>();
  }

 protected:
  std::shared_ptr<TAppCommonKernel> CreateSameKind() const override { return nullptr; }
};

QByteArray Token(const QByteArray& request) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_buffer(request.constData(), size_t(request.size())));
  pugi::xml_document header;
  header.append_copy(document.child("SOAP-ENV:Envelope").child("SOAP-ENV:Header"));
  return XmlBytes(header);
}

TEST(VaultoraServiceTools, TheTokenGoesFirstIntoTheEnvelopeOnce) {
  TBeforeSoapSendHandler handler(nullptr, QStringLiteral("alice"), QStringLiteral("p<w"));
  QByteArray request = GetPortalPasswordRequest(QStringLiteral("alice"));
  handler.OnBeforeSOAPSendHandler(QStringLiteral("GetPortalPassword"), request);
  EXPECT_EQ(Token(request),
            "<SOAP-ENV:Header><wsse:Security "
            "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
            "<wsse:UsernameToken><wsse:Username>alice</wsse:Username><wsse:Password "
            "Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText\">"
            "p&lt;w</wsse:Password></wsse:UsernameToken></wsse:Security></SOAP-ENV:Header>");
  EXPECT_TRUE(request.startsWith(R"(<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope)"));
  EXPECT_TRUE(request.contains("</SOAP-ENV:Header><SOAP-ENV:Body>")) << "the header comes before the body";

  const QByteArray once = request;
  TBeforeSoapSendHandler(nullptr, QStringLiteral("bob"), QStringLiteral("x")).OnBeforeSOAPSendHandler(QString(), request);
  EXPECT_EQ(request, once) << "a request with a token keeps it";

  QByteArray noEnvelope = "<Envelope/>";
  EXPECT_THROW(handler.OnBeforeSOAPSendHandler(QString(), noEnvelope), EAssertionFailed);
}

TEST(VaultoraServiceTools, TheDebugLogShowsTheRequestWithoutThePassword) {
  TempFolder folder;
  const QString log = folder.FilePath(QStringLiteral("debug.log"));
  SetDebugMode(true);
  TServiceKernel kernel(kDefaultVaultoraServiceURL, log);
  kernel.Prepare();
  QByteArray request = GetPortalPasswordRequest(QStringLiteral("alice"));
  TBeforeSoapSendHandler(&kernel, QStringLiteral("alice"), QStringLiteral("Kq7-secret"))
      .OnBeforeSOAPSendHandler(QStringLiteral("GetPortalPassword"), request);
  SetDebugMode(false);
  EXPECT_TRUE(request.contains("Kq7-secret")) << "the request itself carries the password";
  // The file log writes UTF-16 records after a byte-order mark.
  const QByteArray bytes = ReadFileBytes(log);
  ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
  const QString logged =
      QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  EXPECT_TRUE(logged.contains(QStringLiteral("<wsse:Username>alice</wsse:Username>"))) << logged.toStdString();
  EXPECT_TRUE(logged.contains(QStringLiteral("#PasswordText\">*******</wsse:Password>"))) << logged.toStdString();
  EXPECT_FALSE(logged.contains(QStringLiteral("Kq7-secret")));
}

TEST(VaultoraServiceTools, TheAddressComesFromTheSettingsWithTheProductionDefault) {
  EXPECT_TRUE(kDefaultVaultoraServiceURL.startsWith(QLatin1String("https://")));
  EXPECT_TRUE(kDefaultVaultoraServiceURL.endsWith(kServicePath));
  EXPECT_EQ(TVaultoraOnlineServicesConnect(nullptr).GetVaultoraServiceURL(), kDefaultVaultoraServiceURL);
  TempFolder folder;
  const QString local = QStringLiteral("https://127.0.0.1:8443") + kServicePath;
  TServiceKernel kernel(local, folder.FilePath(QStringLiteral("debug.log")));
  EXPECT_EQ(TVaultoraOnlineServicesConnect(&kernel).GetVaultoraServiceURL(), local);
  // "name=" in the settings file is no value: the address falls back to the default, never to empty.
  auto options = std::dynamic_pointer_cast<TINIOptions>(kernel.Options());
  options->SetText(QStringLiteral("[Services/VaultoraOnline]\r\nVaultoraServiceURL=\r\n"));
  EXPECT_EQ(TVaultoraOnlineServicesConnect(&kernel).GetVaultoraServiceURL(), kDefaultVaultoraServiceURL);
}

TEST(VaultoraServiceTools, AnEmptyOrPlainHttpAddressIsRefused) {
  for (const QString& url : {QString(), QStringLiteral("  "), QStringLiteral("http://127.0.0.1:1") + kServicePath,
                             QStringLiteral("ftp://127.0.0.1:1") + kServicePath}) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_THROW(GetIPelmoraSocialFrontService(url, nullptr, QStringLiteral("alice"), QStringLiteral("pw")),
                 ECheckError);
  }
}

class VaultoraServiceCall : public ::testing::Test {
 protected:
  static TVaultPeer::Options PeerOptions() {
    TVaultPeer::Options options;
    options.Tls = true;
    options.SoapLogin = {QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("portal-7")};
    return options;
  }
  QString Ask(const QString& user, const QString& password, const QString& url = QString()) {
    TServiceKernel kernel(url.isEmpty() ? Peer.BaseUrl() + kServicePath : url, Folder.FilePath(QStringLiteral("d.log")));
    return TVaultoraOnlineServicesConnect(&kernel).ConnectToProfileService(user, password)->GetPortalPassword(user);
  }

  TTrustedAuthorities Trust{TTestCertificates::Get().CAFile};
  TVaultPeer Peer{PeerOptions()};
  TempFolder Folder;
};

TEST_F(VaultoraServiceCall, AValidLoginGetsThePortalPasswordAndOthersNothingOrASecurityFault) {
  EXPECT_EQ(Ask(QStringLiteral("alice"), QStringLiteral("pw")), QStringLiteral("portal-7"));
  const QJsonObject request = Peer.Log().back();
  EXPECT_EQ(request[QStringLiteral("headers")].toObject()[QStringLiteral("soapaction")].toString(),
            QStringLiteral("\"http://tempuri.org/IPelmoraSocialFrontService/GetPortalPassword\""));
  EXPECT_TRUE(request[QStringLiteral("headers")].toObject()[QStringLiteral("content-type")].toString().startsWith(
      QStringLiteral("text/xml")));

  EXPECT_EQ(Ask(QStringLiteral("alice"), QStringLiteral("wrong")), QString());
  EXPECT_TRUE(RaisedMessage<ERemotableException>([&] { Ask(QStringLiteral("mallory"), QStringLiteral("pw")); })
                  .contains(QStringLiteral("security"), Qt::CaseInsensitive));
}

TEST_F(VaultoraServiceCall, OtherFaultsAndTransportFailuresStayApart) {
  Peer.SetFaults({QStringLiteral("soap-fault=The service is being maintained")});
  EXPECT_EQ(RaisedMessage<ERemotableException>([&] { Ask(QStringLiteral("alice"), QStringLiteral("pw")); }),
            QStringLiteral("The service is being maintained"));
  Peer.SetFaults({});
  // Nobody listens there, and a certificate the system does not trust is no service.
  EXPECT_THROW(Ask(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("https://127.0.0.1:1") + kServicePath),
               EHttpError);
  TVaultPeer::Options stranger = PeerOptions();
  stranger.StrangerCertificate = true;
  TVaultPeer strangerPeer(stranger);
  EXPECT_THROW(Ask(QStringLiteral("alice"), QStringLiteral("pw"), strangerPeer.BaseUrl() + kServicePath), ENetError);
  EXPECT_TRUE(strangerPeer.Log().isEmpty() ||
              !strangerPeer.Log().back()[QStringLiteral("fields")].toObject().contains(QStringLiteral("body")))
      << "the password never reached the stranger";
}

}  // namespace
