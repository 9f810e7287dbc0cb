// main of every test program: the catalog is found in the source tree unless
// MSGPATH says otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qvmain.h"
#include "testkit.h"

int main(int argc, char** argv) {
  std::string msg = testkit::SourceDir() + "/msg";
  setenv("MSGPATH", msg.c_str(), 0);
  setenv("RYXO_BUILD_DIR", testkit::BuildDir().c_str(), 0);
  // The request core's hooks in the layers below it, as the worker's
  // start-up registers them.
  qvhooks();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
