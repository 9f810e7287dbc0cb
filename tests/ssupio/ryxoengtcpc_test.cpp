// Catalogs, byte-stream members and the library options of the server's
// own table engine over TCP (platform/engine/ryxoremcat.cpp): a real worker
// started by the parent stand-in serves the libraries; the same scripts run
// through the in-process path and the TCP path over one directory give the
// same statuses, records and stored bytes.  A user format is applied from a
// catalog of the other server; TEMP, TEMPDIR and DBQ name the directories
// they name in process; a statement that reads partition files falls back
// to the layer's rows; the utility-file request bodies are pinned.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "../../platform/engine/ryxoremote.h"
#include "../e2e/e2ekit.h"
#include "../sda/libtest.h"
#include "ac.h"
#include "dautl.h"
#include "op.h"
#include "qverr.h"
#include "rwtable.h"
#include "rwutil.h"
#include "sqlddltest.h"
#include "tcpkit.h"
#include "tkfmtcat.h"
#include "tkworker.h"
#include "xc.h"
#include "xf.h"
#include "xl.h"
#include "yf.h"

namespace sqlddl_test {
namespace {

using xdskit::CatReq;
using xdskit::EntryReq;

std::string Hex(int32_t rc) {
  char b[16];
  snprintf(b, sizeof b, "%x", (unsigned)rc);
  return b;
}

// MYLIB (the fixture's, TESTER's in process) and the libraries of the
// other server, reached over TCP through the parent stand-in's port.
class TcpC : public Ddl {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Ddl::SetUp());
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {}, {}, &port_));
  }
  void TearDown() override {
    for (const char* l : {"MYLIB2  ", "MALIN   ", "REMOTE  ", "REMOTE2 ", "MALTCP  "}) xhldasn(l);
    Ddl::TearDown();
  }
  std::string Remote(const std::string& user = testkit::kParentUser) const {
    return "tcp=yes port=" + std::to_string(port_) + " user=" + user + " password='" + testkit::kParentPassword + "'";
  }
  int32_t Assign(const char* libref, const std::string& options, const std::string& dir) {
    return xhlasgn(libref, "ZAVADIZ ", dir.empty() ? nullptr : dir.data(), (int32_t)dir.size(), XH_ASG_SERVER,
                   options.c_str());
  }
  // Beside MYLIB: a second library of TESTER's and one of MALLORY's, in
  // process and over TCP, all over the test's directory.
  void AssignAll() {
    ASSERT_EQ(Assign("MYLIB2  ", "user=tester aclgrp=staff trust=yes", dir_.path()), 0);
    ASSERT_EQ(Assign("MALIN   ", "user=mallory aclgrp=staff trust=yes", dir_.path()), 0);
    ASSERT_EQ(Assign("REMOTE  ", Remote(), dir_.path()), 0);
    ASSERT_EQ(Assign("REMOTE2 ", Remote(), dir_.path()), 0);
    ASSERT_EQ(Assign("MALTCP  ", Remote("mallory"), dir_.path()), 0);
  }
  // The bytes of member `name` of `type` in table storage ("" when there is
  // none); `write`: replaces them first.
  std::string Stored(const std::string& name, const char* type, const std::string* write = nullptr) {
    int32_t rc = -1;
    return ryxoengkit::UtilityBytes(dir_.path(), name, type, write, &rc);
  }

  testkit::Process parent_;
  int port_ = 0;
};

// ------------------------------------------------------------ catalogs

// What one path's libraries are called in a script, and what it holds open.
struct Paths {
  const char* lib;    // TESTER's
  const char* lib2;   // TESTER's, another connection
  const char* mal;    // MALLORY's
  const char* cat;    // the catalog the script makes
  XL_FID* open = nullptr;
};

std::string Entry(XL_FID* cat, const std::string& name, const char* type, int64_t room = 64) {
  XLMPARM ep = EntryReq(cat, name, type, XO_INPUT);
  XL_MFID* e = nullptr;
  int32_t rc = xlmopen(&ep, &e);
  if (rc != 0) return "open " + Hex(rc);
  std::string out;
  for (;;) {
    std::string buf((size_t)room, '\0');
    XLMRWPARM rw;
    memset(&rw, 0, sizeof rw);
    rw.dataptr = buf.data();
    rw.reclen = room;
    rc = xlmread(e, &rw);
    if (rc != 0) {
      out += rc == XH_RC_EOL ? "." : " read " + Hex(rc);
      break;
    }
    out += std::to_string(rw.rectype) + ":" + std::to_string(rw.reclen) + ":" +
           buf.substr(0, (size_t)std::min<int64_t>(rw.reclen, room)) + " ";
  }
  xlmclos(e, 0);
  return out;
}

