// Library members through the test engine: existence, delete, rename, the
// sorted member list with index members folded into their data sets; the
// array sort zarsort.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "sr.h"
#include "vv.h"
#include "xd.h"
#include "xdskit.h"
#include "xm.h"

namespace xdmem_test {

using xdskit::Name;
using xdskit::Sub;

class Xd : public xdskit::XdsEnv {
 protected:
  // The list as "NAME/TYPE/flags" strings; frees it.
  static std::vector<std::string> List(const char* lib, const char* type, int32_t* rc = nullptr) {
    MEMLIST* list = nullptr;
    int32_t n = -1;
    int32_t r = xdname(lib, type, &list, &n);
    if (rc) *rc = r;
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; i++) {
      std::string t(list[i].ext, 8);
      t.erase(t.find_last_not_of(' ') + 1);
      out.push_back(std::string(list[i].mem.name, (size_t)list[i].mem.len) + "/" + t + "/" +
                    std::to_string(list[i].flags));
    }
    if (list) {
      const YDCNTL* h = (const YDCNTL*)((const char*)list - sizeof(YDCNTL));
      EXPECT_EQ(memcmp(h->ydid, "YDST", 4), 0);
      EXPECT_EQ(std::string(h->libname, 8), "LIBA    ");
    }
    EXPECT_EQ(xdnamcl(list), 0);
    return out;
  }
};

TEST_F(Xd, DataListsFoldIndexesIntoTheirDataSets) {
  Make("LIBA", "A", "INDEX");
  Make("LIBA", "B", "INDEX");
  Make("LIBA", "A", "DATA");
  Make("LIBA", "V", "VIEW");
  for (const char* type : {"DATA    ", "data", "Data    "})
    EXPECT_EQ(List("liba", type), (std::vector<std::string>{"A/DATA/1"})) << type;
  EXPECT_EQ(List("LIBA", "ALL"), (std::vector<std::string>{"A/DATA/1", "V/VIEW/0"}));
  EXPECT_EQ(List("LIBA", "VIEW"), (std::vector<std::string>{"V/VIEW/0"}));
  // Every directory opened was closed again.
  TSTENG_BLOCK* b = Block();
  EXPECT_EQ(b->dir_opens.load(), b->dir_closes.load());
}

TEST_F(Xd, ShorterNamesFirstAndAnEmptyLibraryListsNothing) {
  ASSERT_EQ(Assign("EMPTY   ", "/e"), 0);
  MEMLIST* list = (MEMLIST*)1;
  int32_t n = -1;
  EXPECT_EQ(xdname("EMPTY   ", "ALL     ", &list, &n), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(xdnamcl(nullptr), 0);
  Make("LIBA", "B2", "DATA");
  Make("LIBA", "A", "DATA");
  Make("LIBA", "C1", "DATA");
  for (int i = 0; i < 25; i++) Make("LIBA", "M" + std::to_string(100 + i), "CATALOG");
  int32_t rc = -1;
  EXPECT_EQ(List("LIBA", "DATA", &rc), (std::vector<std::string>{"A/DATA/0", "B2/DATA/0", "C1/DATA/0"}));
  EXPECT_EQ(rc, XH_RC_EOL);  // the engine's end of the directory
  // More than 20 entries: the list grows.
  EXPECT_EQ(List("LIBA", "CATALOG").size(), 25u);
}

TEST_F(Xd, AFailingDirectoryHandsOutNothing) {
  Make("LIBA", "A", "DATA");
  Make("LIBA", "B", "DATA");
  Block()->dir_fail = (int32_t)0x80077708;
  MEMLIST* list = (MEMLIST*)1;
  int32_t n = -1;
  EXPECT_EQ(xdname("LIBA", "ALL", &list, &n), (int32_t)0x80077708);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Block()->dir_opens.load(), Block()->dir_closes.load());
}

TEST_F(Xd, UnassignedLibraries) {
  FNAME3 fn = Name("NOSUCH", "A", "DATA");
  EXPECT_EQ(xdfxst(&fn), XH_RC_NOLIB);
  EXPECT_EQ(Sub(), "NOSUCH  ");
  EXPECT_EQ(xddel(&fn, nullptr), XH_RC_NOLIB);
  FNAME3 to = Name("NOSUCH", "B", "DATA");
  EXPECT_EQ(xdren(&fn, &to, nullptr), XH_RC_NOLIB);
  MEMLIST* list = nullptr;
  int32_t n = 0;
  EXPECT_EQ(xdname("NOSUCH", "ALL", &list, &n), XH_RC_NOLIB);
  // A member name longer than 32 characters is refused.
  fn = Name("LIBA", "A", "DATA");
  fn.mem.len = 33;
  EXPECT_EQ(xdfxst(&fn), XH_RC_BADARG);
}

TEST_F(Xd, ExistDeleteRename) {
  Make("LIBA", "A", "DATA");
  FNAME3 a = Name("LIBA", "A", "DATA");
  EXPECT_EQ(xdfxst(&a), 0);
  FNAME3 b = Name("LIBA", "B", "DATA");
  EXPECT_EQ(xdfxst(&b), 0x00040011);
  // Deleting or renaming what is not there: the engine's status, the name.
  xrmksub(0);
  EXPECT_EQ(xddel(&b, nullptr), 0x00040011);
  EXPECT_EQ(Sub(), "LIBA.B.DATA");
  FNAME3 c = Name("LIBA", "C", "DATA");
  EXPECT_EQ(xdren(&b, &c, nullptr), 0x00040011);
  EXPECT_EQ(xdren(&a, &c, nullptr), 0);
  EXPECT_EQ(xdfxst(&a), 0x00040011);
  EXPECT_EQ(xdfxst(&c), 0);
  EXPECT_EQ(xddel(&c, nullptr), 0);
  EXPECT_EQ(xdfxst(&c), 0x00040011);
  // The default library: a blank libref resolves to it and is written back
  // blank.
  xhdeflib("LIBA    ");
  ASSERT_EQ(Assign("LIBA    ", "/a"), 0);
  Make("LIBA", "D", "DATA");
  FNAME3 d = Name("", "D", "DATA");
  EXPECT_EQ(xdfxst(&d), 0);
  EXPECT_EQ(std::string(d.lib.libref, 8), "        ");
  EXPECT_NE(d.lib.libhandle, nullptr);
  xhdeflib("        ");
  EXPECT_EQ(xdcomp(), XH_RC_NOTSUP);
  EXPECT_EQ(xdinit(), XH_RC_NOTSUP);
  EXPECT_EQ(yddel(), XH_RC_NOTSUP);
}

