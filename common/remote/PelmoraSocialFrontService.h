#pragma once
// The maker's web services as the program sees them: the service interfaces with their SOAP
// actions, the namespaces of their data contracts, and the one operation the program calls,
// GetPortalPassword, as a document-style SOAP 1.1 request and reply.

#include <QByteArray>
#include <QString>
#include <pugixml.hpp>

#include "common/Exceptions.h"
#include "common/Interfaces.h"

// A SOAP fault of the service; the message is the fault text. Transport failures (refused
// connections, TLS, HTTP errors) arrive as other exceptions.
ORV_DECLARE_EXCEPTION(ERemotableException, Exception)

struct IPelmoraSocialFrontService : virtual IInterface {
  // The portal password of AUsername, for a request whose credentials the service accepts; empty
  // otherwise. Raises ERemotableException for a fault.
  virtual QString GetPortalPassword(const QString& AUsername) = 0;
};

// The namespace the service interfaces are registered under.
extern const QString kSoapServiceNamespace;  // "http://tempuri.org/"
extern const QString kSoapEnvelopeNamespace;  // "http://schemas.xmlsoap.org/soap/envelope/"

// The SOAPAction of an operation: the service namespace, the interface name and the operation
// ("http://tempuri.org/IPelmoraSocialFrontService/GetPortalPassword"); an interface with a fixed
// action answers it whatever the operation. ECheckError for an interface that is not registered.
QString SoapActionOf(const QString& AInterface, const QString& AOperation);

// The XML namespace of a data contract, array or enumeration by its type name
// ("http://schemas.datacontract.org/2004/07/VaultoraManagementService.Container" for "ServerInfo");
// empty for a type that is not registered.
QString DataContractNamespace(const QString& ATypeName);

// The document as UTF-8 text without layout; a declaration node of the document is kept, none is
// added.
QByteArray XmlBytes(const pugi::xml_document& ADocument);

// The request envelope of GetPortalPassword (UTF-8, with an XML declaration, no header yet).
QByteArray GetPortalPasswordRequest(const QString& AUsername);
// The result text of a GetPortalPassword reply (empty when the result is empty or absent). Raises
// ERemotableException with the fault text for a fault, EXmlError for a reply that is no SOAP
// envelope.
QString ReadGetPortalPasswordResponse(const QByteArray& AReply);
