#pragma once
// A small document-style SOAP 1.1 client runtime: data contracts whose properties carry a
// specified flag, a registry of the types' XML names and namespaces, one serialiser for contracts,
// arrays, enumerations and simple values, one call that writes an operation's request and reads its
// reply, and the HTTP proxy that carries it. Replies are outside input: every value is checked
// while it is read and a bad one raises EXmlError naming the element; nothing asserts on them.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "common/Exceptions.h"
#include "common/remote/HttpClient.h"

// A SOAP fault of the service; the message is the fault text. Transport failures (refused
// connections, TLS, HTTP errors) arrive as other exceptions.
ORV_DECLARE_EXCEPTION(ERemotableException, Exception)

extern const QString kSoapEnvelopeNamespace;  // "http://schemas.xmlsoap.org/soap/envelope/"
extern const QString kXmlSchemaInstanceNamespace;
// Replies longer than this are refused unread.
constexpr int64_t kMaxSoapReplyBytes = 8 * 1024 * 1024;

// The document as UTF-8 text without layout; a declaration node of the document is kept, none is
// added.
QByteArray XmlBytes(const pugi::xml_document& ADocument);

// An xs:decimal kept as its text, so amounts travel without rounding.
struct TXSDecimal {
  QString Text;
  friend bool operator==(const TXSDecimal&, const TXSDecimal&) = default;
};

// The names of an enumeration's values on the wire, in the order of the enumeration, and its
// registered name. Each enumeration provides `const TSoapEnumType& SoapEnumType(E)`.
struct TSoapEnumType {
  QString Name;
  QStringList Values;
};

class TSoapTypes;
class TRemotable;

// Where a value is written: the registry and the depth, which names the namespace prefixes.
struct TSoapWriteContext {
  const TSoapTypes& Types;
  int Depth = 0;
};

// A data-contract property with its specified flag: the setter sets it, and only specified
// properties are written into a request. A reply sets the flag of every property it holds.
class TContractProperty {
 public:
  virtual ~TContractProperty() = default;
  bool Specified() const { return FSpecified; }
  virtual void Write(pugi::xml_node ANode, const TSoapWriteContext& AContext) const = 0;
  // Raises EXmlError for a value that is not of the property's type.
  virtual void Read(const pugi::xml_node& ANode, const TSoapTypes& ATypes) = 0;

 protected:
  bool FSpecified = false;
};

template <class T>
class TSpecified final : public TContractProperty {
 public:
  const T& Get() const { return FValue; }
  void Set(T AValue) {
    FValue = std::move(AValue);
    FSpecified = true;
  }
  void Write(pugi::xml_node ANode, const TSoapWriteContext& AContext) const override;
  void Read(const pugi::xml_node& ANode, const TSoapTypes& ATypes) override;

 private:
  T FValue{};
};

// The properties of a contract in their order on the wire, those of the base class first.
class TContractProperties {
 public:
  struct TEntry {
    const char* Name;
    TContractProperty* Property;
  };
  TContractProperties& Add(const char* AName, TContractProperty& AProperty) {
    FEntries.push_back({AName, &AProperty});
    return *this;
  }
  const std::vector<TEntry>& Entries() const { return FEntries; }

 private:
  std::vector<TEntry> FEntries;
};

// A data contract. Nested contracts, arrays and date-times are values or shared pointers the
// contract holds, freed with it.
class TRemotable {
 public:
  virtual ~TRemotable() = default;
  virtual void Properties(TContractProperties& AList) = 0;
};

// Contract types and arrays by their registered XML name and namespace. A contract class is
// registered with a factory, so a reply may name a class derived from the declared one (xsi:type).
class TSoapTypes {
 public:
  struct TClass {
    std::type_index Type;
    QString Name;
    QString Namespace;
    std::function<std::shared_ptr<TRemotable>()> Create;
  };
  template <class T>
  void RegisterClass(const QString& AName, const QString& ANamespace) {
    FClasses.push_back({typeid(T), AName, ANamespace, [] { return std::make_shared<T>(); }});
  }
  // Enumerations, arrays and simple types need a namespace only.
  void RegisterNamespace(const QString& AName, const QString& ANamespace) { FNamespaces.append({AName, ANamespace}); }

  // ECheckError for a class that is not registered.
  const TClass& Of(std::type_index AType) const;
  // Null when no class has that name.
  const TClass* Named(const QString& AName) const;
  // The namespace of any registered type by name; empty when none.
  QString NamespaceOf(const QString& AName) const;

 private:
  std::vector<TClass> FClasses;
  QList<std::pair<QString, QString>> FNamespaces;
};

// ---- The serialiser: one WriteSoapValue and ReadSoapValue for each kind of value ----

