#pragma once
// The maker's profile web service as the program sees it: the one operation it calls, and the
// error a SOAP fault of the service arrives as.

#include <QString>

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
