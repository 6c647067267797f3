/*
 * Checks that the system exception classes carry their fixed or given texts, that ClassName()
 * returns each class's own name and that what() gives the text as narrow characters.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"

namespace {

TEST(Exceptions, SystemClassesKeepTheirTextsAndKinds) {
  EXPECT_EQ(RaisedMessage<ENotSupported>([] { throw ENotSupported(); }), QStringLiteral("Not supported"));
  EXPECT_EQ(RaisedMessage<ENotImplemented>([] { throw ENotImplemented(); }), QStringLiteral("Not implemented yet"));
  EXPECT_EQ(RaisedMessage<EUserMessage>([] { throw EUserMessage(QStringLiteral("Folder is gone")); }),
            QStringLiteral("Folder is gone"));
  EXPECT_EQ(ENotSupported().ClassName(), QStringLiteral("ENotSupported"));
  EXPECT_EQ(ENotImplemented().ClassName(), QStringLiteral("ENotImplemented"));
  // The class name does not depend on the text, so a null string will do here.
  EXPECT_EQ(EUserMessage(QString()).ClassName(), QStringLiteral("EUserMessage"));
  EXPECT_STREQ(ENotSupported().what(), "Not supported");
}

}  // namespace
