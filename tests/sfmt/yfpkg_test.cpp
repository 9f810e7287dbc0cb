// User-format packages loaded from the format library through the stand-in
// engine ZAVADIZ: entry names, the loop-back assignment and its user
// claim, the package table and its growth, threads' uses and release, and
// applying formats while the table grows.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ac.h"
#include "op.h"
#include "testkit.h"
#include "tkfmtcat.h"
#include "tsteng.h"
#include "vv.h"
#include "xf.h"
#include "xh.h"
#include "xl.h"
#include "yf.h"
#include "yfrec.h"
#include "yp.h"

namespace yfpkg_test {

using tkfmt::Head;
using tkfmt::Rec;

const char kDomain[] = "/fmtdomain";

class Pkg : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in format-library engine (testkit/engine, as "ryxoeng").
    setenv("ENGINEPATH", (testkit::BuildDir() + "/engines/fmtcat").c_str(), 1);
    setenv("ENGINELIST", "zavadiz", 1);
    unsetenv("FMTTRUST");
    opts_.resize((size_t)optini1());
    ASSERT_EQ(optini2(opts_.data()), 0);
    ASSERT_EQ(optini3(opts_.data()), 0);
    saved_ = opgtgbl();
    opstgbl(opts_.data());
    SetText("FMTDOMAIN", kDomain);
    SetText("FMTNAMENODE", "localhost");
    uint32_t port = 5555;
    ASSERT_EQ(opsetop(opts_.data(), "FMTNAMEPORT", &port, (int32_t)sizeof port), 0);
    ASSERT_EQ(vvinit(), 0);
    ASSERT_EQ(yheload("ZAVADIZ ", &held_), 0);
    ASSERT_EQ(xhlasgn("FMTSRC  ", "ZAVADIZ ", kDomain, (int32_t)strlen(kDomain), 0, nullptr), 0);
    xrmksub(0);
  }
  void TearDown() override {
    xhldasn("FMTSRC  ");
    xhldasn("1$$$FFFF");
    yfdel(999, nullptr, vvgvlcb(10));
    vvterm();
    yheunld(held_);
    opstgbl(saved_);
    unsetenv("FMTTRUST");
    unsetenv("ENGINEPATH");
    unsetenv("ENGINELIST");
  }
  void SetText(const char* name, const std::string& v) {
    ASSERT_EQ(opsetop(opts_.data(), name, v.data(), (int32_t)v.size()), 0) << name;
  }
  TSTENG_BLOCK* Block() const { return (TSTENG_BLOCK*)held_->eng_id; }
  FFGCB* Table() const { return &((YFGCBSTR*)vvgvgcb(9))->xfmtgbl; }

  // Writes the entry `name` of `type` into the catalog of the domain.
  static void Write(const std::string& name, const char* type, const std::vector<Rec>& recs) {
    XLPARM pb;
    memset(&pb, 0, sizeof pb);
    memcpy(pb.libname, "FMTSRC  ", 8);
    memset(pb.catname.name, ' ', 32);
    memcpy(pb.catname.name, "FORMATS", 7);
    pb.catname.len = 7;
    XL_FID* cat = nullptr;
    ASSERT_EQ(xlopen(&pb, &cat), 0);
    XLMPARM ep;
    memset(&ep, 0, sizeof ep);
    ep.ename.cat_id = cat;
    memset(ep.ename.name.name, ' ', 32);
    memcpy(ep.ename.name.name, name.data(), name.size());
    ep.ename.name.len = (int16_t)name.size();
    memcpy(ep.ename.type, type, 8);
    ep.opentype = 2;
    XL_MFID* e = nullptr;
    ASSERT_EQ(xlmopen(&ep, &e), 0);
    for (const Rec& r : recs) {
      XLMRWPARM rw;
      memset(&rw, 0, sizeof rw);
      rw.dataptr = const_cast<char*>(r.data());
      rw.reclen = (int64_t)r.size();
      ASSERT_EQ(xlmwrit(e, &rw), 0);
    }
    xlclose(cat, 0);
  }
  // A numeric format: 1 is "ONE", anything else "OTHER".
  static void WriteNum(const std::string& name, const char* other = "OTHER") {
    Head h = Head::Of(YF_T_NUM, 1, 2, 2);
    h.name = name;
    h.range_group = 1;
    Write(name, "FORMAT  ", {tkfmt::Header(h), tkfmt::NumValue(1, 1), tkfmt::Text("ONE"), tkfmt::Text(other)});
  }

  std::vector<char> opts_;
  char* saved_ = nullptr;
  XHETBL* held_ = nullptr;
};

