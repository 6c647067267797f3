/*
 * Turns typed values and registered contract objects into SOAP request XML, posts it, and reads
 * the reply back into objects. A TSoapCall owns both documents: its constructor builds the
 * envelope down to the operation element, the writers fill in the parameters below it, and Read
 * must succeed before Output can find a result. THTTPRIO::Execute drives that exchange over HTTP.
 * Contracts and arrays take their names, namespaces and factories from a TSoapTypes registry, so a
 * class must be registered before it is written or read. Requests use generated prefixes, one per
 * nesting depth, while replies are matched by local name, whatever prefixes the server picks.
 */
#include "common/remote/SoapRuntime.h"

#include <QRegularExpression>

#include "common/Format.h"

const QString kSoapEnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kXmlSchemaInstanceNamespace = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

namespace {

// Without a colon indexOf gives -1, so mid(0) keeps the whole name; "s:Body" has its colon at 1
// and gives "Body".
QString LocalName(const pugi::xml_node& node) {
  const QString name = QString::fromUtf8(node.name());
  return name.mid(name.indexOf(QLatin1Char(':')) + 1);
}

// The first child element of that local name, whatever its prefix.
pugi::xml_node Child(const pugi::xml_node& parent, const QString& localName) {
  // A null parent has no children and so gives a null node, which lets callers chain lookups and
  // test only the last result.
  for (const pugi::xml_node& child : parent.children())
    if (child.type() == pugi::node_element && LocalName(child) == localName) return child;
  return {};
}

// The value of an attribute of that local name, whatever its prefix.
QString AttributeValue(const pugi::xml_node& node, const QString& localName) {
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    const QString name = QString::fromUtf8(attribute.name());
    if (name.mid(name.indexOf(QLatin1Char(':')) + 1) == localName) return QString::fromUtf8(attribute.value());
  }
  // A missing attribute and an empty one look alike to callers that test isEmpty.
  return QString();
}

bool IsNil(const pugi::xml_node& node) { return AttributeValue(node, QStringLiteral("nil")) == QLatin1String("true"); }

// Depth 2 gives "q2". WriteContract and BeginArray both bind this prefix on the element they are
// given.
QByteArray Prefix(int depth) { return "q" + QByteArray::number(depth); }

void SetText(pugi::xml_node node, const QString& text) { node.text() = text.toUtf8().constData(); }

}  // namespace

QByteArray XmlBytes(const pugi::xml_document& ADocument) {
  struct TWriter : pugi::xml_writer {
    QByteArray Bytes;
    void write(const void* data, size_t size) override { Bytes.append(static_cast<const char*>(data), qsizetype(size)); }
  } writer;
  // Raw format adds no indentation. format_no_declaration only stops pugixml from adding a default
  // declaration; a declaration node that is in the document is still written.
  ADocument.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return writer.Bytes;
}

// ---- TSoapTypes ----

const TSoapTypes::TClass& TSoapTypes::Of(std::type_index AType) const {
  // The match is on the exact type: a registered base class does not stand in for an unregistered
  // descendant.
  for (const TClass& entry : FClasses)
    if (entry.Type == AType) return entry;
  throw ECheckError(Format(QStringLiteral("The class %s is not registered with the SOAP runtime"),
                           {QString::fromLatin1(AType.name())}));
}

// Looks up by name alone, so if two namespaces hold the same class name the entry registered first
// in FClasses wins. Null means unknown, and the caller decides whether that is an error.
const TSoapTypes::TClass* TSoapTypes::Named(const QString& AName) const {
  for (const TClass& entry : FClasses)
    if (entry.Name == AName) return &entry;
  return nullptr;
}

// Classes are searched before the plain name list, which also serves names without a class, such
// as the "ArrayOf" names BeginArray asks for. An unknown name gives an empty string.
QString TSoapTypes::NamespaceOf(const QString& AName) const {
  if (const TClass* entry = Named(AName)) return entry->Namespace;
  for (const auto& [name, uri] : FNamespaces)
    if (name == AName) return uri;
  return QString();
}

// ---- Simple values ----

namespace soap_detail {

QString Text(const pugi::xml_node& ANode) { return QString::fromUtf8(ANode.text().get()); }

// Throws in every case; the readers rely on that and do nothing more after calling it. Text over
// 40 characters is cut to 40 plus an ellipsis, so a huge value cannot swamp the message.
void RaiseBadValue(const pugi::xml_node& ANode, const QString& AKind) {
  QString text = Text(ANode);
  if (text.size() > 40) text = text.left(40) + QStringLiteral("…");
  throw EXmlError(Format(QStringLiteral("The web service's reply holds \"%s\" in %s where a %s belongs"),
                         {text, LocalName(ANode), AKind}));
}

}  // namespace soap_detail

