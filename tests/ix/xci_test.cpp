// Temporary key trees: work-file names and their removal, inserts,
// lookups, sequential and partial reads, deletes, emptying, in-place
// updates, argument checks, engine failures with their texts, and trees
// kept in a library.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "darc.h"
#include "vv.h"
#include "xci.h"
#include "xcitest.h"
#include "xh.h"

namespace xci_test {

using namespace xcitest;

// Key in xcitest.h builds exactly eight bytes, so this length and that helper must change
// together.
constexpr int32_t kKeyLen = 8;
constexpr int32_t kDataLen = 16;

// The record belonging to v: its eight bytes in host order, then eight copies of v & 0x7F. For v =
// 300 the filler is 300 - 256 = 44. Readers can rebuild the expected data from the key alone.
std::string Data(uint64_t v) {
  std::string d(kDataLen, '\0');
  memcpy(d.data(), &v, 8);
  memset(d.data() + 8, (int)(v & 0x7F), 8);
  return d;
}

// Opens a work tree with the key and data lengths used throughout. The token is returned even when
// the open fails, so callers that want the reason pass rc.
void* Open(hs_int32_t* rc = nullptr, int32_t* pagesz = nullptr) {
  void* tok = nullptr;
  hs_int32_t r = xciopen(pagesz, DA_KEYCOMP, kKeyLen, 0x2, kDataLen, &tok);
  if (rc) *rc = r;
  return tok;
}

// The key value and the data value are separate, so a duplicate insert can carry other data and
// show that the stored record did not change.
hs_int32_t Insert(void* tok, uint64_t v, uint64_t dv) {
  std::string k = Key(v), d = Data(dv);
  return xciinsv(tok, k.data(), kKeyLen, d.data());
}

// Exact lookup: the data, or the status.
hs_int32_t Lookup(void* tok, uint64_t v, std::string* data) {
  std::string k = Key(v);
  // The same key as low and high bound, both compared for equality, narrows the read to one
  // record. A missing key may be reported by this call or by the read after it; either status goes
  // back to the caller and data stays untouched.
  hs_int32_t rc = xcipnt(tok, k.data(), kKeyLen, XCI_CMP_EQ, k.data(), kKeyLen, XCI_CMP_EQ, 0);
  if (rc != 0) return rc;
  char buf[kDataLen];
  rc = xcigetn(tok, nullptr, nullptr, buf);
  if (rc == 0) data->assign(buf, kDataLen);
  return rc;
}

// Every key from a sequential read (from the first key, or from lo).
std::vector<uint64_t> ReadAll(void* tok, const std::string* lo = nullptr) {
  std::vector<uint64_t> out;
  // With lo the read starts at the first key not below it and has no upper bound; without it the
  // whole tree is read. ReadAll suits only trees whose records hold Data of their own key.
  hs_int32_t rc = lo ? xcipnt(tok, lo->data(), kKeyLen, 0, nullptr, kKeyLen, 0, 0)
                     : xcipnt(tok, nullptr, 0, 0, nullptr, 0, 0, 0);
  EXPECT_EQ(rc, 0);
  for (;;) {
    char k[kKeyLen], d[kDataLen];
    int32_t kl = -1;
    rc = xcigetn(tok, k, &kl, d);
    if (rc != 0) break;
    uint64_t v = 0;
    // Keys are big-endian, so the first byte is the most significant. The unsigned cast keeps a
    // byte of 0x80 or more from being sign-extended over the higher bytes.
    for (int i = 0; i < 8; i++) v = (v << 8) | (unsigned char)k[i];
    EXPECT_EQ(std::string(d, kDataLen), Data(v)) << v;
    out.push_back(v);
  }
  // The loop stops on whatever status is not 0, so this separates a normal end of the keys from a
  // read error that cut the list short.
  EXPECT_EQ(rc, XCI_RC_NOTFOUND);
  return out;
}

int FailingPut(DB*, DBT*, const DBT*, uint32_t) { return -1; }
int FailingSync(DB*, uint32_t) { return -1; }

class Xci : public Env {};

TEST_F(Xci, TwoTreesGetNamesOneAndTwoAndVanishAtClose) {
  hs_int32_t rc;
  int32_t psize = 0;
  void* a = Open(&rc, &psize);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(psize, 8192);
  void* b = Open(&rc);
  ASSERT_EQ(rc, 0);
  // The process id is part of the name. The tests expect the first tree to get number 1, so
  // numbering has to start afresh for each of them.
  std::string stem = "ryxoxcix_" + std::to_string(getpid());
  EXPECT_EQ(std::string(((XCI_HANDLE*)a)->idxname), stem + ".1");
  EXPECT_EQ(std::string(((XCI_HANDLE*)b)->idxname), stem + ".2");
  ASSERT_EQ(Insert(a, 1, 1), 0);
  ASSERT_EQ(xcisync(a), 0);
  // The file on disk has a further suffix after idxname. The closing dot in the prefix keeps ".1."
  // from also matching a tree numbered 10.
  std::vector<std::string> one = Starting(dir(), stem + ".1.");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(Starting(dir(), stem + ".2.").size(), 1u);
  // A work file is the owner's alone.
  struct stat st;
  ASSERT_EQ(stat((dir() + "/" + one[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(xciclos(a), 0);
  EXPECT_EQ(xciclos(b), 0);
  // The stem without a number covers both trees at once.
  EXPECT_TRUE(Starting(dir(), stem).empty());
}

TEST_F(Xci, AnExistingNameIsSkippedNeverOpened) {
  hs_int32_t rc;
  void* a = Open(&rc);
  ASSERT_EQ(rc, 0);
  std::string stem = "ryxoxcix_" + std::to_string(getpid());
  // The suffix after the number is not known in advance, so a first tree is opened just to learn
  // the full file name.
  std::vector<std::string> names = Starting(dir(), stem + ".1.");
  ASSERT_EQ(names.size(), 1u);
  // The tree must be closed first: symlink fails when the name still exists.
  ASSERT_EQ(xciclos(a), 0);
  // Someone plants a link under the name the next tree would take.
  std::string victim = dir_.Write("victim", "keep me");
  ASSERT_EQ(symlink(victim.c_str(), (dir() + "/" + names[0]).c_str()), 0);
  void* b = Open(&rc);
  ASSERT_EQ(rc, 0);
  // Number 1 is taken by the link, so the open has to move on to number 2 rather than fail or
  // reuse the name.
  EXPECT_EQ(std::string(((XCI_HANDLE*)b)->idxname), stem + ".2");
  ASSERT_EQ(Insert(b, 5, 5), 0);
  ASSERT_EQ(xcisync(b), 0);
  EXPECT_EQ(xciclos(b), 0);
  struct stat st;
  // lstat looks at the link itself, where stat would follow it to the victim. The link must have
  // survived both the open and the close of the second tree.
  ASSERT_EQ(lstat((dir() + "/" + names[0]).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string left;
  FILE* f = fopen(victim.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  // The insert and the sync went to the other file, so the seven bytes behind the link are as they
  // were written.
  EXPECT_EQ(std::string(buf, n), "keep me");
}

TEST_F(Xci, InsertLookupAndDuplicate) {
  void* t = Open();
  ASSERT_NE(t, nullptr);
  // Inserted out of order, so that the sorted list at the end shows the tree's order and not the
  // order of arrival.
  for (uint64_t v : {50u, 10u, 30u}) ASSERT_EQ(Insert(t, v, v), 0);
  std::string d;
  ASSERT_EQ(Lookup(t, 30, &d), 0);
  EXPECT_EQ(d, Data(30));
  // A key already present: refused, data unchanged.
  EXPECT_EQ(Insert(t, 30, 999), XCI_RC_DUPKEY);
  ASSERT_EQ(Lookup(t, 30, &d), 0);
  EXPECT_EQ(d, Data(30));
  // A missing key.
  EXPECT_EQ(Lookup(t, 31, &d), XCI_RC_NOTFOUND);
  // A key at an odd address.
  char raw[kKeyLen + 1];
  std::string k = Key(77);
  memcpy(raw + 1, k.data(), kKeyLen);
  std::string dv = Data(77);
  ASSERT_EQ(xciinsv(t, raw + 1, kKeyLen, dv.data()), 0);
  ASSERT_EQ(Lookup(t, 77, &d), 0);
  EXPECT_EQ(d, dv);
  // The refused second insert of 30 must not show up as a second entry.
  EXPECT_EQ(ReadAll(t), (std::vector<uint64_t>{10, 30, 50, 77}));
  EXPECT_EQ(xciclos(t), 0);
}

TEST_F(Xci, SequentialPartialAndManyPagesAgainstAModel) {
  // Both options are set before the open, and the page size reported back confirms that the first
  // was used.
  SetInt("BTREE_PAGESIZE", 512);
  // Twenty pages come to 10240 bytes, while up to 6000 entries of 24 bytes make up to 144000, so
  // the tree far outgrows this setting.
  SetInt("XCI_MAXMEMORY", 512 * 20);
  int32_t psize = 0;
  hs_int32_t rc;
  void* t = Open(&rc, &psize);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(psize, 512);
  std::map<uint64_t, bool> model;
  // A fixed nonzero seed makes the xorshift sequence the same in every run, so a failure can be
  // repeated. A seed of zero would yield nothing but zeros.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 6000; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    uint64_t v = x % 100000;
    rc = Insert(t, v, v);
    // The model is asked before v is added to it, so a value drawn for the second time must be
    // answered as a duplicate.
    ASSERT_EQ(rc, model.count(v) ? XCI_RC_DUPKEY : 0) << v;
    model[v] = true;
  }
  // Deletes of every third key.
  int i = 0;
  for (auto it = model.begin(); it != model.end();) {
    // Positions 0, 3, 6 and so on go, the smallest key among them. erase returns the next element,
    // so only the other branch advances the iterator.
    if (i++ % 3 == 0) {
      std::string k = Key(it->first);
      ASSERT_EQ(xcidltv(t, k.data(), kKeyLen, nullptr), 0);
      it = model.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<uint64_t> want;
  // The map runs in numeric order, and big-endian keys compared byte by byte sort the same way, so
  // the two lists can be compared directly.
  for (auto& [k, _] : model) want.push_back(k);
  EXPECT_EQ(ReadAll(t), want);
  // From the first key not below a key that is absent.
  uint64_t mid = want[want.size() / 2] - 1;
  while (model.count(mid)) mid--;
  std::string lo = Key(mid);
  // mid itself is absent, so the first key above it is also the first key not below it, which is
  // where the tree must start.
  std::vector<uint64_t> tail(std::upper_bound(want.begin(), want.end(), mid), want.end());
  EXPECT_EQ(ReadAll(t, &lo), tail);
  // The key read back and the length of the positioning key.
  ASSERT_EQ(xcipnt(t, lo.data(), 3, 0, nullptr, 3, 0, 0), 0);
  char k[kKeyLen], d[kDataLen];
  int32_t kl = 0;
  ASSERT_EQ(xcigetn(t, k, &kl, d), 0);
  // The length reported is the three bytes given when positioning, not the eight of the stored
  // key.
  EXPECT_EQ(kl, 3);
  EXPECT_GE(memcmp(k, lo.data(), 3), 0);
  EXPECT_EQ(xciclos(t), 0);
}

TEST_F(Xci, TruncateEmptiesAndTheTreeStartsAgain) {
  void* t = Open();
  ASSERT_NE(t, nullptr);
  // 500 entries of 24 bytes are 12000 bytes, more than one 8192-byte page, so the emptying has
  // several pages to drop.
  for (uint64_t v = 1; v <= 500; v++) ASSERT_EQ(Insert(t, v, v), 0);
  ASSERT_EQ(xcisync(t), 0);
  ASSERT_EQ(xcitrnc(t), 0);
  // Positioning in an empty tree succeeds; the read that follows is what reports that there is
  // nothing.
  ASSERT_EQ(xcipnt(t, nullptr, 0, 0, nullptr, 0, 0, 0), 0);
  char d[kDataLen];
  EXPECT_EQ(xcigetn(t, nullptr, nullptr, d), XCI_RC_NOTFOUND);
  ASSERT_EQ(Insert(t, 7, 7), 0);
  ASSERT_EQ(Insert(t, 3, 3), 0);
  EXPECT_EQ(ReadAll(t), (std::vector<uint64_t>{3, 7}));
  EXPECT_EQ(xciclos(t), 0);
}

TEST_F(Xci, PositioningArgumentsRefused) {
  void* t = Open();
  ASSERT_NE(t, nullptr);
  std::string a = Key(1), b = Key(2);
  // Each row departs in one respect from the call that is accepted after the loop, so a refusal
  // can be pinned to that argument.
  struct Case {
    const char* what;
    const void* lo;
    int32_t lolen, locomp;
    const void* hi;
    int32_t hilen, hicomp;
  } cases[] = {
      {"keys differ", a.data(), 8, 69, b.data(), 8, 69},
      {"low compare not E", a.data(), 8, 71, a.data(), 8, 69},
      {"high compare not E", a.data(), 8, 69, a.data(), 8, 76},
      {"lengths differ", a.data(), 8, 69, a.data(), 7, 69},
      {"length above the key", a.data(), 9, 69, a.data(), 9, 69},
      {"negative length", a.data(), -1, 69, a.data(), -1, 69},
      {"high key alone", nullptr, 8, 69, a.data(), 8, 69},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xcipnt(t, c.lo, c.lolen, c.locomp, c.hi, c.hilen, c.hicomp, 0), XCI_RC_INVALID)
        << c.what;
  // The refusals before this must leave the token usable for a correct call.
  EXPECT_EQ(xcipnt(t, a.data(), 8, 69, a.data(), 8, 69, 0), 0);
  // Refused although the tree has just been positioned, so the status does not come from a missing
  // position.
  EXPECT_EQ(xcirpnt(t), XCI_RC_INVALID);
  EXPECT_EQ(xciclos(t), 0);
}

TEST_F(Xci, NoTokenAndBadOpenArguments) {
  char buf[16] = {};
  void* p = nullptr;
  EXPECT_EQ(xciclos(nullptr), XCI_RC_NOHANDLE);
  EXPECT_EQ(xcitrnc(nullptr), XCI_RC_NOHANDLE);
  EXPECT_EQ(xcipnt(nullptr, nullptr, 0, 0, nullptr, 0, 0, 0), XCI_RC_NOHANDLE);
  EXPECT_EQ(xcirpnt(nullptr), XCI_RC_NOHANDLE);
  EXPECT_EQ(xcigetn(nullptr, nullptr, nullptr, buf), XCI_RC_NOHANDLE);
  // The two in-place update calls answer -1 for a missing token, where the others give
  // XCI_RC_NOHANDLE.
  EXPECT_EQ(xcigetnforupdt(nullptr, &p), -1);
  EXPECT_EQ(xciendupdt(nullptr), -1);
  EXPECT_EQ(xciinsv(nullptr, buf, 8, buf), XCI_RC_NOHANDLE);
  EXPECT_EQ(xciinsv2(nullptr, 0, buf, 8, buf), XCI_RC_NOHANDLE);
  EXPECT_EQ(xcidltv(nullptr, buf, 8, buf), XCI_RC_NOHANDLE);
  EXPECT_EQ(xcisync(nullptr), XCI_RC_NOHANDLE);
  // Here the other arguments are acceptable and only the place for the token is missing.
  EXPECT_EQ(xciopen(nullptr, DA_KEYCOMP, 8, 2, 8, nullptr), XCI_RC_NOHANDLE);
  struct Case {
    int32_t keytype, keylen, kflags, datalen;
  } cases[] = {{DA_KEYCHAR, 8, 2, 8}, {DA_KEYCOMP, 8, 0, 8}, {DA_KEYCOMP, 8, 6, 8},
               {DA_KEYCOMP, 0, 2, 8}, {DA_KEYCOMP, 8, 2, -1}, {DA_KEYCOMP, 1 << 20, 2, 8}};
  for (const Case& c : cases) {
    // The token starts as a non-null address, so the check below proves that a refused open clears
    // it.
    void* t = &p;
    EXPECT_EQ(xciopen(nullptr, c.keytype, c.keylen, c.kflags, c.datalen, &t), XCI_RC_INVALID)
        << c.keytype << " " << c.keylen << " " << c.kflags << " " << c.datalen;
    EXPECT_EQ(t, nullptr);
  }
  // A key too long for any page: the engine's refusal, with its text.
  void* t = nullptr;
  EXPECT_EQ(xciopen(nullptr, DA_KEYCOMP, 40000, 2, 40000, &t), XCI_RC_ENGINE);
  // Only the first 31 characters are compared, up to "ryx", because the rest of the file name
  // varies by process.
  EXPECT_EQ(Sub().compare(0, 31, "xciopen: bt_open1 failed on ryx"), 0);
  // A failed open must not leave its work file behind.
  EXPECT_TRUE(Starting(dir(), "ryxoxcix_").empty());
}

TEST_F(Xci, EngineFailuresStoreTheirTexts) {
  void* t = Open();
  ASSERT_NE(t, nullptr);
  XCI_HANDLE* h = (XCI_HANDLE*)t;
  std::string name = h->idxname;
  // The engine's functions are reached through pointers in the handle, so one can be swapped to
  // make a single call fail and then put back.
  auto put = h->db_h->put;
  h->db_h->put = FailingPut;
  xrmksub(0);
  EXPECT_EQ(Insert(t, 4, 4), XCI_RC_ENGINE);
  EXPECT_EQ(Sub(), "xciinsv: bt_put failed on " + name + ". error=-1\n");
  h->db_h->put = put;
  // Success for the same key shows that the failed insert left no entry; otherwise this would be a
  // duplicate.
  ASSERT_EQ(Insert(t, 4, 4), 0);
  // Deleting a key that is not there is the engine's answer 1.
  std::string k = Key(5);
  EXPECT_EQ(xcidltv(t, k.data(), kKeyLen, nullptr), XCI_RC_ENGINE);
  EXPECT_EQ(Sub(), "xcidltv: bt_delete failed on " + name + ". error=1\n");
  // A wrong key length is caught as a bad argument and does not get the engine's failure status.
  EXPECT_EQ(xcidltv(t, k.data(), kKeyLen + 1, nullptr), XCI_RC_INVALID);
  auto sync = h->db_h->sync;
  h->db_h->sync = FailingSync;
  EXPECT_EQ(xcisync(t), XCI_RC_ENGINE);
  EXPECT_EQ(Sub(), "xcisync: bt_sync failed on " + name + ". error=-1\n");
  // The engine's own sync is back in place before the close.
  h->db_h->sync = sync;
  EXPECT_EQ(xciclos(t), 0);
}

TEST_F(Xci, InPlaceUpdateAndWhatIsRefusedMeanwhile) {
  void* t = Open();
  ASSERT_NE(t, nullptr);
  for (uint64_t v = 1; v <= 300; v++) ASSERT_EQ(Insert(t, v, v), 0);
  void* e = nullptr;
  ASSERT_EQ(xcipnt(t, nullptr, 0, 0, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(xcigetnforupdt(t, &e), -1);  // reading from the first key
  std::string k = Key(1000);
  ASSERT_EQ(xcipnt(t, k.data(), 8, 69, k.data(), 8, 69, 0), 0);
  // Key 1000 lies beyond the 300 inserted. No match is 1, as opposed to -1 for a misuse, and no
  // entry is handed out, so ending an update is then an error.
  EXPECT_EQ(xcigetnforupdt(t, &e), 1);
  EXPECT_EQ(xciendupdt(t), -1);
  k = Key(123);
  ASSERT_EQ(xcipnt(t, k.data(), 8, 69, k.data(), 8, 69, 0), 0);
  ASSERT_EQ(xcigetnforupdt(t, &e), 0);
  // The leaf entry: data, then key.
  EXPECT_EQ(std::string((char*)e, kDataLen), Data(123));
  EXPECT_EQ(std::string((char*)e + kDataLen, kKeyLen), k);
  char d[kDataLen];
  // While an entry is out, e points into a page of the tree, so inserting, reading and emptying
  // are refused until xciendupdt.
  EXPECT_EQ(Insert(t, 999, 999), XCI_RC_INVALID);
  EXPECT_EQ(xcigetn(t, nullptr, nullptr, d), XCI_RC_INVALID);
  EXPECT_EQ(xcitrnc(t), XCI_RC_INVALID);
  // Only the 16 data bytes are overwritten. The key follows directly after them, and changing it
  // would break the order of the page.
  memcpy(e, Data(4242).data(), kDataLen);
  ASSERT_EQ(xciendupdt(t), 0);
  std::string got;
  ASSERT_EQ(Lookup(t, 123, &got), 0);
  EXPECT_EQ(got, Data(4242));
  // Closing with an entry out gives the page back.
  ASSERT_EQ(xcigetnforupdt(t, &e), 0);
  EXPECT_EQ(xciclos(t), 0);
}

TEST_F(Xci, TreesInThreadsGetTheirOwnFiles) {
  constexpr int kThreads = 4;
  // Sized before the threads start, so each one writes its own element and nothing is reallocated
  // under it.
  std::vector<std::string> names(kThreads);
  // Int elements are separate objects; a vector<bool> would pack the flags of several threads into
  // one word and cause a data race.
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> th;
  // Every tree stays open until all are: their names must differ.
  std::atomic<int> opened{0};
  for (int i = 0; i < kThreads; i++) {
    th.emplace_back([i, &names, &ok, &opened] {
      void* t = nullptr;
      hs_int32_t rc = xciopen(nullptr, DA_KEYCOMP, kKeyLen, 0x2, kDataLen, &t);
      // Counted before rc is looked at. A thread that returned early without counting would leave
      // the others waiting forever.
      opened.fetch_add(1);
      while (opened.load() < kThreads) std::this_thread::yield();
      if (rc != 0) return;
      names[(size_t)i] = ((XCI_HANDLE*)t)->idxname;
      bool good = true;
      for (uint64_t v = 0; v < 400; v++) {
        // Thread i owns the keys that leave remainder i when divided by 4: thread 1 writes 1, 5, 9
        // up to 1597. No key belongs to two threads.
        std::string k = Key(v * kThreads + (uint64_t)i), d = Data(v);
        good = good && xciinsv(t, k.data(), kKeyLen, d.data()) == 0;
      }
      good = good && xcipnt(t, nullptr, 0, 0, nullptr, 0, 0, 0) == 0;
      int n = 0;
      char kb[kKeyLen], db[kDataLen];
      while (xcigetn(t, kb, nullptr, db) == 0) n++;
      ok[(size_t)i] = good && n == 400 && xciclos(t) == 0;
    });
  }
  for (auto& x : th) x.join();
  for (int i = 0; i < kThreads; i++) EXPECT_TRUE(ok[(size_t)i]) << i;
  // std::unique finds only neighbouring duplicates, so the names are sorted first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_TRUE(Starting(dir(), "ryxoxcix_").empty());
}

// ------------------------------------------------------------ library trees

// The library is assigned through the test table engine, which keeps the
// physical name as given, in a library control block of the test's own.
class XciLib : public Env {
 protected:
  void SetUp() override {
    Env::SetUp();
    setenv("ENGINEPATH", (testkit::BuildDir() + "/engines").c_str(), 1);
    setenv("ENGINELIST", "TSTENG", 1);
    // The library control block of the process is kept here and put back in TearDown.
    saved_ = vvgvlcb(2);
    gcb_ = xhinit();
    ASSERT_NE(gcb_, nullptr);
    vvsvlcb(2, gcb_);
    // The physical name may carry a leading ':' and digits.
    std::string phys = ":12('" + lib_.path() + "')";
    // Librefs and engine names are passed blank-padded to eight characters.
    ASSERT_EQ(xhlasgn("TLIB    ", "TSTENG  ", phys.data(), (int32_t)phys.size(), 0, nullptr), 0);
  }
  void TearDown() override {
    // The library is released while its control block is still installed. The saved block goes
    // back before the test's own is ended, so the slot does not point at an ended block.
    xhldasn("TLIB    ");
    vvsvlcb(2, saved_);
    xhterm(gcb_);
    unsetenv("ENGINEPATH");
    unsetenv("ENGINELIST");
    Env::TearDown();
  }
  testkit::TempDir lib_;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
};

TEST_F(XciLib, CreateFillCloseAndReopen) {
  void* t = nullptr;
  int32_t psize = 0;
  ASSERT_EQ(xcicre("TLIB    ", "lookup", &psize, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t), 0);
  EXPECT_EQ(psize, 8192);
  // 2003 is prime, so v * 7 % 2003 gives 2000 different nonzero keys in scattered order: v = 286
  // gives 2002 and v = 287 gives 6.
  for (uint64_t v = 1; v <= 2000; v++) ASSERT_EQ(Insert(t, v * 7 % 2003, v), 0);
  ASSERT_EQ(xciclos(t), 0);
  // Unlike a work tree, a library tree keeps its file after the close.
  ASSERT_EQ(Starting(lib_.path(), "lookup.").size(), 1u);
  // The same name again is never opened over.
  EXPECT_EQ(xcicre("TLIB    ", "lookup", nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t),
            DA_RC_EXISTS);
  // t still held the closed token, so the refused create must have cleared it.
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(xciopen2("TLIB    ", "lookup", nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t), 0);
  // Key 7 was written by v = 1, so its data must begin with the value 1.
  std::string k = Key(7 % 2003);
  ASSERT_EQ(xcipnt(t, k.data(), 8, 69, k.data(), 8, 69, 0), 0);
  char d[kDataLen];
  ASSERT_EQ(xcigetn(t, nullptr, nullptr, d), 0);
  uint64_t one;
  memcpy(&one, d, 8);
  EXPECT_EQ(one, 1u);
  ASSERT_EQ(xcipnt(t, nullptr, 0, 0, nullptr, 0, 0, 0), 0);
  int n = 0;
  char kb[kKeyLen], prev[kKeyLen] = {};
  while (xcigetn(t, kb, nullptr, d) == 0) {
    // prev holds no key on the first round. After that, strictly rising keys and a count of 2000
    // together rule out lost and repeated entries.
    if (n > 0) {
      EXPECT_GT(memcmp(kb, prev, kKeyLen), 0);
    }
    memcpy(prev, kb, kKeyLen);
    n++;
  }
  EXPECT_EQ(n, 2000);
  ASSERT_EQ(xciclos(t), 0);
  // Opened with other lengths than it has: refused.
  EXPECT_EQ(xciopen2("TLIB    ", "lookup", nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen + 8, &t),
            XCI_RC_INVALID);
  EXPECT_EQ(xciopen2("TLIB    ", "lookup", nullptr, DA_KEYCOMP, kKeyLen + 4, 2, kDataLen, &t),
            XCI_RC_INVALID);
  // The refused opens neither removed the file nor added another.
  EXPECT_EQ(Starting(lib_.path(), "lookup.").size(), 1u);
}

TEST_F(XciLib, TruncateKeepsALibraryTreeUsable) {
  void* t = nullptr;
  ASSERT_EQ(xcicre("TLIB    ", "emptied", nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t), 0);
  for (uint64_t v = 1; v <= 100; v++) ASSERT_EQ(Insert(t, v, v), 0);
  ASSERT_EQ(xcitrnc(t), 0);
  // Key 9 was among the first hundred, so an insert that is not a duplicate already shows that the
  // tree was emptied.
  ASSERT_EQ(Insert(t, 9, 9), 0);
  EXPECT_EQ(ReadAll(t), (std::vector<uint64_t>{9}));
  ASSERT_EQ(xciclos(t), 0);
  ASSERT_EQ(xciopen2("TLIB    ", "emptied", nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t), 0);
  // Read again after a reopen, so the emptied state and the new entry must have reached the file.
  EXPECT_EQ(ReadAll(t), (std::vector<uint64_t>{9}));
  ASSERT_EQ(xciclos(t), 0);
}

TEST_F(XciLib, NamesAndLibrefsRefused) {
  void* t = nullptr;
  std::string longname(80, 'a');
  // Path separators, an empty name, the two directory names, a control character and 80
  // characters: each must be refused before it is turned into a file name.
  const char* bad[] = {"../escape", "a/b", "", ".", "..", "tab\there", longname.c_str()};
  for (const char* n : bad) {
    EXPECT_EQ(xcicre("TLIB    ", n, nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t), DA_RC_INVALID)
        << n;
    EXPECT_EQ(xciopen2("TLIB    ", n, nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t),
              DA_RC_INVALID)
        << n;
  }
  // Neither the creates nor the opens of these names may leave a file in the library.
  EXPECT_TRUE(List(lib_.path()).empty());
  xrmksub(0);
  EXPECT_EQ(xcicre("NOLIB   ", "x", nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t), XH_RC_NOLIB);
  // The substitution text is the libref as passed, trailing blanks included.
  EXPECT_EQ(Sub(), "NOLIB   ");
  EXPECT_EQ(xciopen2("TLIB    ", "absent", nullptr, DA_KEYCOMP, kKeyLen, 2, kDataLen, &t),
            DA_RC_NOTFOUND);
  EXPECT_EQ(t, nullptr);
}

}  // namespace xci_test