long Lookup(const std::string& name, int type = 'F', int* rc = nullptr) {
  long code = -1;
  FATTRSTR a;
  int r = xfname(name.data(), (int)name.size(), type, &a, &code);
  if (rc) *rc = r;
  return code;
}

std::string Apply(long code, double v, int w) {
  std::string out((size_t)w, '?');
  xffmt(nullptr, &v, 8, w, 0, out.data(), w, code);
  return out;
}

int CountNotes(const std::string& out) {
  int n = 0;
  for (size_t at = 0; (at = out.find("is experimental in this release", at)) != std::string::npos; ++at) n++;
  return n;
}

// Entry names and types by the name's prefix; a missing informat reports
// its kind and its name without "@".
TEST_F(Pkg, EntryNames) {
  struct {
    const char* name;
    const char* entry;
    const char* type;
  } cases[] = {{"$CODES", "CODES", "FORMATC "}, {"@$CODES", "CODES", "INFMTC  "}, {"@CODES", "CODES", "INFMT   "},
               {"CODES", "CODES", "FORMAT  "}};
  Head h;
  h.nlabels = 0;
  const int assigns = Block()->assigns.load();
  for (auto& c : cases) {
    Write(c.entry, c.type, {tkfmt::Header(h)});
    XFRWSTR rw;
    memset(&rw, 0, sizeof rw);
    rw.poolptr = (XMPOOL*)(intptr_t)-2;
    ASSERT_EQ(yfrdfmt(c.name, (int)strlen(c.name), &rw), 0) << c.name;
    xmpoold(rw.poolptr);
    EXPECT_EQ(std::string(Block()->last_object, 8), c.type) << c.name;
    EXPECT_EQ(std::string(Block()->last_object + 8), std::string(c.entry) + std::string(32 - strlen(c.entry), ' '));
  }
  EXPECT_EQ(Block()->assigns.load(), assigns + 1);  // 1$$$FFFF, once
  XFRWSTR rw;
  memset(&rw, 0, sizeof rw);
  rw.poolptr = (XMPOOL*)(intptr_t)-2;
  xrmksub(0);
  EXPECT_EQ(yfrdfmt("@SIZES", 6, &rw), YF_RC_NOENTRY);
  char* p = nullptr;
  int l = 0;
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_GT(l, 0);  // the word for "informat"
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(std::string(p, (size_t)l), "SIZES");
}

// The assignment names the node and port, claims the user with TRUST=YES
// only for this machine (or as FMTTRUST says) and carries no token the
// thread does not have.
TEST_F(Pkg, AssignmentClaim) {
  Head h;
  Write("CODES", "FORMAT  ", {tkfmt::Header(h)});
  XFRWSTR rw;
  memset(&rw, 0, sizeof rw);
  rw.poolptr = (XMPOOL*)(intptr_t)-2;
  ASSERT_EQ(yfrdfmt("CODES", 5, &rw), 0);
  xmpoold(rw.poolptr);
  const std::string o = Block()->last_options;
  EXPECT_NE(o.find("HOST='localhost';"), std::string::npos) << o;
  EXPECT_NE(o.find("SERV='5555';"), std::string::npos) << o;
  EXPECT_NE(o.find("TRUST=YES;"), std::string::npos) << o;
  EXPECT_EQ(o.find("TOKEN="), std::string::npos) << o;
  ASSERT_EQ(xhldasn("1$$$FFFF"), 0);
  // Without trust and without a token the receiving side refuses the claim.
  setenv("FMTTRUST", "NO", 1);
  const int before = Block()->refusals.load();
  memset(&rw, 0, sizeof rw);
  rw.poolptr = (XMPOOL*)(intptr_t)-2;
  EXPECT_EQ(yfrdfmt("CODES", 5, &rw), TSTENG_RC_CLAIM);
  EXPECT_EQ(Block()->refusals.load(), before + 1);
  // Trust for a remote node only when asked for.
  XFCONSTR c;
  memset(&c, 0, sizeof c);
  memcpy(c.plainuser, "ALICE   ", 8);
  memcpy(c.plaingroup, "STAFF   ", 8);
  strcpy(c.namenode, "fmt.example.org");
  char out[512];
  unsetenv("FMTTRUST");
  ASSERT_EQ(xffmtopts(&c, out, sizeof out), 0);
  EXPECT_EQ(std::string(out).find("TRUST"), std::string::npos) << out;
  setenv("FMTTRUST", "YES", 1);
  ASSERT_EQ(xffmtopts(&c, out, sizeof out), 0);
  EXPECT_NE(std::string(out).find("TRUST=YES"), std::string::npos) << out;
  // Names holding quotes would change the option text: refused.
  memcpy(c.plainuser, "AL'X    ", 8);
  EXPECT_EQ(xffmtopts(&c, out, sizeof out), YF_RC_OPTION);
  memcpy(c.plainuser, "ALICE   ", 8);
  strcpy(c.namenode, "h' TRUST=YES x='");
  EXPECT_EQ(xffmtopts(&c, out, sizeof out), YF_RC_OPTION);
}