using soap_detail::RaiseBadValue;
using soap_detail::Text;

void WriteSoapValue(pugi::xml_node ANode, const QString& AValue, const TSoapWriteContext&) { SetText(ANode, AValue); }
void WriteSoapValue(pugi::xml_node ANode, int AValue, const TSoapWriteContext&) { ANode.text() = AValue; }
void WriteSoapValue(pugi::xml_node ANode, qint64 AValue, const TSoapWriteContext&) {
  ANode.text() = static_cast<long long>(AValue);
}
void WriteSoapValue(pugi::xml_node ANode, bool AValue, const TSoapWriteContext&) {
  ANode.text() = AValue ? "true" : "false";
}
// The digits go out as they are kept, with no trip through a double that could round them.
void WriteSoapValue(pugi::xml_node ANode, const TXSDecimal& AValue, const TSoapWriteContext&) {
  SetText(ANode, AValue.Text);
}
void WriteSoapValue(pugi::xml_node ANode, const QUuid& AValue, const TSoapWriteContext&) {
  SetText(ANode, AValue.toString(QUuid::WithoutBraces));
}
// For example, 14:30:00 at UTC+2 is written as 12:30:00.000Z.
void WriteSoapValue(pugi::xml_node ANode, const QDateTime& AValue, const TSoapWriteContext&) {
  // In UTC, so the server never guesses the zone.
  SetText(ANode, AValue.toUTC().toString(Qt::ISODateWithMs));
}

void ReadSoapValue(const pugi::xml_node& ANode, QString& AValue, const TSoapTypes&) { AValue = Text(ANode); }

// Empty text, trailing characters and values outside the int range all clear ok and raise; none of
// them is read as 0.
void ReadSoapValue(const pugi::xml_node& ANode, int& AValue, const TSoapTypes&) {
  bool ok = false;
  AValue = Text(ANode).trimmed().toInt(&ok);
  if (!ok) RaiseBadValue(ANode, QStringLiteral("32-bit integer"));
}

void ReadSoapValue(const pugi::xml_node& ANode, qint64& AValue, const TSoapTypes&) {
  bool ok = false;
  AValue = Text(ANode).trimmed().toLongLong(&ok);
  if (!ok) RaiseBadValue(ANode, QStringLiteral("64-bit integer"));
}

void ReadSoapValue(const pugi::xml_node& ANode, bool& AValue, const TSoapTypes&) {
  const QString text = Text(ANode).trimmed();
  if (text == QLatin1String("true") || text == QLatin1String("1"))
    AValue = true;
  else if (text == QLatin1String("false") || text == QLatin1String("0"))
    AValue = false;
  else
    RaiseBadValue(ANode, QStringLiteral("boolean"));
}

void ReadSoapValue(const pugi::xml_node& ANode, TXSDecimal& AValue, const TSoapTypes&) {
  // Accepts "5.", ".5" and "+1.50"; refuses "." and exponents such as "1e3".
  static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)$)"));
  const QString text = Text(ANode).trimmed();
  // The length is tested first, so the pattern never runs on text over 64 characters. On failure
  // AValue keeps its old value.
  if (text.size() > 64 || !decimal.match(text).hasMatch()) RaiseBadValue(ANode, QStringLiteral("decimal"));
  AValue.Text = text;
}

void ReadSoapValue(const pugi::xml_node& ANode, QUuid& AValue, const TSoapTypes&) {
  static const QRegularExpression guid(
      QStringLiteral(R"(^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$)"));
  const QString text = Text(ANode).trimmed();
  // The pattern is checked first because fromString answers malformed text with a null QUuid,
  // which could not be told from a GUID made of zeros.
  if (!guid.match(text).hasMatch()) RaiseBadValue(ANode, QStringLiteral("GUID"));
  AValue = QUuid::fromString(text);
}

void ReadSoapValue(const pugi::xml_node& ANode, QDateTime& AValue, const TSoapTypes&) {
  const QString text = Text(ANode).trimmed();
  // Text over 40 characters is not parsed at all; it becomes an invalid QDateTime and fails the
  // same check as a malformed one.
  AValue = text.size() <= 40 ? QDateTime::fromString(text, Qt::ISODateWithMs) : QDateTime();
  if (!AValue.isValid()) RaiseBadValue(ANode, QStringLiteral("date-time"));
}

// ---- Enumerations, contracts, arrays ----

