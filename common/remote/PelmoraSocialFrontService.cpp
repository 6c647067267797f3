/*
 * Turns typed C++ calls into SOAP requests by looking up the wire names of an operation's
 * arguments in a static table. A factory checks the address, binds it to a transport and returns a
 * proxy; each proxy method passes its arguments to Invoke, which writes them by position, executes
 * the call and reads outputs and result from the same call object. Contracts are read and written
 * through their Properties lists and a type registry built once, on first use. The registry needs
 * its namespaces filled in before its classes. The operation table and the enumeration name lists
 * are tied to the C++ declarations by order alone, so they must change together.
 */
#include "common/remote/PelmoraSocialFrontService.h"

#include <array>
#include <string_view>

#include "common/Format.h"
#include "common/LiteTools.h"

// The extern declaration in the header gives this const external linkage; without it the constant
// would be private to this file. It serves both as the namespace handed to each call and as the
// prefix of the SOAP actions.
const QString kSoapServiceNamespace = QStringLiteral("http://tempuri.org/");

namespace {

// ---- The interfaces: their operations with the parameters' names on the wire, in the order of
// the methods' parameters (outputs included) ----

struct TSoapOperation {
  // Must equal the string a proxy passes to the TSoapProxy constructor, letter for letter, since
  // FindOperation compares the two with case.
  const char* Interface;
  const char* Name;
  // Unused slots are null, which marks the end of the list. Nine is the longest list in the table
  // (GetFederatedPassword); an operation with a tenth parameter does not compile until the array
  // grows.
  std::array<const char*, 9> Parameters;
  // Counts the names before the first null: 0 for GetUserProfile, 7 for CreateUser. The size test
  // comes first because GetFederatedPassword fills all nine slots and leaves no null to stop at.
  size_t ParameterCount() const {
    size_t count = 0;
    while (count < Parameters.size() && Parameters[count]) ++count;
    return count;
  }
};

// Invoke pairs names with arguments by position and checks only their number. Two names swapped
// here would still pass that check and send each value under the other's name. Outputs take slots
// too: CreateUser has five inputs followed by two outputs.
constexpr TSoapOperation kSoapOperations[] = {
    {"IPelmoraSocialFrontService", "AddFriends", {"locale", "friendSource", "friendNames"}},
    {"IPelmoraSocialFrontService", "AddMobilePhoneNo", {"mobilePhoneNo"}},
    {"IPelmoraSocialFrontService", "DeleteMobilePhoneNo", {"mobilePhoneNo"}},
    {"IPelmoraSocialFrontService", "GenerateNewPINCode", {}},
    {"IPelmoraSocialFrontService",
     "CreateUser",
     {"username", "userEmail", "password", "friendshipInviteKey", "locale", "CreateUserResult",
      "userValidationDetails"}},
    {"IPelmoraSocialFrontService", "GetUserProfile", {}},
    {"IPelmoraSocialFrontService", "GetProfileNews", {"utcFrom"}},
    {"IPelmoraSocialFrontService", "AddRelatedUserTag", {"relatedUserId", "tagTitle"}},
    {"IPelmoraSocialFrontService", "DeleteRelatedUserTag", {"relatedUserId", "tagTitle"}},
    {"IPelmoraSocialFrontService",
     "SendStatus",
     {"toSpecificUserName", "toAllFriendsWithThisTag", "emoticonFolder", "emoticonName", "messageText"}},
    {"IPelmoraSocialFrontService", "GetMessages", {"beginDate", "endDate", "skipMessageCount", "takeMessageCount"}},
    {"IPelmoraSocialFrontService",
     "GetFederatedPassword",
     {"realm", "username", "method", "digestUri", "nOnce", "nc", "cNOnce", "qop", "sentHash"}},
    {"IPelmoraSocialFrontService", "GetPortalPassword", {"username"}},
    {"IPelmoraSocialFrontService", "GetPinCode", {"pinKey"}},
    {"IPelmoraSocialFrontService", "UsePinCode", {"pinKey"}},
    {"IPelmoraSocialFrontService", "GetCardSum", {"currency"}},
    {"IJoviqEmoticonService", "GetAllMappings", {}},
    {"IJoviqEmoticonService", "GetAllEmoticonImageLinks", {}},
    {"IReadOnlyTaskTrackingService", "GetUserCreationTaskStatus", {"taskKey"}},
    {"IVaultoraFrontService", "GetUserServerInfo", {"serverKey"}},
    {"IVaultoraFrontService", "GetUserServers", {}},
    {"IVaultoraFrontService", "DeleteUserServer", {"serverKey"}},
    {"IVaultoraFrontService", "SetUserServerInfo", {"info"}},
    {"IVaultoraFrontService", "SetUsersCanSeeServerInfo", {"serverKey", "seeUsers"}},
};

// Interfaces whose every operation has one action (after the service namespace).
constexpr std::pair<const char*, const char*> kFixedActions[] = {
    {"IReadOnlyTaskTrackingService", "IReadOnlyTaskTrackingService/GetUserCreationTaskStatus"},
};

// Both names must match, with case. The pointer leads into the constant table, so it stays valid
// and nobody frees it. Null means the operation is not declared: Invoke asserts on it,
// SoapActionOf throws.
const TSoapOperation* FindOperation(const QString& AInterface, const QString& AOperation) {
  for (const TSoapOperation& operation : kSoapOperations)
    if (AInterface == QLatin1String(operation.Interface) && AOperation == QLatin1String(operation.Name))
      return &operation;
  return nullptr;
}

// ---- The types' namespaces ----

constexpr const char* kDataContractPrefix = "http://schemas.datacontract.org/2004/07/";

// One row serves several types that share a namespace; MakeTypes splits the row into one
// registration per name.
struct TTypeNamespace {
  const char* Namespace;  // after the data-contract prefix
  const char* Types;      // space separated
};

// Names are split at single spaces and empty parts are kept, so a doubled space would register an
// empty name. Where a list runs over two literals, the space before the closing quote matters:
// without it ShortFriendProfile and InvitedFriendShortProfile would join into one unknown name.
constexpr TTypeNamespace kTypeNamespaces[] = {
    {"JoviqArtifactLibrary.Model.User", "RelationshipSource"},
    {"System.Web.Security", "MembershipCreateStatus ArrayOfMembershipCreateStatus"},
    {"JoviqArtifactLibrary.Container.Message", "EmoticonMessage ArrayOfEmoticonMessage"},
    {"JoviqArtifactLibrary.Container.User",
     "ArrayOfShortRelatedUserProfile FullUserProfile ShortRelatedUserProfile UserInvitedMeProfile ShortFriendProfile "
     "InvitedFriendShortProfile ProfileNews"},
    {"PondixOperationsService", "PinCode UploadedPinCode UsedPinCode"},
    {"JoviqEmoticonService.Container.Emoticon.Map",
     "ArrayOfEmoticonFolder EmoticonMapContainer ArrayOfEmoticonItem EmoticonFolder EmoticonItem"},
    {"JoviqBusinessFrontService", "ArrayOfEmoticonLink EmoticonLink"},
    {"TaskTrackingService.Container.TaskProgress", "TaskInfo.Status"},
    {"JoviqBusinessFrontService.Containers.Task", "UserCreationTaskStatus"},
    {"VaultoraManagementService.Container",
     "ArrayOfServerAliasInfo ServerInfo ServerAliasInfo ValidatedServerAliasInfo OwnServerInfo SharedServerInfo "
     "ArrayOfServerInfo"},
};

// The .NET serializer's own namespaces.
const QString kArraysNamespace = QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays");
const QString kSerializationNamespace = QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/");

// A contract class under its name, and its "2" subclass under that name with "2" appended.
template <class T>
void RegisterContract(TSoapTypes& types, const QString& name) {
  // The namespace comes from what is already in this registry, so the type's RegisterNamespace
  // call must have run before. It asks the object under construction and not PelmoraSoapTypes,
  // whose static is still being initialized at this point.
  const QString uri = types.NamespaceOf(name);
  // Catches a contract class that was added to MakeTypes but not to kTypeNamespaces.
  ORV_ASSERT_MSG(!uri.isEmpty(), QStringLiteral("No namespace for %1").arg(name));
  types.RegisterClass<T>(name, uri);
  // TRemotable2 adds no members, so the second class has the same properties and namespace and
  // differs only in its name, as in ServerInfo and ServerInfo2.
  types.RegisterClass<TRemotable2<T>>(name + QLatin1Char('2'), uri);
}

// Works in two passes: first the namespaces of all the names, then the contract classes, which
// look their namespace up. Enumerations and arrays appear only in the first pass, as they have no
// contract class to register.
TSoapTypes MakeTypes() {
  TSoapTypes types;
  // For example, the last row gives ServerInfo the data-contract prefix followed by
  // VaultoraManagementService.Container.
  for (const TTypeNamespace& entry : kTypeNamespaces)
    for (const QString& name : QString::fromLatin1(entry.Types).split(QLatin1Char(' ')))
      types.RegisterNamespace(name, QLatin1String(kDataContractPrefix) + QLatin1String(entry.Namespace));
  // The arrays of plain values and the guid belong to the serializer's own namespaces, which lack
  // the data-contract prefix, so they cannot be rows of the table.
  types.RegisterNamespace(QStringLiteral("ArrayOfstring"), kArraysNamespace);
  types.RegisterNamespace(QStringLiteral("ArrayOflong"), kArraysNamespace);
  types.RegisterNamespace(QStringLiteral("guid"), kSerializationNamespace);
  // A new contract needs a line here as well as its name in kTypeNamespaces. The text is the name
  // on the wire and has to be the one used in that table.
  RegisterContract<EmoticonMessage>(types, QStringLiteral("EmoticonMessage"));
  RegisterContract<FullUserProfile>(types, QStringLiteral("FullUserProfile"));
  RegisterContract<ShortRelatedUserProfile>(types, QStringLiteral("ShortRelatedUserProfile"));
  RegisterContract<UserInvitedMeProfile>(types, QStringLiteral("UserInvitedMeProfile"));
  RegisterContract<InvitedFriendShortProfile>(types, QStringLiteral("InvitedFriendShortProfile"));
  RegisterContract<ShortFriendProfile>(types, QStringLiteral("ShortFriendProfile"));
  RegisterContract<ProfileNews>(types, QStringLiteral("ProfileNews"));
  RegisterContract<PinCode>(types, QStringLiteral("PinCode"));
  RegisterContract<UploadedPinCode>(types, QStringLiteral("UploadedPinCode"));
  RegisterContract<UsedPinCode>(types, QStringLiteral("UsedPinCode"));
  RegisterContract<EmoticonMapContainer>(types, QStringLiteral("EmoticonMapContainer"));
  RegisterContract<EmoticonFolder>(types, QStringLiteral("EmoticonFolder"));
  RegisterContract<EmoticonItem>(types, QStringLiteral("EmoticonItem"));
  RegisterContract<EmoticonLink>(types, QStringLiteral("EmoticonLink"));
  RegisterContract<UserCreationTaskStatus>(types, QStringLiteral("UserCreationTaskStatus"));
  RegisterContract<ServerInfo>(types, QStringLiteral("ServerInfo"));
  RegisterContract<ServerAliasInfo>(types, QStringLiteral("ServerAliasInfo"));
  RegisterContract<ValidatedServerAliasInfo>(types, QStringLiteral("ValidatedServerAliasInfo"));
  RegisterContract<OwnServerInfo>(types, QStringLiteral("OwnServerInfo"));
  RegisterContract<SharedServerInfo>(types, QStringLiteral("SharedServerInfo"));
  return types;
}

// ---- The proxies: every operation is one call of Invoke ----

class TSoapProxy : public TCountedInterfacedObject {
 protected:
  // Keeps the pointer to the interface name without copying the text, so the text must outlive the
  // proxy. The derived classes pass string literals, which live as long as the program.
  TSoapProxy(const char* AInterface, std::shared_ptr<THTTPRIO> ARIO) : FInterface(AInterface), FRIO(std::move(ARIO)) {}