struct TokenRun {
  const char* user;
  const char* tokuser;
  int32_t rc = -1;
};

void* TokenThread(void* arg) {
  auto* t = (TokenRun*)arg;
  PSTOKEN tok;
  acupncr(t->tokuser, "STAFF   ", &tok);
  vvsetuser(t->user, "STAFF   ", &tok);
  XFRWSTR rw;
  memset(&rw, 0, sizeof rw);
  rw.poolptr = (XMPOOL*)(intptr_t)-2;
  t->rc = yfrdfmt("CODES", 5, &rw);
  if (t->rc == 0) xmpoold(rw.poolptr);
  xhldasn("1$$$FFFF");
  return nullptr;
}

// The receiving side checks the token against the claimed user.
TEST_F(Pkg, TokenVerified) {
  Head h;
  Write("CODES", "FORMAT  ", {tkfmt::Header(h)});
  setenv("FMTTRUST", "NO", 1);
  TokenRun good{"ALICE   ", "ALICE   "}, bad{"ALICE   ", "MALLORY "};
  for (TokenRun* t : {&good, &bad}) {
    pthread_t tid;
    ASSERT_EQ(vvcthrl(nullptr, 0, TokenThread, t, 0, &tid, VV_OWNLIBREF), 0);
    pthread_join(tid, nullptr);
  }
  EXPECT_EQ(good.rc, 0);
  EXPECT_EQ(bad.rc, TSTENG_RC_CLAIM);
  EXPECT_NE(std::string(Block()->last_options).find("TOKEN='"), std::string::npos);
}

