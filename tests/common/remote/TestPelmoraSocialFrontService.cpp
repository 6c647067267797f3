// The web service's request and reply texts and its tables.

#include "common/remote/PelmoraSocialFrontService.h"
#include "tests/support/TestSupport.h"

namespace {

// The XML text without layout, declaration or comments: the same document gives the same text.
QByteArray Canonical(const QByteArray& xml) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_buffer(xml.constData(), size_t(xml.size())));
  return XmlBytes(document);
}

TEST(PelmoraSocialFrontService, GetPortalPasswordRequestIsADocumentStyleEnvelope) {
  const QByteArray request = GetPortalPasswordRequest(QStringLiteral("al<i>ce"));
  EXPECT_TRUE(request.startsWith(R"(<?xml version="1.0" encoding="utf-8"?>)"));
  EXPECT_EQ(Canonical(request), Canonical(R"(
    <SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">
      <SOAP-ENV:Body>
        <GetPortalPassword xmlns="http://tempuri.org/"><username>al&lt;i&gt;ce</username></GetPortalPassword>
      </SOAP-ENV:Body>
    </SOAP-ENV:Envelope>)"));
}

TEST(PelmoraSocialFrontService, RepliesGiveTheResultOrRaiseTheFault) {
  const auto reply = [](const QByteArray& body) {
    return R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)" + body +
           "</s:Body></s:Envelope>";
  };
  EXPECT_EQ(ReadGetPortalPasswordResponse(reply(
                R"(<GetPortalPasswordResponse xmlns="http://tempuri.org/"><GetPortalPasswordResult>p&amp;w</GetPortalPasswordResult></GetPortalPasswordResponse>)")),
            QStringLiteral("p&w"));
  for (const QByteArray& empty :
       {QByteArray(R"(<GetPortalPasswordResponse xmlns="http://tempuri.org/"><GetPortalPasswordResult/></GetPortalPasswordResponse>)"),
        QByteArray(R"(<GetPortalPasswordResponse xmlns="http://tempuri.org/"/>)")})
    EXPECT_EQ(ReadGetPortalPasswordResponse(reply(empty)), QString()) << empty.constData();
  EXPECT_EQ(RaisedMessage<ERemotableException>([&] {
              ReadGetPortalPasswordResponse(reply(
                  "<s:Fault><faultcode>s:Client</faultcode><faultstring xml:lang=\"en-US\">An error occurred when "
                  "verifying security for the message.</faultstring></s:Fault>"));
            }),
            QStringLiteral("An error occurred when verifying security for the message."));
  for (const QByteArray& garbage : {QByteArray("<html>Bad gateway</html>"), QByteArray("not xml")})
    EXPECT_THROW(ReadGetPortalPasswordResponse(garbage), EXmlError) << garbage.constData();
}

TEST(PelmoraSocialFrontService, ActionsAndNamespacesOfTheRegisteredTypes) {
  EXPECT_EQ(SoapActionOf(QStringLiteral("IPelmoraSocialFrontService"), QStringLiteral("GetPortalPassword")),
            QStringLiteral("http://tempuri.org/IPelmoraSocialFrontService/GetPortalPassword"));
  EXPECT_EQ(SoapActionOf(QStringLiteral("IReadOnlyTaskTrackingService"), QStringLiteral("Anything")),
            QStringLiteral("http://tempuri.org/IReadOnlyTaskTrackingService/GetUserCreationTaskStatus"));
  EXPECT_THROW(SoapActionOf(QStringLiteral("IUnknownService"), QStringLiteral("X")), ECheckError);

  const QString contracts = QStringLiteral("http://schemas.datacontract.org/2004/07/");
  const std::vector<std::pair<const char*, QString>> namespaces{
      {"ServerInfo", contracts + QStringLiteral("VaultoraManagementService.Container")},
      {"TaskInfo.Status", contracts + QStringLiteral("TaskTrackingService.Container.TaskProgress")},
      {"MembershipCreateStatus", contracts + QStringLiteral("System.Web.Security")},
      {"ArrayOfstring", QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays")},
      {"guid", QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/")},
      {"Server", QString()},
  };
  for (const auto& [type, expected] : namespaces) EXPECT_EQ(DataContractNamespace(QLatin1String(type)), expected) << type;
}

}  // namespace
