// Connections to the online services: the user-name token, the address setting, and
// GetPortalPassword against the test peer's SOAP endpoint over HTTPS.

#include <QFile>

#include "common/AppCommonKernel.h"
#include "common/OptionsTools.h"
#include "common/remote/HttpClient.h"
#include "common/remote/UVaultoraServiceTools.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

// Checks the connections to the online services in two stages: the token handler, its debug log
// and the address setting work without a network, then the service proxies talk over TLS to a
// local test peer. An address goes from a kernel's options through TVaultoraOnlineServicesConnect
// to a proxy, whose signed request the peer records and answers. Tests compare the decoded reply
// and then look at the peer's newest log entry, so LastAction and LastBody must be read before the
// next call is made.
const QString kServicePath = QStringLiteral("/Vaultora/JoviqBusinessFrontService/PelmoraSocialFrontService.svc");

// A kernel whose options hold the service address and whose debug log is a file.
class TServiceKernel final : public TAppCommonKernel {
 public:
  // The options are filled before they are assigned to the kernel, so address and log path are in
  // place when Prepare or a connection reads them.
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

// This request carries no token yet, which makes it the raw input for the handler under test.
QByteArray PortalPasswordRequest() {
  TSoapCall call(PelmoraSoapTypes(), kSoapServiceNamespace, QStringLiteral("GetPortalPassword"));
  call.Add("username", QStringLiteral("alice"));
  return call.Request();
}

// Copies the header into a document of its own, so that it is serialised without the envelope
// around it. A request without a header gives an empty document, and the comparison then fails
// rather than the helper.
QByteArray Token(const QByteArray& request) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_buffer(request.constData(), size_t(request.size())));
  pugi::xml_document header;
  header.append_copy(document.child("SOAP-ENV:Envelope").child("SOAP-ENV:Header"));
  return XmlBytes(header);
}

TEST(VaultoraServiceTools, TheTokenGoesFirstIntoTheEnvelopeOnce) {
  // The password contains a character that XML reserves, so the expected text below has p&lt;w:
  // the handler must escape it, or the envelope would no longer parse.
  TBeforeSoapSendHandler handler(nullptr, QStringLiteral("alice"), QStringLiteral("p<w"));
  QByteArray request = PortalPasswordRequest();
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
  // A different user and password are used on purpose: if the handler replaced the token or added
  // a second one, bob would show up in the request.
  TBeforeSoapSendHandler(nullptr, QStringLiteral("bob"), QStringLiteral("x")).OnBeforeSOAPSendHandler(QString(), request);
  EXPECT_EQ(request, once) << "a request with a token keeps it";

  // This is well-formed XML, but its root is not the SOAP envelope, so there is no place for a
  // header and the handler raises.
  QByteArray noEnvelope = "<Envelope/>";
  EXPECT_THROW(handler.OnBeforeSOAPSendHandler(QString(), noEnvelope), EAssertionFailed);
}

TEST(VaultoraServiceTools, TheDebugLogShowsTheRequestWithoutThePassword) {
  TempFolder folder;
  const QString log = folder.FilePath(QStringLiteral("debug.log"));
  // Debug mode is a process-wide switch. It is turned on before the kernel is prepared and off
  // again right after the call, so that later tests do not inherit it.
  SetDebugMode(true);
  TServiceKernel kernel(kDefaultVaultoraServiceURL, log);
  kernel.Prepare();
  QByteArray request = PortalPasswordRequest();
  TBeforeSoapSendHandler(&kernel, QStringLiteral("alice"), QStringLiteral("Kq7-secret"))
      .OnBeforeSOAPSendHandler(QStringLiteral("GetPortalPassword"), request);
  SetDebugMode(false);
  EXPECT_TRUE(request.contains("Kq7-secret")) << "the request itself carries the password";
  // The file log writes UTF-16 records after a byte-order mark.
  const QByteArray bytes = ReadFileBytes(log);
  ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
  // Skips the two bytes of the mark and counts 16-bit units: a file of 10 bytes holds (10 - 2) / 2
  // = 4 of them.
  const QString logged =
      QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  EXPECT_TRUE(logged.contains(QStringLiteral("<wsse:Username>alice</wsse:Username>"))) << logged.toStdString();
  // The ten characters of the password appear as seven stars, so the mask does not give away its
  // length.
  EXPECT_TRUE(logged.contains(QStringLiteral("#PasswordText\">*******</wsse:Password>"))) << logged.toStdString();
  // Searches the whole log, so a second record that printed the password unmasked would fail here
  // even though the masked one is present.
  EXPECT_FALSE(logged.contains(QStringLiteral("Kq7-secret")));
}

