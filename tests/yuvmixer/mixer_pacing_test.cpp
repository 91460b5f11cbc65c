#include <gtest/gtest.h>
#include "comm/comm_log.h"
#include "mixer_test_util.h"
using namespace mtest;
TEST(Dbg, X) {
  vexo::setLogParamsSink("verbose logic", [](const std::string& l) { fprintf(stderr, "%s\n", l.c_str()); });
  vexo::enableLogicLog(true);
  DrivenMixer m(160, 96);
  auto in = m.mixer->addOverlayVideo("a", 0, 0, 0, 80, 48);
  in->onFrame(frameOf(solid(64, 32, kRed), 1000), false);
  auto view = m.cycle();
  EXPECT_TRUE(view);
}
