// The request trace of the debug program: the level word, the trace file,
// headings, field lines of the request formatters, structure dumps, timing,
// and many threads writing at once.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hs.h"
#include "qvcl.h"
#include "qvlib.h"
#include "qvoper.h"
#include "qvsql.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvtrace.h"
#include "testkit.h"
#include "tkfile.h"

namespace qvtrace_test {

// Runs in a directory of its own (the trace file is made in the current
// directory), as the debug program (what app/variant_dbg.cpp sets).
class Trace : public ::testing::Test {
 protected:
  // The order matters: the old directory is read before chdir, and the old debug flag is saved
  // before it is set to 1. Tracing writes only while hsdebugbuild is set, so the other tests rely
  // on this value.
  void SetUp() override {
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    saved_debug_ = hsdebugbuild;
    hsdebugbuild = 1;
    qvtracereset();
  }
  // Runs before the members are destroyed, so the process has left the test's directory by the
  // time dir_ goes. The saved flag is put back so that later tests see the value they would have
  // had.
  void TearDown() override {
    qvtracereset();
    hsdebugbuild = saved_debug_;
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
  }

  // Starts the trace with a TRACELVL value; the corrected level.
  int32_t Start(int32_t lvl) {
    // qvtraceinit corrects the level in place: 0x4 becomes 0x107, and a refused level such as
    // 0x201 becomes 0. The parameter is a copy, so callers see the correction only in the result.
    qvtraceinit("ryxobase", 256, &lvl);
    return lvl;
  }
  // Reads the whole file again on each call, so the text holds everything traced since the start
  // and not just the last request.
  std::string File() { return testkit::FileText(qvtracefname()); }
  // The line ends are dropped and blank lines stay as empty strings. A final newline adds no
  // element: "\na\n" gives an empty string and "a".
  static std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
  }
  // The field lines of one traced request (everything after the struct
  // dump line).
  std::vector<std::string> Fields(int32_t lvl, int id, const void* body) {
    // Ends the previous trace first, so a test can call this several times with different levels
    // or bodies.
    qvtracereset();
    EXPECT_NE(Start(lvl), 0);
    // This passes the caller's own level, such as 0x3, and not the corrected 0x103 that Start
    // returned.
    ryxo_server_log(lvl, id, body);
    std::vector<std::string> l = Lines(File());
    std::vector<std::string> out;
    for (size_t i = 0; i < l.size(); i++) {
      // rfind with position 0 tests only the beginning of the line, so the same text further along
      // does not count.
      if (l[i].rfind("+-Method Struct Dump: ", 0) == 0) {
        // When the dump line is the last one, the range is empty. The result is then the same as
        // when no dump line was found.
        out.assign(l.begin() + (long)i + 1, l.end());
        break;
      }
    }
    return out;
  }
  // Compares whole lines, so the padding before the equals sign and trailing blanks in a value
  // must match too.
  static bool Has(const std::vector<std::string>& lines, const std::string& l) {
    for (const std::string& x : lines)
      if (x == l) return true;
    return false;
  }

  testkit::TempDir dir_;
  std::string cwd_;
  int saved_debug_ = 0;
};

