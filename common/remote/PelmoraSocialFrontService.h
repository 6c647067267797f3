#pragma once
// The maker's web services as the program sees them: the four service interfaces with their
// operations and SOAP actions, their data contracts, arrays and enumerations with the namespaces
// they are registered under, and the factories of the proxies. Every operation goes through one
// document-style call of the SOAP runtime; the program itself calls only GetPortalPassword.

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <memory>
#include <vector>

#include "common/Interfaces.h"
#include "common/remote/SoapRuntime.h"

// ---- Enumerations ----

enum class RelationshipSource { Pelmora, Facebook, MailRu, VKontakte, Twitter };
enum class MembershipCreateStatus {
  Success,
  InvalidUserName,
  InvalidPassword,
  InvalidQuestion,
  InvalidAnswer,
  InvalidEmail,
  DuplicateUserName,
  DuplicateEmail,
  UserRejected,
  InvalidProviderUserKey,
  DuplicateProviderUserKey,
  ProviderError
};
// "TaskInfo.Status" on the wire.
enum class TaskInfo_Status { Initial, InProgress, Succeed, Failed };

const TSoapEnumType& SoapEnumType(RelationshipSource);
const TSoapEnumType& SoapEnumType(MembershipCreateStatus);
const TSoapEnumType& SoapEnumType(TaskInfo_Status);

// ---- Data contracts and arrays ----

// The subclass every contract has, registered under the contract's name with "2" appended.
template <class T>
class TRemotable2 final : public T {};

using ArrayOfstring = std::vector<QString>;
using ArrayOflong = std::vector<qint64>;
using ArrayOfMembershipCreateStatus = std::vector<MembershipCreateStatus>;

class EmoticonMessage : public TRemotable {
 public:
  TSpecified<QString> EmoticonFolder;
  TSpecified<QString> EmoticonName;
  TSpecified<QString> FromUsername;
  TSpecified<QString> MessageText;
  TSpecified<QDateTime> MessageUTC;
  void Properties(TContractProperties& AList) override;
};
using ArrayOfEmoticonMessage = std::vector<std::shared_ptr<EmoticonMessage>>;

class ShortRelatedUserProfile : public TRemotable {
 public:
  TSpecified<qint64> RelatedUserId;
  TSpecified<RelationshipSource> RelatedUserSource;
  TSpecified<qint64> RelationshipId;
  TSpecified<QString> Username;
  void Properties(TContractProperties& AList) override;
};
using ArrayOfShortRelatedUserProfile = std::vector<std::shared_ptr<ShortRelatedUserProfile>>;

class UserInvitedMeProfile : public ShortRelatedUserProfile {};
class InvitedFriendShortProfile : public ShortRelatedUserProfile {};

class ShortFriendProfile : public ShortRelatedUserProfile {
 public:
  TSpecified<ArrayOfstring> AssociatedTags;
  TSpecified<qint64> KnownUserId;
  TSpecified<std::shared_ptr<EmoticonMessage>> LastEmoticonMessage;
  void Properties(TContractProperties& AList) override;
};

class FullUserProfile : public TRemotable {
 public:
  TSpecified<QString> Email;
  TSpecified<ArrayOfShortRelatedUserProfile> Friends;
  TSpecified<ArrayOflong> MobilePhones;
  TSpecified<qint64> PIN;
  TSpecified<QDateTime> RefreshedUTC;
  TSpecified<QString> Username;
  void Properties(TContractProperties& AList) override;
};

class ProfileNews : public TRemotable {
 public:
  TSpecified<ArrayOfShortRelatedUserProfile> FriendUpdates;
  TSpecified<QDateTime> RefreshedUTC;
  TSpecified<QString> Username;
  void Properties(TContractProperties& AList) override;
};

class PinCode : public TRemotable {
 public:
  TSpecified<TXSDecimal> Amount;
  TSpecified<QString> CodeKey;
  TSpecified<QString> Currency;
  void Properties(TContractProperties& AList) override;
};

class UploadedPinCode : public PinCode {};

class UsedPinCode : public UploadedPinCode {
 public:
  TSpecified<QDateTime> UseUTC;
  TSpecified<qint64> UsedByUserId;
  void Properties(TContractProperties& AList) override;
};