// The first lookup loads (one note) and gives slot 0; a second one counts
// another use only.  Unknown names give 1 and write nothing.
TEST_F(Pkg, LoadOnceThenCount) {
  WriteNum("CODES");
  testing::internal::CaptureStdout();
  int rc = -1;
  long code = Lookup("CODES", 'F', &rc);
  long again = Lookup("CODES");
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  int urc = -1;
  Lookup("NOSUCH", 'F', &urc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(code, 0xC0030000L);
  EXPECT_EQ(again, code);
  EXPECT_EQ(CountNotes(out), 1) << out;
  EXPECT_EQ(urc, 1);
  EXPECT_EQ(Table()->xusrgbl[0].usecount, 1);
  auto* v = (XUSRVEC*)vvgvlcb(10);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(((XUSRTSK*)(v + 1))[0].usecount, 2);
  EXPECT_EQ(Apply(code, 1, 5), "ONE  ");
  EXPECT_EQ(Apply(code, 2, 5), "OTHER");
  // A format and an informat of one name are different items; informats
  // that differ only after their seventh character are different too.
  Head h = Head::Of(YF_T_NINF, 0, 1, 1);
  Write("CODES", "INFMT   ", {tkfmt::Header(h), tkfmt::NumLabel(7)});
  h.vernum = 6;  // the version of names longer than 8 characters
  Write("LONGNAME1", "INFMT   ", {tkfmt::Header(h), tkfmt::NumLabel(1)});
  Write("LONGNAME2", "INFMT   ", {tkfmt::Header(h), tkfmt::NumLabel(2)});
  long icode = Lookup("CODES", 'I');
  EXPECT_EQ(icode, 0xC0030001L);
  long l1 = Lookup("LONGNAME1", 'I'), l2 = Lookup("LONGNAME2", 'I');
  ASSERT_NE(l1, l2);
  double d = 0;
  EXPECT_EQ(xfxin(nullptr, "x", 1, 0, l2, &d), 0);
  EXPECT_EQ(d, 2);
  // A blank informat name is the built-in "@F"; nothing is loaded.
  const int used = Table()->m;
  long f = Lookup("   ", 'I');
  long bf = Lookup("F", 'I');
  EXPECT_EQ(f, bf);
  EXPECT_EQ(f & 0xFFFF0000L, 0x40000000L);
  EXPECT_EQ(Table()->m, used);
}

// The sixth package grows the table from 5 to 37 slots; earlier handles
// stay valid.
TEST_F(Pkg, TableGrows) {
  std::vector<long> codes;
  for (int i = 0; i < 6; ++i) {
    std::string n = "F" + std::to_string(i);
    WriteNum(n, n.c_str());
    codes.push_back(Lookup(n));
    EXPECT_EQ(codes.back(), 0xC0030000L | i);
    EXPECT_EQ(Table()->m, i < 5 ? 5 : 37) << i;
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Apply(codes[(size_t)i], 9, 3), "F" + std::to_string(i) + " ");
}

struct UseRun {
  pthread_barrier_t* looked;
  pthread_barrier_t* go;
  long code = 0;
};

void* UseThread(void* arg) {
  auto* u = (UseRun*)arg;
  u->code = Lookup("SHARED");
  pthread_barrier_wait(u->looked);
  pthread_barrier_wait(u->go);
  xhldasn("1$$$FFFF");
  return nullptr;  // the thread service releases the uses (yfdel 999)
}

// Two threads use one package: its count is 2; it goes only after both
// threads have ended.
TEST_F(Pkg, TwoThreadsRelease) {
  WriteNum("SHARED");
  pthread_barrier_t looked, go1, go2;
  pthread_barrier_init(&looked, nullptr, 3);
  pthread_barrier_init(&go1, nullptr, 2);
  pthread_barrier_init(&go2, nullptr, 2);
  UseRun a{&looked, &go1}, b{&looked, &go2};
  pthread_t ta, tb;
  ASSERT_EQ(vvcthrl(nullptr, 0, UseThread, &a, 0, &ta, VV_OWNLIBREF), 0);
  ASSERT_EQ(vvcthrl(nullptr, 0, UseThread, &b, 0, &tb, VV_OWNLIBREF), 0);
  pthread_barrier_wait(&looked);
  EXPECT_EQ(a.code, 0xC0030000L);
  EXPECT_EQ(b.code, a.code);
  YFGCBSTR* g = (YFGCBSTR*)vvgvgcb(9);
  auto state = [&](int* count, bool* loaded) {
    g->fmtmut.lock();
    *count = Table()->xusrgbl[0].usecount;
    *loaded = Table()->xusrgbl[0].pfi != nullptr;
    g->fmtmut.unlock();
  };
  int count = 0;
  bool loaded = false;
  state(&count, &loaded);
  EXPECT_EQ(count, 2);
  pthread_barrier_wait(&go1);
  pthread_join(ta, nullptr);
  state(&count, &loaded);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(loaded);
  pthread_barrier_wait(&go2);
  pthread_join(tb, nullptr);
  state(&count, &loaded);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(loaded);
  pthread_barrier_destroy(&looked);
  pthread_barrier_destroy(&go1);
  pthread_barrier_destroy(&go2);
}

struct ApplyRun {
  std::atomic<bool>* stop;
  long code = 0;
  int bad = 0;
  int rounds = 0;
};

void* ApplyThread(void* arg) {
  auto* r = (ApplyRun*)arg;
  r->code = Lookup("SHARED");
  while (!r->stop->load() || r->rounds < 50) {
    if (Apply(r->code, 1, 3) != "ONE") r->bad++;
    r->rounds++;
  }
  xhldasn("1$$$FFFF");
  return nullptr;
}

void* GrowThread(void*) {
  for (int i = 0; i < 40; ++i) Lookup("G" + std::to_string(i));
  xhldasn("1$$$FFFF");
  return nullptr;
}

// Applying a format while another thread grows the table.
TEST_F(Pkg, ApplyWhileTableGrows) {
  WriteNum("SHARED");
  for (int i = 0; i < 40; ++i) WriteNum("G" + std::to_string(i));
  std::atomic<bool> stop{false};
  ApplyRun r{&stop};
  pthread_t ta, tg;
  ASSERT_EQ(vvcthrl(nullptr, 0, ApplyThread, &r, 0, &ta, VV_OWNLIBREF), 0);
  ASSERT_EQ(vvcthrl(nullptr, 0, GrowThread, nullptr, 0, &tg, VV_OWNLIBREF), 0);
  pthread_join(tg, nullptr);
  stop = true;
  pthread_join(ta, nullptr);
  EXPECT_EQ(r.bad, 0);
  EXPECT_GE(Table()->m, 37);
}

}  // namespace yfpkg_test
