#include "common/remote/PelmoraSocialFrontService.h"

#include <QStringList>

#include "common/Format.h"

const QString kSoapServiceNamespace = QStringLiteral("http://tempuri.org/");
const QString kSoapEnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

namespace {

struct TSoapInterface {
  const char* Name;
  const char* FixedAction;  // after the namespace; null: "<interface>/<operation>"
};

constexpr TSoapInterface kSoapInterfaces[] = {
    {"IPelmoraSocialFrontService", nullptr},
    {"IJoviqEmoticonService", nullptr},
    {"IReadOnlyTaskTrackingService", "IReadOnlyTaskTrackingService/GetUserCreationTaskStatus"},
    {"IVaultoraFrontService", nullptr},
};

constexpr const char* kDataContractPrefix = "http://schemas.datacontract.org/2004/07/";

struct TTypeNamespace {
  const char* Namespace;  // after the data-contract prefix
  const char* Types;      // space separated
};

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

QString LocalName(const pugi::xml_node& node) {
  const QString name = QString::fromUtf8(node.name());
  return name.mid(name.indexOf(QLatin1Char(':')) + 1);
}

// The first child element of that local name, whatever its prefix.
pugi::xml_node Child(const pugi::xml_node& parent, const QString& localName) {
  for (const pugi::xml_node& child : parent.children())
    if (child.type() == pugi::node_element && LocalName(child) == localName) return child;
  return {};
}

}  // namespace

QString SoapActionOf(const QString& AInterface, const QString& AOperation) {
  for (const TSoapInterface& entry : kSoapInterfaces) {
    if (AInterface != QLatin1String(entry.Name)) continue;
    return kSoapServiceNamespace + (entry.FixedAction ? QString::fromLatin1(entry.FixedAction)
                                                      : AInterface + QLatin1Char('/') + AOperation);
  }
  throw ECheckError(Format(QStringLiteral("The service interface %s is not registered"), {AInterface}));
}

QString DataContractNamespace(const QString& ATypeName) {
  if (ATypeName == QLatin1String("ArrayOfstring") || ATypeName == QLatin1String("ArrayOflong")) return kArraysNamespace;
  if (ATypeName == QLatin1String("guid")) return kSerializationNamespace;
  for (const TTypeNamespace& entry : kTypeNamespaces)
    if (QString::fromLatin1(entry.Types).split(QLatin1Char(' ')).contains(ATypeName))
      return QLatin1String(kDataContractPrefix) + QLatin1String(entry.Namespace);
  return QString();
}

QByteArray XmlBytes(const pugi::xml_document& ADocument) {
  struct TWriter : pugi::xml_writer {
    QByteArray Bytes;
    void write(const void* data, size_t size) override { Bytes.append(static_cast<const char*>(data), qsizetype(size)); }
  } writer;
  ADocument.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return writer.Bytes;
}

QByteArray GetPortalPasswordRequest(const QString& AUsername) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node envelope = document.append_child("SOAP-ENV:Envelope");
  envelope.append_attribute("xmlns:SOAP-ENV") = kSoapEnvelopeNamespace.toUtf8().constData();
  pugi::xml_node operation = envelope.append_child("SOAP-ENV:Body").append_child("GetPortalPassword");
  operation.append_attribute("xmlns") = kSoapServiceNamespace.toUtf8().constData();
  operation.append_child("username").text() = AUsername.toUtf8().constData();
  return XmlBytes(document);
}

QString ReadGetPortalPasswordResponse(const QByteArray& AReply) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(AReply.constData(), size_t(AReply.size()));
  const pugi::xml_node envelope = document.document_element();
  if (!parsed || LocalName(envelope) != QLatin1String("Envelope"))
    throw EXmlError(QStringLiteral("The web service's reply is no SOAP envelope"));
  const pugi::xml_node body = Child(envelope, QStringLiteral("Body"));
  if (const pugi::xml_node fault = Child(body, QStringLiteral("Fault")))
    throw ERemotableException(QString::fromUtf8(Child(fault, QStringLiteral("faultstring")).child_value()));
  const pugi::xml_node result =
      Child(Child(body, QStringLiteral("GetPortalPasswordResponse")), QStringLiteral("GetPortalPasswordResult"));
  return QString::fromUtf8(result.child_value());
}