std::string Put(XL_FID* cat, const std::string& name, const char* type,
                const std::vector<std::pair<uint16_t, std::string>>& recs) {
  XLMPARM ep = EntryReq(cat, name, type, XO_OUTPUT);
  XL_MFID* e = nullptr;
  int32_t rc = xlmopen(&ep, &e);
  if (rc != 0) return "open " + Hex(rc);
  std::string out;
  for (const auto& r : recs) {
    XLMRWPARM rw;
    memset(&rw, 0, sizeof rw);
    rw.dataptr = const_cast<char*>(r.second.data());
    rw.reclen = (int64_t)r.second.size();
    rw.rectype = r.first;
    out += Hex(xlmwrit(e, &rw)) + " ";
  }
  return out + "close " + Hex(xlmclos(e, 0));
}

int32_t OpenCat(Paths* p, const char* lib, int32_t kind) {
  XLPARM pb = CatReq(lib, p->cat, kind);
  p->open = nullptr;
  return xlopen(&pb, &p->open);
}

std::string CloseCat(Paths* p) {
  const int32_t rc = p->open ? xlclose(p->open, 0) : 0;
  p->open = nullptr;
  return Hex(rc);
}

// The steps of the catalog script, each saying what it saw.
struct Step {
  const char* what;
  std::function<std::string(Paths*)> run;
};

std::vector<Step> CatalogSteps() {
  const std::string big(200000, 'b');
  return {
      {"input open of a missing catalog", [](Paths* p) { return Hex(OpenCat(p, p->lib, XO_INPUT)); }},
      {"an open of no kind", [](Paths* p) { return Hex(OpenCat(p, p->lib, 0x77)); }},
      {"update open makes it", [](Paths* p) { return Hex(OpenCat(p, p->lib, XO_UPDATE)); }},
      {"another connection's update open while it is held",
       [](Paths* p) {
         Paths q = *p;
         const int32_t rc = OpenCat(&q, p->lib2, XO_UPDATE);
         if (rc == 0) CloseCat(&q);
         // The member lock's refusal: by a connection of this process (the
         // two in-process libraries) or of another (each TCP library has a
         // worker of its own).
         return rc == QV_RC_LOCKSELF || rc == QV_RC_LOCKED ? std::string("locked") : Hex(rc);
       }},
      {"two entries written",
       [](Paths* p) {
         std::string s = Put(p->open, "DATE", "FORMAT  ", {{0, "head"}, {0x0106, "label text"}});
         return s + " / " + Put(p->open, "CODES", "FORMATC ", {{3, ""}});
       }},
      {"both read back, a missing name and another type of a name",
       [](Paths* p) {
         std::string s = Entry(p->open, "DATE", "FORMAT  ");
         s += "| " + Entry(p->open, "CODES", "FORMATC ");
         s += "| " + Entry(p->open, "NOSUCH", "FORMAT  ");
         return s + "| " + Entry(p->open, "DATE", "INFMT   ");
       }},
      {"a record longer than the buffer", [](Paths* p) { return Entry(p->open, "DATE", "FORMAT  ", 2); }},
      {"an entry written again, shorter",
       [](Paths* p) {
         std::string s = Put(p->open, "DATE", "FORMAT  ", {{0, "new"}});
         return s + " " + Entry(p->open, "DATE", "FORMAT  ");
       }},
      {"closed and opened again: the shorter catalog is stored whole",
       [](Paths* p) {
         std::string s = CloseCat(p);
         s += " " + Hex(OpenCat(p, p->lib, XO_UPDATE));
         return s + " " + Entry(p->open, "DATE", "FORMAT  ");
       }},
      {"an entry larger than a block of the wire",
       [big](Paths* p) {
         std::string s = Put(p->open, "BIG", "INFMT   ", {{7, big}, {8, "z"}});
         const std::string back = Entry(p->open, "BIG", "INFMT   ", 300000);
         return s + " " + back.substr(0, 12) + (back == "7:200000:" + big + " 8:1:z ." ? " whole" : " cut");
       }},
      {"close", [](Paths* p) { return CloseCat(p); }},
      {"input open: entries read, none written",
       [](Paths* p) {
         const int32_t rc = OpenCat(p, p->lib, XO_INPUT);
         if (rc != 0) return Hex(rc);
         std::string s = Entry(p->open, "CODES", "FORMATC ");
         s += Put(p->open, "NEW", "FORMAT  ", {{0, "x"}});
         return s + " " + CloseCat(p);
       }},
      {"another user may neither read nor write it",
       [](Paths* p) {
         Paths q = *p;
         std::string s = Hex(OpenCat(&q, p->mal, XO_INPUT));
         return s + " " + Hex(OpenCat(&q, p->mal, XO_OUTPUT));
       }},
      {"the library deassigned under an open catalog",
       [](Paths* p) {
         Paths q = *p;
         const int32_t rc = OpenCat(&q, p->lib2, XO_INPUT);
         if (rc != 0) return Hex(rc);
         char name[9] = {};
         snprintf(name, sizeof name, "%-8s", p->lib2);
         std::string s = Hex(xhldasn(name));
         s += " " + Entry(q.open, "CODES", "FORMATC ");
         return s + " " + CloseCat(&q);
       }},
  };
}

