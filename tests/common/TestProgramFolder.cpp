/*
 * Checks that the program folder is taken from the running executable's path unless an environment
 * variable names another.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "common/ProgramFolder.h"

namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutableUnlessOverridden) {
  const QFileInfo program(ProgramFileName());
  EXPECT_TRUE(program.isAbsolute());
  EXPECT_TRUE(program.isExecutable());
  EXPECT_EQ(program.fileName(), "test_common");
  EXPECT_EQ(ProgramFolder(), program.absolutePath());

  qputenv("ORV_PROGRAM_FOLDER", "/opt/elsewhere");
  const QString overridden = ProgramFolder();
  // The variable belongs to the whole process, so it goes before later tests run.
  qunsetenv("ORV_PROGRAM_FOLDER");
  EXPECT_EQ(overridden, "/opt/elsewhere");
}

}  // namespace
