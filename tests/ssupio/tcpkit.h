// The fixture of the tests that run the server's own table engine in
// process and over TCP side by side: the data-set layer and the engine
// ZAVADIZ loaded, a library block of the test's own, and a parent
// stand-in whose worker serves the TCP path (its port in port_); both
// paths assign the test's directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../e2e/e2ekit.h"
#include "dagcb.h"
#include "dauio.h"
#include "hs.h"
#include "hsnls.h"
#include "testkit.h"
#include "tkworker.h"
#include "vv.h"
#include "whgs.h"
#include "xdskit.h"
#include "xh.h"

namespace tcpkit {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(gsinit(), 0);
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    setenv("ENGINEPATH", xdskit::EngineDir().c_str(), 1);
    setenv("ENGINELIST", "ZAVADIZ", 1);
    ASSERT_EQ(yheload("ZAVADIZ ", &held_), 0);
    ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(&saved_, &gcb_));
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {}, {}, &port_));
  }
  void TearDown() override {
    xdskit::DropLibBlock(saved_, gcb_, true);
    yheunld(held_);
    unsetenv("ENGINEPATH");
    unsetenv("ENGINELIST");
    daterm();
    vvterm();
  }

  // The option text of the TCP path to the parent's worker, logged in as
  // `user`.
  std::string Remote(const std::string& user = testkit::kParentUser,
                     const std::string& password = testkit::kParentPassword) const {
    return "tcp=yes port=" + std::to_string(port_) + " user=" + user + " password='" + password + "'";
  }
  int32_t Assign(const char* libref, const std::string& options, int32_t bits = XH_ASG_SERVER) {
    return xhlasgn(libref, "ZAVADIZ ", dir_.path().data(), (int32_t)dir_.path().size(), bits, options.c_str());
  }
  // INPROC in process and REMOTE over TCP (the parent's worker), both
  // TESTER's, over the test's directory.
  void AssignBoth() {
    ASSERT_EQ(Assign("INPROC  ", "user=tester aclgrp=staff trust=yes"), 0);
    ASSERT_EQ(Assign("REMOTE  ", Remote()), 0);
  }

  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  testkit::TempDir dir_;
  testkit::Process parent_;
  int port_ = 0;
};

}  // namespace tcpkit