// The catalog script gives the same statuses and records in process and
// over TCP, and leaves the same bytes in each path's member: opens of each
// kind and their refusals (missing member, bad kind, another connection's
// update, another user's READ and WRITE), entries written, replaced by a
// shorter one, larger than a block of the wire, read back whole and cut to
// a short buffer, and a library deassigned under an open catalog.
TEST_F(TcpC, CatalogsAnswerAsInProcess) {
  ASSERT_NO_FATAL_FAILURE(AssignAll());
  Paths in{"MYLIB", "MYLIB2", "MALIN", "CATIN"}, tcp{"REMOTE", "REMOTE2", "MALTCP", "CATTCP"};
  for (const Step& s : CatalogSteps()) {
    SCOPED_TRACE(s.what);
    const std::string a = s.run(&in), b = s.run(&tcp);
    EXPECT_EQ(b, a);
    if (std::string(s.what) == "input open of a missing catalog") {
      EXPECT_EQ(a, Hex(DA_RC_NOTFOUND));
    }
    if (std::string(s.what) == "both read back, a missing name and another type of a name") {
      EXPECT_EQ(a, "0:4:head 262:10:label text .| 3:0: .| open " + Hex(DA_RC_NOTFOUND) + "| open " +
                       Hex(DA_RC_NOTFOUND));
    }
    if (std::string(s.what) == "closed and opened again: the shorter catalog is stored whole") {
      EXPECT_EQ(a, "0 0 0:3:new .");
    }
    if (std::string(s.what) == "another user may neither read nor write it") {
      EXPECT_EQ(a, Hex(QV_RC_NOREADRIGHT) + " " + Hex(QV_RC_NOWRITEMEM));
    }
    if (std::string(s.what) == "the library deassigned under an open catalog") {
      EXPECT_EQ(a, "0 open " + Hex(XH_RC_NOLIB) + " 0");
    }
  }
  const std::string stored = Stored("CATIN", "CATALOG ");
  EXPECT_EQ(stored.substr(0, 8), "RYXOCATL");
  EXPECT_GT(stored.size(), 200000u);
  EXPECT_TRUE(Stored("CATTCP", "CATALOG ") == stored);
}