namespace soap_detail {

// AValue is an index into Values, so the enumerators must count up from 0 in the order of the
// names. With three names, 0 to 2 are valid.
void WriteEnum(pugi::xml_node ANode, int AValue, const TSoapEnumType& AType) {
  ORV_ASSERT(AValue >= 0 && AValue < AType.Values.size());
  SetText(ANode, AType.Values[AValue]);
}

int ReadEnum(const pugi::xml_node& ANode, const TSoapEnumType& AType) {
  // An unknown name gives -1 and raises, so it is never mistaken for the first enumerator.
  const qsizetype index = AType.Values.indexOf(Text(ANode).trimmed());
  if (index < 0) RaiseBadValue(ANode, AType.Name);
  return int(index);
}

void WriteContract(pugi::xml_node ANode, const TRemotable* AValue, std::type_index ADeclared,
                   const TSoapWriteContext& AContext) {
  if (!AValue) {
    ANode.append_attribute("xmlns:i") = kXmlSchemaInstanceNamespace.toUtf8().constData();
    ANode.append_attribute("i:nil") = "true";
    return;
  }
  // Looks up the object's dynamic type, so a descendant passed through a base pointer is written
  // with its own name and namespace.
  const TSoapTypes::TClass& type = AContext.Types.Of(typeid(*AValue));
  const QByteArray prefix = Prefix(AContext.Depth);
  ANode.append_attribute(("xmlns:" + prefix).constData()) = type.Namespace.toUtf8().constData();
  // The type is named only when it differs from the declared one; ReadContract creates the
  // declared class when the attribute is absent.
  if (type.Type != ADeclared) {
    ANode.append_attribute("xmlns:i") = kXmlSchemaInstanceNamespace.toUtf8().constData();
    ANode.append_attribute("i:type") = (prefix + ':' + type.Name.toUtf8()).constData();
  }
  // The serialiser only reads the properties of the object it was given.
  TContractProperties properties;
  const_cast<TRemotable*>(AValue)->Properties(properties);
  // A namespace declaration also governs the name of the element that carries it. A field written
  // as q1:Item may hold a contract that declares its own namespace on that same element; using q2
  // there keeps q1:Item in the outer namespace.
  const TSoapWriteContext inner{AContext.Types, AContext.Depth + 1};
  // Elements follow the order in which Properties lists them. A property that is not specified is
  // left out altogether, which differs from a nil element.
  for (const TContractProperties::TEntry& entry : properties.Entries())
    if (entry.Property->Specified())
      entry.Property->Write(ANode.append_child((prefix + ':' + entry.Name).constData()), inner);
}

std::shared_ptr<TRemotable> ReadContract(const pugi::xml_node& ANode, std::type_index ADeclared,
                                         const std::function<bool(const TRemotable&)>& ADerives,
                                         const TSoapTypes& ATypes) {
  // Nil gives a null pointer, so callers must expect one even when the element is present.
  if (IsNil(ANode)) return nullptr;
  std::shared_ptr<TRemotable> object;
  const QString named = AttributeValue(ANode, QStringLiteral("type"));
  if (!named.isEmpty()) {
    // The prefix is dropped before the lookup: "b:Circle" is sought as "Circle".
    const TSoapTypes::TClass* type = ATypes.Named(named.mid(named.indexOf(QLatin1Char(':')) + 1));
    if (type) object = type->Create();
    // An unknown type leaves object null. ADerives refuses a registered but unrelated class, which
    // the caller could not hold as the declared type.
    if (!object || !ADerives(*object))
      throw EXmlError(Format(QStringLiteral("The web service's reply holds a %s in %s where a %s belongs"),
                             {named, LocalName(ANode), ATypes.Of(ADeclared).Name}));
  } else {
    object = ATypes.Of(ADeclared).Create();
  }
  TContractProperties properties;
  object->Properties(properties);
  // The reply drives the loop: elements no property claims are ignored, and properties that are
  // missing or nil keep what Create gave them.
  for (const pugi::xml_node& child : ANode.children()) {
    if (child.type() != pugi::node_element) continue;
    const QByteArray name = LocalName(child).toUtf8();
    for (const TContractProperties::TEntry& entry : properties.Entries())
      if (name == entry.Name && !IsNil(child)) entry.Property->Read(child, ATypes);
  }
  return object;
}

// Binds the prefix on the array element and returns the qualified name for its items: at depth 2,
// "int" gives "q2:int", with the namespace registered for "ArrayOfint".
QByteArray BeginArray(pugi::xml_node ANode, const QString& AItemName, const TSoapWriteContext& AContext) {
  const QByteArray prefix = Prefix(AContext.Depth);
  const QString uri = AContext.Types.NamespaceOf(QStringLiteral("ArrayOf") + AItemName);
  ORV_ASSERT_MSG(!uri.isEmpty(), QStringLiteral("The array of %1 is not registered").arg(AItemName));
  ANode.append_attribute(("xmlns:" + prefix).constData()) = uri.toUtf8().constData();
  return prefix + ':' + AItemName.toUtf8();
}

std::vector<pugi::xml_node> Items(const pugi::xml_node& ANode) {
  std::vector<pugi::xml_node> items;
  // Text and comments between the items are skipped; nil items stay in, so positions match the
  // reply.
  for (const pugi::xml_node& child : ANode.children())
    if (child.type() == pugi::node_element) items.push_back(child);
  return items;
}

}  // namespace soap_detail

