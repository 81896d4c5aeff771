// Every SYSTEM routine called once by one script, in a temporary HOME with
// the registry redirected there and no desktop.
#include <gtest/gtest.h>

#include "qn_run.h"

TEST(Smoke, EveryRoutineRunsCleanInATemporaryHome) {
  qntest::TempDir home;
  const std::string dir = home.path.string();
  const qntest::QnResult r = qntest::RunProgram(
      {"--no-gui", "--timeout", "60", std::string(QUARN_SOURCE_TESTS) + "/interpreter/smoke/every_routine.qn", dir}, {},
      {{"HOME", dir}, {"XDG_CONFIG_HOME", dir + "/.config"}, {"QN_REGISTRY_DIR", dir + "/registry"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "routines ran\nevery routine called\n");
  EXPECT_NE(r.err.find("smoke: message without a desktop"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("run-time error"), std::string::npos) << r.err;
}
