// File options of a file statement (xxparse into the host option block)
// and host file names (xxname): values and their ranges, record formats,
// the token counts, and the paths built from a name, a type and a location
// confined to the roots.
#include "wxkit.h"

namespace wxopt_test {

using wxkit::Name8;
using wxkit::ParseOne;
using wxkit::Parsed;
using wxkit::Sub;

class WxOpt : public wxkit::WxEnv {
 protected:
  // The roots take the working directory too: a relative location is
  // taken from there.
  std::string Roots() override { return dir_.path() + ":" + wxkit::Cwd(); }
  void TearDown() override {
    // Blocks made for env 20 stay with the caller: they go back here.
    for (WXBAG_STR* b : bags_) xxhbfr("F       ", b);
    WxEnv::TearDown();
  }
  Parsed Parse(const char* text, int32_t env = 20) {
    Parsed p = ParseOne("F", text, env);
    if (p.bag) bags_.push_back(p.bag);
    return p;
  }
  std::vector<WXBAG_STR*> bags_;
};

TEST_F(WxOpt, RecordLengthRange) {
  struct Case {
    const char* text;
    int32_t rc;
    int64_t lrecl;
  } cases[] = {
      {"LRECL=0", WX_RC_OPTVAL, 0},        {"LRECL=32768", WX_RC_OPTVAL, 0},
      {"LRECL=32767", 0, 32767},           {"LRECL=80.9", 0, 80},
      {"LRECL=.", WX_RC_OPTVAL, 0},        {"LRECL=-5", WX_RC_OPTVAL, 0},
      {"lrecl=120", 0, 120},               {"LRECL 80", WX_RC_OPTVAL, 0},
      {"BLKSIZE=4096", 0, 0},              {"LRECL=abc", WX_RC_OPTVAL, 0},
  };
  for (const Case& c : cases) {
    xrmksub(0);
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    ASSERT_NE(p.bag, nullptr) << c.text;
    EXPECT_EQ(p.bag->lrecl, c.lrecl) << c.text;
    EXPECT_EQ(p.bag->env, 20) << c.text;
    if (c.rc) {
      EXPECT_EQ(Sub(), "FILENAME") << c.text;
    }
  }
  Parsed b = Parse("BLK=512");
  EXPECT_EQ(b.bag->blksize, 512);
}

TEST_F(WxOpt, StatementNamesOfErrors) {
  struct Case {
    int32_t env;
    const char* name;
  } cases[] = {{1, "FILE    "}, {2, "INFILE  "}, {8, "%INCLUDE"}, {20, "FILENAME"}};
  for (const Case& c : cases) {
    xrmksub(0);
    Parsed p = Parse("LRECL=0", c.env);
    EXPECT_EQ(p.rc, WX_RC_OPTVAL);
    EXPECT_EQ(Sub(), c.name);
  }
  // No block for a statement kind that names none.
  Parsed p = ParseOne("F", "OLD", 3);
  EXPECT_EQ(p.rc, WX_RC_BADOPT);
  EXPECT_EQ(p.bag, nullptr);
  EXPECT_EQ(Parse("COLOUR=RED").rc, WX_RC_BADOPT);
}

TEST_F(WxOpt, RecordFormats) {
  struct Case {
    const char* text;
    int32_t rc, recfm, mod, omode;
    int64_t lrecl;
  } cases[] = {
      {"RECFM=D", 0, 1, 0, 0, 0},          {"RECFM=F", 0, 8, 0, 0, 0},
      {"RECFM=VARIABLE", 0, 32, 0, 0, 0},  {"RECFM=P", 0, 1, 16, 0, 0},
      {"RECFM=N", 0, 2, 64, 32, 256},      {"RECFM=X", WX_RC_OPTVAL, 0, 0, 0, 0},
      {"recfm=v", 0, 32, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    EXPECT_EQ(p.bag->recfm, c.recfm) << c.text;
    EXPECT_EQ(p.bag->recfm_mod, c.mod) << c.text;
    EXPECT_EQ(p.bag->omode, c.omode) << c.text;
    EXPECT_EQ(p.bag->lrecl, c.lrecl) << c.text;
  }
}

TEST_F(WxOpt, TermstringAndFlags) {
  EXPECT_EQ(Parse("TERMSTRING=CRLF").bag->crlf, 1);
  EXPECT_EQ(Parse("TERMSTRING=crlf").bag->crlf, 1);  // a word is upper-cased
  EXPECT_EQ(Parse("TERMSTRING='crlf'").bag->crlf, 0);  // the comparison keeps case
  EXPECT_EQ(Parse("TERMSTRING=LF").bag->crlf, 0);
  Parsed old = Parse("OLD");
  EXPECT_EQ(old.rc, 0);
  EXPECT_EQ(old.bag->old, 1);
  EXPECT_EQ(old.ntokens, 1);
  EXPECT_EQ(Parse("NEW").bag->new_, 1);
  EXPECT_EQ(Parse("MOD").bag->mod, 1);
  Parsed l = Parse("LRECL=80 OLD");
  EXPECT_EQ(l.ntokens, 3);
}

TEST_F(WxOpt, OneCallPerOptionIntoOneBlock) {
  TOKSTR* t = ytrakcp();
  ASSERT_NE(t, nullptr);
  yttpshb(t, "LRECL=80 RECFM=F MOD");
  Name8 n("F");
  WXBAG_STR* bag = nullptr;
  int32_t total = 0;
  for (int i = 0; i < 3; i++) {
    int32_t count = 0;
    EXPECT_EQ(xxparse(n.c, nullptr, 4, t, &count, (void**)&bag), 0);
    // Only the keyword was consumed: the caller moves past the rest.
    for (int k = 1; k < count; k++) yttknx(t, 0, nullptr, 0);
    total += count;
  }
  ytrakdp(t);
  EXPECT_EQ(total, 7);
  ASSERT_NE(bag, nullptr);
  EXPECT_EQ(bag->lrecl, 80);
  EXPECT_EQ(bag->recfm, 8);
  EXPECT_EQ(bag->mod, 1);
  xxhbfr(n.c, bag);
}

TEST_F(WxOpt, FailingFilenameStatementLeavesNothing) {
  // Kind 4 exactly: the block and the binding go.
  Parsed p = ParseOne("G", "LRECL=0", 4);
  EXPECT_EQ(p.rc, WX_RC_OPTVAL);
  EXPECT_EQ(p.bag, nullptr);
  EXPECT_TRUE(hslempty(&x_->logicals));
  // Kind 20 (caller-owned): both stay.
  Parsed q = Parse("LRECL=0");
  EXPECT_NE(q.bag, nullptr);
  EXPECT_FALSE(hslempty(&x_->logicals));
  EXPECT_EQ(xxparse(Name8("G").c, "        ", 4, nullptr, &q.ntokens, nullptr), 0);
}

TEST_F(WxOpt, HostNames) {
  struct Case {
    const char *name, *type, *where;
    int32_t rc;
    const char* path;
  } cases[] = {
      {"REPORT", "LISTING ", "out", 0, "out/report.LST"},
      {"REPORT", "LISTING*", "out", 0, "out/report"},
      {"REPORT", "LISTING ", "out/", 0, "out/report.LST"},
      {"REPORT", "LISTING ", nullptr, 0, "report.LST"},
      {"REPORT", "LISTING ", "   ", 0, "report.LST"},
      {"Data_1", "DATA    ", "out", 0, "out/data_1.DAT"},
      {"REPORT", nullptr, "out", 0, "out/report"},
      {"REPORT", "        ", "out", 0, "out/report"},
      {"REPORT", "SPSS    ", "out", WX_RC_NOTDIR, ""},
      {"REPORT", "LISTING ", "./out", WX_RC_BADLOC, ""},
      {"REPORT", "LISTING ", "o^t", WX_RC_BADLOC, ""},
      {"REPORT", "LISTING ", "~/out", WX_RC_BADLOC, ""},
      {" REPORT", "LISTING ", "out", WX_RC_DIRONLY, ""},
      {"RE/PORT", "LISTING ", "out", WX_RC_DIRONLY, ""},
      {"..", "LISTING*", "out", WX_RC_DIRONLY, ""},
      {".", "LISTING*", "out", WX_RC_DIRONLY, ""},
      {"REPORT", "LISTING ", "/etc", WX_RC_BADLOC, ""},
  };
  for (const Case& c : cases) {
    char out[WX_NAMESIZE];
    Name8 n(c.name);
    EXPECT_EQ(xxname(out, n.c, c.type, c.where), c.rc) << c.name << " " << (c.where ? c.where : "");
    if (c.rc == 0) {
      EXPECT_STREQ(out, c.path);
    }
  }
  // A location of 1012 characters is the longest (relative: below the
  // working directory, a root).
  std::string loc = std::string(100, 'a');
  while (loc.size() < 1012)
    loc += loc.size() + 101 <= 1012 ? "/" + std::string(100, 'a')
                                    : "/" + std::string(1012 - loc.size() - 1, 'a');
  char out[WX_NAMESIZE];
  EXPECT_EQ(xxname(out, Name8("REPORT").c, "LISTING ", loc.c_str()), 0);
  EXPECT_EQ(std::string(out), loc + "/report.LST");
  loc += "a";
  EXPECT_EQ(xxname(out, Name8("REPORT").c, "LISTING ", loc.c_str()), WX_RC_BADLOC);
}

TEST_F(WxOpt, OptionBlocksCopy) {
  Parsed p = Parse("LRECL=99 RECFM=F");
  void* port = nullptr;
  int32_t plen = 0;
  ASSERT_EQ(wxhb2pb("F       ", p.bag, &port, &plen), 0);
  EXPECT_EQ(plen, (int32_t)sizeof(WXBAG_STR));
  void* host = nullptr;
  ASSERT_EQ(xxpb2hb("F       ", port, plen, &host), 0);
  EXPECT_EQ(memcmp(host, p.bag, sizeof(WXBAG_STR)), 0);
  xxhbfr("F       ", host);
  // A short portable block fills the start of a whole host block.
  ASSERT_EQ(xxpb2hb("F       ", port, 8, &host), 0);
  EXPECT_EQ(((WXBAG_STR*)host)->lrecl, 0);
  xxhbfr("F       ", host);
  EXPECT_EQ(xxpb2hb("F       ", port, -1, &host), WX_RC_NOLEN);
  wxhbfr("F       ", port);
  EXPECT_EQ(xxhbfr("F       ", nullptr), 0);
}

}  // namespace wxopt_test
