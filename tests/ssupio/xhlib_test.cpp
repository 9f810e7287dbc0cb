// Librefs and table engines, driven through the test engine
// (testkit/h/tsteng.h): loading by allowed name from the configured
// directory, use counts, assignment and replacement, look-up and walking,
// option token runs with their errors, derivation and deassignment.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hs.h"
#include "testkit.h"
#include "tsteng.h"
#include "vv.h"
#include "xdskit.h"
#include "xh.h"
#include "yp.h"

namespace xhlib_test {

using xdskit::EngineDir;
using xdskit::Sub;

// The log lines written while the object lives.
class LogLines {
 public:
  // Saves the hook and its data before installing its own, and the destructor puts exactly those
  // back. Nested objects must therefore end in reverse order of their making.
  LogLines() {
    xpgetpm(&oldfp_, &olddata_);
    xpsetpm(Hook, this);
  }
  ~LogLines() { xpsetpm(oldfp_, olddata_); }
  // The installed hook holds this object's address. A copy would get no lines itself, yet its
  // destructor would put the old hook back while the first object still lives.
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  std::string all;

 private:
  // The text comes with a length, so it is copied by length and not as a terminated string. The
  // added newline keeps a search from matching across two messages.
  static int Hook(void* data, long, char* buf, long len) {
    static_cast<LogLines*>(data)->all += std::string(buf, (size_t)len) + "\n";
    return 0;
  }
  xppmfp_t oldfp_ = nullptr;
  void* olddata_ = nullptr;
};

// Engines from the build's engine directory, the test engines allowed; a
// library control block of the test's own in slot 2.
class Xh : public ::testing::Test {
 protected:
  // The list mixes case, commas and blanks on purpose, and the tests load all three names through
  // it. The wrappers matter because an ASSERT inside a helper only leaves the helper. Without them
  // set-up would go on with held_ or gcb_ null.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(xdskit::LoadEngines("tsteng, TSTENGX tstnoent", &held_));
    ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(&saved_, &gcb_));
  }
  void TearDown() override {
    // A test that stopped early may have left the forced error on, and DropLibBlock deassigns
    // whatever is still in the list. The engine goes last because both Block() and the libraries
    // depend on it.
    TSTENG_BLOCK* b = Block();
    if (b) b->fail_deassign = 0;
    xdskit::DropLibBlock(saved_, gcb_, false);
    xdskit::UnloadEngines(held_);
  }
  // The loaded test engine's block.
  TSTENG_BLOCK* Block() const { return held_ ? (TSTENG_BLOCK*)held_->eng_id : nullptr; }
  // The physical name goes by pointer and length, so an empty one arrives as length 0 with a
  // pointer that is not null. A test that needs a null name has to call xhlasgn itself.
  static int32_t Assign(const char* libref, const std::string& phys, const char* options = nullptr,
                        const char* eng = "TSTENG  ") {
    return xhlasgn(libref, eng, phys.data(), (int32_t)phys.size(), 0, options);
  }
  // Copies exactly 8 bytes, so `libref` must be padded with blanks to 8. The other fields are zero
  // until xhlinfo fills them.
  static XHLINFO Info(const char* libref) {
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, libref, 8);
    return info;
  }
  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
};

// ------------------------------------------------------------ engines

TEST_F(Xh, OneRecordPerEngineWithItsUseCount) {
  XHETBL* probe = nullptr;
  ASSERT_EQ(yheload("tsteng", &probe), 0);
  // Taken after the load above, so it already includes the uses of held_ and probe. The checks
  // below count only what is added to it.
  int32_t before = probe->usage_cnt;
  ASSERT_EQ(Assign("LIBA    ", "/a"), 0);
  ASSERT_EQ(Assign("LIBB    ", "/b"), 0);
  EXPECT_EQ(probe->usage_cnt, before + 2);
  EXPECT_EQ(memcmp(probe->tag, "XHET", 4), 0);
  EXPECT_EQ(memcmp(probe->eng_name, "TSTENG  ", 8), 0);
  int same = 0;
  // The probe's place in the list is not known, so the walk goes both ways from it. The first loop
  // counts the probe itself and the second starts at its predecessor, so it is counted once.
  for (XHETBL* t = probe; t; t = t->next) same += memcmp(t->eng_name, "TSTENG  ", 8) == 0;
  for (XHETBL* t = probe->prev; t; t = t->prev) same += memcmp(t->eng_name, "TSTENG  ", 8) == 0;
  EXPECT_EQ(same, 1);
  // The entry point got the process's blocks; it ran once.
  TSTENG_BLOCK* b = (TSTENG_BLOCK*)probe->eng_id;
  EXPECT_EQ(memcmp(b->tag, "TSTENG", 6), 0);
  EXPECT_GE(b->entries.load(), 1);
  EXPECT_EQ(b->vec[4], (void*)&vvgcb);
  EXPECT_EQ(b->vec[8], (void*)HSGCB);
  // A name with a blank uses what comes before it.
  XHETBL* again = nullptr;
  ASSERT_EQ(yheload("TSTENG X", &again), 0);
  EXPECT_EQ(again, probe);
  EXPECT_EQ(probe->usage_cnt, before + 3);
  yheunld(again);
  yheunld(probe);
  // Two assignments and `again` made before + 3, and two unloads leave before + 1. The record can
  // still be read here because held_ and the two libraries keep it loaded.
  EXPECT_EQ(probe->usage_cnt, before + 1);
}

