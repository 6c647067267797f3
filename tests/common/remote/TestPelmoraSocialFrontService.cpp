// The web services' requests and replies as the proxies write and read them, through a
// remote-interface object whose transport is a recorder, and the registration tables.

#include "common/remote/PelmoraSocialFrontService.h"
#include "tests/support/TestSupport.h"

namespace {

// The XML text without layout, declaration or comments: the same document gives the same text.
QByteArray Canonical(const QByteArray& xml) {
  pugi::xml_document document;
  // The load is checked because two texts that both fail to parse could otherwise compare equal.
  // The default options of pugixml drop the declaration, comments and text of white space alone
  // while loading. Prefixes and the order of attributes stay, so an expected text has to use the
  // same ones as the writer.
  EXPECT_TRUE(document.load_buffer(xml.constData(), size_t(xml.size())));
  return XmlBytes(document);
}

QByteArray Envelope(const QByteArray& body) {
  // Replies use the prefix s and requests SOAP-ENV, so the reader cannot look for the envelope by
  // the prefix that the writer uses.
  return R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)" + body +
         "</s:Body></s:Envelope>";
}

QByteArray RequestEnvelope(const QByteArray& operation) {
  return R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>)" +
         operation + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Keeps what is sent and answers with Reply.
class TRecordingRIO final : public THTTPRIO {
 public:
  QByteArray Reply;
  int Status = 200;
  QByteArray Sent;
  QString Action;

 protected:
  // Takes the place of the transport: the proxies' requests end here as finished bytes, and status
  // and reply go back as if a server had sent them. The writing and reading of envelopes around
  // this call is what the tests run.
  QByteArray Send(const QString& AAction, const QByteArray& ARequest, int& AStatus) override {
    Action = AAction;
    Sent = ARequest;
    AStatus = Status;
    return Reply;
  }
};

class SoapProxies : public ::testing::Test {
 protected:
  // Has to be https, as the functions that make the proxies refuse plain http, but nothing
  // connects to it since Send is replaced. Address and RIO are declared before the proxies because
  // members are initialised in that order. The three proxies share the one recorder, so Sent and
  // Action belong to the latest call of whichever was used.
  const QString Address = QStringLiteral("https://127.0.0.1:1/Service.svc");
  std::shared_ptr<TRecordingRIO> RIO = std::make_shared<TRecordingRIO>();
  std::shared_ptr<IPelmoraSocialFrontService> Profile = GetIPelmoraSocialFrontService(Address, RIO);
  std::shared_ptr<IVaultoraFrontService> Vaultora = GetIVaultoraFrontService(Address, RIO);
  std::shared_ptr<IReadOnlyTaskTrackingService> Tasks = GetIReadOnlyTaskTrackingService(Address, RIO);

  // Names the reply element after the operation: AddFriends with an empty inner part gives an
  // empty AddFriendsResponse in the tempuri.org namespace. inner goes in as it is, so callers
  // escape it themselves. Status is left alone and carries over from earlier calls.
  void Answer(const QByteArray& operation, const QByteArray& inner) {
    RIO->Reply = Envelope("<" + operation + R"(Response xmlns="http://tempuri.org/">)" + inner + "</" + operation +
                          "Response>");
  }
};

TEST_F(SoapProxies, GetPortalPasswordIsADocumentStyleCallWithItsAction) {
  Answer("GetPortalPassword", "<GetPortalPasswordResult>p&amp;w</GetPortalPasswordResult>");
  // Escaping is checked in both directions: the argument's angle brackets leave as entities, and
  // the ampersand entity in the reply arrives as a plain ampersand.
  EXPECT_EQ(Profile->GetPortalPassword(QStringLiteral("al<i>ce")), QStringLiteral("p&w"));
  EXPECT_TRUE(RIO->Sent.startsWith(R"(<?xml version="1.0" encoding="utf-8"?>)"));
  EXPECT_EQ(Canonical(RIO->Sent),
            Canonical(RequestEnvelope(R"(<GetPortalPassword xmlns="http://tempuri.org/">)"
                                      "<username>al&lt;i&gt;ce</username></GetPortalPassword>")));
  EXPECT_EQ(RIO->Action, QStringLiteral("http://tempuri.org/IPelmoraSocialFrontService/GetPortalPassword"));
  // An empty result element and a reply without the element both read as an empty string.
  for (const QByteArray& empty : {QByteArray("<GetPortalPasswordResult/>"), QByteArray()}) {
    Answer("GetPortalPassword", empty);
    EXPECT_EQ(Profile->GetPortalPassword(QStringLiteral("alice")), QString()) << empty.constData();
  }
}

