// Start-up steps of the worker: command line, title, options, the init
// packet, and the signal handlers.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fenv.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "fnc.h"
#include "qvmain.h"
#include "qvsqlcap.h"
#include "qvsock.h"
#include "qvtest.h"
#include "sqlgcb.h"
#include "sr.h"
#include "testkit.h"
#include "tkwire.h"
#include "zdate.h"

namespace qvmain_test {

using qvtest::OptBlock;

// Holds one control block for the length of a test. The destructor gives back the block alone;
// whatever its members point to is not released here.
struct Block {
  QVDGCB* g;
  Block() : g(qvalgcb()) {}
  ~Block() { free(g); }
};

// ---------------------------------------------------------------- arguments

struct ArgCase {
  // Passed on with its size as the argument count; there is no null entry at the end, so the count
  // is what bounds the reading.
  std::vector<const char*> argv;
  int audfd;
  const char* acldir;
  int corefile;
  int sqlaudfd;
};

TEST(StartArgs, OptionalPositionsFollowTheArgumentCount) {
  // The rows have 8, 9, 11 and 12 entries. Entry 8 is the audit descriptor, 9 the ACL directory,
  // 10 the core file switch and 11 the SQL audit descriptor; an entry beyond the count leaves its
  // member at zero or null. The entries written "x" have no expectation.
  const ArgCase cases[] = {
      {{"ryxobase", "17", "x", "5", "6", "40", "x", "x"}, 0, nullptr, 0, 0},
      {{"ryxobase", "17", "x", "5", "6", "40", "x", "x", "9"}, 9, nullptr, 0, 0},
      {{"ryxobase", "17", "x", "5", "6", "40", "x", "x", "9", "/acl", "1"}, 9, "/acl", 1, 0},
      {{"ryxobase", "17", "x", "5", "6", "40", "x", "x", "9", "/acl", "1", "12"}, 9, "/acl", 1, 12},
  };
  for (const ArgCase& c : cases) {
    Block b;
    // ReadArgs leaves its core file answer in this global rather than in the block, so a value
    // from the row before must not carry over.
    COREFILE = 0;
    int shmid = 0;
    qv::ReadArgs(b.g, (int)c.argv.size(), const_cast<char**>(c.argv.data()), &shmid);
    SCOPED_TRACE(c.argv.size());
    EXPECT_EQ(shmid, 17);
    EXPECT_EQ(b.g->cs, 5);
    EXPECT_EQ(b.g->cs_zul, 6);
    EXPECT_EQ(b.g->maxconn, 40);
    EXPECT_EQ(b.g->audfd, c.audfd);
    if (c.acldir)
      EXPECT_STREQ(b.g->acldir, c.acldir);
    else
      EXPECT_EQ(b.g->acldir, nullptr);
    EXPECT_EQ(COREFILE, c.corefile);
    EXPECT_EQ(b.g->sqlaudfd, c.sqlaudfd);
  }
  COREFILE = 0;
}

TEST(StartArgs, NumbersAreDecimalAndTextReadsAsZero) {
  // "012" must come out as 12, where an octal reading would give 10. The limit argument is beyond
  // 32 bits and stops at the largest int instead of wrapping.
  const char* argv[] = {"ryxobase", "abc", "x", "012", "-3", "99999999999", "x", "x"};
  Block b;
  // Starts at -1 so that the 0 read from "abc" is seen to be written, not left over.
  int shmid = -1;
  qv::ReadArgs(b.g, 8, const_cast<char**>(argv), &shmid);
  EXPECT_EQ(shmid, 0);
  EXPECT_EQ(b.g->cs, 12);
  EXPECT_EQ(b.g->cs_zul, -3);
  EXPECT_EQ(b.g->maxconn, 2147483647);  // held at the limit
}

// The check before start-up: what the parent gives passes, anything else
// is refused with the position and its meaning.
TEST(StartArgs, CheckRefusesWhatTheParentDoesNotGive) {
  // Result 0 lets the start go on, 1 is a request for help and -1 a refusal. The count in the
  // message leaves out the program name: five entries are reported as 4 arguments. The limits are
  // tried at their edge, 2147483648 being one more than an int holds. The client socket may be -1,
  // while the control socket may not be negative.
  struct {
    std::vector<const char*> argv;
    int result;
    const char* why;
  } cases[] = {
      {{"ryxobase", "17", "-", "5", "6", "40"}, 0, ""},
      {{"ryxobase", "17", "0", "5", "-1", "0", "0", "0", "9", "/acl", "1", "12"}, 0, ""},
      {{"ryxobase", "--help"}, 1, ""},
      {{"ryxobase", "-h", "x"}, 1, ""},
      {{"ryxobase"}, -1, "0 arguments where the parent gives at least 5"},
      {{"ryxobase", "17", "-", "5", "6"}, -1, "4 arguments where the parent gives at least 5"},
      {{"ryxobase", "abc", "-", "5", "6", "40"}, -1,
       "argument 1 (shared-memory id) is \"abc\", not a number from 0 to 2147483647"},
      {{"ryxobase", "17", "-", "-5", "6", "40"}, -1, "argument 3 (control socket) is \"-5\""},
      {{"ryxobase", "17", "-", "5", "", "40"}, -1, "argument 4 (client socket) is \"\""},
      {{"ryxobase", "17", "-", "5", "6", "2147483648"}, -1, "argument 5 (connection limit) is \"2147483648\""},
      {{"ryxobase", "17", "-", "5", "6", "+4"}, -1, "argument 5 (connection limit) is \"+4\""},
      {{"ryxobase", "17", "-", "5", "6", "40", "x", "x", "9", "/acl", "1", "fd"}, -1,
       "argument 11 (SQL audit descriptor) is \"fd\""},
  };
  for (const auto& c : cases) {
    char why[160];
    SCOPED_TRACE(c.why);
    EXPECT_EQ(qv::CheckArgs((int)c.argv.size(), const_cast<char**>(c.argv.data()), why, sizeof why), c.result);
    // rfind from position 0 can match only at the start, so each text is a required beginning of
    // the message. An empty text matches whatever was written, so the accepted and help rows check
    // the result alone.
    EXPECT_EQ(std::string(why).rfind(c.why, 0), 0u) << why;
  }
}

// The title is the last path component in capitals. With the record flag set the base name becomes
// RYXORECL, and a final D is carried over: "/opt/ryxobased" gives "RYXORECLD".
TEST(StartArgs, TitleByMode) {
  struct {
    const char* argv0;
    int record;
    const char* title;
  } cases[] = {
      {"/opt/ryxo/bin/ryxobase", 0, "RYXOBASE"}, {"ryxobased", 0, "RYXOBASED"},
      {"/opt/ryxobase", 1, "RYXORECL"},          {"/opt/ryxobased", 1, "RYXORECLD"},
      {"RYXOBASED", 1, "RYXORECLD"},             {"", 0, ""},
  };
  for (const auto& c : cases) {
    Block b;
    qv::MakeTitle(b.g, c.argv0, c.record);
    EXPECT_STREQ(b.g->title, c.title) << c.argv0;
    EXPECT_EQ(b.g->titlel, (int)strlen(c.title));
  }
  // A name of 150 letters is cut to 99, and titlel gives the cut length. Comparing as a string
  // also needs the NUL right after the 99th letter.
  Block b;
  std::string longname(150, 'x');
  qv::MakeTitle(b.g, longname.c_str(), 0);
  EXPECT_EQ(b.g->titlel, 99);
  EXPECT_EQ(std::string(b.g->title), std::string(99, 'X'));
}

// ------------------------------------------------------------------ options

TEST(StartOptions, DefaultsWhenNothingIsSet) {
  OptBlock none(false);  // the template alone: every option never set
  Block b;
  qv::ReadPorts(b.g, none.get());
  // A value other than the default, so that the 0 expected below proves ReadOptions writes this
  // global even when the option was never set.
  QVDIDLETIMEOUT = 99;
  qv::ReadOptions(b.g, none.get());
  long nproc = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(b.g->minportno, -1);
  EXPECT_EQ(b.g->maxportno, -1);
  EXPECT_EQ(b.g->seqiobufmin, 65536);
  EXPECT_EQ(b.g->raniobufmin, 4096);
  // With 4 processors, for example, this is 32; the concurrency would be 2 * 4 = 8 and is lifted
  // to 32 as well.
  EXPECT_EQ(b.g->maxwhthreads, 8 * nproc);
  EXPECT_EQ(b.g->allowmmap, 1);
  EXPECT_EQ(b.g->concurrency, 8 * nproc);  // 2 * nproc, raised to maxwhthreads
  EXPECT_EQ(b.g->maxobsbuf, 1048576);
  EXPECT_EQ(b.g->index_sortsize, 33554432u);
  EXPECT_EQ(b.g->minpartsize, 16777216);
  EXPECT_STREQ(b.g->sqlopts, "");
  EXPECT_EQ(QVDIDLETIMEOUT, 0);  // never disconnected for idleness
  EXPECT_EQ(b.g->keepallow, 1);
  EXPECT_EQ(b.g->whereaudit, 0);
  EXPECT_EQ(b.g->allowmemlock, 1);
  EXPECT_EQ(b.g->maxgennum, 512);
  EXPECT_EQ(b.g->randomplacedpf, -1);
  EXPECT_EQ(b.g->byrangepenalty, 25);
  EXPECT_EQ(b.g->mvrefreshtime, 30);
  EXPECT_EQ(b.g->tracelvl_base, 0);
}

struct OptCase {
  std::vector<std::string> settings;
  // Looks only at the members its own settings affect. The idle timeout is a global, so a check
  // may read that besides the block.
  std::function<void(const QVDGCB*)> check;
  const char* what;
};

TEST(StartOptions, AdjustmentsOfTheCopy) {
  // The sort size is unsigned and the suffix G multiplies by 2^30. 8589934592G is 2^33 * 2^30 =
  // 2^63 and is kept exactly, yet the larger 9313225747G, about 10^19, comes out as 2^63 - 1. The
  // part size is signed and stops at INT64_MAX. Fractions are dropped, not rounded: 1234.9 gives
  // 1234.
  const OptCase cases[] = {
      {{"BYRANGEPENALTY=100"}, [](const QVDGCB* g) { EXPECT_EQ(g->byrangepenalty, 100); }, "penalty 100"},
      {{"BYRANGEPENALTY=99"}, [](const QVDGCB* g) { EXPECT_EQ(g->byrangepenalty, 99); }, "penalty 99"},
      {{"CONCURRENCY=4", "MAXWHTHREADS=16"},
       [](const QVDGCB* g) {
         // The concurrency may not be below the thread count: 4 is raised to 16 here, while 40 in
         // the next row already exceeds 16 and stays.
         EXPECT_EQ(g->maxwhthreads, 16);
         EXPECT_EQ(g->concurrency, 16);
       },
       "concurrency raised"},
      {{"CONCURRENCY=40", "MAXWHTHREADS=16"}, [](const QVDGCB* g) { EXPECT_EQ(g->concurrency, 40); }, "concurrency kept"},
      {{"MAXWHTHREADS=0"},
       [](const QVDGCB* g) { EXPECT_EQ(g->maxwhthreads, 8 * sysconf(_SC_NPROCESSORS_ONLN)); },
       "threads 0 take the default"},
      {{"SQLOPTS=outobs=10"}, [](const QVDGCB* g) { EXPECT_STREQ(g->sqlopts, "outobs=10;"); }, "semicolon added"},
      {{"SQLOPTS=outobs=10;"}, [](const QVDGCB* g) { EXPECT_STREQ(g->sqlopts, "outobs=10;"); }, "semicolon kept"},
      {{"SQLOPTS=" + std::string(1022, 'a')},
       [](const QVDGCB* g) {
         // 1022 letters and the added semicolon make 1023 characters, the longest text that still
         // leaves a place for the NUL. One letter more, with or without its own semicolon, empties
         // the value instead of cutting it.
         EXPECT_EQ(strlen(g->sqlopts), 1023u);
         EXPECT_EQ(g->sqlopts[1022], ';');
       },
       "longest value that takes a semicolon"},
      {{"SQLOPTS=" + std::string(1023, 'a')}, [](const QVDGCB* g) { EXPECT_STREQ(g->sqlopts, ""); }, "no room"},
      {{"SQLOPTS=" + std::string(1023, 'a') + ";"}, [](const QVDGCB* g) { EXPECT_STREQ(g->sqlopts, ""); },
       "no room for the NUL"},
      {{"INDEX_SORTSIZE=9313225747G"},
       [](const QVDGCB* g) { EXPECT_EQ(g->index_sortsize, 9223372036854775807ull); },
       "sort size above 2^63"},
      {{"INDEX_SORTSIZE=8589934592G"},
       [](const QVDGCB* g) { EXPECT_EQ(g->index_sortsize, 9223372036854775808ull); },
       "sort size of exactly 2^63"},
      {{"INDEX_SORTSIZE=1234.9"}, [](const QVDGCB* g) { EXPECT_EQ(g->index_sortsize, 1234u); }, "truncated"},
      {{"MINPARTSIZE=9999999999G"}, [](const QVDGCB* g) { EXPECT_EQ(g->minpartsize, INT64_MAX); }, "part size held"},
      {{"MINPARTSIZE=99.99"}, [](const QVDGCB* g) { EXPECT_EQ(g->minpartsize, 99); }, "part size truncated"},
      {{"IDLE_TIMEOUT=60", "MVREFRESHTIME=7", "TRACELVL=3"},
       [](const QVDGCB* g) {
         EXPECT_EQ(QVDIDLETIMEOUT, 60);
         EXPECT_EQ(g->mvrefreshtime, 7);
         EXPECT_EQ(g->tracelvl_base, 3);
       },
       "plain values"},
      {{"LIBACLINHERIT=YES", "NOWHEREAUDIT", "NORANDOMPLACEDPF"},
       [](const QVDGCB* g) {
         // Both spellings of no are covered: a value after the equals sign, and the prefix NO on
         // the option's name.
         EXPECT_EQ(g->libaclinherit, 1);
         EXPECT_EQ(g->whereaudit, 0);
         // An explicit no gives 0, which differs from the -1 of an option that was never set.
         EXPECT_EQ(g->randomplacedpf, 0);
       },
       "yes/no values"},
  };
  for (const OptCase& c : cases) {
    SCOPED_TRACE(c.what);
    OptBlock opts(true, c.settings);
    Block b;
    // Whatever ReadOptions prints is caught and dropped, to keep it out of the test's own output.
    testing::internal::CaptureStdout();
    qv::ReadOptions(b.g, opts.get());
    testing::internal::GetCapturedStdout();
    c.check(b.g);
  }
  // The idle timeout lives outside the block, so the value of the last row would otherwise stay
  // for later tests.
  QVDIDLETIMEOUT = 0;
}

// 101 never comes in as a setting (the option's bound is 100); a block that
// holds it anyway, its bound raised, gives -1 in the copy.
TEST(StartOptions, PenaltyJustAboveItsBound) {
  OptBlock opts(true);
  std::string err;
  // The refused setting must leave the option block as it was, which is why the copy made next
  // still shows the default of 25.
  EXPECT_FALSE(zorv::ApplySetting(opts.get(), "BYRANGEPENALTY=101", &err));
  EXPECT_NE(err.find("out of range"), std::string::npos) << err;
  Block kept;
  testing::internal::CaptureStdout();
  qv::ReadOptions(kept.g, opts.get());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kept.g->byrangepenalty, 25);

