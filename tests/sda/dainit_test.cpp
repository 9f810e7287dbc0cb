#include <algorithm>

#include "dacol.h"
#include "dalk.h"
#include "damem.h"
#include "dautl.h"
#include "libtest.h"

namespace dainit_test {

using namespace libtest;

class StartUp : public ::testing::Test {
 protected:
  void TearDown() override { daterm(); }
};

TEST_F(StartUp, DefaultsWithoutOptionBlock) {
  ASSERT_EQ(opgtgbl(), nullptr);
  ASSERT_EQ(dainit(), 0);
  DA_GCB* g = dagcb;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->allowmmap, 1);
  EXPECT_EQ(g->mmaplimit, 0x3FFFFFFF);
  EXPECT_EQ(g->mmaplowmem, 0x100000);
  EXPECT_EQ(std::string(g->defcompress, 8), "RYXORLC2");
  EXPECT_EQ(std::string(g->defencrypt, 8), "RYXOCRYP");
  EXPECT_EQ(g->miniobuf, 0u);
  EXPECT_EQ(g->traceio, 0);
  EXPECT_EQ(g->seqSeed, 1u);
  // Hundredths of a second modulo one day.
  EXPECT_GE(g->ranseqSeed, 0);
  EXPECT_LT(g->ranseqSeed, 86400);
  EXPECT_EQ(g->sysPageSize, (int32_t)sysconf(_SC_PAGESIZE));
  EXPECT_GE(g->numCpu, 1);
  EXPECT_GT(g->maxOpen, 0);
  EXPECT_GE(g->procfd, 0);
  EXPECT_TRUE(hslempty(&g->libs));
  EXPECT_TRUE(hslempty(&g->libFileList));
}

TEST_F(StartUp, SecondCallKeepsTheBlock) {
  ASSERT_EQ(dainit(), 0);
  DA_GCB* g = dagcb;
  DA_LIBMT lib = g->libmt_r;
  g->seqSeed = 7;
  ASSERT_EQ(dainit(), 0);
  EXPECT_EQ(dagcb, g);
  EXPECT_EQ(g->seqSeed, 7u);
  EXPECT_EQ(memcmp(&lib, &g->libmt_r, sizeof lib), 0);
  EXPECT_EQ(daterm(), 0);
  EXPECT_EQ(dagcb, nullptr);
  EXPECT_EQ(daterm(), 0);
}

TEST_F(StartUp, Options) {
  OptionBlock ob;
  ASSERT_EQ(ob.SetInt("ALLOWMMAP", 0), 0);
  ASSERT_EQ(ob.SetInt("MMAPLIMIT", 1000), 0);
  ASSERT_EQ(ob.SetInt("MMAPLOWMEM", 4096), 0);
  ASSERT_EQ(ob.SetText("DEFCOMPRESS", "ABC"), 0);
  // Longer than the 8 characters a codec name has: never stored.
  EXPECT_EQ(ob.SetText("DEFENCRYPT", "ABCDEFGHI"), OP_TOOLONG);
  ASSERT_EQ(opbinst(ob.p(), "DPFDIRECTIO"), 0);
  ASSERT_EQ(opbinst(ob.p(), "NLSTRANSCODE"), 0);
  ASSERT_EQ(ob.SetInt("TRANSFERRATIO", 3), 0);
  testkit::CaptureStdout out;
  ASSERT_EQ(dainit(), 0);
  ASSERT_EQ(dainit(), 0);
  std::string log = out.Finish();
  DA_GCB* g = dagcb;
  EXPECT_EQ(g->allowmmap, 0);
  EXPECT_EQ(g->mmaplimit, 1000);
  EXPECT_EQ(g->mmaplowmem, 4096);
  EXPECT_EQ(std::string(g->defcompress, 8), "ABC     ");
  EXPECT_EQ(std::string(g->defencrypt, 8), "RYXOCRYP");
  EXPECT_EQ(g->dpfdirectio, 1);
  EXPECT_EQ(g->nlstranscode, 1);
  EXPECT_EQ(g->transferratio, 3);
  EXPECT_EQ(g->miniobuf, 65536u);
  // The note comes once, from the call that built the block.
  const std::string note = "NOTE: USING EXPERIMENTAL DPFDIRECTIO MODE!!!\n";
  size_t at = log.find(note);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(note, at + 1), std::string::npos) << log;
}