TEST(VaultoraServiceTools, TheAddressComesFromTheSettingsWithTheProductionDefault) {
  EXPECT_TRUE(kDefaultVaultoraServiceURL.startsWith(QLatin1String("https://")));
  EXPECT_TRUE(kDefaultVaultoraServiceURL.endsWith(kServicePath));
  // Without a kernel there are no settings to read, and the default address applies.
  EXPECT_EQ(TVaultoraOnlineServicesConnect(nullptr).GetVaultoraServiceURL(), kDefaultVaultoraServiceURL);
  TempFolder folder;
  const QString local = QStringLiteral("https://127.0.0.1:8443") + kServicePath;
  TServiceKernel kernel(local, folder.FilePath(QStringLiteral("debug.log")));
  EXPECT_EQ(TVaultoraOnlineServicesConnect(&kernel).GetVaultoraServiceURL(), local);
  // "name=" in the settings file is no value: the address falls back to the default, never to empty.
  auto options = std::dynamic_pointer_cast<TINIOptions>(kernel.Options());
  // Changes the options object the kernel already holds, so the next connection sees the empty
  // value without a new kernel.
  options->SetText(QStringLiteral("[Services/VaultoraOnline]\r\nVaultoraServiceURL=\r\n"));
  EXPECT_EQ(TVaultoraOnlineServicesConnect(&kernel).GetVaultoraServiceURL(), kDefaultVaultoraServiceURL);
}

// Gives each test a TLS peer, the trust in its certificate authority and a kernel pointing at it.
// The order of the members matters: Kernel takes its address from Peer and its log path from
// Folder, so both must be declared before it.
class VaultoraServiceCall : public ::testing::Test {
 protected:
  static TVaultPeer::Options PeerOptions() {
    TVaultPeer::Options options;
    options.Tls = true;
    // The values are the user name, the password and the portal password that a valid login gets
    // back.
    options.SoapLogin = {QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("portal-7")};
    return options;
  }
  // Makes one complete call with a kernel of its own, which lives until the reply has been read.
  // An empty url means the fixture's peer; tests pass another address to reach a dead port or a
  // stranger.
  QString Ask(const QString& user, const QString& password, const QString& url = QString()) {
    TServiceKernel kernel(url.isEmpty() ? Peer.BaseUrl() + kServicePath : url, Folder.FilePath(QStringLiteral("d.log")));
    return TVaultoraOnlineServicesConnect(&kernel).ConnectToProfileService(user, password)->GetPortalPassword(user);
  }
  // Uses the fixture's kernel rather than a local one, because tests keep the proxies it leads to
  // and call them repeatedly.
  TVaultoraOnlineServicesConnect Connect() { return TVaultoraOnlineServicesConnect(&Kernel); }
  // Needs at least one request in the peer's log, since it reads the last entry without a check.
  // The value keeps the quotation marks that belong to the SOAPAction header.
  QString LastAction() const {
    return Peer.Log().back()[QStringLiteral("headers")].toObject()[QStringLiteral("soapaction")].toString();
  }
  QString LastBody() const {
    return Peer.Log().back()[QStringLiteral("fields")].toObject()[QStringLiteral("body")].toString();
  }

  // Without this authority the peer's certificate would be refused and each call would end in a
  // network error before a request was sent.
  TTrustedAuthorities Trust{TTestCertificates::Get().CAFile};
  TVaultPeer Peer{PeerOptions()};
  TempFolder Folder;
  TServiceKernel Kernel{Peer.BaseUrl() + kServicePath, Folder.FilePath(QStringLiteral("k.log"))};
};

TEST_F(VaultoraServiceCall, AValidLoginGetsThePortalPasswordAndOthersNothingOrASecurityFault) {
  EXPECT_EQ(Ask(QStringLiteral("alice"), QStringLiteral("pw")), QStringLiteral("portal-7"));
  // Keeps a copy of the entry, because the calls further down add their own to the log.
  const QJsonObject request = Peer.Log().back();
  EXPECT_EQ(request[QStringLiteral("headers")].toObject()[QStringLiteral("soapaction")].toString(),
            QStringLiteral("\"http://tempuri.org/IPelmoraSocialFrontService/GetPortalPassword\""));
  EXPECT_TRUE(request[QStringLiteral("headers")].toObject()[QStringLiteral("content-type")].toString().startsWith(
      QStringLiteral("text/xml")));

  // A wrong password for a known user yields an empty string and no exception, while an unknown
  // user gets a security fault. Callers have to handle both.
  EXPECT_EQ(Ask(QStringLiteral("alice"), QStringLiteral("wrong")), QString());
  EXPECT_TRUE(RaisedMessage<ERemotableException>([&] { Ask(QStringLiteral("mallory"), QStringLiteral("pw")); })
                  .contains(QStringLiteral("security"), Qt::CaseInsensitive));
}