  // Goes round the setting's range check by defining the option anew with a bound of 1000 and the
  // value 101.
  opintinit(opts.get(), "BYRANGEPENALTY", 1000, 101);
  int32_t v = 0, len = 0;
  // Reads the value back first: only if the block really holds 101 can the -1 below be put down to
  // the copying in ReadOptions.
  ASSERT_EQ(opgetop(opts.get(), "BYRANGEPENALTY", &v, &len, (int32_t)sizeof v), 0);
  ASSERT_EQ(v, 101);
  Block b;
  testing::internal::CaptureStdout();
  qv::ReadOptions(b.g, opts.get());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.g->byrangepenalty, -1);
  QVDIDLETIMEOUT = 0;
}

TEST(StartOptions, StartUpDefaultsOfTheParentAreRead) {
  OptBlock opts(true);
  Block b;
  qv::ReadOptions(b.g, opts.get());
  // Without the start-up defaults the same member is -1, as DefaultsWhenNothingIsSet expects, so
  // this shows that the defaults were applied.
  EXPECT_EQ(b.g->randomplacedpf, 1);   // set yes by the start-up defaults
  EXPECT_EQ(b.g->libaclinherit, 0);    // set no
  EXPECT_EQ(b.g->maxgennum, 512);
  EXPECT_EQ(b.g->byrangepenalty, 25);
  EXPECT_EQ(QVDIDLETIMEOUT, 0);
}