TEST_F(StartUp, DefaultCodecNameOfEightCharacters) {
  OptionBlock ob;
  ASSERT_EQ(ob.SetText("DEFENCRYPT", "ABCDEFGH"), 0);
  ASSERT_EQ(ob.SetText("DEFCOMPRESS", ""), 0);
  ASSERT_EQ(dainit(), 0);
  EXPECT_EQ(std::string(dagcb->defencrypt, 8), "ABCDEFGH");
  EXPECT_EQ(std::string(dagcb->defcompress, 8), "        ");
}

TEST_F(StartUp, LibraryTemplates) {
  ASSERT_EQ(dainit(), 0);
  DA_LIBMT* mt = &dagcb->libmt_r;
  EXPECT_EQ(mt->freelib, &dafrlib);
  EXPECT_EQ(mt->workfile, &daworkf);
  // Debug libraries get the same operations.
  EXPECT_EQ(memcmp(mt, &dagcb->libmt_d, sizeof *mt), 0);
  // The member operations.
  EXPECT_EQ(mt->opendir, &daopdir);
  EXPECT_EQ(mt->readdir, &darddir);
  EXPECT_EQ(mt->closedir, &dacldir);
  EXPECT_EQ(mt->exists, &daexist);
  EXPECT_EQ(mt->rename, &darenam);
  EXPECT_EQ(mt->delete_, &dadelet);
  EXPECT_EQ(mt->lockmem, &dalkmem);
  EXPECT_EQ(mt->unlockmem, &daulmem);
  EXPECT_EQ(mt->convertlock, &daconlk);
  EXPECT_EQ(mt->openutl, &daoputl);
  // They refuse empty arguments.
  EXPECT_EQ(mt->opendir(nullptr, 0, nullptr), DA_RC_INVALID);
  EXPECT_EQ(mt->readdir(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DA_RC_INVALID);
  EXPECT_EQ(mt->exists(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr),
            DA_RC_INVALID);
  EXPECT_EQ(mt->rename(nullptr, nullptr, nullptr, nullptr, nullptr), DA_RC_INVALID);
  EXPECT_EQ(mt->delete_(nullptr, nullptr, nullptr), DA_RC_INVALID);
  EXPECT_EQ(mt->lockmem(nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr), DA_RC_INVALID);
  EXPECT_EQ(mt->convertlock(nullptr, nullptr, 0, 0, 0, 0, nullptr), DA_RC_INVALID);
  EXPECT_EQ(mt->openutl(nullptr, nullptr, nullptr, nullptr, 0, nullptr), DA_RC_INVALID);
  // Tables open through daopen, which refuses empty arguments.
  EXPECT_EQ(mt->openfid, &daopen);
  EXPECT_EQ(mt->openfid(nullptr, nullptr, nullptr), DA_RC_INVALID);
}

// Calls every slot but setshare with empty arguments; the answers in order.
std::vector<int64_t> CallAll(const DA_FIDMT& mt) {
  return {
      mt.closefid(nullptr),
      mt.reopenfid(nullptr, nullptr),
      mt.force(nullptr, 0),
      mt.fix(nullptr),
      mt.defvars(nullptr, 0, nullptr),
      mt.getiocb(nullptr, 0, nullptr),
      mt.addidx(nullptr, nullptr, 0, 0, nullptr),
      mt.dropidx(nullptr, nullptr, 0),
      mt.replaceidx(nullptr, nullptr, nullptr, 0),
      mt.openidx(nullptr, nullptr, 0, nullptr),
      mt.queryidx(nullptr, 0, nullptr, nullptr),
      mt.queryicb(nullptr, nullptr, nullptr),
      mt.setkeystat(nullptr, nullptr, nullptr),
      mt.delobs(nullptr, 1),
      mt.getdelmap(nullptr, nullptr),
      mt.truncobs(nullptr, 0),
      mt.setsortinfo(nullptr, nullptr),
      mt.dropvars(nullptr, 0, nullptr),
      mt.setbackup(nullptr, nullptr),
      mt.getinfo(nullptr, 0, nullptr),
      mt.getcdfobs(nullptr, 0, 1),
      mt.vercryptpw(nullptr, nullptr),
      mt.setrange(nullptr, 0, nullptr),
      mt.settranscodenvar0(nullptr, 1, 0),
  };
}

TEST_F(StartUp, OpenTableTemplates) {
  ASSERT_EQ(dainit(), 0);
  const hs_int32_t NS = DA_RC_NOTSUPP, IV = DA_RC_INVALID, UN = DA_RC_UNUSABLE;
  struct Case {
    const char* name;
    const DA_FIDMT* mt;
    // What the first four slots (close, reopen, force, fix) answer.
    hs_int32_t head[4];
    hs_int32_t rest;  // what every other slot answers
    bool indexes;     // the index slots (7 to 13) are offered: no open is invalid
    bool table;       // the cursor and table-level slots of every open
    bool writing;     // and those of writing opens (truncobs, setbackup)
    std::vector<size_t> own;  // further offered slots (positions from 1)
  };
  const Case cases[] = {
      {"fidmt_r", &dagcb->fidmt_r, {IV, IV, NS, 0}, NS, true, true, false, {}},
      {"fidmt_l", &dagcb->fidmt_l, {IV, IV, IV, 0}, NS, true, true, true, {}},
      {"fidmt_f", &dagcb->fidmt_f, {IV, UN, UN, UN}, UN, false, false, false, {}},
      // Clusters: close, reopen, force, fix, defvars, the row cursor, the
      // index slots, the table-level and information slots, the ranges and
      // the transcoding flags.
      {"fidmt_c", &dagcb->fidmt_c, {IV, IV, IV, IV}, NS, true, false, false,
       {5, 6, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
      {"fidmt_d", &dagcb->fidmt_d, {NS, NS, NS, NS}, NS, false, false, false, {}},
  };
  // Positions (from 1) in CallAll's answers of the cursor and table-level
  // operations.
  const std::vector<size_t> every = {6, 17, 18, 20, 21, 22, 24}, writers = {16, 19};
  auto in = [](const std::vector<size_t>& v, size_t slot) {
    return std::find(v.begin(), v.end(), slot) != v.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mt->setshare, nullptr);
    std::vector<int64_t> got = CallAll(*c.mt);
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(got[i], (int64_t)c.head[i]) << "slot " << i + 1;
    for (size_t i = 4; i < got.size(); i++) {
      size_t slot = i + 1;
      bool offered = (c.indexes && i >= 6 && i <= 12) || (c.table && in(every, slot)) ||
                     (c.writing && in(writers, slot)) || in(c.own, slot);
      // getcdfobs answers the member row it was given (1).
      int64_t want = offered ? (slot == 21 ? 1 : DA_RC_INVALID) : c.rest;
      EXPECT_EQ(got[i], want) << "slot " << slot;
    }
  }
  // The plain table's operations; an invalidated open can still be closed.
  for (const DA_FIDMT* mt : {&dagcb->fidmt_r, &dagcb->fidmt_l}) {
    EXPECT_EQ(mt->closefid, &darclos);
    EXPECT_EQ(mt->reopenfid, &darropn);
    EXPECT_EQ(mt->fix, &darfix);
  }
  EXPECT_EQ(dagcb->fidmt_f.closefid, &darclos);
  EXPECT_EQ(dagcb->fidmt_l.force, &dalforc);
}

TEST(StandIns, Answers) {
  EXPECT_EQ(danoval(), (hs_int32_t)0x8000022e);
  EXPECT_EQ(dafatal(), (hs_int32_t)0x8000021d);
  DA_FIDMT mt;
  memset(&mt, 0xEE, sizeof mt);
  danovfid(&mt);
  EXPECT_EQ(mt.setshare, nullptr);
  for (int64_t r : CallAll(mt)) EXPECT_EQ(r, (int64_t)DA_RC_NOTSUPP);
}

}  // namespace dainit_test