// A valid level gets the detail bits below it and, when it names no component, 0x100. So 0x2
// becomes 0x103 and 0x105 becomes 0x107, but 0x8 becomes 0x10B without 0x4. A level with no detail
// bit (0x0, 0x100000) is refused, and so is 0x201, which names only the other component.
TEST_F(Trace, Levels) {
  struct Case {
    int32_t in, out;
    bool file;
  };
  const Case cases[] = {
      {0x1, 0x101, true},           {0x2, 0x103, true},       {0x4, 0x107, true},
      {0x8, 0x10B, true},           {0x201, 0, false},        {0x100000, 0, false},
      {0x100001, 0x100101, true},   {0x0, 0, false},          {0x105, 0x107, true},
      {0x300 | 0x1, 0x101, true},  // both components named: this one is kept, the other cleared
  };
  for (const Case& c : cases) {
    qvtracereset();
    EXPECT_EQ(Start(c.in), c.out) << std::hex << c.in;
    EXPECT_EQ(testkit::ListDir(".").size(), c.file ? 1u : 0u) << std::hex << c.in;
    qvtracereset();
    // The count above expects at most one file, so what this case made must go before the next one
    // starts.
    for (const std::string& f : testkit::ListDir(".")) unlink(f.c_str());
  }
  // Called directly, approve_lvl fills in the lower detail bits but adds no 0x100. On a refusal it
  // returns 0 and leaves the value as it was, whereas the same level through Start comes back as
  // 0.
  int32_t l = 0x4;
  EXPECT_EQ(approve_lvl(&l), 1);
  EXPECT_EQ(l, 0x7);
  l = 0x100000;
  EXPECT_EQ(approve_lvl(&l), 0);
  EXPECT_EQ(l, 0x100000);
}

TEST_F(Trace, FileNameAndPrefix) {
  ASSERT_EQ(Start(1), 0x101);
  std::string name = qvtracefname();
  EXPECT_EQ(name.find(':'), std::string::npos) << name;
  // The name is made of the process id, eight digits of date and three two-digit groups, joined by
  // underscores.
  EXPECT_TRUE(std::regex_match(name, std::regex("ryxobase_" + std::to_string(getpid()) +
                                                "_[0-9]{8}_[0-9]{2}_[0-9]{2}_[0-9]{2}\\.tracelog")))
      << name;
  DS_YHELDAS b{};
  b.libid = 7;
  ryxo_server_log(0x101, YHELDAS_DS_ID, &b);
  // Level 1: one heading, no field lines.
  std::vector<std::string> l = Lines(File());
  ASSERT_EQ(l.size(), 2u) << File();
  // The heading is written with a newline before it, which shows up here as an empty first line.
  EXPECT_EQ(l[0], "");
  EXPECT_TRUE(std::regex_match(
      l[1], std::regex("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:\\(" + std::to_string(getpid()) +
                       "\\) RYXOTRACE - \\*\\*\\* Method ID \\(YHELDAS_DS_ID 1\\)")))
      << l[1];
}

