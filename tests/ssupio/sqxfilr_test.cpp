// The FILEREF statement run from its text: the path made from the
// library's directory and the file's name, names that would leave the
// directory refused, clearing, options and a library that is not there;
// and the join-tree step that only refuses.
#include <sys/stat.h>
#include <unistd.h>

#include "sqlddltest.h"
#include "sqxstr.h"
#include "wx.h"
#include "xx.h"

namespace sqlddl_test {

class Filr : public xdskit::XdsEnv {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    ASSERT_NO_FATAL_FAILURE(XdsEnv::SetUp());
    unsetenv("FILEENVREFS");
    setenv("FILEROOTS", dir_.path().c_str(), 1);
    saved8_ = vvgvlcb(8);
    x_ = xxinit();
    ASSERT_NE(x_, nullptr);
    vvsvlcb(8, x_);
    ASSERT_EQ(Assign("LIBD    ", dir_.path()), 0);
    ASSERT_EQ(Assign("LIBN    ", ":12" + dir_.path()), 0);
    ASSERT_EQ(Assign("LIBS    ", dir_.path() + "/"), 0);
  }
  void TearDown() override {
    if (x_) xxterm(x_);
    vvsvlcb(8, saved8_);
    unsetenv("FILEROOTS");
    XdsEnv::TearDown();
    vvterm();
  }
  // The path the file reference `name` is assigned to, "" when none.
  static std::string PathOf(const char* name) {
    void* cur = nullptr;
    char ln[9] = {};
    const char* pn = nullptr;
    int32_t pl = 0;
    while (wxnext(&cur, ln, &pn, &pl) >= 0 && pn) {
      if (memcmp(ln, name, 8) == 0) return std::string(pn, (size_t)pl);
    }
    return "";
  }
  void* saved8_ = nullptr;
  XX_GCB* x_ = nullptr;
  testkit::TempDir dir_;
};

// Where a file reference points: the directory of the library named (or
// of the default one), past a leading ":" and digits, one "/", and the
// first 8 characters of the name.
TEST_F(Filr, ThePathIsTheLibrarysDirectoryAndTheName) {
  xhdeflib("LIBD    ");
  struct Case {
    const char* text;
    const char* file;
  } cases[] = {
      {"fileref f 'report_long1' lib=libd;", "report_l"},
      {"fileref f 'data' lib=libn;", "data"},
      {"fileref f 'data' lib=libs;", "data"},
      {"fileref f 'dflt';", "dflt"},
      {"fileref f 'opts' lib=libd fileopts='lrecl=80 recfm=f';", "opts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string log;
    ASSERT_EQ(RunSql(c.text, &log, nullptr, 0), 0) << log;
    EXPECT_EQ(PathOf("F       "), dir_.path() + "/" + c.file);
  }
  ASSERT_EQ(RunSql("fileref f clear;", nullptr, nullptr, 0), 0);
  EXPECT_EQ(PathOf("F       "), "");
  EXPECT_NE(xxexstl("F       "), 0);
}

// A name that could leave the directory, a link out of it, a library that
// is not assigned and options the layer refuses: each its status, and no
// file reference made.
TEST_F(Filr, RefusedNamesAndLibraries) {
  const std::string outside = dir_.path() + "-elsewhere";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dir_.path() + "/link").c_str()), 0);
  struct Case {
    const char* text;
    int32_t rc;
    const char* log;
  } cases[] = {
      {"fileref f '../../x' lib=libd;", WX_RC_DIRONLY, "must be one name"},
      {"fileref f 'a/b' lib=libd;", WX_RC_DIRONLY, "must be one name"},
      {"fileref f 'a..b' lib=libd;", WX_RC_DIRONLY, "must be one name"},
      {"fileref f '..' lib=libd;", WX_RC_DIRONLY, "must be one name"},
      {"fileref f '   ' lib=libd;", WX_RC_DIRONLY, "must be one name"},
      {"fileref f 'link' lib=libd;", WX_RC_BADLOC, "does not lie within the directory of library LIBD"},
      {"fileref f 'x' lib=nolib;", XH_RC_NOLIB, ""},
      {"fileref f 'x' lib=libd fileopts='lrecl=0';", WX_RC_OPTVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string log;
    EXPECT_EQ(RunSql(c.text, &log, nullptr, 0), c.rc) << log;
    EXPECT_TRUE(Has(log, c.log)) << log;
    EXPECT_EQ(PathOf("F       "), "");
  }
  // A NUL byte inside the name.
  auto nul = [](SQL_GCB*, SQLOP* root) {
    SQLOP* lit = sqwget(root, 1);
    lit->u.cleaf.c[1] = 0;
  };
  std::string log;
  EXPECT_EQ(RunSql("fileref f 'abc' lib=libd;", &log, nul, 0), WX_RC_DIRONLY) << log;
  EXPECT_EQ(PathOf("F       "), "");
  rmdir(outside.c_str());
}

// The join-tree step refuses every action.
TEST(Jtre, RefusesEveryAction) {
  HookLines hook;
  for (int32_t action : {SQX_INIT, SQX_GETREC, SQX_TERM}) EXPECT_EQ(sqxjtre(action, nullptr, 0), -1);
  const auto texts = hook.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("ERROR: sqxjtre is a stub."), std::string::npos) << texts[0];
}

}  // namespace sqlddl_test