TEST(StartOptions, PortRange) {
  // A lowest port of 0 gives the same -1 as one never set, and the two ends are treated apart: the
  // highest port keeps its 1.
  struct {
    std::vector<std::string> settings;
    int lo, hi;
  } cases[] = {
      {{}, -1, -1},
      {{"MINPORTNO=5000", "MAXPORTNO=5010"}, 5000, 5010},
      {{"MINPORTNO=0", "MAXPORTNO=1"}, -1, 1},
  };
  for (const auto& c : cases) {
    OptBlock opts(true, c.settings);
    Block b;
    qv::ReadPorts(b.g, opts.get());
    EXPECT_EQ(b.g->minportno, c.lo);
    EXPECT_EQ(b.g->maxportno, c.hi);
  }
}

TEST(StartOptions, CoreFileSwitch) {
  struct {
    int arg;
    bool defaults;
    const char* setting;
    int want;
  } cases[] = {
      {0, true, "COREFILE=YES", 1},
      {0, true, "COREFILE=NO", 0},
      {0, false, nullptr, 0},  // never set: off
      {1, true, "COREFILE=NO", 1},  // the command line wins
  };
  for (const auto& c : cases) {
    std::vector<std::string> s;
    if (c.setting) s.push_back(c.setting);
    OptBlock opts(c.defaults, s);
    // The global is input as well as output: it stands for what ReadArgs took from the command
    // line. A 1 stays whatever the option says; with a 0 the option decides.
    COREFILE = c.arg;
    qv::CoreFileSwitch(opts.get());
    EXPECT_EQ(COREFILE, c.want) << c.arg << " " << (c.setting ? c.setting : "-");
  }
  COREFILE = 0;
}