TEST_F(VaultoraServiceCall, OtherFaultsAndTransportFailuresStayApart) {
  Peer.SetFaults({QStringLiteral("soap-fault=The service is being maintained")});
  EXPECT_EQ(RaisedMessage<ERemotableException>([&] { Ask(QStringLiteral("alice"), QStringLiteral("pw")); }),
            QStringLiteral("The service is being maintained"));
  // Clears the fault first, so that the errors below come from the transport and not from the
  // peer's scripted answer.
  Peer.SetFaults({});
  // Nobody listens there, and a certificate the system does not trust is no service.
  EXPECT_THROW(Ask(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("https://127.0.0.1:1") + kServicePath),
               EHttpError);
  TVaultPeer::Options stranger = PeerOptions();
  // The peer is up and speaks TLS, but its certificate does not come from the trusted authority.
  // This raises ENetError, where the port without a listener raised EHttpError.
  stranger.StrangerCertificate = true;
  TVaultPeer strangerPeer(stranger);
  EXPECT_THROW(Ask(QStringLiteral("alice"), QStringLiteral("pw"), strangerPeer.BaseUrl() + kServicePath), ENetError);
  // The check for an empty log comes first because back() must not be called on an empty list. If
  // the peer did log something, the entry must have no body, since the body holds the token.
  EXPECT_TRUE(strangerPeer.Log().isEmpty() ||
              !strangerPeer.Log().back()[QStringLiteral("fields")].toObject().contains(QStringLiteral("body")))
      << "the password never reached the stranger";
}

TEST_F(VaultoraServiceCall, TheProfileServiceReadsNumbersOutputsAndNestedContracts) {
  const auto service = Connect().ConnectToProfileService(QStringLiteral("alice"), QStringLiteral("pw"));
  // The largest 64-bit value is 9223372036854775807. A detour through a double would round it up
  // by one and out of range.
  EXPECT_EQ(service->GenerateNewPINCode(), std::numeric_limits<qint64>::max());
  // The sum has 19 digits, more than a double can hold, so it is compared as text.
  EXPECT_EQ(service->GetCardSum(QStringLiteral("EUR")).Text, QStringLiteral("12345678901234567.89"));
  EXPECT_TRUE(LastBody().contains(QStringLiteral("<currency>EUR</currency>"))) << LastBody().toStdString();

  // Starts as true, so the false expected below must have been read from the reply.
  bool created = true;
  ArrayOfMembershipCreateStatus details;
  service->CreateUser(QStringLiteral("carol"), QStringLiteral("c@example.org"), QStringLiteral("pw"), QUuid(),
                      QStringLiteral("en-US"), created, details);
  EXPECT_FALSE(created);
  EXPECT_EQ(details, (ArrayOfMembershipCreateStatus{MembershipCreateStatus::InvalidEmail,
                                                    MembershipCreateStatus::DuplicateUserName}));

  const std::shared_ptr<FullUserProfile> profile = service->GetUserProfile();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(LastAction(), QStringLiteral("\"http://tempuri.org/IPelmoraSocialFrontService/GetUserProfile\""));
  EXPECT_EQ(profile->Email.Get(), QStringLiteral("alice@example.org"));
  // The number is beyond 4294967295, so it would not survive being read as a 32-bit integer.
  EXPECT_EQ(profile->MobilePhones.Get(), ArrayOflong{491701234567});
  EXPECT_EQ(profile->PIN.Get(), 4711);
  EXPECT_EQ(profile->RefreshedUTC.Get(), QDateTime(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC));
  EXPECT_FALSE(profile->Username.Specified()) << "a nil value is not specified";
  const ArrayOfShortRelatedUserProfile& friends = profile->Friends.Get();
  // Stops the test on a wrong size, as the lines below index the list.
  ASSERT_EQ(friends.size(), 2u);
  EXPECT_EQ(friends[0]->RelatedUserSource.Get(), RelationshipSource::Facebook);
  // The first friend is a plain base object; the second one is built as the derived class. One
  // list thus holds both kinds, and the cast tells them apart.
  EXPECT_EQ(std::dynamic_pointer_cast<ShortFriendProfile>(friends[0]), nullptr);
  const auto carol = std::dynamic_pointer_cast<ShortFriendProfile>(friends[1]);
  ASSERT_NE(carol, nullptr) << "the reply names the derived class";
  EXPECT_EQ(carol->Username.Get(), QStringLiteral("carol"));
  EXPECT_EQ(carol->RelatedUserSource.Get(), RelationshipSource::VKontakte);
  EXPECT_FALSE(carol->RelationshipId.Specified());
  // This is 2^53 + 1, the first whole number a double cannot hold; it would come back as
  // 9007199254740992.
  EXPECT_EQ(carol->KnownUserId.Get(), 9007199254740993LL) << "64-bit ids keep every digit";
  // The second tag contains an ampersand, which travels escaped and must be unescaped exactly
  // once.
  EXPECT_EQ(carol->AssociatedTags.Get(), (ArrayOfstring{QStringLiteral("chess"), QStringLiteral("r&d")}));
  ASSERT_NE(carol->LastEmoticonMessage.Get(), nullptr);
  EXPECT_EQ(carol->LastEmoticonMessage.Get()->MessageText.Get(), QStringLiteral("see you"));
  EXPECT_EQ(carol->LastEmoticonMessage.Get()->MessageUTC.Get(),
            QDateTime(QDate(2026, 12, 18), QTime(10, 15, 30, 123), Qt::UTC));

  const auto used = std::dynamic_pointer_cast<UsedPinCode>(service->UsePinCode(QStringLiteral("K-1")));
  ASSERT_NE(used, nullptr);
  // Comparing the text also shows that the trailing zero is kept; as a number it would equal 10.5.
  EXPECT_EQ(used->Amount.Get().Text, QStringLiteral("10.50"));
  EXPECT_EQ(used->UsedByUserId.Get(), 77);
}

