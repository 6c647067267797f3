#pragma once
// The exception hierarchy. Every error the system raises derives from Exception, which carries the
// message and the class name that error reports and callers test for.

#include <QByteArray>
#include <QString>
#include <array>
#include <exception>

class Exception : public std::exception {
 public:
  // Notes the return addresses on the stack, so that error reports can tell where it was raised.
  explicit Exception(QString message);
  const QString& Message() const { return FMessage; }
  void SetMessage(const QString& message) { FMessage = message; FWhat.clear(); }
  virtual QString ClassName() const { return QStringLiteral("Exception"); }
  const char* what() const noexcept override;
  // The return addresses noted by the constructor, innermost first (see ExceptionRaiseAddress).
  const void* const* CreationStack(int& count) const {
    count = FCreationDepth;
    return FCreationStack.data();
  }

 private:
  QString FMessage;
  mutable QByteArray FWhat;
  std::array<const void*, 8> FCreationStack{};
  int FCreationDepth = 0;
};

#define ORV_DECLARE_EXCEPTION(Name, Base)                                       \
  class Name : public Base {                                                    \
   public:                                                                      \
    using Base::Base;                                                           \
    QString ClassName() const override { return QStringLiteral(#Name); }        \
  };

// The user's cancel: silent, never shown.
class EAbort : public Exception {
 public:
  EAbort() : Exception(QStringLiteral("Break")) {}
  using Exception::Exception;
  QString ClassName() const override { return QStringLiteral("EAbort"); }
};

ORV_DECLARE_EXCEPTION(EAssertionFailed, Exception)
ORV_DECLARE_EXCEPTION(EConvertError, Exception)
ORV_DECLARE_EXCEPTION(EListError, Exception)
ORV_DECLARE_EXCEPTION(EStringListError, EListError)
ORV_DECLARE_EXCEPTION(EStreamError, Exception)
ORV_DECLARE_EXCEPTION(EFOpenError, EStreamError)
ORV_DECLARE_EXCEPTION(EFCreateError, EStreamError)
ORV_DECLARE_EXCEPTION(EReadError, EStreamError)
ORV_DECLARE_EXCEPTION(EWriteError, EStreamError)
ORV_DECLARE_EXCEPTION(EInvalidCast, Exception)
ORV_DECLARE_EXCEPTION(EInvalidArgument, Exception)
// An XML document that is not well-formed.
ORV_DECLARE_EXCEPTION(EXmlError, Exception)
// A failed check of a caller-visible condition.
ORV_DECLARE_EXCEPTION(ECheckError, Exception)
// A failure whose message is written for the user: shown in a plain message box, not an error report.
ORV_DECLARE_EXCEPTION(EUserMessage, Exception)

// An operation a file system or stream does not provide.
class ENotImplemented : public Exception {
 public:
  ENotImplemented() : Exception(QStringLiteral("Not implemented yet")) {}
  QString ClassName() const override { return QStringLiteral("ENotImplemented"); }
};

// A request a file system refuses.
class ENotSupported : public Exception {
 public:
  ENotSupported() : Exception(QStringLiteral("Not supported")) {}
  QString ClassName() const override { return QStringLiteral("ENotSupported"); }
};

// An operating-system error: carries the errno value and its text.
class EOSError : public Exception {
 public:
  EOSError(QString message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }
  QString ClassName() const override { return QStringLiteral("EOSError"); }

 private:
  int FErrorCode;
};

// The thread's last OS error (common/LastError.h) with its text; see GetOSErrorText in WinTools.
class ELastWin32Error : public EOSError {
 public:
  ELastWin32Error();
  // The thread's last OS error with a message of the caller's.
  explicit ELastWin32Error(QString message);
  QString ClassName() const override { return QStringLiteral("ELastWin32Error"); }
};

[[noreturn]] void RaiseAssertion(const QString& message, const char* file, int line);

// Assertions are on in every build; a failure raises EAssertionFailed "%s (%s, line %d)".
#define ORV_ASSERT(cond)                                                                      \
  do {                                                                                        \
    if (!(cond)) RaiseAssertion(QStringLiteral("Assertion failure"), __FILE__, __LINE__);     \
  } while (false)

#define ORV_ASSERT_MSG(cond, message)                                                         \
  do {                                                                                        \
    if (!(cond)) RaiseAssertion((message), __FILE__, __LINE__);                               \
  } while (false)