// -------------------------------------------------------------- environment settings

std::map<std::string, std::string>* gSettings = nullptr;
// Answers as getenv does, with null for a name that is not set, so an empty value and an unset one
// stay distinct. The text belongs to the map behind gSettings, which must therefore outlive the
// call that uses it.
const char* FakeGet(const char* name) {
  auto it = gSettings->find(name);
  return it == gSettings->end() ? nullptr : it->second.c_str();
}

// Every setting in range is applied (an unset one takes its default); one
// out of range refuses the lot, naming itself, and changes nothing.
TEST(StartSettings, AppliedInRangeRefusedOutside) {
  // The wait is given in seconds and kept in milliseconds, so 7 becomes 7000. Letter case does not
  // matter for "Masked" and "no". "Q" is a valid short form of the sort, although "quick" is
  // refused further down.
  std::map<std::string, std::string> env = {
      {"CLIENTWAIT", "7"},       {"YEARCUTOFF", "1950"},      {"ADDRMODE", "Masked"},
      {"SORT_ALGORITHM", "Q"},   {"SQLMAXBUFSIZE", "100000"}, {"SQLROWTRACE", "no"},
      {"SQLJOINPATHS", "5"}};
  gSettings = &env;
  char why[200];
  // Must be in place before ReadSettings runs, because the line that reports the sort setting is
  // looked for in its output.
  testkit::CaptureStdout out;
  ASSERT_TRUE(qv::ReadSettings(FakeGet, why, sizeof why)) << why;
  EXPECT_EQ(qvclientwait_ms.load(), 7000);
  EXPECT_EQ(g_yearcutoff.load(), 1950);
  EXPECT_EQ(fnzaddrget(), FNC_ADDR_MASKED);
  EXPECT_EQ(sralgsetting(), SR_QUICKSORT);
  EXPECT_EQ(sqxmcap(), 100000);
  EXPECT_FALSE(qvsqlrowtrace.load());
  EXPECT_EQ(qvsqljoinpaths.load(), 5);
  EXPECT_NE(out.Finish().find("Setting SORT_ALGORITHM=Q\n"), std::string::npos);

  // Each value is tried on top of the good set above. An empty value is refused, not taken as
  // unset, and so are fractions, exponents and trailing letters.
  const struct {
    const char* name;
    const char* value;
  } refused[] = {{"CLIENTWAIT", "0"},       {"CLIENTWAIT", "-1"},         {"CLIENTWAIT", "86401"},
                 {"CLIENTWAIT", ""},        {"CLIENTWAIT", "9999999999"}, {"YEARCUTOFF", "1581"},
                 {"YEARCUTOFF", "19902"},   {"YEARCUTOFF", "1950.5"},     {"ADDRMODE", ""},
                 {"ADDRMODE", "RAWX"},      {"SORT_ALGORITHM", ""},       {"SORT_ALGORITHM", "quick"},
                 {"SORT_ALGORITHM", "HEAPSORTS"}, {"SQLMAXBUFSIZE", "65534"}, {"SQLMAXBUFSIZE", "2147418113"},
                 {"SQLMAXBUFSIZE", "1e6"},       {"SQLMAXBUFSIZE", ""},     {"SQLROWTRACE", "Y"},
                 {"SQLROWTRACE", ""},            {"SQLJOINPATHS", "2"},     {"SQLJOINPATHS", "65"},
                 {"SQLJOINPATHS", "x"}};
  for (const auto& k : refused) {
    SCOPED_TRACE(std::string(k.name) + "=" + k.value);
    std::map<std::string, std::string> bad = env;
    bad[k.name] = k.value;
    // When another setting is the bad one, the client wait is a valid 9, unlike the 7 now in
    // force. If settings were applied one by one as they were read, the wait could turn into 9000;
    // finding 7000 below shows that all are checked before one is stored.
    bad["CLIENTWAIT"] = std::string(k.name) == "CLIENTWAIT" ? k.value : "9";
    gSettings = &bad;
    EXPECT_FALSE(qv::ReadSettings(FakeGet, why, sizeof why));
    EXPECT_EQ(std::string(why).find(std::string("The setting ") + k.name + "=" + k.value + " is refused: "), 0u)
        << why;
    EXPECT_EQ(qvclientwait_ms.load(), 7000);  // nothing applied
    EXPECT_EQ(sqxmcap(), 100000);
    EXPECT_FALSE(qvsqlrowtrace.load());
    EXPECT_EQ(qvsqljoinpaths.load(), 5);
  }

  // With nothing set, each value must go back to its default, not stay as the first call left it.
  // This also clears the globals for the tests that follow.
  std::map<std::string, std::string> none;
  gSettings = &none;
  ASSERT_TRUE(qv::ReadSettings(FakeGet, why, sizeof why)) << why;
  EXPECT_EQ(qvclientwait_ms.load(), QV_CLIENTWAIT_S * 1000);
  EXPECT_EQ(g_yearcutoff.load(), Z_YEARCUTOFF_DEFAULT);
  EXPECT_EQ(fnzaddrget(), FNC_ADDR_RAW);
  EXPECT_EQ(sralgsetting(), SR_DEFAULTSORT);
  EXPECT_EQ(sqxmcap(), SQX_BUFSIZE_CAP_DEFAULT);
  EXPECT_TRUE(qvsqlrowtrace.load()) << "rows are printed unless the setting says NO";
  EXPECT_EQ(qvsqljoinpaths.load(), SQL_JOINPATHS_DEFAULT);
  // The maps are locals of this test, so the pointer must not outlast them.
  gSettings = nullptr;
}