void WriteSoapValue(pugi::xml_node ANode, const QString& AValue, const TSoapWriteContext&);
void WriteSoapValue(pugi::xml_node ANode, int AValue, const TSoapWriteContext&);
void WriteSoapValue(pugi::xml_node ANode, qint64 AValue, const TSoapWriteContext&);
void WriteSoapValue(pugi::xml_node ANode, bool AValue, const TSoapWriteContext&);
void WriteSoapValue(pugi::xml_node ANode, const TXSDecimal& AValue, const TSoapWriteContext&);
void WriteSoapValue(pugi::xml_node ANode, const QUuid& AValue, const TSoapWriteContext&);
void WriteSoapValue(pugi::xml_node ANode, const QDateTime& AValue, const TSoapWriteContext&);
void ReadSoapValue(const pugi::xml_node& ANode, QString& AValue, const TSoapTypes&);
void ReadSoapValue(const pugi::xml_node& ANode, int& AValue, const TSoapTypes&);
void ReadSoapValue(const pugi::xml_node& ANode, qint64& AValue, const TSoapTypes&);
void ReadSoapValue(const pugi::xml_node& ANode, bool& AValue, const TSoapTypes&);
void ReadSoapValue(const pugi::xml_node& ANode, TXSDecimal& AValue, const TSoapTypes&);
void ReadSoapValue(const pugi::xml_node& ANode, QUuid& AValue, const TSoapTypes&);
void ReadSoapValue(const pugi::xml_node& ANode, QDateTime& AValue, const TSoapTypes&);

namespace soap_detail {

// The text of an element, the name of a value kind, and the error for a value of another kind.
QString Text(const pugi::xml_node& ANode);
[[noreturn]] void RaiseBadValue(const pugi::xml_node& ANode, const QString& AKind);
void WriteEnum(pugi::xml_node ANode, int AValue, const TSoapEnumType& AType);
int ReadEnum(const pugi::xml_node& ANode, const TSoapEnumType& AType);
// A contract element: nil for null, xsi:type when the object's class is not the declared one.
void WriteContract(pugi::xml_node ANode, const TRemotable* AValue, std::type_index ADeclared,
                   const TSoapWriteContext& AContext);
// Null for a nil element; the class named by xsi:type when it derives from the declared one
// (checked by ADerives), the declared class otherwise.
std::shared_ptr<TRemotable> ReadContract(const pugi::xml_node& ANode, std::type_index ADeclared,
                                         const std::function<bool(const TRemotable&)>& ADerives,
                                         const TSoapTypes& ATypes);
// Declares the namespace registered for "ArrayOf<item>" on an array's element; returns the items'
// qualified name.
QByteArray BeginArray(pugi::xml_node ANode, const QString& AItemName, const TSoapWriteContext& AContext);
// The element children of an array element (all of them: their names are the server's business).
std::vector<pugi::xml_node> Items(const pugi::xml_node& ANode);

template <class T>
struct TItemName;
template <>
struct TItemName<QString> {
  static QString Of(const TSoapTypes&) { return QStringLiteral("string"); }
};
template <>
struct TItemName<qint64> {
  static QString Of(const TSoapTypes&) { return QStringLiteral("long"); }
};
template <class E>
  requires std::is_enum_v<E>
struct TItemName<E> {
  static QString Of(const TSoapTypes&) { return SoapEnumType(E{}).Name; }
};
template <class C>
struct TItemName<std::shared_ptr<C>> {
  static QString Of(const TSoapTypes& ATypes) { return ATypes.Of(typeid(C)).Name; }
};

}  // namespace soap_detail

template <class E>
  requires std::is_enum_v<E>
void WriteSoapValue(pugi::xml_node ANode, E AValue, const TSoapWriteContext&) {
  soap_detail::WriteEnum(ANode, int(AValue), SoapEnumType(E{}));
}
template <class E>
  requires std::is_enum_v<E>
void ReadSoapValue(const pugi::xml_node& ANode, E& AValue, const TSoapTypes&) {
  AValue = E(soap_detail::ReadEnum(ANode, SoapEnumType(E{})));
}

template <class C>
  requires std::is_base_of_v<TRemotable, C>
void WriteSoapValue(pugi::xml_node ANode, const std::shared_ptr<C>& AValue, const TSoapWriteContext& AContext) {
  soap_detail::WriteContract(ANode, AValue.get(), typeid(C), AContext);
}
template <class C>
  requires std::is_base_of_v<TRemotable, C>
