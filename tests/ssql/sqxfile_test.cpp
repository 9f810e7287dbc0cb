// The statement's open-file list over real utility members of the test
// engine: a closed entry serves the next open, a failed open is logged and
// leaves no open entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../ssupio/xdskit.h"
#include "../ssup/vvtest.h"
#include "sqlgcb.h"
#include "sqxkit.h"
#include "sqxstr.h"
#include "xo.h"

namespace sqxfile_test {

class OpenFiles : public sqxkit::Steps {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sqxkit::Steps::SetUp());
    // The engine of the tests makes no member on this open mode: the
    // unnamed member is there already.
    ASSERT_NO_FATAL_FAILURE(Make("LIBA", "", "UTILITY"));
  }
};

TEST_F(OpenFiles, AClosedEntryServesTheNextOpen) {
  void* f1 = nullptr;
  void* f2 = nullptr;
  ASSERT_EQ(sqxcopn(gcb, &f1), SqxOpen::Opened);
  ASSERT_EQ(sqxcopn(gcb, &f2), SqxOpen::Opened);
  SQL_XCOPEN* e1 = gcb->xc_list;
  ASSERT_NE(e1, nullptr);
  SQL_XCOPEN* e2 = e1->next;
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(e1->fid, f1);
  EXPECT_EQ(e1->type, SQX_XC_UTILITY);
  EXPECT_EQ(e2->fid, f2);
  int32_t closes = Block()->bs_closes;
  EXPECT_EQ(sqxcclo(gcb, &f1, 0), 1);
  EXPECT_EQ(f1, nullptr);
  EXPECT_EQ(Block()->bs_closes, closes + 1);
  EXPECT_EQ(e1->type, SQX_XC_FREE);
  EXPECT_EQ(e1->fid, nullptr);
  void* f3 = nullptr;
  ASSERT_EQ(sqxcopn(gcb, &f3), SqxOpen::Opened);
  EXPECT_EQ(e1->fid, f3) << "the freed entry is taken again";
  EXPECT_EQ(e1->next, e2);
  EXPECT_EQ(e2->next, nullptr) << "no new entry";
  EXPECT_EQ(sqxcclo(gcb, &f2, 1), 1);
  EXPECT_EQ(sqxcclo(gcb, &f3, 1), 1);
}

TEST_F(OpenFiles, AFailedOpenIsLoggedAndLeavesTheEntryFree) {
  xhdeflib("NOLIB   ");  // a default library that is not assigned
  HookLines hook;
  void* f = nullptr;
  EXPECT_EQ(sqxcopn(gcb, &f), SqxOpen::Failed);
  xhdeflib("LIBA    ");
  EXPECT_EQ(f, nullptr);
  EXPECT_FALSE(hook.lines.empty()) << "the status is logged";
  ASSERT_NE(gcb->xc_list, nullptr);
  EXPECT_EQ(gcb->xc_list->type, SQX_XC_FREE);
  ASSERT_EQ(sqxcopn(gcb, &f), SqxOpen::Opened);
  EXPECT_EQ(gcb->xc_list->fid, f);
  EXPECT_EQ(gcb->xc_list->next, nullptr);
  EXPECT_EQ(sqxcclo(gcb, &f, 0), 1);
}

// A created table of the test engine, open for output.
XO_FID* Created(const char* mem) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("LIBA", mem, "DATA");
  o.opnmode = XO_OUTPUT;
  o.maxrc = 1;
  XO_FID* f = nullptr;
  EXPECT_EQ(xoopen(&f, &o), 0);
  return f;
}

TEST_F(OpenFiles, ACreatedTableIsClosedWithItsNote) {
  HookLines hook;
  XO_FID* f = Created("SALES");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sqxclom(f, 0, -1), 0);
  EXPECT_EQ(gcb_->libhead->fidhead, nullptr) << "closed";
  f = Created("SALES2");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sqxclom(f, 0, 12), 0);
  // The libref is the one the engine reports for the open table.
  std::string log;
  for (const std::string& t : hook.Texts()) log += t + "\n";
  EXPECT_NE(log.find("Table TSTLIB.SALES was created with 0 columns."), std::string::npos) << log;
  EXPECT_NE(log.find("Table TSTLIB.SALES2 was created with 12 rows and 0 columns."), std::string::npos) << log;
}

}  // namespace sqxfile_test