// -------------------------------------------------------------- init packet

TEST(StartInitPacket, ReadsTheFortyFourBytes) {
  testkit::Socket ours, theirs;
  ASSERT_TRUE(testkit::SocketPair(&ours, &theirs));
  unsigned char tok[28];
  // Bytes 1 to 28 are all different and none is zero, so a token copied short or shifted would not
  // compare equal.
  for (int i = 0; i < 28; ++i) tok[i] = (unsigned char)(i + 1);
  ASSERT_TRUE(ours.Write(testkit::InitPacketBytes(tok, "alice")));
  SERVER_PROXY_COMM pkt;
  int err = -1;
  ASSERT_EQ(qv::ReadInitPacket(theirs.fd(), -1, &pkt, &err), 0);
  EXPECT_EQ(pkt.len, 44);
  EXPECT_EQ(memcmp(pkt.token, tok, 28), 0);
  EXPECT_STREQ(pkt.osuser, "alice");
}

TEST(StartInitPacket, LengthWordOtherThanFortyFourIsRefusedUnread) {
  // The length counts the whole packet, itself included. 48 is exactly what gets sent here, 44
  // bytes plus "TAIL", so a reader that went by the word would swallow the tail too.
  for (int32_t word : {48, 43, 0, -1, 1 << 30}) {
    testkit::Socket ours, theirs;
    ASSERT_TRUE(testkit::SocketPair(&ours, &theirs));
    unsigned char tok[28] = {};
    ASSERT_TRUE(ours.Write(testkit::InitPacketBytes(tok, "bob", word) + "TAIL"));
    SERVER_PROXY_COMM pkt;
    int err = 0;
    EXPECT_EQ(qv::ReadInitPacket(theirs.fd(), -1, &pkt, &err), 2) << word;
    // For this result err carries the refused length word, not a system error number.
    EXPECT_EQ(err, word);
    // Nothing beyond the length word was taken.
    std::string rest;
    // Of the 48 bytes sent, only the 4 of the length word are gone. The other 44 are 40 bytes of
    // packet and then the tail, hence position 40.
    ASSERT_TRUE(theirs.ReadExact(44, &rest, 1000));
    EXPECT_EQ(rest.substr(40), "TAIL");
  }
}