void ReadSoapValue(const pugi::xml_node& ANode, std::shared_ptr<C>& AValue, const TSoapTypes& ATypes) {
  AValue = std::dynamic_pointer_cast<C>(soap_detail::ReadContract(
      ANode, typeid(C), [](const TRemotable& object) { return dynamic_cast<const C*>(&object) != nullptr; }, ATypes));
}

template <class T>
void WriteSoapValue(pugi::xml_node ANode, const std::vector<T>& AItems, const TSoapWriteContext& AContext) {
  const QString itemName = soap_detail::TItemName<T>::Of(AContext.Types);
  const QByteArray qualified = soap_detail::BeginArray(ANode, itemName, AContext);
  const TSoapWriteContext inner{AContext.Types, AContext.Depth + 1};
  for (const T& item : AItems) WriteSoapValue(ANode.append_child(qualified.constData()), item, inner);
}
template <class T>
void ReadSoapValue(const pugi::xml_node& ANode, std::vector<T>& AItems, const TSoapTypes& ATypes) {
  AItems.clear();
  for (const pugi::xml_node& item : soap_detail::Items(ANode)) ReadSoapValue(item, AItems.emplace_back(), ATypes);
}

template <class T>
void TSpecified<T>::Write(pugi::xml_node ANode, const TSoapWriteContext& AContext) const {
  WriteSoapValue(ANode, FValue, AContext);
}
template <class T>
void TSpecified<T>::Read(const pugi::xml_node& ANode, const TSoapTypes& ATypes) {
  ReadSoapValue(ANode, FValue, ATypes);
  FSpecified = true;
}

// An output parameter of an operation: read from the reply into Value.
template <class T>
struct TSoapOut {
  T& Value;
};

// One document-style call: the operation's element in the service namespace holds the parameters,
// the reply's "<operation>Response" element the result ("<operation>Result") and the outputs.
class TSoapCall {
 public:
  TSoapCall(const TSoapTypes& ATypes, QString AServiceNamespace, QString AOperation);

  template <class T>
  void Add(const char* AName, const T& AValue) {
    WriteSoapValue(FParameters.append_child(AName), AValue, TSoapWriteContext{FTypes, 0});
  }
  // Outputs are no part of the request.
  template <class T>
  void Add(const char*, const TSoapOut<T>&) {}

  const QString& Operation() const { return FOperation; }
  // The request envelope (UTF-8, with an XML declaration, no header).
  QByteArray Request() const { return XmlBytes(FRequest); }

  // Takes the reply: ERemotableException with the fault text for a fault, EXmlError for a reply
  // that is no SOAP envelope or holds no response of the operation.
  void Read(const QByteArray& AReply);
  // The value of the reply's element of that name into AValue; an absent one leaves the value as
  // it was made.
  template <class T>
  void Get(const char* AName, T& AValue) const {
    if (const pugi::xml_node node = Output(AName)) ReadSoapValue(node, AValue, FTypes);
  }
  // Take reads an output parameter and passes over an input, so one walk over an operation's
  // parameters serves both.
  template <class T>
  void Take(const char* AName, const TSoapOut<T>& AOut) const {
    Get(AName, AOut.Value);
  }
  template <class T>
  void Take(const char*, const T&) const {}

 private:
  pugi::xml_node Output(const char* AName) const;

  const TSoapTypes& FTypes;
  const QString FOperation;
  pugi::xml_document FRequest;
  pugi::xml_node FParameters;
  pugi::xml_document FReply;
  pugi::xml_node FResponse;
};

// The runtime's HTTP proxy (the remote-interface object): posts requests to one URL with the
// operation's SOAP action, after the before-execute event has had its say on the request. Used by
// the thread that made it.
class THTTPRIO {
 public:
  using TBeforeExecuteEvent = std::function<void(const QString& AMethodName, QByteArray& ARequest)>;
  virtual ~THTTPRIO() = default;

  void SetURL(const QString& AURL) { FURL = AURL; }
  const QString& URL() const { return FURL; }
  void SetOnBeforeExecute(TBeforeExecuteEvent AEvent) { FOnBeforeExecute = std::move(AEvent); }

  // Sends the call's request with that SOAP action and gives the call the reply: raises what
  // TSoapCall::Read raises, EHttpProtocolError for a reply of status 500 that is no fault, EHttpError
  // for a failed transfer or another status, EXmlError for a reply longer than kMaxSoapReplyBytes.
  void Execute(const QString& AAction, TSoapCall& ACall);

 protected:
  // The HTTP transport: the reply's body and status.
  virtual QByteArray Send(const QString& AAction, const QByteArray& ARequest, int& AStatus);

 private:
  QString FURL;
  TBeforeExecuteEvent FOnBeforeExecute;
  std::unique_ptr<THttpClient> FClient;
};