  // The operation's parameters written by their names in the table, the reply's outputs read
  // back into the TSoapOut arguments, and the result "<operation>Result" returned.
  template <class R, class... A>
  R Invoke(const char* AOperation, const A&... AArgs) {
    // AOperation is the one link between a proxy method and its table row, and the compiler does
    // not check it; a misspelled name shows up only when the method is called.
    const TSoapOperation* operation = FindOperation(QLatin1String(FInterface), QLatin1String(AOperation));
    // Outputs count as arguments: CreateUser passes seven values for its seven names. The check
    // also keeps the two loops below within the names of the row.
    ORV_ASSERT(operation && operation->ParameterCount() == sizeof...(A));
    TSoapCall call(PelmoraSoapTypes(), kSoapServiceNamespace, QLatin1String(AOperation));
    // The fold over the comma operator runs strictly from left to right, so index moves in step
    // with the arguments: the first gets Parameters[0], the second Parameters[1]. With no
    // arguments it expands to nothing.
    size_t index = 0;
    (call.Add(operation->Parameters[index++], AArgs), ...);
    // Has to stand between the two folds: the inputs must be in the call before it is sent, and
    // the reply is read from the same object afterwards.
    FRIO->Execute(SoapActionOf(QLatin1String(FInterface), QLatin1String(AOperation)), call);
    // The second pass starts over at the first name and visits inputs as well as outputs. This
    // keeps the positions right: in CreateUser the outputs are found at indexes 5 and 6.
    index = 0;
    (call.Take(operation->Parameters[index++], AArgs), ...);
    // Operations without a return value skip the lookup of a result element, and void could not be
    // declared as a variable.
    if constexpr (!std::is_void_v<R>) {
      // The braces give a defined starting value: null for a contract pointer, 0 for a number, an
      // empty array or string.
      R result{};
      // GetPinCode is read from GetPinCodeResult. The joined name is a temporary that lives until
      // the end of this statement, long enough for the call that uses its pointer.
      call.Get((QByteArray(AOperation) + "Result").constData(), result);
      return result;
    }
  }