TEST_F(Xh, EngineNamesThatAreNotLoaded) {
  // Allowed characters but not on the list, path characters, a name whose
  // first 8 characters name an object without entry point, no name.
  for (const char* name : {"NOTLISTD", "../etc  ", "tst/eng ", "TSTNOENT9", "        "}) {
    // Clears the string of the round before, so that what Sub() returns below was stored by this
    // load.
    xrmksub(0);
    testkit::CaptureStdout cap;
    XHETBL* e = nullptr;
    EXPECT_EQ(yheload(name, &e), XH_RC_NOENG) << name;
    EXPECT_EQ(e, nullptr);
    std::string sub = Sub();
    EXPECT_EQ(sub.rfind("Unable to load engine ", 0), 0u) << sub;
    std::string log = cap.Finish();
    EXPECT_NE(log.find("Unable to load engine "), std::string::npos) << log;
  }
  xrmksub(0);
  XHETBL* e = nullptr;
  // Only the first 8 characters count and the file name is in lower case: TSTNOENT9 is looked for
  // as tstnoent.
  EXPECT_EQ(yheload("TSTNOENT9", &e), XH_RC_NOENG);
  EXPECT_EQ(Sub(), "Unable to load engine tstnoent");
  // The object without its entry point was closed again.
  std::string path = EngineDir() + "/tstnoent.so";
  // RTLD_NOLOAD gives a handle only for an object that is already mapped, so null shows that it is
  // gone.
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // Without a directory nothing loads, allowed or not.
  unsetenv("ENGINEPATH");
  EXPECT_EQ(yheload("TSTENGX ", &e), XH_RC_NOENG);
  // A relative directory counts as none. TSTENGX is on the list, and had its entry point been
  // reached the result would be TSTENG_RC_ENTRY instead.
  setenv("ENGINEPATH", "relative/engines", 1);
  EXPECT_EQ(yheload("TSTENGX ", &e), XH_RC_NOENG);
  // The debug program asks for "<name>d".
  setenv("ENGINEPATH", EngineDir().c_str(), 1);
  // A global of the whole process, so it is put back right after the one load that needs it.
  // EXPECT does not leave the test, so the restore is reached even when the check fails.
  int saved = hsdebugbuild;
  hsdebugbuild = 1;
  xrmksub(0);
  EXPECT_EQ(yheload("TSTNOENT", &e), XH_RC_NOENG);
  hsdebugbuild = saved;
  EXPECT_EQ(Sub(), "Unable to load engine tstnoentd");
}