// A catalog member whose bytes break the stored form answers "damaged"
// over TCP as in process, for input and update, and is left as it was.
TEST_F(TcpC, DamagedCatalogsAnswerDamagedOverTcp) {
  ASSERT_NO_FATAL_FAILURE(AssignAll());
  const std::string good = std::string("RYXOCATL") + std::string("\1\0\0\0\0\0\0\0", 8);
  const std::string cases[] = {good.substr(0, 10), "RYXOCATX" + good.substr(8), good + "z",
                               std::string("RYXOCATL\1\0\0\0\1\0\0\0", 16)};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    ASSERT_TRUE(Stored("BAD", "CATALOG ", &bytes) == bytes);
    for (int32_t kind : {XO_INPUT, XO_UPDATE}) {
      XL_FID* in = (XL_FID*)1;
      XL_FID* tcp = (XL_FID*)1;
      XLPARM a = CatReq("MYLIB", "BAD", kind), b = CatReq("REMOTE", "BAD", kind);
      EXPECT_EQ(xlopen(&a, &in), DA_RC_DAMAGED);
      EXPECT_EQ(xlopen(&b, &tcp), DA_RC_DAMAGED);
      EXPECT_EQ(tcp, nullptr);
    }
    EXPECT_TRUE(Stored("BAD", "CATALOG ") == bytes);
  }
  // The good one opens empty on both paths.
  ASSERT_TRUE(Stored("BAD", "CATALOG ", &good) == good);
  XLPARM b = CatReq("REMOTE", "BAD", XO_INPUT);
  XL_FID* tcp = nullptr;
  ASSERT_EQ(xlopen(&b, &tcp), 0);
  EXPECT_EQ(Entry(tcp, "A", "FORMAT  "), "open " + Hex(DA_RC_NOTFOUND));
  EXPECT_EQ(xlclose(tcp, 0), 0);
}