// ------------------------------------------------------------ zarsort

struct Rec {
  char tag[4];
  int16_t key;
  char pad[2];
};

TEST(Zarsort, SignedShortKeysAtAnOffset) {
  std::vector<Rec> v;
  for (int16_t k : {5, -3, 300, -300, 0, 7, -1, 32767, -32768, 5}) {
    Rec r;
    memcpy(r.tag, "RRRR", 4);
    r.key = k;
    memset(r.pad, 0, 2);
    v.push_back(r);
  }
  ASSERT_EQ(zarsort(v.data(), (int32_t)sizeof(Rec), (int32_t)v.size(), -3, 4, nullptr), 0);
  std::vector<int16_t> got;
  for (const Rec& r : v) got.push_back(r.key);
  EXPECT_EQ(got, (std::vector<int16_t>{-32768, -300, -3, -1, 0, 5, 5, 7, 300, 32767}));
}

TEST(Zarsort, KeysAndCompareRoutines) {
  // Bytes from offset 0, doubles through zcomoff, a caller's routine.
  std::vector<std::string> words = {"pear", "apple", "fig ", "kiwi", "date"};
  std::string flat;
  for (auto& w : words) flat += std::string(w.c_str(), 5).substr(0, 4) + "    ";
  ASSERT_EQ(zarsort(&flat[0], 8, 5, 4, 0, nullptr), 0);
  EXPECT_EQ(flat.substr(0, 4), "appl");
  EXPECT_EQ(flat.substr(32, 4), "pear");
  double d[] = {3.5, -1.0, 2.0, -7.25};
  ASSERT_EQ(zarsrtl(d, 8, 4, -8, 0, nullptr), 0);
  EXPECT_EQ(d[0], -7.25);
  EXPECT_EQ(d[3], 3.5);
  int32_t ints[] = {4, 1, 3, 2};
  ASSERT_EQ(zarsort(ints, 4, 4, 4, 0, [](const void* a, const void* b, int, int) {
              int32_t x, y;
              memcpy(&x, a, 4);
              memcpy(&y, b, 4);
              return x < y ? 1 : x > y ? -1 : 0;
            }),
            0);
  EXPECT_EQ(ints[0], 4);
  EXPECT_EQ(ints[3], 1);
}

TEST(Zarsort, ArgumentChecks) {
  char buf[64] = {};
  struct Case {
    void* a;
    int32_t size, count, key_len, key_loc;
    int want;
  } cases[] = {
      {nullptr, 8, 2, 4, 0, -1},
      {nullptr, 8, 0, 4, 0, 0},
      {buf, 8, 2, 9, 0, -2},      // key longer than the record
      {buf, 8, 2, 4, 5, -2},      // key past its end
      {buf, 8, 2, 4, -1, -2},     // negative offset
      {buf, 0, 2, 0, 0, -2},      // no record size
      {buf, 4, 2, -8, 0, -2},     // a double does not fit
      {buf, 8, 2, -3, 7, -2},     // a short does not fit
      {buf, 8, 1, 4, 0, 0},
      {buf, 8, 0, 4, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zarsort(c.a, c.size, c.count, c.key_len, c.key_loc, nullptr), c.want)
        << c.size << " " << c.count << " " << c.key_len << " " << c.key_loc;
}

// Records above 256 bytes take their scratch record from the thread's
// pool: with the pool exhausted they cannot be sorted, records of 256 bytes
// can.
void* NoPool(void*) {
  static char big[2][300];
  static char small[2][256];
  memset(big, 0, sizeof big);
  memset(small, 0, sizeof small);
  big[0][0] = 2;
  big[1][0] = 1;
  small[0][0] = 2;
  small[1][0] = 1;
  XMGCB* m = xminit();
  const unsigned long saved = m->memsize;
  xmemsize(m->cur_usage);
  for (int i = 0; i < 1000000 && xmalloc(XM_THREAD_POOL, 64, 0); ++i) {
  }
  int rbig = zarsort(big, 300, 2, 1, 0, nullptr);
  int rsmall = zarsort(small, 256, 2, 1, 0, nullptr);
  xmemsize(saved);
  int rbig2 = zarsort(big, 300, 2, 1, 0, nullptr);
  if (rbig != -3) return (void*)1;
  if (rsmall != 0 || small[0][0] != 1) return (void*)2;
  if (rbig2 != 0 || big[0][0] != 1) return (void*)3;
  return nullptr;
}

TEST(Zarsort, LargeRecordsTakeTheirScratchFromThePool) {
  ASSERT_EQ(vvinit(), 0);
  pthread_t t;
  ASSERT_EQ(vvcthrl(nullptr, 0, NoPool, nullptr, 0, &t, 0), 0);
  void* rc = (void*)-1;
  ASSERT_EQ(pthread_join(t, &rc), 0);
  EXPECT_EQ(rc, nullptr);
  vvterm();
}

}  // namespace xdmem_test
