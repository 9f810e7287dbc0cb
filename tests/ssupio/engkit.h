// The fixture of the tests of the server's own table engine ZAVADIZ in
// process (platform/engine/ryxoeng.h): the data-set layer and the engine
// loaded from the build's engine directory, a library block of the test's
// own, and tables made by table storage in the test's directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "../qv/qvtest.h"
#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "dagcb.h"
#include "dauio.h"
#include "hsnls.h"
#include "ixbld.h"
#include "testkit.h"
#include "vv.h"
#include "whgs.h"
#include "xdskit.h"
#include "xh.h"
#include "xo.h"
#include "ztrans.h"

namespace engkit {

class Eng : public ::testing::Test {
 protected:
  // The thread service's blocks are the test's own, as in the other
  // fixtures of this program: a process-wide start would be wiped (and
  // leaked) by the next fixture's vvinit.
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(gsinit(), 0);  // the grouping's thread key, as the worker's start makes it
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    setenv("ENGINEPATH", xdskit::EngineDir().c_str(), 1);
    setenv("ENGINELIST", "ZAVADIZ", 1);
    ASSERT_EQ(yheload("ZAVADIZ ", &held_), 0);
    ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(&saved_, &gcb_));
  }
  void TearDown() override {
    xdskit::DropLibBlock(saved_, gcb_, true);
    yheunld(held_);
    unsetenv("ENGINEPATH");
    unsetenv("ENGINELIST");
    daterm();
    vvterm();
  }
  RYXOENG_BLOCK* Block() const { return static_cast<RYXOENG_BLOCK*>(held_->eng_id); }
  // `bits`: the server's own assignment by default, as the claims of
  // these fixtures need (the test thread serves no client).
  int32_t Assign(const char* libref, const std::string& phys, const char* options, int32_t bits = XH_ASG_SERVER) {
    return xhlasgn(libref, "ZAVADIZ ", phys.data(), (int32_t)phys.size(), bits, options);
  }

  // Table `name` of the user TESTER made in the test's directory by table storage: columns
  // ID (number), NAME (10 characters, labelled) and QTY (number), row i
  // holding i, "N<i>" (with `pairs`, "N<(i + 1) / 2>": rows 2k - 1 and 2k
  // share a name) and i * 1.5; the rows' bytes in *out.  `indexed`: with
  // a B-tree index ID and a hybrid index QTY.  `gaps`: QTY is missing in
  // every sixth row (".") and else in every seventh (".A").
  void MakeTable(const char* name, int32_t rows, std::string* out, bool pairs = false, bool indexed = false,
                 bool gaps = false) {
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 10, "the name"}, {"QTY"}});
    std::string buf((size_t)rows * (size_t)d.rowlen, ' ');
    for (int32_t i = 1; i <= rows; ++i) {
      char* row = &buf[(size_t)(i - 1) * (size_t)d.rowlen];
      double id = i, qty = i * 1.5;
      if (gaps && (i % 6 == 0 || i % 7 == 0)) qty = zrtdbl(i % 6 == 0 ? ".\0\0\0\0\0\0" : "A\0\0\0\0\0\0", 8);
      memcpy(row, &id, 8);
      std::string nm = "N" + std::to_string(pairs ? (i + 1) / 2 : i);
      memcpy(row + 8, nm.data(), nm.size());
      memcpy(row + 18, &qty, 8);
    }
    DA_OPNSTR o = testkit::DataRequest(name, DA_OMOUTPUT);
    o.idxsegsize = segsize_;
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
    if (indexed) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "ID", 0x20, 1, buf, rows));
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "QTY", 0x240, 3, buf, rows));
    }
    if (composite_) {
      ASSERT_NO_FATAL_FAILURE(BuildComposite(f, buf, rows));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
    *out = buf;
  }
  // Deletes rows `del` of table `name` in table storage.
  void DeleteRows(const char* name, const std::vector<int64_t>& del) {
    libtest::LibReq r(dir_.path());
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    DA_OPNSTR u = testkit::DataRequest(name, DA_OMUPDATE);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &u, &f), 0);
    for (int64_t row : del) ASSERT_EQ(f->head.mt.delobs(f, row), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  // An open request of member `mem` of `libref` for input.
  static XOPNSTR Input(const char* libref, const char* mem) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name(libref, mem, "DATA");
    o.opnmode = XO_INPUT;
    return o;
  }
  int32_t AssignTester(const char* libref) {
    return Assign(libref, dir_.path(), "user=tester aclgrp=staff trust=yes");
  }

  // Index IDNQ over ID, NAME and QTY of a table made by MakeTable.
  static void BuildComposite(DA_FID* f, const std::string& buf, int32_t rows) {
    U_SNAME n;
    memset(&n, 0, sizeof n);
    n.len = 4;
    memcpy(n.name, "IDNQ", 4);
    int32_t cols[3] = {1, 2, 3};
    IX_FILE_T* ix = nullptr;
    ASSERT_EQ(ixcreat(f, &n, 0x20, 3, cols, nullptr, nullptr, 1, &ix), 0);
    int32_t cnt = rows;
    ASSERT_EQ(ix->fp.add(ix, buf.data(), 1, &cnt), 0);
    char mn[26], mx[26];
    DA_KEYSTAT ks;
    memset(&ks, 0, sizeof ks);
    ks.minval = mn;
    ks.maxval = mx;
    ASSERT_EQ(ix->fp.finish(ix, rows, &ks), 0);
    ASSERT_EQ(f->head.mt.setkeystat(f, &n, &ks), 0);
  }

  bool composite_ = false;  // MakeTable adds the composite index IDNQ
  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  testkit::TempDir dir_;
  // The index segment size MakeTable gives its table (0: none, as table
  // storage's own creators may leave it).
  int64_t segsize_ = 64;
};

}  // namespace engkit