TEST(StartInitPacket, ShortPacketIsAFailedRead) {
  // The cuts fall before the length word, inside it, right after it, inside the token and one byte
  // before the end.
  for (size_t sent : {0u, 2u, 4u, 30u, 43u}) {
    testkit::Socket ours, theirs;
    ASSERT_TRUE(testkit::SocketPair(&ours, &theirs));
    unsigned char tok[28] = {};
    ASSERT_TRUE(ours.Write(testkit::InitPacketBytes(tok, "bob").substr(0, sent)));
    // Closing the sending end gives the reader an end of stream; with the socket open it would
    // have nothing to tell it that no more bytes are coming.
    ours.Close();
    SERVER_PROXY_COMM pkt;
    int err = -1;
    EXPECT_EQ(qv::ReadInitPacket(theirs.fd(), -1, &pkt, &err), 1) << sent;
    EXPECT_EQ(err, 0) << sent;  // end of stream, no system error
  }
}

TEST(StartInitPacket, OperatingSystemUserIsAlwaysTerminated) {
  testkit::Socket ours, theirs;
  ASSERT_TRUE(testkit::SocketPair(&ours, &theirs));
  std::string pkt = testkit::InitPacketBytes(std::vector<unsigned char>(28).data(), "x");
  // The user field starts at 32, after the 4 bytes of length and the 28 of token. All nine of its
  // bytes are filled, so the reader must put the NUL over the last one and "I" is lost.
  pkt.replace(32, 9, "ABCDEFGHI");  // no NUL inside the 9 bytes
  ASSERT_TRUE(ours.Write(pkt));
  SERVER_PROXY_COMM p;
  int err = 0;
  ASSERT_EQ(qv::ReadInitPacket(theirs.fd(), -1, &p, &err), 0);
  EXPECT_STREQ(p.osuser, "ABCDEFGH");
}