// ---- TSoapCall ----

TSoapCall::TSoapCall(const TSoapTypes& ATypes, QString AServiceNamespace, QString AOperation)
    : FTypes(ATypes), FOperation(std::move(AOperation)) {
  pugi::xml_node declaration = FRequest.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node envelope = FRequest.append_child("SOAP-ENV:Envelope");
  envelope.append_attribute("xmlns:SOAP-ENV") = kSoapEnvelopeNamespace.toUtf8().constData();
  FParameters = envelope.append_child("SOAP-ENV:Body").append_child(FOperation.toUtf8().constData());
  // As the default namespace, this also covers parameters appended below without a prefix.
  FParameters.append_attribute("xmlns") = AServiceNamespace.toUtf8().constData();
}

// load_buffer parses a copy, so AReply may go afterwards. FResponse points into FReply and is
// valid only until the next Read or the end of this object.
void TSoapCall::Read(const QByteArray& AReply) {
  const pugi::xml_parse_result parsed = FReply.load_buffer(AReply.constData(), size_t(AReply.size()));
  const pugi::xml_node envelope = FReply.document_element();
  if (!parsed || LocalName(envelope) != QLatin1String("Envelope"))
    throw EXmlError(QStringLiteral("The web service's reply is no SOAP envelope"));
  const pugi::xml_node body = Child(envelope, QStringLiteral("Body"));
  // Checked before the response element, so a fault raises with the server's own message instead
  // of as a missing response.
  if (const pugi::xml_node fault = Child(body, QStringLiteral("Fault")))
    throw ERemotableException(Text(Child(fault, QStringLiteral("faultstring"))));
  // For operation "GetItem" this looks for "GetItemResponse". A missing Body ends here too, since
  // the search in a null node finds nothing.
  FResponse = Child(body, FOperation + QStringLiteral("Response"));
  if (!FResponse)
    throw EXmlError(Format(QStringLiteral("The web service's reply holds no %sResponse"), {FOperation}));
}

pugi::xml_node TSoapCall::Output(const char* AName) const {
  const pugi::xml_node node = Child(FResponse, QString::fromUtf8(AName));
  // A missing output and a nil one both come back as a null node.
  return IsNil(node) ? pugi::xml_node() : node;
}

// ---- THTTPRIO ----

void THTTPRIO::Execute(const QString& AAction, TSoapCall& ACall) {
  QByteArray request = ACall.Request();
  if (FOnBeforeExecute) FOnBeforeExecute(ACall.Operation(), request);
  int status = 0;
  const QByteArray reply = Send(AAction, request, status);
  // Reading comes before the status check so that a fault sent with status 500 raises as the
  // server's fault. The check below then catches an error status whose body is an ordinary
  // response.
  ACall.Read(reply);
  if (status >= 300)
    throw EHttpProtocolError(status, Format(QStringLiteral("%s answered %d without a fault"), {FURL, status}));
}

QByteArray THTTPRIO::Send(const QString& AAction, const QByteArray& ARequest, int& AStatus) {
  // The client is made at the first request and kept for later ones.
  if (!FClient) FClient = std::make_unique<THttpClient>();
  FClient->SetRequestHeader(QStringLiteral("SOAPAction"), QLatin1Char('"') + AAction + QLatin1Char('"'));
  // The extra byte separates a reply of exactly kMaxSoapReplyBytes, which is accepted, from one
  // cut off at the limit, which measures one more and is refused below.
  FClient->SetBodyLimit(kMaxSoapReplyBytes + 1);
  // A fault comes with status 500.
  QByteArray reply = FClient->Post(FURL, ARequest, QStringLiteral("text/xml; charset=utf-8"), {500});
  if (reply.size() > kMaxSoapReplyBytes)
    throw EXmlError(Format(QStringLiteral("The reply of %s is longer than %d bytes"), {FURL, kMaxSoapReplyBytes}));
  AStatus = FClient->ResponseCode();
  return reply;
}