 private:
  // Used for both the table lookup and the SOAP action, so the two cannot disagree about the
  // interface.
  const char* const FInterface;
  // Shared with whoever supplied it, so the transport lives at least as long as the proxy.
  const std::shared_ptr<THTTPRIO> FRIO;
};

// Each method only names its operation and hands over its arguments in the order of the table row.
// A new method needs a declaration in the interface, a row in kSoapOperations and an override
// here.
class TPelmoraSocialFrontServiceProxy final : public TSoapProxy, public IPelmoraSocialFrontService {
 public:
  explicit TPelmoraSocialFrontServiceProxy(std::shared_ptr<THTTPRIO> ARIO)
      : TSoapProxy("IPelmoraSocialFrontService", std::move(ARIO)) {}

  void AddFriends(const QString& ALocale, RelationshipSource AFriendSource,
                  const ArrayOfstring& AFriendNames) override {
    Invoke<void>("AddFriends", ALocale, AFriendSource, AFriendNames);
  }
  void AddMobilePhoneNo(qint64 AMobilePhoneNo) override { Invoke<void>("AddMobilePhoneNo", AMobilePhoneNo); }
  void DeleteMobilePhoneNo(qint64 AMobilePhoneNo) override { Invoke<void>("DeleteMobilePhoneNo", AMobilePhoneNo); }
  // With an empty argument list the operation's parameter count must be 0, and both folds in
  // Invoke do nothing; only the result is read.
  qint64 GenerateNewPINCode() override { return Invoke<qint64>("GenerateNewPINCode"); }
  void CreateUser(const QString& AUsername, const QString& AUserEmail, const QString& APassword,
                  const QUuid& AFriendshipInviteKey, const QString& ALocale, bool& ACreateUserResult,
                  ArrayOfMembershipCreateStatus& AUserValidationDetails) override {
    // Both outputs are reset before the call, so a caller whose request ends in an exception finds
    // false and an empty list rather than values from an earlier attempt.
    ACreateUserResult = false;
    AUserValidationDetails.clear();
    // The template argument is void although the service answers with CreateUserResult: that
    // element is listed in the table as an output parameter, and TSoapOut marks the two arguments
    // to be filled from the reply.
    Invoke<void>("CreateUser", AUsername, AUserEmail, APassword, AFriendshipInviteKey, ALocale,
                 TSoapOut<bool>{ACreateUserResult}, TSoapOut<ArrayOfMembershipCreateStatus>{AUserValidationDetails});
  }
  std::shared_ptr<FullUserProfile> GetUserProfile() override {
    return Invoke<std::shared_ptr<FullUserProfile>>("GetUserProfile");
  }
  std::shared_ptr<ProfileNews> GetProfileNews(const QDateTime& AUtcFrom) override {
    return Invoke<std::shared_ptr<ProfileNews>>("GetProfileNews", AUtcFrom);
  }
  void AddRelatedUserTag(qint64 ARelatedUserId, const QString& ATagTitle) override {
    Invoke<void>("AddRelatedUserTag", ARelatedUserId, ATagTitle);
  }
  void DeleteRelatedUserTag(qint64 ARelatedUserId, const QString& ATagTitle) override {
    Invoke<void>("DeleteRelatedUserTag", ARelatedUserId, ATagTitle);
  }
  void SendStatus(const QString& AToSpecificUserName, const QString& AToAllFriendsWithThisTag,
                  const QString& AEmoticonFolder, const QString& AEmoticonName, const QString& AMessageText) override {
    // Five arguments of one type: the compiler cannot notice a swap, so the order here has to be
    // compared with the table row by hand.
    Invoke<void>("SendStatus", AToSpecificUserName, AToAllFriendsWithThisTag, AEmoticonFolder, AEmoticonName,
                 AMessageText);
  }
  ArrayOfEmoticonMessage GetMessages(const QDateTime& ABeginDate, const QDateTime& AEndDate, int ASkipMessageCount,
                                     int ATakeMessageCount) override {
    // The order is begin, end, skip, take. Each neighbouring pair shares a type, so an exchange
    // would compile and pass the count check.
    return Invoke<ArrayOfEmoticonMessage>("GetMessages", ABeginDate, AEndDate, ASkipMessageCount, ATakeMessageCount);
  }
  QString GetFederatedPassword(const QString& ARealm, const QString& AUsername, const QString& AMethod,
                               const QString& ADigestUri, const QString& ANOnce, const QString& ANc,
                               const QString& ACNOnce, const QString& AQop, const QString& ASentHash) override {
    // Fills all nine name slots of the table, all with strings, so position alone tells them
    // apart.
    return Invoke<QString>("GetFederatedPassword", ARealm, AUsername, AMethod, ADigestUri, ANOnce, ANc, ACNOnce, AQop,
                           ASentHash);
  }
  QString GetPortalPassword(const QString& AUsername) override {
    return Invoke<QString>("GetPortalPassword", AUsername);
  }
  std::shared_ptr<PinCode> GetPinCode(const QString& APinKey) override {
    return Invoke<std::shared_ptr<PinCode>>("GetPinCode", APinKey);
  }
  std::shared_ptr<PinCode> UsePinCode(const QString& APinKey) override {
    // Has the same argument and result type as GetPinCode; the operation name alone decides which
    // of the two the service runs.
    return Invoke<std::shared_ptr<PinCode>>("UsePinCode", APinKey);
  }
  TXSDecimal GetCardSum(const QString& ACurrency) override { return Invoke<TXSDecimal>("GetCardSum", ACurrency); }
};

// Neither operation takes parameters, so both requests differ only in the operation's name and its
// action.
class TJoviqEmoticonServiceProxy final : public TSoapProxy, public IJoviqEmoticonService {
 public:
  explicit TJoviqEmoticonServiceProxy(std::shared_ptr<THTTPRIO> ARIO)
      : TSoapProxy("IJoviqEmoticonService", std::move(ARIO)) {}
  std::shared_ptr<EmoticonMapContainer> GetAllMappings() override {
    return Invoke<std::shared_ptr<EmoticonMapContainer>>("GetAllMappings");
  }
  // The array itself is the result, read from GetAllEmoticonImageLinksResult, whereas
  // GetAllMappings returns a single contract that holds its folders inside.
  ArrayOfEmoticonLink GetAllEmoticonImageLinks() override {
    return Invoke<ArrayOfEmoticonLink>("GetAllEmoticonImageLinks");
  }
};

// The action of this interface comes from kFixedActions, which is matched by interface alone. A
// second operation added here would be sent with the action of GetUserCreationTaskStatus unless
// that table changes too.
class TReadOnlyTaskTrackingServiceProxy final : public TSoapProxy, public IReadOnlyTaskTrackingService {
 public:
  explicit TReadOnlyTaskTrackingServiceProxy(std::shared_ptr<THTTPRIO> ARIO)
      : TSoapProxy("IReadOnlyTaskTrackingService", std::move(ARIO)) {}
  std::shared_ptr<UserCreationTaskStatus> GetUserCreationTaskStatus(qint64 ATaskKey) override {
    return Invoke<std::shared_ptr<UserCreationTaskStatus>>("GetUserCreationTaskStatus", ATaskKey);
  }
};

// Works on servers by their key, except for SetUserServerInfo, which passes a whole ServerInfo
// contract under the name info.
class TVaultoraFrontServiceProxy final : public TSoapProxy, public IVaultoraFrontService {
 public:
  explicit TVaultoraFrontServiceProxy(std::shared_ptr<THTTPRIO> ARIO)
      : TSoapProxy("IVaultoraFrontService", std::move(ARIO)) {}
  std::shared_ptr<ServerInfo> GetUserServerInfo(const QUuid& AServerKey) override {
    return Invoke<std::shared_ptr<ServerInfo>>("GetUserServerInfo", AServerKey);
  }
  ArrayOfServerInfo GetUserServers() override { return Invoke<ArrayOfServerInfo>("GetUserServers"); }
  void DeleteUserServer(const QUuid& AServerKey) override { Invoke<void>("DeleteUserServer", AServerKey); }
  void SetUserServerInfo(const std::shared_ptr<ServerInfo>& AInfo) override {
    Invoke<void>("SetUserServerInfo", AInfo);
  }
  void SetUsersCanSeeServerInfo(const QUuid& AServerKey, const ArrayOfstring& ASeeUsers) override {
    Invoke<void>("SetUsersCanSeeServerInfo", AServerKey, ASeeUsers);
  }
};

// Shared by the four factories: P is the concrete proxy class. The address is checked before the
// transport is touched, so a rejected address leaves the caller's ARIO as it was.
template <class P>
std::shared_ptr<P> MakeProxy(const QString& AAddress, std::shared_ptr<THTTPRIO> ARIO) {
  // Trimming is for this test only. An address with a leading space gets past it but fails the
  // next check, because the text must begin with the scheme; the scheme itself may be in capitals.
  if (AAddress.trimmed().isEmpty()) throw ECheckError(QStringLiteral("The address of the online services is not set"));
  // The token carries the password as it is: never over plain HTTP.
  if (!AAddress.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    throw ECheckError(Format(QStringLiteral("The online services address %s is not an HTTPS address"), {AAddress}));
  if (!ARIO) ARIO = std::make_shared<THTTPRIO>();
  // Changes the caller's own transport object, so a proxy for another address should be given a
  // THTTPRIO of its own. It must come before the next line, where the move leaves ARIO empty.
  ARIO->SetURL(AAddress);
  return std::make_shared<P>(std::move(ARIO));
}

}  // namespace

// ---- Enumerations ----

const TSoapEnumType& SoapEnumType(RelationshipSource) {
  // The parameter has no name because only its type matters: it selects the overload. The texts
  // stand in the order of the enumerators, from Pelmora as 0 to Twitter as 4, and nothing else
  // links the two lists, so a value added to one must be added at the same place in the other.
  static const TSoapEnumType type{QStringLiteral("RelationshipSource"),
                                  {QStringLiteral("Pelmora"), QStringLiteral("Facebook"), QStringLiteral("MailRu"),
                                   QStringLiteral("VKontakte"), QStringLiteral("Twitter")}};
  return type;
}

const TSoapEnumType& SoapEnumType(MembershipCreateStatus) {
  // Twelve names for the values 0 (Success) to 11 (ProviderError), in the enumerators' order. One
  // name inserted in the middle of only one list would shift all that follow.
  static const TSoapEnumType type{
      QStringLiteral("MembershipCreateStatus"),
      {QStringLiteral("Success"), QStringLiteral("InvalidUserName"), QStringLiteral("InvalidPassword"),
       QStringLiteral("InvalidQuestion"), QStringLiteral("InvalidAnswer"), QStringLiteral("InvalidEmail"),
       QStringLiteral("DuplicateUserName"), QStringLiteral("DuplicateEmail"), QStringLiteral("UserRejected"),
       QStringLiteral("InvalidProviderUserKey"), QStringLiteral("DuplicateProviderUserKey"),
       QStringLiteral("ProviderError")}};
  return type;
}

const TSoapEnumType& SoapEnumType(TaskInfo_Status) {
  // The dot cannot be part of a C++ identifier, hence the underscore in the enum's name. This text
  // must match the entry in kTypeNamespaces.
  static const TSoapEnumType type{QStringLiteral("TaskInfo.Status"),
                                  {QStringLiteral("Initial"), QStringLiteral("InProgress"), QStringLiteral("Succeed"),
                                   QStringLiteral("Failed")}};
  return type;
}

// ---- Contracts' properties, those of the base class first ----

void EmoticonMessage::Properties(TContractProperties& AList) {
  // The .NET data-contract serializer orders members alphabetically within a class, after those of
  // its base. The lists here follow that order, and a new property has to be inserted at its
  // alphabetical place rather than at the end.
  AList.Add("EmoticonFolder", EmoticonFolder)
      .Add("EmoticonName", EmoticonName)
      .Add("FromUsername", FromUsername)
      .Add("MessageText", MessageText)
      .Add("MessageUTC", MessageUTC);
}

// Also serves UserInvitedMeProfile and InvitedFriendShortProfile, which inherit it unchanged and
// differ only in their registered names.
void ShortRelatedUserProfile::Properties(TContractProperties& AList) {
  AList.Add("RelatedUserId", RelatedUserId)
      .Add("RelatedUserSource", RelatedUserSource)
      .Add("RelationshipId", RelationshipId)
      .Add("Username", Username);
}

void ShortFriendProfile::Properties(TContractProperties& AList) {
  // The base call comes first so that RelatedUserId to Username precede AssociatedTags, even
  // though A sorts before R: the alphabet counts only within one class.
  ShortRelatedUserProfile::Properties(AList);
  AList.Add("AssociatedTags", AssociatedTags)
      .Add("KnownUserId", KnownUserId)
      .Add("LastEmoticonMessage", LastEmoticonMessage);
}

void FullUserProfile::Properties(TContractProperties& AList) {
  AList.Add("Email", Email)
      .Add("Friends", Friends)
      .Add("MobilePhones", MobilePhones)
      .Add("PIN", PIN)
      .Add("RefreshedUTC", RefreshedUTC)
      .Add("Username", Username);
}

void ProfileNews::Properties(TContractProperties& AList) {
  AList.Add("FriendUpdates", FriendUpdates).Add("RefreshedUTC", RefreshedUTC).Add("Username", Username);
}

void PinCode::Properties(TContractProperties& AList) {
  AList.Add("Amount", Amount).Add("CodeKey", CodeKey).Add("Currency", Currency);
}

void UsedPinCode::Properties(TContractProperties& AList) {
  // UploadedPinCode has no list of its own, so this reaches the one of PinCode. The full order
  // becomes Amount, CodeKey, Currency, UseUTC, UsedByUserId.
  UploadedPinCode::Properties(AList);
  // UseUTC goes before UsedByUserId because the sorting is by character code, where the capital U
  // comes before the small d.
  AList.Add("UseUTC", UseUTC).Add("UsedByUserId", UsedByUserId);
}

// The wire name is given as text apart from the field, which is how Name_ can travel as Name.
void EmoticonItem::Properties(TContractProperties& AList) { AList.Add("Ext", Ext).Add("Name", Name_); }

void EmoticonFolder::Properties(TContractProperties& AList) { AList.Add("Emoticons", Emoticons).Add("Name", Name_); }

// The top of a nested structure: the container holds folders, and each folder holds its items
// through its own property list.
void EmoticonMapContainer::Properties(TContractProperties& AList) { AList.Add("Folders", Folders); }

void EmoticonLink::Properties(TContractProperties& AList) {
  AList.Add("Folder", Folder).Add("Link", Link).Add("Name", Name_);
}

void UserCreationTaskStatus::Properties(TContractProperties& AList) {
  AList.Add("Details", Details).Add("TaskStatus", TaskStatus);
}

void ServerAliasInfo::Properties(TContractProperties& AList) {
  AList.Add("Ip", Ip).Add("Port", Port).Add("Protocol", Protocol).Add("UseSsl", UseSsl);
}

void ValidatedServerAliasInfo::Properties(TContractProperties& AList) {
  // Gives Ip, Port, Protocol, UseSsl and then Accessible, InternetIp. Leaving the base call out
  // would drop the first four.
  ServerAliasInfo::Properties(AList);
  AList.Add("Accessible", Accessible).Add("InternetIp", InternetIp);
}

void ServerInfo::Properties(TContractProperties& AList) {
  AList.Add("Aliases", Aliases)
      .Add("Description", Description)
      .Add("Key", Key)
      .Add("LastOnlineUtc", LastOnlineUtc)
      .Add("Name", Name_)
      .Add("UpdateUtc", UpdateUtc);
}

void OwnServerInfo::Properties(TContractProperties& AList) {
  // SharedWithUserIds follows the six properties of ServerInfo, the last of which is UpdateUtc. A
  // property added to ServerInfo therefore reaches both kinds of server without a change here.
  ServerInfo::Properties(AList);
  AList.Add("SharedWithUserIds", SharedWithUserIds);
}

void SharedServerInfo::Properties(TContractProperties& AList) {
  ServerInfo::Properties(AList);
  AList.Add("SharedByUserId", SharedByUserId);
}

// ---- Registration ----

const TSoapTypes& PelmoraSoapTypes() {
  // Built on the first call and kept until the program ends; the language makes sure that
  // concurrent first calls build it once. MakeTypes and what it calls must not come back here,
  // since entering the initialization again is undefined behaviour.
  static const TSoapTypes types = MakeTypes();
  return types;
}

QString SoapActionOf(const QString& AInterface, const QString& AOperation) {
  // Runs before the fixed actions are consulted, so an unknown operation is refused even for an
  // interface that has one.
  if (!FindOperation(AInterface, AOperation))
    throw ECheckError(Format(QStringLiteral("The service operation %s.%s is not declared"), {AInterface, AOperation}));
  // Compares the interface only and returns at the first match, whatever the operation.
  for (const auto& [name, action] : kFixedActions)
    if (AInterface == QLatin1String(name)) return kSoapServiceNamespace + QLatin1String(action);
  return kSoapServiceNamespace + AInterface + QLatin1Char('/') + AOperation;
}

QString DataContractNamespace(const QString& ATypeName) { return PelmoraSoapTypes().NamespaceOf(ATypeName); }

// ---- Proxies ----

std::shared_ptr<IPelmoraSocialFrontService> GetIPelmoraSocialFrontService(const QString& AAddress,
                                                                          std::shared_ptr<THTTPRIO> ARIO) {
  // The template argument picks the proxy class, and the returned pointer converts to the
  // interface, so callers never see the class itself.
  return MakeProxy<TPelmoraSocialFrontServiceProxy>(AAddress, std::move(ARIO));
}

std::shared_ptr<IJoviqEmoticonService> GetIJoviqEmoticonService(const QString& AAddress,
                                                                std::shared_ptr<THTTPRIO> ARIO) {
  return MakeProxy<TJoviqEmoticonServiceProxy>(AAddress, std::move(ARIO));
}

std::shared_ptr<IReadOnlyTaskTrackingService> GetIReadOnlyTaskTrackingService(const QString& AAddress,
                                                                              std::shared_ptr<THTTPRIO> ARIO) {
  return MakeProxy<TReadOnlyTaskTrackingServiceProxy>(AAddress, std::move(ARIO));
}

std::shared_ptr<IVaultoraFrontService> GetIVaultoraFrontService(const QString& AAddress,
                                                                std::shared_ptr<THTTPRIO> ARIO) {
  return MakeProxy<TVaultoraFrontServiceProxy>(AAddress, std::move(ARIO));
}