// ------------------------------------------------------------------ signals

void NoSignal(int) {}

// A handler of our own (under ThreadSanitizer an ignored signal reads back
// with the sanitizer's full mask, a handler with the mask it was given).
TEST(StartSignals, SetSigInstallsEachWithItsOwnMask) {
  sigset_t mask;
  sigemptyset(&mask);
  struct sigaction act, saved1, saved2;
  // Signal actions belong to the whole process, so the old ones are kept here and put back at the
  // end.
  sigaction(SIGUSR2, nullptr, &saved1);
  sigaction(SIGWINCH, nullptr, &saved2);
  memset(&act, 0, sizeof act);
  act.sa_handler = NoSignal;
  const int sigs[] = {SIGUSR2, SIGWINCH};
  setsig(&mask, &act, 2, sigs);
  // The caller's mask gathers both signals, while each installed action blocks only its own.
  // SIGWINCH is the one to look at: it comes second, so a mask merely added to would still hold
  // SIGUSR2.
  EXPECT_TRUE(sigismember(&mask, SIGUSR2));
  EXPECT_TRUE(sigismember(&mask, SIGWINCH));
  struct sigaction now;
  sigaction(SIGWINCH, nullptr, &now);
  EXPECT_EQ(now.sa_handler, NoSignal);
  EXPECT_TRUE(sigismember(&now.sa_mask, SIGWINCH));
  EXPECT_FALSE(sigismember(&now.sa_mask, SIGUSR2));
  sigaction(SIGUSR2, &saved1, nullptr);
  sigaction(SIGWINCH, &saved2, nullptr);
}

// A handler that hands the fault to reset_fpe, as sig_thread does when
// grouped aggregation takes it.
volatile sig_atomic_t fpe_count = 0;
// Returning from the handler runs the faulting division again with the floating-point state saved
// in ctx. The traps must therefore be turned off in that saved state; turning them off only inside
// the handler would be undone on return.
void TakeFpe(int, siginfo_t*, void* ctx) {
  fpe_count = fpe_count + 1;
  reset_fpe(ctx);
}

[[noreturn]] void DivideWithTraps() {
  alarm(10);  // a fault that traps again forever ends here instead
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_flags = SA_SIGINFO;
  act.sa_sigaction = TakeFpe;
  sigemptyset(&act.sa_mask);
  sigaction(SIGFPE, &act, nullptr);
  // By default a division by zero quietly yields infinity; the traps make it raise SIGFPE.
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  // volatile keeps the compiler from working out the quotient beforehand, so the division really
  // happens with the traps on.
  volatile double zero = 0.0;
  volatile double one = 1.0;
  volatile double r = one / zero;
  // A death test matches standard error. One fault and an infinite result mean the division was
  // completed on the second try.
  fprintf(stderr, "went on: count=%d inf=%d ex=%x\n", (int)fpe_count, std::isinf(r) ? 1 : 0, fegetexcept());
  _exit(0);
}

TEST(StartSignalsDeathTest, FloatingPointFaultTakenOverGoesOn) {
  // This style runs the test program afresh for the child instead of going on from a fork, which
  // matters in a program that also starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DivideWithTraps(), testing::ExitedWithCode(0), "went on: count=1 inf=1");
}

// raise sends the signal to the calling thread. The value 2 is returned only if the handler comes
// back, so the joining thread can tell that from a thread the handler ended, which gives null.
void* RaiseSegv(void*) {
  raise(SIGSEGV);
  return reinterpret_cast<void*>(2);
}

// A fault in a thread: the traceback goes out; what ends depends on the mode.
[[noreturn]] void FaultInThread(int record, int oper) {
  QVDRECORD = record;
  // A thread counts as an operator thread by having a value under this key, so the key must exist,
  // and be marked as made, before the thread starts.
  if (oper) {
    pthread_key_create(&QVDOPKEY, nullptr);
    QVDOPKEYMADE = 1;
  }
  sigset_t mask;
  sigemptyset(&mask);
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_flags = SA_SIGINFO;
  act.sa_sigaction = sig_thread;
  const int segv[] = {SIGSEGV};
  setsig(&mask, &act, 1, segv);
  pthread_t t;
  struct Arg {
    // Thread-specific values belong to the thread that sets them, so the new thread has to set its
    // own before it faults.
    static void* Run(void* o) {
      if (o) pthread_setspecific(QVDOPKEY, o);
      return RaiseSegv(nullptr);
    }
  };
  static int marker;
  pthread_create(&t, nullptr, Arg::Run, oper ? &marker : nullptr);
  void* rv = nullptr;
  pthread_join(t, &rv);
  fprintf(stderr, "thread ended with %p\n", rv);
  // Code 9 is reached only when the process outlived the fault; the handler's own ending gives 1.
  // The tests below tell the two outcomes apart by this.
  _exit(9);
}