TEST_F(Xh, AnEntryPointThatFailsLeavesNothingLoaded) {
  std::string path = EngineDir() + "/tstengx.so";
  // The second round would differ if the first had left a record behind, since a load would then
  // find the engine instead of running its entry point again.
  for (int i = 0; i < 2; i++) {
    XHETBL* e = nullptr;
    EXPECT_EQ(yheload("TSTENGX ", &e), TSTENG_RC_ENTRY);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
  // An assignment to it fails the same way and leaves no library.
  EXPECT_EQ(Assign("LIBX    ", "/x", nullptr, "TSTENGX "), TSTENG_RC_ENTRY);
  XHLINFO info = Info("LIBX    ");
  EXPECT_EQ(xhlinfo(&info), XH_RC_NOLIB);
}

TEST_F(Xh, ThreadsLoadAndDropTheSameEngine) {
  XHETBL* probe = nullptr;
  ASSERT_EQ(yheload("TSTENG  ", &probe), 0);
  int32_t before = probe->usage_cnt;
  std::vector<std::thread> th;
  // Ints and not bools: each thread writes its own element without a lock, and the packed bits of
  // a vector<bool> would share memory between threads.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; i++) {
    th.emplace_back([i, &ok] {
      bool good = true;
      for (int n = 0; n < 100; n++) {
        XHETBL* e = nullptr;
        void* token = nullptr;
        // The token is the engine record itself, so each xovload is paired with one xovunld. After
        // a failure the && skips further loads and the thread reports false.
        good = good && xovload(nullptr, "TSTENG  ", &e, &token) == 0 && e == token;
        xovunld(token);
      }
      ok[(size_t)i] = good;
    });
  }
  for (auto& x : th) x.join();
  for (int i = 0; i < 4; i++) EXPECT_TRUE(ok[(size_t)i]) << i;
  // Read after the joins. 4 threads with 100 pairs each must cancel out exactly, so a lost update
  // in the counting would show here.
  EXPECT_EQ(probe->usage_cnt, before);
  yheunld(probe);
}

// ------------------------------------------------------------ librefs

TEST_F(Xh, AssignLookUpAndWalk) {
  LogLines log;
  ASSERT_EQ(Assign("LIBA    ", "/data/a", "user=bob"), 0);
  EXPECT_NE(log.all.find("Libref LIBA     is assigned to engine TSTENG   with physical name /data/a."),
            std::string::npos)
      << log.all;
  XHLINFO info = Info("LIBA    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.libname, 8), "LIBA    ");
  EXPECT_EQ(std::string(info.engname, 8), "TSTENG  ");
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/data/a");
  EXPECT_EQ(std::string(info.filefmt, 8), "        ");
  EXPECT_STREQ(info.conn_string, "user=bob");
  // The handle is the library record. Its enggcb is the test engine's block, which is how the
  // check on usertok below gets the address to compare with.
  XH_LIB* lib = (XH_LIB*)info.lib_handle;
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(lib->libref.lib_handle, nullptr);
  EXPECT_EQ(info.usertok, (void*)&((TSTENG_BLOCK*)lib->enggcb)->usertok);
  // The engine's own physical name replaces an empty one.
  ASSERT_EQ(Assign("LIBE    ", ""), 0);
  info = Info("LIBE    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/tsteng/default");
  // Unknown: the libref as substitution.
  info = Info("NOSUCH  ");
  EXPECT_EQ(xhlinfo(&info), XH_RC_NOLIB);
  EXPECT_EQ(Sub(), "NOSUCH  ");
  // The walk: newest first, each once, then the end.
  void* cursor = nullptr;
  std::vector<std::string> seen;
  // Bounded at 5 although only two libraries exist, so a walk that never reports its end fails the
  // comparison below instead of hanging.
  for (int i = 0; i < 5; i++) {
    XHLINFO w;
    memset(&w, 0, sizeof w);
    int32_t rc = xhlnext(&cursor, &w);
    if (rc == XH_RC_EOL) break;
    ASSERT_EQ(rc, 0);
    // The walk leaves the connection string out, even for LIBA, which was assigned with one. Only
    // xhlinfo hands it out.
    EXPECT_EQ(w.conn_string, nullptr);
    seen.emplace_back(w.libname, 8);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"LIBE    ", "LIBA    "}));
}

TEST_F(Xh, OneLibraryIsWalkedOnceAndAnEmptyListNotAtAll) {
  void* cursor = nullptr;
  XHLINFO w;
  memset(&w, 0, sizeof w);
  // A null cursor starts a walk. With no library the first call already answers the end.
  EXPECT_EQ(xhlnext(&cursor, &w), XH_RC_EOL);
  ASSERT_EQ(Assign("ONLY    ", "/o"), 0);
  cursor = nullptr;
  EXPECT_EQ(xhlnext(&cursor, &w), 0);
  EXPECT_EQ(std::string(w.libname, 8), "ONLY    ");
  EXPECT_EQ(xhlnext(&cursor, &w), XH_RC_EOL);
  // Asking again after the end must give the end again and not start over. A new walk needs the
  // cursor set to null, as above.
  EXPECT_EQ(xhlnext(&cursor, &w), XH_RC_EOL);
}