// A server that goes away under an open catalog: the entry that was to be
// stored is not, the close and a new open answer the broken connection's
// status (no hang), and the deassignment frees what the engine held.
TEST_F(TcpC, ACatalogWhoseServerGoesAwayAnswersBroken) {
  ASSERT_EQ(Assign("REMOTE  ", Remote(), dir_.path()), 0);
  XLPARM pb = CatReq("REMOTE", "GONE", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  const pid_t worker = tcpkit::WorkerOf(parent_.pid());
  ASSERT_GT(worker, 0);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  XLMPARM ep = EntryReq(cat, "A", "FORMAT  ", XO_OUTPUT);
  XL_MFID* e = nullptr;
  ASSERT_EQ(xlmopen(&ep, &e), 0);
  XLMRWPARM rw;
  memset(&rw, 0, sizeof rw);
  rw.dataptr = const_cast<char*>("abc");
  rw.reclen = 3;
  EXPECT_EQ(xlmwrit(e, &rw), 0);
  xlmclos(e, 0);  // the layer keeps no status of an entry's close
  EXPECT_EQ(Entry(cat, "A", "FORMAT  "), "open " + Hex(DA_RC_NOTFOUND));
  EXPECT_EQ(xlclose(cat, 0), RYXOENG_RC_BROKEN);
  EXPECT_EQ(xlopen(&pb, &cat), RYXOENG_RC_BROKEN);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
  EXPECT_EQ(Stored("GONE", "CATALOG "), "");
}

// ------------------------------------------------------------ formats

using ryxoengkit::FormatRun;

// A user format written by the test's own writer into the catalog
// "FORMATS" of a library of the other server (over TCP) is loaded from
// there by the format loader of a thread whose format library is that
// library, and applied.
TEST_F(TcpC, AFormatInACatalogOfTheOtherServerIsApplied) {
  libtest::OptionBlock opts;
  ASSERT_EQ(Assign("REMOTE  ", Remote(), dir_.path()), 0);
  XLPARM pb = CatReq("REMOTE", "FORMATS", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  EXPECT_EQ(Put(cat, "CODES", "FORMAT  ", ryxoengkit::CodesFormat()), "0 0 0 0 close 0");
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
  ASSERT_FALSE(Stored("FORMATS", "CATALOG ").empty());

  FormatRun run;
  run.options = Remote();
  run.dir = dir_.path();
  ASSERT_NO_FATAL_FAILURE(ryxoengkit::RunFormatThread(&run));
  EXPECT_EQ(run.assigned, 0);
  ryxoengkit::ExpectCodesApplied(run);
  yfdel(999, nullptr, vvgvlcb(10));
}

// ------------------------------------------------------------ byte streams

std::string Bytes(const char* lib, const char* mem, int32_t mode, const std::function<std::string(XC_FID*)>& body,
                  int32_t disposition = 0) {
  FNAME3 fn = xdskit::Name(lib, mem, "VIEW");
  XC_FID* f = nullptr;
  const int32_t rc = xcopen(&f, &fn, mode);
  if (rc != 0) return "open " + Hex(rc);
  std::string s = body ? body(f) : std::string();
  return s + " close " + Hex(xcclose(f, disposition));
}

std::string Read(XC_FID* f, int64_t n) {
  std::string b((size_t)n, '\0');
  const int32_t rc = xcread(f, b.data(), n);
  return rc == 0 ? b : "read " + Hex(rc);
}

struct ByteStep {
  const char* what;
  std::function<std::string(const char* lib, const char* mem)> run;
};

std::vector<ByteStep> ByteSteps() {
  return {
      {"input of a missing member", [](const char* l, const char* m) { return Bytes(l, m, XC_INPUT, nullptr); }},
      {"made, written, pointed at and written in part",
       [](const char* l, const char* m) {
         return Bytes(l, m, XC_OUTPUT, [](XC_FID* f) {
           int64_t pos = -1;
           std::string s = Hex(xcwrite(f, "abcdef", 6));
           s += Hex(xcnote(f, &pos));
           s += std::to_string(pos);
           s += Hex(xcpoint(f, 2));
           return s + Hex(xcwrite(f, "XY", 2));
         });
       }},
      {"read back, from the start again, past the end, no writes",
       [](const char* l, const char* m) {
         return Bytes(l, m, XC_INPUT, [](XC_FID* f) {
           std::string s = Read(f, 6);
           s += Hex(xcpoint(f, -2));
           s += Read(f, 2);
           s += " " + Read(f, 8);
           return s + " " + Hex(xcwrite(f, "q", 1));
         });
       }},
      {"updated at its end",
       [](const char* l, const char* m) {
         std::string s = Bytes(l, m, XC_UPDATE, [](XC_FID* f) {
           std::string t = Hex(xcpoint(f, 6));
           return t + Hex(xcwrite(f, "gh", 2));
         });
         return s + " " + Bytes(l, m, XC_INPUT, [](XC_FID* f) { return Read(f, 8); });
       }},
      {"written over and dropped (disposition 1): kept as it was",
       [](const char* l, const char* m) {
         std::string s = Bytes(l, m, XC_OUTPUT, [](XC_FID* f) { return Hex(xcwrite(f, "zz", 2)); }, 1);
         return s + " " + Bytes(l, m, XC_INPUT, [](XC_FID* f) { return Read(f, 8); });
       }},
      {"written over, shorter",
       [](const char* l, const char* m) {
         std::string s = Bytes(l, m, XC_OUTPUT, [](XC_FID* f) { return Hex(xcwrite(f, "xyz", 3)); });
         return s + " " + Bytes(l, m, XC_INPUT, [](XC_FID* f) {
                  std::string t = Read(f, 8);
                  t += Hex(xcpoint(f, -2));
                  return t + " " + Read(f, 3);
                });
       }},
      {"a new member dropped is not made",
       [](const char* l, const char* m) {
         const std::string other = std::string(m) + "2";
         std::string s = Bytes(l, other.c_str(), XC_OUTPUT, [](XC_FID* f) { return Hex(xcwrite(f, "n", 1)); }, 1);
         FNAME3 fn = xdskit::Name(l, other, "VIEW");
         return s + " exists " + Hex(xdfxst(&fn));
       }},
      {"a named member of another type",
       [](const char* l, const char* m) {
         FNAME3 fn = xdskit::Name(l, m, "UTILITY");
         XC_FID* f = nullptr;
         return Hex(xcopen(&f, &fn, XC_OUTPUT));
       }},
      {"deleted", [](const char* l, const char* m) {
         FNAME3 fn = xdskit::Name(l, m, "VIEW");
         std::string s = Hex(xddel(&fn, nullptr));
         return s + " " + Hex(xdfxst(&fn));
       }},
  };
}

// The byte-stream script gives the same statuses and bytes in process and
// over TCP: a VIEW member made, written in part, read back, updated,
// written over and dropped, a new one dropped, missing, deleted; other
// named members are not served on either path.
TEST_F(TcpC, ViewMembersAreByteStreamsAsInProcess) {
  ASSERT_NO_FATAL_FAILURE(AssignAll());
  for (const ByteStep& s : ByteSteps()) {
    SCOPED_TRACE(s.what);
    const std::string a = s.run("MYLIB", "VIN"), b = s.run("REMOTE", "VTCP");
    EXPECT_EQ(b, a);
    if (std::string(s.what) == "updated at its end") {
      EXPECT_EQ(a, "00 close 0 abXYefgh close 0");
    }
    if (std::string(s.what) == "written over and dropped (disposition 1): kept as it was") {
      EXPECT_EQ(a, "0 close 0 abXYefgh close 0");
    }
    if (std::string(s.what) == "written over, shorter") {
      EXPECT_EQ(a, "0 close 0 read " + Hex(DA_RC_SHORTREAD) + "0 xyz close 0");
    }
    if (std::string(s.what) == "a named member of another type") {
      EXPECT_EQ(a, Hex(XH_RC_NOTSUP));
    }
  }
  // The lockable mode takes a lock between the processes of the library's
  // machine: over TCP it is not served.
  XCOPSTR o;
  memset(&o, 0, sizeof o);
  ASSERT_EQ(Bytes("REMOTE", "LOCKED", XC_OUTPUT, [](XC_FID* f) { return Hex(xcwrite(f, "l", 1)); }), "0 close 0");
  o.fn = xdskit::Name("REMOTE", "LOCKED", "VIEW");
  o.mode = 0x4008;
  o.max_rc = 1;
  XC_FID* f = nullptr;
  EXPECT_EQ(xcopen2(&f, &o), XH_RC_NOTSUP);
  EXPECT_EQ(f, nullptr);
}

// The work member of a remote library (nameless, UTILITY, new) is the
// worker's own file as in process: its pages never reach the library's
// directory on the other server.
TEST_F(TcpC, TheWorkMemberOfARemoteLibraryIsTheWorkersOwnFile) {
  ASSERT_EQ(Assign("REMOTE  ", Remote(), dir_.path()), 0);
  auto files = [this] {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.path().c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr) out.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = files();
  FNAME3 fn = xdskit::Name("REMOTE", "", "UTILITY");
  XC_FID* f = nullptr;
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  std::string page(300000, '\0');
  for (size_t i = 0; i < page.size(); ++i) page[i] = (char)(i * 7);
  ASSERT_EQ(xcwrite(f, page.data(), (int64_t)page.size()), 0);
  ASSERT_EQ(xcpoint(f, 1000), 0);
  std::string back(5000, '\0');
  ASSERT_EQ(xcread(f, back.data(), 5000), 0);
  EXPECT_TRUE(back == page.substr(1000, 5000));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(xcclose(f, 0), 0);
  EXPECT_EQ(files(), before);
}

// ------------------------------------------------------------ options

std::string PhysOf(const char* libref) {
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, libref, 8);
  if (xhlinfo(&info) != 0) return "";
  return std::string(info.phs_name, (size_t)info.phs_len);
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Parent(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  p.erase(p.rfind('/'));
  return p;
}

// TEMP=YES over TCP: the other server makes a directory of the library's
// own below the one named, which is the physical name handed back (as in
// process), holds what is written there and goes with the deassignment;
// TEMPDIR and DBQ name the directory when no physical name is given.
TEST_F(TcpC, TempTempdirAndDbqAsInProcess) {
  ASSERT_EQ(Assign("TMPIN   ", "user=tester aclgrp=staff trust=yes temp=yes", dir_.path()), 0);
  ASSERT_EQ(Assign("TMPTCP  ", Remote() + " temp=yes", dir_.path()), 0);
  const std::string in = PhysOf("TMPIN   "), tcp = PhysOf("TMPTCP  ");
  ASSERT_TRUE(IsDir(in)) << in;
  ASSERT_TRUE(IsDir(tcp)) << tcp;
  EXPECT_NE(tcp, in);
  EXPECT_EQ(Parent(tcp), Parent(in));
  EXPECT_EQ(Parent(tcp), Parent(dir_.path() + "/x"));
  EXPECT_EQ(tcp.back() == '/', in.back() == '/');
  XLPARM pb = CatReq("TMPTCP", "C", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  EXPECT_EQ(Put(cat, "E", "FORMAT  ", {{1, "x"}}), "0 close 0");
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(Stored("C", "CATALOG "), "") << "not in the directory named";
  ASSERT_EQ(xhlasgn("INTMP   ", "ZAVADIZ ", tcp.data(), (int32_t)tcp.size(), XH_ASG_SERVER,
                    "user=tester aclgrp=staff trust=yes"),
            0);
  pb = CatReq("INTMP", "C", XO_INPUT);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  EXPECT_EQ(Entry(cat, "E", "FORMAT  "), "1:1:x .");
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("INTMP   "), 0);
  EXPECT_EQ(xhldasn("TMPTCP  "), 0);
  EXPECT_EQ(xhldasn("TMPIN   "), 0);
  EXPECT_FALSE(IsDir(tcp));
  EXPECT_FALSE(IsDir(in));

  // TEMPDIR and DBQ: the directory of a library assigned without one.
  testkit::TempDir other;
  for (const char* opt : {"tempdir", "dbq"}) {
    SCOPED_TRACE(opt);
    const std::string named = " " + std::string(opt) + "='" + other.path() + "'";
    ASSERT_EQ(Assign("NAMEDIN ", "user=tester aclgrp=staff trust=yes" + named, ""), 0);
    ASSERT_EQ(Assign("NAMEDTCP", Remote() + named, ""), 0);
    EXPECT_EQ(PhysOf("NAMEDTCP"), PhysOf("NAMEDIN "));
    EXPECT_EQ(PhysOf("NAMEDTCP"), other.path());
    pb = CatReq("NAMEDTCP", opt, XO_UPDATE);
    ASSERT_EQ(xlopen(&pb, &cat), 0);
    EXPECT_EQ(Put(cat, "E", "INFMT   ", {{2, opt}}), "0 close 0");
    EXPECT_EQ(xlclose(cat, 0), 0);
    pb = CatReq("NAMEDIN", opt, XO_INPUT);
    ASSERT_EQ(xlopen(&pb, &cat), 0);
    EXPECT_EQ(Entry(cat, "E", "INFMT   "), "2:" + std::to_string(strlen(opt)) + ":" + opt + " .");
    EXPECT_EQ(xlclose(cat, 0), 0);
    EXPECT_EQ(xhldasn("NAMEDTCP"), 0);
    EXPECT_EQ(xhldasn("NAMEDIN "), 0);
  }
  // Without a directory of any kind: refused on both paths alike.
  EXPECT_EQ(Assign("NAMEDTCP", Remote(), ""), XH_RC_BADARG);
}

// ------------------------------------------------------------ storage handles

// The storage handle (item 67) of a table of another server cannot exist
// in this process: the open answers "not supported", and COPY TABLE from
// such a source (the statement that reads a source's partition files when
// it can) reads its rows through the layer instead, giving the rows a copy
// from the same table in process gives.
TEST_F(TcpC, ACopyFromATableOverTcpReadsItThroughTheLayer) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 300; ++i) rows.push_back({std::to_string(i), "n" + std::to_string(i % 7), std::to_string(i * 3)});
  ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N", "NAME:C4", "QTY:N"}, rows));
  ASSERT_EQ(Assign("REMOTE  ", Remote(), dir_.path()), 0);
  for (const char* lib : {"MYLIB", "REMOTE"}) {
    SCOPED_TRACE(lib);
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name(lib, "A", "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    void* h = nullptr;
    EXPECT_EQ(xoinfo(f, 67, &h), strcmp(lib, "MYLIB") == 0 ? 0 : XH_RC_NOTSUP);
    EXPECT_EQ(h != nullptr, strcmp(lib, "MYLIB") == 0);
    EXPECT_EQ(xoclose(f, 0), 0);
  }
  std::string log;
  ASSERT_EQ(Run("copy table mylib.fromin from mylib.a without indexes;", &log), 0) << log;
  ASSERT_EQ(Run("copy table mylib.fromtcp from remote.a without indexes;", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Table MYLIB.FROMTCP was created with 300 rows and 3 columns.")) << log;
  const Table a = Read("A"), in = Read("FROMIN"), tcp = Read("FROMTCP");
  ASSERT_EQ(a.rows.size(), 300u);
  EXPECT_TRUE(in.rows == a.rows);
  EXPECT_TRUE(tcp.rows == a.rows);
  ASSERT_EQ(tcp.cols.size(), a.cols.size());
  for (size_t i = 0; i < a.cols.size(); ++i) {
    EXPECT_EQ(tcp.cols[i].name, a.cols[i].name);
    EXPECT_EQ(tcp.cols[i].len, a.cols[i].len);
  }
}

// ------------------------------------------------------------ the wire

std::string BE32(std::initializer_list<int32_t> words) {
  std::string out;
  for (int32_t w : words) ryxowire::PutBE32(&out, w);
  return out;
}

// The utility-file request bodies, byte for byte as the server's handlers
// read them (big-endian), and the assign request's flag word.
TEST(TcpUtlWire, RequestBodiesAreLaidOutAsTheServerReadsThem) {
  namespace rw = ryxowire;
  EXPECT_EQ(rw::UtlOpenBody(7, "formats", "CATALOG ", 0x08, 65536, 3),
            BE32({7}) + "formats" + std::string(25, ' ') + "CATALOG " + BE32({8, 65536, 3}));
  EXPECT_EQ(rw::UtlOpenBody(7, "a", "VIEW", 0x01, 1).size(), 56u);
  EXPECT_EQ(rw::UtlCloseBody(9, 1), BE32({9, 1}));
  std::string read = BE32({9, 4096});
  rw::PutBE64(&read, 0x0102030405LL);
  EXPECT_EQ(rw::UtlReadBody(9, 4096, 0x0102030405LL), read);
  std::string write = BE32({9});
  rw::PutBE64(&write, 12);
  EXPECT_EQ(rw::UtlWriteBody(9, 12, "xyz"), write + BE32({3}) + "xyz");
  std::string trunc = BE32({9});
  rw::PutBE64(&trunc, 70000);
  EXPECT_EQ(rw::UtlTruncBody(9, 70000), trunc);
  // The flags word of the assign request follows the user and precedes
  // the 32-byte format domain.
  rw::AssignReq a;
  a.name = "L";
  a.dir = "/d";
  a.user = "tester";
  a.flags = rw::kAssignTemp;
  const std::string body = rw::AssignBody(a);
  const size_t user = body.find("tester  ");
  ASSERT_NE(user, std::string::npos);
  EXPECT_EQ(body.substr(user + 8, 4), BE32({4}));
  a.flags = 0;
  EXPECT_EQ(rw::AssignBody(a).substr(user + 8, 4), BE32({0}));
}

// Replies of the utility-file requests are read only when they hold what
// their fields say: every cut of a good reply is refused.
TEST(TcpUtlWire, RepliesThatDoNotHoldTogetherAreRefused) {
  namespace rw = ryxowire;
  std::string open = BE32({0, 8192, 5});
  rw::PutBE64(&open, 123);
  open += "TESTER  STAFF   ";
  rw::UtlOpened o;
  ASSERT_TRUE(rw::ParseUtlOpen(open, &o));
  EXPECT_EQ(o.block, 8192);
  EXPECT_EQ(o.id, 5);
  EXPECT_EQ(o.size, 123);
  EXPECT_EQ(o.user, "TESTER  ");
  EXPECT_EQ(o.group, "STAFF   ");
  for (size_t n = 0; n < open.size(); ++n) EXPECT_FALSE(rw::ParseUtlOpen(open.substr(0, n), &o)) << n;
  std::string negative = BE32({0, 8192, 5});
  rw::PutBE64(&negative, -1);
  EXPECT_FALSE(rw::ParseUtlOpen(negative + "TESTER  STAFF   ", &o));

  const std::string read = BE32({0, 3}) + "abc";
  std::string got;
  ASSERT_TRUE(rw::ParseUtlRead(read, &got));
  EXPECT_EQ(got, "abc");
  for (size_t n = 0; n < read.size(); ++n) EXPECT_FALSE(rw::ParseUtlRead(read.substr(0, n), &got)) << n;
  EXPECT_FALSE(rw::ParseUtlRead(read + "d", &got));
  EXPECT_FALSE(rw::ParseUtlRead(BE32({0, -1}), &got));

  std::string assign = BE32({2}) + "ok" + BE32({17, 5}) + "/d/T/";
  std::string path;
  ASSERT_TRUE(rw::ParseAssignPath(assign, &path));
  EXPECT_EQ(path, "/d/T/");
  for (size_t n = 0; n < assign.size(); ++n) EXPECT_FALSE(rw::ParseAssignPath(assign.substr(0, n), &path)) << n;
}

}  // namespace
}  // namespace sqlddl_test