TEST_F(Trace, OptimizedProgramWritesNothing) {
  hsdebugbuild = 0;
  int32_t lvl = 0x7;
  qvtraceinit("ryxobase", 256, &lvl);
  EXPECT_TRUE(testkit::ListDir(".").empty());
  // The flag is on only while the file is opened, then off again. This shows that the log calls
  // test it themselves and do not rely on the check at the start.
  hsdebugbuild = 1;
  ASSERT_EQ(Start(0x7), 0x107);
  hsdebugbuild = 0;
  DS_YHELDAS b{};
  ryxo_server_log(0x107, YHELDAS_DS_ID, &b);
  // Starts as a non-null pointer, so the null seen below must have been stored by the call.
  void* h = &b;
  ryxo_server_log_start(0x100107, 1, &h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(File(), "");
}

TEST_F(Trace, AssignBelowFullDetail) {
  DS_YHELASG b{};
  // Fixed-width fields are filled to their width with blanks and carry no terminator. The blanks
  // are part of the expected line.
  memcpy(b.libname, "MYLIB   ", 8);
  memcpy(b.domain, "dom", 3);
  memcpy(b.user, "bob     ", 8);
  std::string phys = "/data/lib", idx = "/idx";
  b.physlen = (int32_t)phys.size();
  b.phys = phys.data();
  b.indxlen = (int32_t)idx.size();
  b.indxpath = idx.data();
  b.bufsize = 4096;
  // The whole list is compared, which also proves that the index path and buffer size, though set,
  // stay out at this level.
  std::vector<std::string> f = Fields(0x3, YHELASG_DS_ID, &b);
  EXPECT_EQ(f, (std::vector<std::string>{"  libname                     = MYLIB   ",
                                         "  domain                      = dom",
                                         "  os user id                  = bob     ",
                                         "  library name                = /data/lib"}));
  // Only the length is cleared while the pointer stays set, so it is the length that decides
  // whether the line is written: four lines become three.
  b.physlen = 0;
  EXPECT_EQ(Fields(0x3, YHELASG_DS_ID, &b).size(), 3u);
  f = Fields(0x7, YHELASG_DS_ID, &b);
  EXPECT_TRUE(Has(f, "  index path                  = /idx"));
  EXPECT_TRUE(Has(f, "  bufsize                     = 4096"));
}

TEST_F(Trace, MemberExistsLibIdBelowFullOnly) {
  DS_YDEXIST b{};
  b.libid = 42;
  // The reverse of the usual rule: adding detail bit 0x4 takes this line away.
  EXPECT_TRUE(Has(Fields(0x3, YDEXIST_DS_ID, &b), "  lib id                      = 42"));
  EXPECT_FALSE(Has(Fields(0x7, YDEXIST_DS_ID, &b), "  lib id                      = 42"));
}

TEST_F(Trace, UpdateWithoutRecord) {
  DS_YOEUPD b{};
  b.openid = 3;
  // Above 4294967295, so a value cut to 32 bits would print as 705032704.
  b.obsnum = 5000000000LL;  // 64-bit fields in full
  b.split = 1;
  std::vector<std::string> f = Fields(0x7, YOEUPD_DS_ID, &b);
  EXPECT_EQ(f, (std::vector<std::string>{"  ds file handle              = 3",
                                         "  obsnum                      = 5000000000",
                                         "  reclen                      = 0",
                                         "  (btree splot info needed)   = 1"}));
  // Each byte prints as two places, padded with a blank and not a zero, then a blank: 0x0a gives "
  // a " and 0x00 gives " 0 ".
  unsigned char rec[3] = {0x0a, 0xff, 0x00};
  b.reclen = 3;
  b.record = rec;
  EXPECT_TRUE(Has(Fields(0x7, YOEUPD_DS_ID, &b), "  record to update:  a ff  0 "));
}

TEST_F(Trace, IndexPointDumpsEveryByte) {
  std::vector<unsigned char> lo(300);
  // The cast wraps at 256, so bytes 256 to 299 repeat the values 0 to 43.
  for (size_t i = 0; i < lo.size(); i++) lo[i] = (unsigned char)i;
  DS_YIEPNT b{};
  b.lovalc = 'g';
  b.lovalpl = 300;
  b.lovalp = lo.data();
  b.hivalc = 'l';
  std::vector<std::string> f = Fields(0x3, YIEPNT_DS_ID, &b);
  // The criteria are set in lower case and printed in upper case.
  EXPECT_TRUE(Has(f, "  low compar criteria         = G"));
  std::string expect = "  value: ";
  for (int i = 0; i < 300; i++) {
    char hx[8];
    snprintf(hx, sizeof hx, "%2x ", (unsigned)(i & 0xff));
    // Three characters a byte make 900, plus 9 of label, so the expected line is 909 characters
    // long and must not be cut or split.
    expect += hx;
  }
  EXPECT_TRUE(Has(f, expect));
  EXPECT_TRUE(Has(f, "  high compar criteria        = L"));
}

TEST_F(Trace, SecretsNeverWritten) {
  DS_SQL_CONNECT c{};
  std::string user = "bob", opt = "dbms=x password=hunter2 path=/p";
  c.userl = 3;
  c.user = user.data();
  // Only a length is given and no password text, so the masked line depends on the length alone.
  c.passl = 8;
  c.defoptl = (int32_t)opt.size();
  c.defopt = opt.data();
  std::vector<std::string> f = Fields(0x7, SQL_CONNECT_DS_ID, &c);
  EXPECT_TRUE(Has(f, "  password                     = xxxxxxxx"));
  // Only the value is replaced and the option after it stays. The mask is eight characters for a
  // seven-character value, so it does not show the real length.
  EXPECT_TRUE(Has(f, "  defopt                       = dbms=x password=xxxxxxxx path=/p"));
  c.passl = 0;
  f = Fields(0x7, SQL_CONNECT_DS_ID, &c);
  EXPECT_FALSE(Has(f, "  password                     = xxxxxxxx"));

  DS_YOEOPEN o{};
  memcpy(o.ekey, "topsecretkey", 12);
  o.ekeylen = 12;
  o.opnmode = 0x1a;
  f = Fields(0x7, YOEOPEN_DS_ID, &o);
  EXPECT_TRUE(Has(f, "  open mode                   = 1a"));
  EXPECT_TRUE(Has(f, "  encyrp key length           = 12"));
  EXPECT_TRUE(Has(f, "  encryp key                  = xxxxxxxx"));
  DS_TRUNCATE t{};
  memcpy(t.ekey, "topsecretkey", 12);
  t.ekeylen = 12;
  f = Fields(0x3, TRUNCATE_DS_ID, &t);
  EXPECT_TRUE(Has(f, "  e-key                       = xxxxxxxx"));
  EXPECT_TRUE(Has(f, "  e-key length                = 12"));

  DS_SQL_EXECUTE e{};
  // The quoted value contains blanks, so masking must run to the closing quote and not stop at the
  // first blank. The parenthesis after it is kept.
  std::string stmt = "connect to ora (user=u pw='s e c')";
  e.len = (int32_t)stmt.size();
  e.text = stmt.data();
  f = Fields(0x3, SQL_EXECUTE_DS_ID, &e);
  EXPECT_TRUE(Has(f, "  text                         = connect to ora (user=u pw=xxxxxxxx)"));
  e.len = 0;
  EXPECT_TRUE(Fields(0x3, SQL_EXECUTE_DS_ID, &e).size() == 1);  // only the sql id
  std::string all = File();
  EXPECT_EQ(all.find("topsecret"), std::string::npos);
}

TEST_F(Trace, NoFieldLines) {
  DS_HDR_METHOD h{};
  for (int id : {30, 38, 40, 42, 48, 49, 84, 99}) EXPECT_TRUE(Fields(0x7, id, &h).empty()) << id;
  DS_YCEOPEN u{};
  EXPECT_TRUE(Fields(0x3, YCEOPEN_DS_ID, &u).empty());
  // The same body gives no lines without detail bit 0x4 and six with it.
  EXPECT_EQ(Fields(0x7, YCEOPEN_DS_ID, &u).size(), 6u);
}

TEST_F(Trace, IdsWithoutRows) {
  ASSERT_EQ(Start(0xF), 0x10F);
  DS_HDR_METHOD h{};
  for (int id : {93, 150, 199, 205, 250, 299, 305, 1000, -5}) ryxo_server_log(0x10F, id, &h);
  // The cluster modify and list requests have no name row, but their
  // fields.
  DS_MODIFY_CLUSTER m{};
  m.libid = 7;
  memcpy(m.clname, "SALES                           ", 32);
  m.flags = 2;
  m.varlen = 64;
  ryxo_server_log(0x10F, 101, &m);
  DS_LIST_CLUSTER_V447 l{};
  l.libid = 7;
  memcpy(l.clname, "SALES                           ", 32);
  l.flags = 8;
  ryxo_server_log(0x10F, 102, &l);
  std::string s = File();
  // The search starts at the asterisks because the time and process id before them change from run
  // to run.
  EXPECT_NE(s.find("*** Method ID (CREATE_CLUSTER_DS_ID 93)\n+-Method Struct Dump: OBSOLETE (DETAIL FULL)\n"
                   "Unknown Method Id: 93\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("*** Method ID (DS_ID 101)\n+-Method Struct Dump: DS_UNNAMED (DETAIL FULL)\n"
                   "  libname                     = 7\n"
                   "  cluster name                = SALES                           \n"
                   "  flags                       = 2\n"
                   "  column list length          = 64\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("*** Method ID (DS_ID 102)\n+-Method Struct Dump: DS_UNNAMED (DETAIL FULL)\n"
                   "  libname                     = 7\n"
                   "  cluster name                = SALES                           \n"
                   "  flags                       = 8\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("Unknown Method Id: 101\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("Unknown Method Id: 102\n"), std::string::npos) << s;
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(s.find("\nUnknown Method Id: 250\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("Internal"), std::string::npos) << s;  // no name outside the tables
  void* h2 = nullptr;
  // The timing bit is only in this call's level, not in the one the trace was started with. An id
  // without a name row is still timed, under the plain DS_ID label.
  ryxo_server_log_start(0x10010F, 102, &h2);
  ryxo_server_log_end(0x10010F, 102, h2);
  EXPECT_NE(File().find("Method ID Time (DS_ID 102)\n"), std::string::npos);
}

TEST_F(Trace, StructureDumps) {
  QV_YOEHDL yoe{};
  yoe.memname = {5, "SALES"};
  memcpy(yoe.memtype, "DATA    ", 8);
  QV_YHEHDL yhe{};
  memcpy(yhe.libname, "MYLIB       ", 12);
  yhe.encoding = 20;
  DA_NAMESTR ns{};
  char cname[] = "AMOUNT";
  ns.name = cname;
  ns.name_l = 6;
  ns.nvar0 = 2;
  ns.npos = 8;
  // 8 is raised to 0xB: only the table and column dumps, at important detail.
  ASSERT_EQ(Start(0x8), 0x10B);
  ryxo_server_log(0x10B, QV_YOE_ID, &yoe);
  ryxo_server_log(0x10B, QV_YHE_ID, &yhe);
  ryxo_server_log(0x10B, DA_NAMESTR_ID, &ns);
  // The whole file is compared, so the library handle dumped between the other two must leave no
  // trace at this detail, not even a title.
  EXPECT_EQ(File(),
            "+-Internal QV Struct Dump: QV_YOEHDL (DETAIL IMPORTANT)\n"
            "  memname                      = SALES\n"
            "+-Internal DA Struct Dump: DA_NAMESTR (DETAIL IMPORTANT)\n"
            "  Var name                     = AMOUNT\n"
            "  Var # on the file            = 2\n"
            "  Offset in observation        = 8\n");
  // A library with no paths at full detail: four lines after the title.
  qvtracereset();
  ASSERT_EQ(Start(0xF), 0x10F);
  ryxo_server_log(0x10F, QV_YHE_ID, &yhe);
  std::vector<std::string> l = Lines(File());
  // The count includes the title, so three field lines follow it.
  ASSERT_EQ(l.size(), 4u) << File();
  EXPECT_EQ(l[0], "+-Internal QV Struct Dump: QV_YHEHDL (DETAIL FULL)");
  EXPECT_EQ(l[1], "  libname                      = MYLIB       ");
  EXPECT_EQ(l[2], "  encodiing                    = 20");
  // Three resources of 32 characters each: the whole 96, not the fourth.
  qvtracereset();
  ASSERT_EQ(Start(0xF), 0x10F);
  // The string is 100 characters long, so the dump must stop at 3 * 32 = 96 by count and not at
  // the end of the text.
  std::string res = std::string(32, 'A') + std::string(32, 'B') + std::string(32, 'C') + "DDDD";
  QV_ACLPB apb{};
  apb.numres = 3;
  apb.resources = res.data();
  apb.cflags = 1;
  ryxo_server_log(0x10F, QV_APB_ID, &apb);
  EXPECT_TRUE(Has(Lines(File()), "  resources array              = " + res.substr(0, 96)));
  // A full open-table dump ends with its last field.
  ryxo_server_log(0x10F, QV_YOE_ID, &yoe);
  l = Lines(File());
  EXPECT_EQ(l.back(), "  Delayed OTP status for close = 0");
  EXPECT_TRUE(Has(l, "  memtype                      = DATA    "));
  // Without the structure bit, no dump.
  qvtracereset();
  ASSERT_EQ(Start(0x7), 0x107);
  ryxo_server_log(0x107, QV_YOE_ID, &yoe);
  EXPECT_EQ(File(), "");
}

TEST_F(Trace, Timing) {
  ASSERT_EQ(Start(0x100001), 0x100101);
  void* h = nullptr;
  ryxo_server_log_start(0x100101, YOEOPEN_DS_ID, &h);
  ASSERT_NE(h, nullptr);
  ryxo_server_log_end(0x100101, YOEOPEN_DS_ID, h);
  std::vector<std::string> l = Lines(File());
  ASSERT_EQ(l.size(), 6u) << File();
  EXPECT_EQ(l[0].rfind("  Elapsed Time (sec)             = ", 0), 0u);
  EXPECT_NE(l[1].find(" RYXOTRACE - Method ID Time (YOEOPEN_DS_ID 8)"), std::string::npos);
  long clk = sysconf(_SC_CLK_TCK);
  EXPECT_EQ(l[2], "  CLK_TCK (sys clk tcks per sec) = " + std::to_string(clk));
  // Only the label is compared, since the measured times differ on each run. The clock rate is
  // part of the label.
  EXPECT_EQ(l[3].rfind("  Usr Elapsed Time (1/" + std::to_string(clk) + " sec)    = ", 0), 0u);
  EXPECT_EQ(l[5], "");
  // Without bit 0 nothing is timed.
  ryxo_server_log_start(0x100100, YOEOPEN_DS_ID, &h);
  // h still held the handle of the first timing, so null here means that the call cleared it.
  EXPECT_EQ(h, nullptr);
}

// Many threads trace at once: every heading is followed by its own struct
// line and its own field line.
TEST_F(Trace, ThreadsKeepUnitsWhole) {
  ASSERT_EQ(Start(0x3), 0x103);
  const int kThreads = 8, kEach = 150;
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) {
    th.emplace_back([t] {
      for (int i = 0; i < kEach; i++) {
        // Each thread alternates the two requests, 75 of each, and threads with neighbouring
        // numbers are out of step, so units of different length meet in the file.
        if ((t + i) % 2) {
          DS_YHELDAS b{};
          b.libid = t * 1000 + i;
          ryxo_server_log(0x103, YHELDAS_DS_ID, &b);
        } else {
          DS_YOEDEL b{};
          b.openid = t;
          b.obsnum = i;
          ryxo_server_log(0x103, YOEDEL_DS_ID, &b);
        }
      }
    });
  }
  for (std::thread& x : th) x.join();
  std::vector<std::string> l = Lines(File());
  // Of the 1200 units, half have four lines and half five: 1200 * 5 - 600 = 5400 lines.
  ASSERT_EQ(l.size(), (size_t)kThreads * kEach * 5 - (size_t)kThreads * kEach / 2);
  size_t units = 0;
  for (size_t i = 0; i < l.size();) {
    // Stops the test at once, because after one misplaced line the later positions would no longer
    // fall on the start of a unit.
    ASSERT_EQ(l[i], "") << i;
    ASSERT_LT(i + 3, l.size());
    if (l[i + 1].find("*** Method ID (YHELDAS_DS_ID 1)") != std::string::npos) {
      EXPECT_EQ(l[i + 2], "+-Method Struct Dump: DS_YHELDAS (DETAIL IMPORTANT)");
      EXPECT_EQ(l[i + 3].rfind("  lib id                      = ", 0), 0u);
      i += 4;
    } else {
      EXPECT_NE(l[i + 1].find("*** Method ID (YOEDEL_DS_ID 34)"), std::string::npos) << l[i + 1];
      EXPECT_EQ(l[i + 2], "+-Method Struct Dump: DS_YOEDEL (DETAIL IMPORTANT)");
      EXPECT_EQ(l[i + 3].rfind("  ds file handle              = ", 0), 0u);
      EXPECT_EQ(l[i + 4].rfind("  obsnum                      = ", 0), 0u);
      i += 5;
    }
    units++;
  }
  EXPECT_EQ(units, (size_t)kThreads * kEach);
}

}  // namespace qvtrace_test