TEST_F(VaultoraServiceCall, TheEmoticonAndTaskServicesAnswerWithTheirActions) {
  const QString url = Peer.BaseUrl() + kServicePath;
  // Makes a new signed transport at each call, so the two proxies do not share one.
  const auto alice = [] { return SignedHTTPRIO(nullptr, QStringLiteral("alice"), QStringLiteral("pw")); };
  const auto emoticons = GetIJoviqEmoticonService(url, alice());
  const std::shared_ptr<EmoticonMapContainer> map = emoticons->GetAllMappings();
  // The action names the interface as well as the method, so it also shows that the proxy belongs
  // to the right service although all of them use one address here.
  EXPECT_EQ(LastAction(), QStringLiteral("\"http://tempuri.org/IJoviqEmoticonService/GetAllMappings\""));
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->Folders.Get().size(), 1u);
  const EmoticonFolder& folder = *map->Folders.Get()[0];
  EXPECT_EQ(folder.Name_.Get(), QStringLiteral("smileys"));
  ASSERT_EQ(folder.Emoticons.Get().size(), 2u);
  EXPECT_EQ(folder.Emoticons.Get()[1]->Name_.Get(), QStringLiteral("wink"));
  EXPECT_EQ(folder.Emoticons.Get()[1]->Ext.Get(), QStringLiteral("gif"));
  const ArrayOfEmoticonLink links = emoticons->GetAllEmoticonImageLinks();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]->Link.Get(), QStringLiteral("https://cdn.example/smile.png"));

  const auto tasks = GetIReadOnlyTaskTrackingService(url, alice());
  const std::shared_ptr<UserCreationTaskStatus> status = tasks->GetUserCreationTaskStatus(42);
  EXPECT_EQ(LastAction(),
            QStringLiteral("\"http://tempuri.org/IReadOnlyTaskTrackingService/GetUserCreationTaskStatus\""));
  EXPECT_TRUE(LastBody().contains(QStringLiteral("<taskKey>42</taskKey>"))) << LastBody().toStdString();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->TaskStatus.Get(), TaskInfo_Status::Succeed);
  EXPECT_EQ(status->Details.Get(), ArrayOfMembershipCreateStatus{MembershipCreateStatus::Success});

  // Every interface signs its requests: a stranger's login is refused.
  EXPECT_TRUE(RaisedMessage<ERemotableException>([&] {
                const auto mallory = SignedHTTPRIO(nullptr, QStringLiteral("mallory"), QStringLiteral("pw"));
                GetIJoviqEmoticonService(url, mallory)->GetAllMappings();
              }).contains(QStringLiteral("security")));
}