TEST_F(SoapProxies, ContractsWriteOnlySpecifiedPropertiesInTheirNamespaces) {
  auto info = std::make_shared<OwnServerInfo>();
  // The order of these calls does not reach the request: Name is set first, yet the elements are
  // written as Aliases, Key, Name and SharedWithUserIds.
  info->Name_.Set(QStringLiteral("home"));
  info->Key.Set(QUuid(QStringLiteral("{417cbc1d-9dd7-482a-a9b3-680c0ef9b914}")));
  auto alias = std::make_shared<ServerAliasInfo>();
  alias->Port.Set(0);
  alias->UseSsl.Set(false);
  info->Aliases.Set({alias, nullptr});
  // The smallest 64-bit number is written as a difference, since 9223372036854775808 alone does
  // not fit a signed literal before the minus is applied.
  info->SharedWithUserIds.Set({5, -9223372036854775807LL - 1});
  Answer("SetUserServerInfo", "");
  // Prefixes are numbered by depth: q0 for the object, q1 for the list in it, q2 for an entry, and
  // q1 again for the next list with another namespace. The null alias still takes a place in its
  // list, as an element marked nil.
  Vaultora->SetUserServerInfo(info);
  // Description, the times and the alias's texts were never set; 0 and false were.
  EXPECT_EQ(Canonical(RIO->Sent), Canonical(RequestEnvelope(R"(
    <SetUserServerInfo xmlns="http://tempuri.org/">
      <info xmlns:q0="http://schemas.datacontract.org/2004/07/VaultoraManagementService.Container"
            xmlns:i="http://www.w3.org/2001/XMLSchema-instance" i:type="q0:OwnServerInfo">
        <q0:Aliases xmlns:q1="http://schemas.datacontract.org/2004/07/VaultoraManagementService.Container">
          <q1:ServerAliasInfo xmlns:q2="http://schemas.datacontract.org/2004/07/VaultoraManagementService.Container">
            <q2:Port>0</q2:Port><q2:UseSsl>false</q2:UseSsl>
          </q1:ServerAliasInfo>
          <q1:ServerAliasInfo xmlns:i="http://www.w3.org/2001/XMLSchema-instance" i:nil="true"/>
        </q0:Aliases>
        <q0:Key>417cbc1d-9dd7-482a-a9b3-680c0ef9b914</q0:Key>
        <q0:Name>home</q0:Name>
        <q0:SharedWithUserIds xmlns:q1="http://schemas.microsoft.com/2003/10/Serialization/Arrays">
          <q1:long>5</q1:long><q1:long>-9223372036854775808</q1:long>
        </q0:SharedWithUserIds>
      </info>
    </SetUserServerInfo>)")));
  EXPECT_EQ(RIO->Action, QStringLiteral("http://tempuri.org/IVaultoraFrontService/SetUserServerInfo"));

  Answer("AddFriends", "");
  // An enum value travels by its name. The empty friend name is sent as an empty element and not
  // left out, so the list keeps its length of two.
  Profile->AddFriends(QStringLiteral("de-DE"), RelationshipSource::VKontakte, {QStringLiteral("bob"), QString()});
  EXPECT_EQ(Canonical(RIO->Sent), Canonical(RequestEnvelope(R"(
    <AddFriends xmlns="http://tempuri.org/">
      <locale>de-DE</locale><friendSource>VKontakte</friendSource>
      <friendNames xmlns:q0="http://schemas.microsoft.com/2003/10/Serialization/Arrays">
        <q0:string>bob</q0:string><q0:string/>
      </friendNames>
    </AddFriends>)")));
}

TEST_F(SoapProxies, TimesTravelInUtc) {
  Answer("GetMessages", "");
  // 10:00 at two hours ahead of UTC is 08:00 in the request, and 90 seconds more give 08:01:30.
  // The text searched for below holds the four parameters without gaps, so it also fixes their
  // order.
  const QDateTime begin = QDateTime::fromString(QStringLiteral("2026-12-18T10:00:00+02:00"), Qt::ISODate);
  EXPECT_TRUE(Profile->GetMessages(begin, begin.addSecs(90), 3, 20).empty());
  EXPECT_TRUE(RIO->Sent.contains("<beginDate>2026-12-18T08:00:00.000Z</beginDate>"
                                 "<endDate>2026-12-18T08:01:30.000Z</endDate>"
                                 "<skipMessageCount>3</skipMessageCount><takeMessageCount>20</takeMessageCount>"))
      << RIO->Sent.constData();
}

TEST_F(SoapProxies, OutputsAndResultsAreReadBack) {
  Answer("CreateUser",
         R"(<CreateUserResult>true</CreateUserResult><userValidationDetails xmlns:a="x">)"
         "<a:MembershipCreateStatus>ProviderError</a:MembershipCreateStatus></userValidationDetails>");
  bool created = false;
  ArrayOfMembershipCreateStatus details;
  // Inputs come first and the two outputs last; the result itself is filled as an output from
  // CreateUserResult. The reply binds the prefix a to a made-up namespace and the status is still
  // read, so the reader does not insist on the contract's namespace there.
  Profile->CreateUser(QStringLiteral("u"), QStringLiteral("e"), QStringLiteral("p"),
                      QUuid(QStringLiteral("{0db83da2-486c-41ab-91ac-c31b3d89db15}")), QStringLiteral("en"), created,
                      details);
  EXPECT_TRUE(created);
  EXPECT_EQ(details, ArrayOfMembershipCreateStatus{MembershipCreateStatus::ProviderError});
  EXPECT_TRUE(RIO->Sent.contains("<friendshipInviteKey>0db83da2-486c-41ab-91ac-c31b3d89db15</friendshipInviteKey>"));
  EXPECT_FALSE(RIO->Sent.contains("CreateUserResult")) << "outputs are no part of the request";

  // A result the reply leaves out or sends nil is null; a reply naming the declared class's "2"
  // subclass gives that.
  Answer("GetUserCreationTaskStatus", "");
  EXPECT_EQ(Tasks->GetUserCreationTaskStatus(7), nullptr);
  EXPECT_EQ(RIO->Action, QStringLiteral("http://tempuri.org/IReadOnlyTaskTrackingService/GetUserCreationTaskStatus"));
  Answer("GetUserCreationTaskStatus",
         R"(<GetUserCreationTaskStatusResult xmlns:i="http://www.w3.org/2001/XMLSchema-instance" i:nil="true"/>)");
  EXPECT_EQ(Tasks->GetUserCreationTaskStatus(7), nullptr);
  Answer("GetUserCreationTaskStatus",
         R"(<GetUserCreationTaskStatusResult xmlns:i="http://www.w3.org/2001/XMLSchema-instance" xmlns:a="x" )"
         R"(i:type="a:UserCreationTaskStatus2"><a:TaskStatus>InProgress</a:TaskStatus><a:Unknown>1</a:Unknown>)"
         "</GetUserCreationTaskStatusResult>");
  // The reply names UserCreationTaskStatus2, and the object made is of the derived TRemotable2
  // type although the method declares the base. The element Unknown is passed over without an
  // error.
  const std::shared_ptr<UserCreationTaskStatus> status = Tasks->GetUserCreationTaskStatus(7);
  ASSERT_NE(status, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TRemotable2<UserCreationTaskStatus>>(status), nullptr);
  EXPECT_EQ(status->TaskStatus.Get(), TaskInfo_Status::InProgress);
  EXPECT_TRUE(status->TaskStatus.Specified());
  EXPECT_FALSE(status->Details.Specified()) << "a property the reply does not hold stays unspecified";
}

// Replies are outside input: each bad one raises a clear error, none asserts or crashes.
TEST_F(SoapProxies, BadRepliesRaiseClearErrors) {
  const QByteArray xsi = R"( xmlns:i="http://www.w3.org/2001/XMLSchema-instance" xmlns:a="x")";
  struct TCase {
    const char* Reply;  // inside GetUserServersResponse, or the whole reply when it starts with "!"
    const char* Message;
  };
  // The numbers lie just outside their ranges: 4294967296 is 2^32, and 9223372036854775808 is one
  // above the largest signed 64-bit value. i:type may name SharedServerInfo where a ServerInfo is
  // declared, but a name that does not lead to a ServerInfo is refused and not read as a bare one.
  // The expected texts are parts of the messages.
  const std::vector<TCase> cases{
      {"<GetUserServersResult><a:ServerInfo><a:Key>not-a-guid</a:Key></a:ServerInfo></GetUserServersResult>",
       "\"not-a-guid\" in Key where a GUID belongs"},
      {"<GetUserServersResult><a:ServerInfo><a:UpdateUtc>yesterday</a:UpdateUtc></a:ServerInfo></GetUserServersResult>",
       "where a date-time belongs"},
      {"<GetUserServersResult><a:ServerInfo><a:Aliases><a:ServerAliasInfo><a:Port>4294967296</a:Port>"
       "</a:ServerAliasInfo></a:Aliases></a:ServerInfo></GetUserServersResult>",
       "in Port where a 32-bit integer belongs"},
      {"<GetUserServersResult><a:ServerInfo><a:Aliases><a:ServerAliasInfo><a:UseSsl>yes</a:UseSsl>"
       "</a:ServerAliasInfo></a:Aliases></a:ServerInfo></GetUserServersResult>",
       "where a boolean belongs"},
      {"<GetUserServersResult><a:ServerInfo i:type=\"a:SharedServerInfo\"><a:SharedByUserId>9223372036854775808"
       "</a:SharedByUserId></a:ServerInfo></GetUserServersResult>",
       "where a 64-bit integer belongs"},
      {"<GetUserServersResult><a:ServerInfo i:type=\"a:EmoticonLink\"/></GetUserServersResult>",
       "a:EmoticonLink in ServerInfo where a ServerInfo belongs"},
      {"<GetUserServersResult><a:ServerInfo i:type=\"a:Shortcut\"/></GetUserServersResult>",
       "a:Shortcut in ServerInfo where a ServerInfo belongs"},
      {"!<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><Other/></s:Body></s:Envelope>",
       "no GetUserServersResponse"},
      {"!<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><GetUserServersResponse>",
       "no SOAP envelope"},
      {"!<html>Bad gateway</html>", "no SOAP envelope"},
      {"!", "no SOAP envelope"},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Reply);
    const QByteArray reply(entry.Reply);
    // The leading ! marks a whole reply and is cut off, so a lone ! stands for an empty body.
    if (reply.startsWith('!'))
      RIO->Reply = reply.mid(1);
    else
      RIO->Reply = Envelope(R"(<GetUserServersResponse xmlns="http://tempuri.org/")" + xsi + ">" + reply +
                            "</GetUserServersResponse>");
    const QString message = RaisedMessage<EXmlError>([&] { Vaultora->GetUserServers(); });
    EXPECT_TRUE(message.contains(QLatin1String(entry.Message))) << message.toStdString();
  }
  Answer("GetCardSum", "<GetCardSumResult>1e5</GetCardSumResult>");
  EXPECT_THROW(Profile->GetCardSum(QStringLiteral("EUR")), EXmlError);
  Answer("GetCardSum", "<GetCardSumResult>-0012.50</GetCardSumResult>");
  // The sum is kept as text, so its leading zeros and the trailing zero survive. 1e5 above is
  // refused because an exponent is not accepted.
  EXPECT_EQ(Profile->GetCardSum(QStringLiteral("EUR")).Text, QStringLiteral("-0012.50"));
  Answer("GetProfileNews", "<GetProfileNewsResult xmlns:a=\"x\"><a:FriendUpdates><a:ShortRelatedUserProfile>"
                           "<a:RelatedUserSource>Myspace</a:RelatedUserSource></a:ShortRelatedUserProfile>"
                           "</a:FriendUpdates></GetProfileNewsResult>");
  const QString message = RaisedMessage<EXmlError>([&] { Profile->GetProfileNews(QDateTime()); });
  EXPECT_TRUE(message.contains(QLatin1String("where a RelationshipSource belongs"))) << message.toStdString();

  // Deep nesting where no property is expected is passed over.
  Answer("GetUserServers", "<GetUserServersResult><x>" + QByteArray("<y>").repeated(100000) +
                               QByteArray("</y>").repeated(100000) + "</x></GetUserServersResult>");
  // A reader that went down one call per level could exhaust the stack on these hundred thousand
  // levels. The size is 1 because x counts as an entry of the result list, whatever its name.
  EXPECT_EQ(Vaultora->GetUserServers().size(), 1u);
}

TEST_F(SoapProxies, FaultsRaiseTheirTextAndAStatusWithoutFaultIsAnHttpError) {
  // With a fault in the body, a status of 500 raises the fault's text and not an HTTP error, so
  // callers see what the service said.
  RIO->Status = 500;
  RIO->Reply = Envelope(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring xml:lang=\"en-US\">An error occurred when verifying "
      "security for the message.</faultstring></s:Fault>");
  EXPECT_EQ(RaisedMessage<ERemotableException>([&] { Profile->GetPortalPassword(QStringLiteral("alice")); }),
            QStringLiteral("An error occurred when verifying security for the message."));
  // The status is still 500, but this reply holds no fault, so the status itself becomes the
  // error.
  Answer("DeleteUserServer", "");
  EXPECT_THROW(Vaultora->DeleteUserServer(QUuid::createUuid()), EHttpProtocolError);
}

TEST(PelmoraSocialFrontService, ActionsAndNamespacesOfTheRegisteredTypes) {
  EXPECT_EQ(SoapActionOf(QStringLiteral("IPelmoraSocialFrontService"), QStringLiteral("GetPortalPassword")),
            QStringLiteral("http://tempuri.org/IPelmoraSocialFrontService/GetPortalPassword"));
  EXPECT_EQ(SoapActionOf(QStringLiteral("IJoviqEmoticonService"), QStringLiteral("GetAllMappings")),
            QStringLiteral("http://tempuri.org/IJoviqEmoticonService/GetAllMappings"));
  EXPECT_EQ(SoapActionOf(QStringLiteral("IReadOnlyTaskTrackingService"), QStringLiteral("GetUserCreationTaskStatus")),
            QStringLiteral("http://tempuri.org/IReadOnlyTaskTrackingService/GetUserCreationTaskStatus"));
  EXPECT_THROW(SoapActionOf(QStringLiteral("IUnknownService"), QStringLiteral("X")), ECheckError);
  // The method exists, but in another interface: the lookup goes by the pair and not by the
  // method's name alone.
  EXPECT_THROW(SoapActionOf(QStringLiteral("IVaultoraFrontService"), QStringLiteral("GetPortalPassword")), ECheckError);

  const QString contracts = QStringLiteral("http://schemas.datacontract.org/2004/07/");
  // A class and its "2" subclass share one namespace. Server gives an empty string here, whereas
  // SoapActionOf raises for a name it does not know.
  const std::vector<std::pair<const char*, QString>> namespaces{
      {"ServerInfo", contracts + QStringLiteral("VaultoraManagementService.Container")},
      {"ServerInfo2", contracts + QStringLiteral("VaultoraManagementService.Container")},
      {"UsedPinCode", contracts + QStringLiteral("PondixOperationsService")},
      {"TaskInfo.Status", contracts + QStringLiteral("TaskTrackingService.Container.TaskProgress")},
      {"ArrayOfMembershipCreateStatus", contracts + QStringLiteral("System.Web.Security")},
      {"ArrayOfstring", QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays")},
      {"guid", QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/")},
      {"Server", QString()},
  };
  for (const auto& [type, expected] : namespaces)
    EXPECT_EQ(DataContractNamespace(QLatin1String(type)), expected) << type;
}

TEST(PelmoraSocialFrontService, AddressesMustBeHttps) {
  for (const QString& url : {QString(), QStringLiteral("  "), QStringLiteral("http://127.0.0.1:1/s.svc"),
                             QStringLiteral("ftp://127.0.0.1:1/s.svc")}) {
    SCOPED_TRACE(url.toStdString());
    // The error comes while the proxy is made, before a request could be sent over an unencrypted
    // connection. Blank text is refused like a missing address, and ftp like plain http.
    EXPECT_THROW(GetIPelmoraSocialFrontService(url, nullptr), ECheckError);
    EXPECT_THROW(GetIJoviqEmoticonService(url, nullptr), ECheckError);
  }
}

}  // namespace