class EmoticonItem : public TRemotable {
 public:
  TSpecified<QString> Ext;
  TSpecified<QString> Name_;  // "Name" on the wire
  void Properties(TContractProperties& AList) override;
};
using ArrayOfEmoticonItem = std::vector<std::shared_ptr<EmoticonItem>>;

class EmoticonFolder : public TRemotable {
 public:
  TSpecified<ArrayOfEmoticonItem> Emoticons;
  TSpecified<QString> Name_;  // "Name" on the wire
  void Properties(TContractProperties& AList) override;
};
using ArrayOfEmoticonFolder = std::vector<std::shared_ptr<EmoticonFolder>>;

class EmoticonMapContainer : public TRemotable {
 public:
  TSpecified<ArrayOfEmoticonFolder> Folders;
  void Properties(TContractProperties& AList) override;
};

class EmoticonLink : public TRemotable {
 public:
  TSpecified<QString> Folder;
  TSpecified<QString> Link;
  TSpecified<QString> Name_;  // "Name" on the wire
  void Properties(TContractProperties& AList) override;
};
using ArrayOfEmoticonLink = std::vector<std::shared_ptr<EmoticonLink>>;

class UserCreationTaskStatus : public TRemotable {
 public:
  TSpecified<ArrayOfMembershipCreateStatus> Details;
  TSpecified<TaskInfo_Status> TaskStatus;
  void Properties(TContractProperties& AList) override;
};

class ServerAliasInfo : public TRemotable {
 public:
  TSpecified<QString> Ip;
  TSpecified<int> Port;
  TSpecified<QString> Protocol;
  TSpecified<bool> UseSsl;
  void Properties(TContractProperties& AList) override;
};
using ArrayOfServerAliasInfo = std::vector<std::shared_ptr<ServerAliasInfo>>;

class ValidatedServerAliasInfo : public ServerAliasInfo {
 public:
  TSpecified<bool> Accessible;
  TSpecified<QString> InternetIp;
  void Properties(TContractProperties& AList) override;
};

class ServerInfo : public TRemotable {
 public:
  TSpecified<ArrayOfServerAliasInfo> Aliases;
  TSpecified<QString> Description;
  TSpecified<QUuid> Key;
  TSpecified<QDateTime> LastOnlineUtc;
  TSpecified<QString> Name_;  // "Name" on the wire
  TSpecified<QDateTime> UpdateUtc;
  void Properties(TContractProperties& AList) override;
};
using ArrayOfServerInfo = std::vector<std::shared_ptr<ServerInfo>>;

class OwnServerInfo : public ServerInfo {
 public:
  TSpecified<ArrayOflong> SharedWithUserIds;
  void Properties(TContractProperties& AList) override;
};

class SharedServerInfo : public ServerInfo {
 public:
  TSpecified<qint64> SharedByUserId;
  void Properties(TContractProperties& AList) override;
};

// ---- Service interfaces. Each operation raises ERemotableException for a fault of the service
// and the transport's exceptions (EHttpError, ENetError) or EXmlError for a reply it cannot read.
// A result the reply leaves out is empty (null for a contract). ----