TEST(StartSignalsDeathTest, FaultEndsTheProcessInPerClientMode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler ends the process with exit(1), as designed: the exit
  // functions then run inside the signal, which ThreadSanitizer would
  // report in the child (the test program's own destructors allocate).
  const char* was = getenv("TSAN_OPTIONS");
  // Copied at once, because changing the environment may invalidate the text getenv returned.
  // After that, was only tells whether the variable had been set.
  std::string saved = was ? was : "";
  // Options are joined with a colon, so those already given stay in force for the child, which
  // inherits this environment.
  setenv("TSAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "report_signal_unsafe=0").c_str(), 1);
  EXPECT_EXIT(FaultInThread(0, 0), testing::ExitedWithCode(1), "");
  if (was)
    setenv("TSAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("TSAN_OPTIONS");
}

// In record-level mode, and in an operator thread, a fault ends only its
// thread.
TEST(StartSignalsDeathTest, FaultEndsOnlyTheThreadInRecordLevelModeOrAnOperatorThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    int record, oper;
  } cases[] = {{"record-level mode", 1, 0}, {"an operator thread", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The null result shows that the thread was ended inside the handler and did not return its 2.
    EXPECT_EXIT(FaultInThread(c.record, c.oper), testing::ExitedWithCode(9), "thread ended with \\(nil\\)");
  }
}

// The traceback line is written with write(2) on standard output.
TEST(StartSignalsDeathTest, TracebackLineNamesSignalAndThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the death test reads standard error
        FaultInThread(1, 0);
      },
      testing::ExitedWithCode(9), "<<RYXOTB: SIG=11 Thread=[0-9]+");
}

// ready is atomic because the test polls it while the thread runs. ran needs no such care, being
// read only after the join.
struct Usr1Target {
  int ran = 0;
  std::atomic<int> ready{0};
};

void ExitHandler(void* arg) { static_cast<Usr1Target*>(arg)->ran += 1; }

void* WaitForUsr1(void* arg) {
  Usr1Target* t = static_cast<Usr1Target*>(arg);
  // Registered before ready is set: the signal is sent as soon as ready shows, and the exit
  // handler must be in place by then.
  vvaexit(ExitHandler, t);
  t->ready = 1;
  for (int i = 0; i < 1000; ++i) usleep(10000);
  return reinterpret_cast<void*>(3);
}

TEST(StartSignals, Usr1EndsTheThreadAndRunsItsExitHandlers) {
  ASSERT_TRUE(qvtest::ThreadServiceStarted());
  struct sigaction act, saved;
  sigaction(SIGUSR1, nullptr, &saved);
  memset(&act, 0, sizeof act);
  act.sa_flags = SA_SIGINFO;
  act.sa_sigaction = sig_threxit;
  sigset_t mask;
  sigemptyset(&mask);
  const int usr1[] = {SIGUSR1};
  setsig(&mask, &act, 1, usr1);
  Usr1Target target;
  pthread_t t;
  ASSERT_EQ(vvcthrl(nullptr, 0, WaitForUsr1, &target, 0, &t, 0), 0);
  for (int i = 0; i < 1000 && !target.ready; ++i) usleep(1000);
  ASSERT_TRUE(target.ready);
  // ThreadSanitizer's runtime may hold a signal back and drop it: the signal
  // is sent again until the thread has ended (it sleeps for 10 seconds when
  // no signal ends it).
  void* rv = reinterpret_cast<void*>(1);
  int sent = 0;
  for (bool joined = false; !joined;) {
    // The thread's id stays valid until the join succeeds, so sending again is allowed even if the
    // thread has already ended. After 100 signals the loop only waits, and the thread's own sleep
    // limit ends it.
    if (sent < 100 && pthread_kill(t, SIGUSR1) == 0) ++sent;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 200 * 1000 * 1000;
    // The deadline is an absolute time whose nanoseconds must stay below one second: 900000000
    // plus 200000000 becomes one second more and 100000000.
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    joined = pthread_timedjoin_np(t, &rv, &until) == 0;
  }
  // Null rules out both the starting value 1 and the 3 of a thread that slept to its end.
  EXPECT_EQ(rv, nullptr);
  // Exactly one run, however many times the signal was sent.
  EXPECT_EQ(target.ran, 1);
  sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace qvmain_test