TEST_F(VaultoraServiceCall, TheVaultoraServiceSendsAndReadsServerInfos) {
  const auto service = Connect().ConnectToVaultoraService(QStringLiteral("alice"), QStringLiteral("pw"));
  const ArrayOfServerInfo servers = service->GetUserServers();
  EXPECT_EQ(LastAction(), QStringLiteral("\"http://tempuri.org/IVaultoraFrontService/GetUserServers\""));
  ASSERT_EQ(servers.size(), 2u);
  const auto home = std::dynamic_pointer_cast<OwnServerInfo>(servers[0]);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->Name_.Get(), QStringLiteral("home"));
  EXPECT_EQ(home->Key.Get(), QUuid(QStringLiteral("{417cbc1d-9dd7-482a-a9b3-680c0ef9b914}")));
  EXPECT_EQ(home->SharedWithUserIds.Get(), ArrayOflong{5});
  ASSERT_EQ(home->Aliases.Get().size(), 1u);
  const auto alias = std::dynamic_pointer_cast<ValidatedServerAliasInfo>(home->Aliases.Get()[0]);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->Port.Get(), 8443);
  EXPECT_TRUE(alias->UseSsl.Get());
  // A value that was sent as false must stay distinct from one that was not sent, so both the
  // presence and the value are checked.
  EXPECT_TRUE(alias->Accessible.Specified());
  EXPECT_FALSE(alias->Accessible.Get());
  const auto office = std::dynamic_pointer_cast<SharedServerInfo>(servers[1]);
  ASSERT_NE(office, nullptr);
  EXPECT_EQ(office->SharedByUserId.Get(), 6);

  // What was read goes back as it came: the derived classes and only the values the server sent.
  service->SetUserServerInfo(home);
  // Copied now, because the deletion below becomes the newest entry in the peer's log.
  const QString sent = LastBody();
  EXPECT_TRUE(sent.contains(QStringLiteral("i:type=\"q0:OwnServerInfo\""))) << sent.toStdString();
  // The nested alias must also name its derived class; otherwise the receiver would take it for
  // the base type and lose the derived fields.
  EXPECT_TRUE(sent.contains(QStringLiteral("i:type=\"q2:ValidatedServerAliasInfo\""))) << sent.toStdString();
  EXPECT_TRUE(sent.contains(QStringLiteral("<q2:InternetIp>203.0.113.7</q2:InternetIp>"))) << sent.toStdString();
  // The server sent no description, so the element must be absent altogether, not present and
  // empty, which could overwrite a stored value.
  EXPECT_FALSE(sent.contains(QStringLiteral("Description"))) << sent.toStdString();
  EXPECT_FALSE(sent.contains(QStringLiteral("mallory")));
  service->DeleteUserServer(home->Key.Get());
  // The key is written without the braces that QUuid puts around its text by default.
  EXPECT_TRUE(LastBody().contains(QStringLiteral("<serverKey>417cbc1d-9dd7-482a-a9b3-680c0ef9b914</serverKey>")));
}

TEST_F(VaultoraServiceCall, FaultsAndCutRepliesOfAnyServiceRaiseClearErrors) {
  const auto service = Connect().ConnectToVaultoraService(QStringLiteral("alice"), QStringLiteral("pw"));
  Peer.SetFaults({QStringLiteral("soap-fault=Server limit reached")});
  // The key is random because it does not matter: the peer answers with the fault whatever is
  // asked.
  EXPECT_EQ(RaisedMessage<ERemotableException>([&] { service->DeleteUserServer(QUuid::createUuid()); }),
            QStringLiteral("Server limit reached"));
  Peer.SetFaults({QStringLiteral("soap-truncated")});
  // A reply that breaks off is reported as an XML error with a readable message, not as a service
  // fault and not as an empty list.
  EXPECT_EQ(RaisedMessage<EXmlError>([&] { service->GetUserServers(); }),
            QStringLiteral("The web service's reply is no SOAP envelope"));
  // The same broken reply goes to the other interface, to show that the check is not tied to one
  // proxy.
  EXPECT_THROW(Connect().ConnectToProfileService(QStringLiteral("alice"), QStringLiteral("pw"))->GetUserProfile(),
               EXmlError);
  Peer.SetFaults({QStringLiteral("soap-oversize")});
  EXPECT_TRUE(RaisedMessage<EXmlError>([&] { service->GetUserServers(); }).contains(QStringLiteral("is longer than")));
  Peer.SetFaults({});
  // Uses the proxy that has just seen a fault, a cut reply and an oversized one, so state left
  // over from any of them would show here.
  EXPECT_EQ(service->GetUserServers().size(), 2u) << "the proxy works on after bad replies";
}

}  // namespace