struct IPelmoraSocialFrontService : virtual IInterface {
  virtual void AddFriends(const QString& ALocale, RelationshipSource AFriendSource,
                          const ArrayOfstring& AFriendNames) = 0;
  virtual void AddMobilePhoneNo(qint64 AMobilePhoneNo) = 0;
  virtual void DeleteMobilePhoneNo(qint64 AMobilePhoneNo) = 0;
  virtual qint64 GenerateNewPINCode() = 0;
  virtual void CreateUser(const QString& AUsername, const QString& AUserEmail, const QString& APassword,
                          const QUuid& AFriendshipInviteKey, const QString& ALocale, bool& ACreateUserResult,
                          ArrayOfMembershipCreateStatus& AUserValidationDetails) = 0;
  virtual std::shared_ptr<FullUserProfile> GetUserProfile() = 0;
  virtual std::shared_ptr<ProfileNews> GetProfileNews(const QDateTime& AUtcFrom) = 0;
  virtual void AddRelatedUserTag(qint64 ARelatedUserId, const QString& ATagTitle) = 0;
  virtual void DeleteRelatedUserTag(qint64 ARelatedUserId, const QString& ATagTitle) = 0;
  virtual void SendStatus(const QString& AToSpecificUserName, const QString& AToAllFriendsWithThisTag,
                          const QString& AEmoticonFolder, const QString& AEmoticonName,
                          const QString& AMessageText) = 0;
  virtual ArrayOfEmoticonMessage GetMessages(const QDateTime& ABeginDate, const QDateTime& AEndDate,
                                             int ASkipMessageCount, int ATakeMessageCount) = 0;
  virtual QString GetFederatedPassword(const QString& ARealm, const QString& AUsername, const QString& AMethod,
                                       const QString& ADigestUri, const QString& ANOnce, const QString& ANc,
                                       const QString& ACNOnce, const QString& AQop, const QString& ASentHash) = 0;
  // The portal password of AUsername, for a request whose credentials the service accepts; empty
  // otherwise.
  virtual QString GetPortalPassword(const QString& AUsername) = 0;
  virtual std::shared_ptr<PinCode> GetPinCode(const QString& APinKey) = 0;
  virtual std::shared_ptr<PinCode> UsePinCode(const QString& APinKey) = 0;
  virtual TXSDecimal GetCardSum(const QString& ACurrency) = 0;
};

struct IJoviqEmoticonService : virtual IInterface {
  virtual std::shared_ptr<EmoticonMapContainer> GetAllMappings() = 0;
  virtual ArrayOfEmoticonLink GetAllEmoticonImageLinks() = 0;
};

struct IReadOnlyTaskTrackingService : virtual IInterface {
  virtual std::shared_ptr<UserCreationTaskStatus> GetUserCreationTaskStatus(qint64 ATaskKey) = 0;
};

struct IVaultoraFrontService : virtual IInterface {
  virtual std::shared_ptr<ServerInfo> GetUserServerInfo(const QUuid& AServerKey) = 0;
  virtual ArrayOfServerInfo GetUserServers() = 0;
  virtual void DeleteUserServer(const QUuid& AServerKey) = 0;
  virtual void SetUserServerInfo(const std::shared_ptr<ServerInfo>& AInfo) = 0;
  virtual void SetUsersCanSeeServerInfo(const QUuid& AServerKey, const ArrayOfstring& ASeeUsers) = 0;
};

// ---- Registration ----

// The namespace the service interfaces are registered under.
extern const QString kSoapServiceNamespace;  // "http://tempuri.org/"

// The contracts, arrays and enumerations with their names and namespaces.
const TSoapTypes& PelmoraSoapTypes();

// The SOAPAction of an operation: the service namespace, the interface name and the operation
// ("http://tempuri.org/IPelmoraSocialFrontService/GetPortalPassword"), or the interface's fixed
// action. ECheckError for an interface or operation that is not declared.
QString SoapActionOf(const QString& AInterface, const QString& AOperation);

// The XML namespace of a data contract, array or enumeration by its registered name
// ("http://schemas.datacontract.org/2004/07/VaultoraManagementService.Container" for "ServerInfo");
// empty for a type that is not registered.
QString DataContractNamespace(const QString& ATypeName);

// ---- Proxies ----

// A proxy of the service at AAddress that sends through ARIO (a new one without a token when
// null). ECheckError when the address is empty or blank, or no HTTPS address: requests carry the
// password as it is. Sends nothing yet.
std::shared_ptr<IPelmoraSocialFrontService> GetIPelmoraSocialFrontService(const QString& AAddress,
                                                                          std::shared_ptr<THTTPRIO> ARIO);
std::shared_ptr<IJoviqEmoticonService> GetIJoviqEmoticonService(const QString& AAddress,
                                                                std::shared_ptr<THTTPRIO> ARIO);
std::shared_ptr<IReadOnlyTaskTrackingService> GetIReadOnlyTaskTrackingService(const QString& AAddress,
                                                                              std::shared_ptr<THTTPRIO> ARIO);
std::shared_ptr<IVaultoraFrontService> GetIVaultoraFrontService(const QString& AAddress,
                                                                std::shared_ptr<THTTPRIO> ARIO);