TEST_F(Xh, TheDefaultLibrary) {
  // Named before the assignment, because a library becomes the default one when it is assigned
  // under this name.
  xhdeflib("WORK    ");
  // Exactly 8 bytes with no terminator, so it is read by length.
  char d[8];
  xhgetdeflib(d);
  EXPECT_EQ(std::string(d, 8), "WORK    ");
  ASSERT_EQ(Assign("WORK    ", "/w"), 0);
  // Both forms of no name: all blanks, and a zero byte followed by blanks. The copy below is by
  // length because the second would be empty as a C string.
  for (const char* blank : {"        ", "\0       "}) {
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, blank, 8);
    ASSERT_EQ(xhlinfo(&info), 0);
    EXPECT_EQ(std::string(info.libname, 8), "        ");
    EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/w");
  }
  // Asked by name too, it answers blank: it was assigned as the default.
  XHLINFO info = Info("WORK    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.libname, 8), "        ");
  void* cursor = nullptr;
  XHLINFO w;
  memset(&w, 0, sizeof w);
  ASSERT_EQ(xhlnext(&cursor, &w), 0);
  EXPECT_EQ(std::string(w.libname, 8), "        ");
  // The macro table is kept and handed out.
  xhdefmac(4, "abcd");
  xhdefmac(4, "wxyz");
  int32_t len = 0;
  void* ptr = nullptr;
  xhdefmacinfo(&len, &ptr);
  ASSERT_EQ(len, 4);
  EXPECT_EQ(memcmp(ptr, "wxyz", 4), 0);
  // Length 0 does not clear the table: the length still reads 4 afterwards. Only a call with a new
  // length and content replaces it.
  xhdefmac(0, nullptr);
  xhdefmacinfo(&len, &ptr);
  EXPECT_EQ(len, 4);
  xhdefmac(6, "123456");
  xhdefmacinfo(&len, &ptr);
  ASSERT_EQ(len, 6);
  EXPECT_EQ(memcmp(ptr, "123456", 6), 0);
  info = Info("WORK    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  // Library information points to the same table as xhdefmacinfo, not to a copy.
  EXPECT_EQ(info.mactbl, ptr);
}

TEST_F(Xh, ReassigningReplacesAndAFailedDeassignLosesBoth) {
  ASSERT_EQ(Assign("LIBA    ", "/first"), 0);
  ASSERT_EQ(Assign("LIBA    ", "/second"), 0);
  XHLINFO info = Info("LIBA    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/second");
  TSTENG_BLOCK* b = (TSTENG_BLOCK*)((XH_LIB*)info.lib_handle)->enggcb;
  int32_t deassigns = b->deassigns;
  // Makes the engine fail the deassignment of /second that must come before /third is assigned.
  // The caller gets the engine's own code, after one attempt.
  b->fail_deassign = (int32_t)0x80077703;
  EXPECT_EQ(Assign("LIBA    ", "/third"), (int32_t)0x80077703);
  EXPECT_EQ(b->deassigns, deassigns + 1);
  info = Info("LIBA    ");
  EXPECT_EQ(xhlinfo(&info), XH_RC_NOLIB);
  // Switched off before the next assignment, so that the refusal below comes from the physical
  // name FAIL and not from this error.
  b->fail_deassign = 0;
  // A refused assignment leaves nothing either.
  EXPECT_EQ(Assign("LIBB    ", "FAIL"), TSTENG_RC_ASSIGN);
  info = Info("LIBB    ");
  EXPECT_EQ(xhlinfo(&info), XH_RC_NOLIB);
  EXPECT_EQ(gcb_->libhead, nullptr);
}

TEST_F(Xh, DeassignAndOpenMembers) {
  EXPECT_EQ(xhldasn("NOSUCH  "), XH_RC_NOLIB);
  EXPECT_EQ(Sub(), "NOSUCH  ");
  ASSERT_EQ(Assign("LIBA    ", "/a"), 0);
  XHLINFO info = Info("LIBA    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  XH_LIB* lib = (XH_LIB*)info.lib_handle;
  // A data set open on the library keeps it.
  int fake = 0;
  // The field gets the address of a plain int, so this works only while the calls below test the
  // pointer without reading through it. It must be null again before the deassignment that is to
  // succeed.
  lib->fidhead = (XO_FID*)&fake;
  xrmksub(0);
  EXPECT_EQ(xhldasn("LIBA    "), XH_RC_INUSE);
  EXPECT_EQ(Sub(), "LIBA    ");
  // The check for open members comes before anything is given up, so the old library stays with
  // /a, unlike after an engine's failed deassignment.
  EXPECT_EQ(Assign("LIBA    ", "/other"), XH_RC_INUSE);
  info = Info("LIBA    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/a");
  lib->fidhead = nullptr;
  EXPECT_EQ(xhldasn("LIBA    "), 0);
  EXPECT_EQ(xhlinfo(&info), XH_RC_NOLIB);
}

TEST_F(Xh, DerivedLibrary) {
  EXPECT_EQ(xhdlasgn("NOSUCH  ", "NEW     ", "", 0), XH_RC_NOLIB);
  ASSERT_EQ(Assign("SRC     ", "/src"), 0);
  ASSERT_EQ(xhdlasgn("SRC     ", "NEW     ", "", 0), 0);
  XHLINFO info = Info("NEW     ");
  ASSERT_EQ(xhlinfo(&info), 0);
  // The engine appends the new libref with all 8 characters, so its trailing blanks are part of
  // the physical name.
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/src/NEW     ");
  EXPECT_EQ(std::string(info.engname, 8), "TSTENG  ");
  // Deriving a library from itself: the source goes first, so nothing.
  EXPECT_EQ(xhdlasgn("SRC     ", "SRC     ", "", 0), XH_RC_NOLIB);
}

// Threads with control blocks of their own: each has its own librefs.
class XhThreads : public xdskit::ThreadsEnv {
 protected:
  XhThreads() : ThreadsEnv("TSTENG") {}
};

// One per thread: index goes in, ok comes out and is read only after the join. The threads hold
// addresses of vector elements, so the vector must not grow while they run.
struct ThreadRun {
  int index = 0;
  bool ok = false;
};

// Collects its results in a flag that the main thread checks. Each round replaces LIBA with a name
// of its own, such as /t2/3 for thread 2 in round 3, so a look-up that reached another thread's
// library would show.
void* LibrefThread(void* arg) {
  ThreadRun* r = static_cast<ThreadRun*>(arg);
  bool ok = true;
  for (int n = 0; n < 20; n++) {
    std::string phys = "/t" + std::to_string(r->index) + "/" + std::to_string(n);
    ok = ok && xhlasgn("LIBA    ", "TSTENG  ", phys.data(), (int32_t)phys.size(), 0, "user=u") == 0;
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, "LIBA    ", 8);
    ok = ok && xhlinfo(&info) == 0 && std::string(info.phs_name, (size_t)info.phs_len) == phys;
    void* cursor = nullptr;
    XHLINFO w;
    // Exactly one library and then the end: a libref of another thread would turn up as a second
    // one.
    ok = ok && xhlnext(&cursor, &w) == 0 && xhlnext(&cursor, &w) == XH_RC_EOL;
  }
  ok = ok && xhldasn("LIBA    ") == 0;
  r->ok = ok;
  return arg;
}

TEST_F(XhThreads, LibrefsArePerThread) {
  std::vector<ThreadRun> runs(4);
  std::vector<pthread_t> tids(4);
  for (int i = 0; i < 4; i++) {
    runs[(size_t)i].index = i;
    ASSERT_EQ(vvcthrl(nullptr, 0, LibrefThread, &runs[(size_t)i], 0, &tids[(size_t)i], VV_OWNFMT | VV_OWNLIBREF),
              0);
  }
  for (pthread_t t : tids) pthread_join(t, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(runs[(size_t)i].ok) << i;
  // The process's own block saw none of them.
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, "LIBA    ", 8);
  EXPECT_EQ(xhlinfo(&info), XH_RC_NOLIB);
}

// ------------------------------------------------------------ options

TEST_F(Xh, OptionRuns) {
  TSTENG_BLOCK* b = Block();
  ASSERT_NE(b, nullptr);
  // The run ends at the first semicolon outside quotes. Nothing but blanks and commas stands
  // before it here, so the engine's parser is not called and the user=bob behind it is ignored.
  for (const char* none : {"", ";x", "  ;user=bob", ", ;"}) {
    int32_t parses = b->parses;
    ASSERT_EQ(Assign("LIBA    ", "/a", none), 0) << none;
    EXPECT_EQ(b->parses, parses) << none;
    EXPECT_STREQ(b->last_options, "") << none;
  }
  ASSERT_EQ(Assign("LIBA    ", "/a", "root='/x;y' user = bob trace;password=secret"), 0);
  // The semicolon inside the quotes belongs to the value, while the one after trace ends the run,
  // so the password never reaches the engine. Names and unquoted values arrive in upper case, and
  // trace without a value arrives as TRACE= with nothing behind it.
  EXPECT_STREQ(b->last_options, "ROOT='/x;y';USER=BOB;TRACE=;");
  int32_t frees = b->bagfrees;
  ASSERT_EQ(Assign("LIBA    ", "/a", "trace"), 0);
  EXPECT_EQ(b->bagfrees, frees + 1);
  XHLINFO info = Info("LIBA    ");
  ASSERT_EQ(xhlinfo(&info), 0);
  // The connection string keeps the options as the caller wrote them, not in the upper case the
  // engine was given.
  EXPECT_STREQ(info.conn_string, "trace");
}

// A library without a physical name is placed by DBQ; with TEMP=YES it is
// a private one below it, gone at the deassignment.
TEST_F(Xh, TemporaryLibraryByDbq) {
  TSTENG_BLOCK* b = Block();
  ASSERT_NE(b, nullptr);
  // Other tests may have moved these counters, so the checks are relative. temps numbers the next
  // private library, so 0 here gives /dom/TEMP1, and temps_live goes down again at deassignment.
  int32_t temps = b->temps, live = b->temps_live;
  ASSERT_EQ(xhlasgn("WORK1   ", "TSTENG  ", nullptr, 0, 0, "dbq=\"/dom\" temp=yes"), 0);
  XHLINFO info = Info("WORK1   ");
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/dom/TEMP" + std::to_string(temps + 1));
  EXPECT_EQ(b->temps_live, live + 1);
  ASSERT_EQ(xhlasgn("WORK2   ", "TSTENG  ", nullptr, 0, 0, "dbq=\"/dom\""), 0);
  info = Info("WORK2   ");
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/dom");
  // Without temp=yes the library is the DBQ directory itself, so the live count does not move.
  EXPECT_EQ(b->temps_live, live + 1);
  EXPECT_EQ(xhldasn("WORK1   "), 0);
  EXPECT_EQ(b->temps_live, live);
  EXPECT_EQ(xhldasn("WORK2   "), 0);
}

TEST_F(Xh, RejectedOptionsAndTheirTexts) {
  // The expected substitution is the unknown name in upper case or the refused value. A password's
  // value becomes eight x's whatever its length. A quoted token counts as one name, in which only
  // the part after pwd= is masked.
  struct Case {
    const char* options;
    int32_t rc;
    const char* sub;
  } cases[] = {
      {"user=bob nosuch=1", XH_RC_OPTNAME, "NOSUCH"},
      {"trace=on", XH_RC_OPTVAL, "="},
      {"password=badsecret", XH_RC_OPTVAL, "xxxxxxxx"},
      {"user=bob PassWord = 'bad and long'", XH_RC_OPTVAL, "xxxxxxxx"},
      {"'dsn=x;pwd=hidden'", XH_RC_OPTNAME, "'dsn=x;pwd=xxxxxxxx'"},
  };
  for (const Case& c : cases) {
    LogLines log;
    // Messages may go to the log hook or to standard output, so both are caught and searched
    // together.
    testkit::CaptureStdout cap;
    xrmksub(0);
    EXPECT_EQ(Assign("LIBA    ", "/a", c.options), c.rc) << c.options;
    EXPECT_EQ(Sub(), c.sub) << c.options;
    std::string out = log.all + cap.Finish();
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    // The search minds case, and options are turned to upper case on their way, so both spellings
    // are looked for.
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
    EXPECT_EQ(out.find("bad and"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
    XHLINFO info = Info("LIBA    ");
    EXPECT_EQ(xhlinfo(&info), XH_RC_NOLIB);
  }
  // A token longer than a token may be is refused before the engine sees it.
  std::string longone = "user=" + std::string(1100, 'u');
  EXPECT_EQ(Assign("LIBA    ", "/a", longone.c_str()), XH_RC_OPTVAL);
}

TEST_F(Xh, StubsAreNotSupported) {
  for (int32_t rc : {xhlinfs(), xhlinfr(), xhllist(), xhcinfo(), xhpwcrp(), xhpwpst(), xhpwptk(), xhlock(),
                     xhlockp()})
    EXPECT_EQ(rc, XH_RC_NOTSUP);
  EXPECT_EQ(xhlhand(), nullptr);
  EXPECT_EQ(xhcegcb(), nullptr);
  // Has no result to compare; the test only needs the call to return.
  xyhlenm();
}

}  // namespace xhlib_test
