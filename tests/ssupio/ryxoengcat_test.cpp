// Catalogs kept by the table engine ZAVADIZ as the server's utility
// members, their stored form, and a user format read from one by the
// format loader; the DICTIONARY tables and symbolic literals of WHERE
// clauses over the engine's libraries.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "ryxoengkit.h"

namespace ryxoengcat_test {

using namespace ryxoengkit;

using xdskit::CatReq;
using xdskit::EntryReq;

class Cat : public Eng {
 protected:
  // Writes entry `name` of `type` with `recs` (type, bytes) into the
  // catalog open for update.
  static void WriteEntry(XL_FID* cat, const std::string& name, const char* type,
                         const std::vector<std::pair<uint16_t, std::string>>& recs) {
    XLMPARM ep = EntryReq(cat, name, type, XO_OUTPUT);
    XL_MFID* e = nullptr;
    ASSERT_EQ(xlmopen(&ep, &e), 0);
    for (const auto& r : recs) {
      XLMRWPARM rw;
      memset(&rw, 0, sizeof rw);
      rw.dataptr = const_cast<char*>(r.second.data());
      rw.reclen = (int64_t)r.second.size();
      rw.rectype = r.first;
      ASSERT_EQ(xlmwrit(e, &rw), 0);
    }
    ASSERT_EQ(xlmclos(e, 0), 0);
  }
  // The records of entry `name`, "type:bytes" each; the open's status in
  // *rc.
  static std::vector<std::string> ReadEntry(XL_FID* cat, const std::string& name, const char* type,
                                            int32_t* rc) {
    XLMPARM ep = EntryReq(cat, name, type, XO_INPUT);
    XL_MFID* e = nullptr;
    std::vector<std::string> out;
    *rc = xlmopen(&ep, &e);
    if (*rc != 0) return out;
    for (;;) {
      char buf[64] = {};
      XLMRWPARM rw;
      memset(&rw, 0, sizeof rw);
      rw.dataptr = buf;
      rw.reclen = sizeof buf;
      int32_t r = xlmread(e, &rw);
      if (r == XH_RC_EOL) break;
      EXPECT_EQ(r, 0);
      if (r != 0) break;
      out.push_back(std::to_string(rw.rectype) + ":" + std::string(buf, (size_t)std::min<int64_t>(rw.reclen, 64)));
    }
    EXPECT_EQ(xlmclos(e, 0), 0);
    return out;
  }
  // The bytes of utility member `name` of type "CATALOG " in table
  // storage; `write`: replaces them first (the member made when missing).
  std::string Member(const std::string& name, const std::string* write = nullptr) {
    int32_t rc = -1;
    std::string out = UtilityBytes(dir_.path(), name, "CATALOG ", write, &rc, true);
    EXPECT_EQ(rc, 0);
    return out;
  }
};

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[(size_t)i] = (char)(v >> (8 * i) & 0xff);
  return s;
}
std::string Obj(const std::string& type, const std::string& name) {
  return type + name + std::string(32 - name.size(), ' ');
}
std::string Rec(uint16_t type, const std::string& bytes) {
  return std::string(1, (char)(type & 0xff)) + std::string(1, (char)(type >> 8)) + std::string(2, '\0') +
         Le32((uint32_t)bytes.size()) + bytes;
}
std::string CatHead(uint32_t entries) { return std::string("RYXOCATL") + Le32(1) + Le32(entries); }
std::string EntryHead(const std::string& obj, uint32_t nrec, uint32_t area) { return obj + Le32(nrec) + Le32(area); }

// Entries written through the layer land in the utility member "FORMATS"
// of type "CATALOG " in the stored form, byte for byte; they read back,
// and an entry written again replaces the old one in its place.
TEST_F(Cat, EntriesAreStoredInACatalogMemberOfTheServer) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XLPARM pb = CatReq("MYLIB", "formats", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "DATE", "FORMAT  ", {{0, "head"}, {0x0106, "label text"}}));
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "CODES", "FORMATC ", {{3, ""}}));
  EXPECT_EQ(xlclose(cat, 0), 0);

  std::string date = Rec(0, "head") + Rec(0x0106, "label text");
  std::string codes = Rec(3, "");
  std::string want = CatHead(2) + EntryHead(Obj("FORMAT  ", "DATE"), 2, (uint32_t)date.size()) + date +
                     EntryHead(Obj("FORMATC ", "CODES"), 1, (uint32_t)codes.size()) + codes;
  EXPECT_EQ(want.size(), 16u + 48 + 30 + 48 + 8);
  EXPECT_TRUE(Member("FORMATS") == want) << testing::PrintToString(Member("FORMATS"));

  pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  int32_t rc = 0;
  EXPECT_EQ(ReadEntry(cat, "DATE", "FORMAT  ", &rc), std::vector<std::string>({"0:head", "262:label text"}));
  EXPECT_EQ(ReadEntry(cat, "CODES", "FORMATC ", &rc), std::vector<std::string>({"3:"}));
  // Not there: another name, another type of the same name.
  for (const char* t : {"FORMAT  ", "INFMT   "}) {
    EXPECT_TRUE(ReadEntry(cat, t[0] == 'F' ? "NOSUCH" : "DATE", t, &rc).empty());
    EXPECT_EQ(rc, DA_RC_NOTFOUND) << t;
  }
  // An input catalog takes no entry written.
  XLMPARM ep = EntryReq(cat, "NEW", "FORMAT  ", XO_OUTPUT);
  XL_MFID* e = (XL_MFID*)1;
  EXPECT_EQ(xlmopen(&ep, &e), QV_RC_NOWRITEMEM);
  EXPECT_EQ(e, nullptr);
  // A record longer than the buffer: what fits, and its length.
  ep = EntryReq(cat, "DATE", "FORMAT  ", XO_INPUT);
  ASSERT_EQ(xlmopen(&ep, &e), 0);
  char small[2] = {};
  XLMRWPARM rw;
  memset(&rw, 0, sizeof rw);
  rw.dataptr = small;
  rw.reclen = 2;
  EXPECT_EQ(xlmread(e, &rw), 0);
  EXPECT_EQ(rw.reclen, 4);
  EXPECT_EQ(std::string(small, 2), "he");
  EXPECT_EQ(xlmwrit(e, &rw), QV_RC_NOWRITEMEM);
  EXPECT_EQ(xlclose(cat, 0), 0);

  pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "DATE", "FORMAT  ", {{0, "new"}}));
  EXPECT_EQ(ReadEntry(cat, "DATE", "FORMAT  ", &rc), std::vector<std::string>({"0:new"}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  date = Rec(0, "new");
  EXPECT_TRUE(Member("FORMATS") == CatHead(2) + EntryHead(Obj("FORMAT  ", "DATE"), 1, (uint32_t)date.size()) + date +
                                       EntryHead(Obj("FORMATC ", "CODES"), 1, (uint32_t)codes.size()) + codes);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// Opening a catalog goes through the server's utility-file open: a
// missing catalog is not found for input and made for update; another
// user's catalog needs READ and WRITE as over the wire; a catalog open
// for update keeps the member locked against another connection.
TEST_F(Cat, OpensAreTheServersUtilityOpens) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_EQ(AssignTester("OTHER   "), 0);
  ASSERT_EQ(Assign("BOBLIB  ", dir_.path(), "user=bob aclgrp=staff trust=yes"), 0);
  XLPARM pb = CatReq("MYLIB", "NOSUCH", XO_INPUT);
  XL_FID* cat = (XL_FID*)1;
  EXPECT_EQ(xlopen(&pb, &cat), DA_RC_NOTFOUND);
  EXPECT_EQ(cat, nullptr);
  pb = CatReq("MYLIB", "CAT", XO_UPDATE);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  // Made empty; the other connection cannot have it meanwhile.
  EXPECT_EQ(Member("CAT"), "");
  XL_FID* other = (XL_FID*)1;
  XLPARM op = CatReq("OTHER", "CAT", XO_UPDATE);
  EXPECT_LT(xlopen(&op, &other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(Member("CAT"), "");  // nothing written: still empty

  pb = CatReq("MYLIB", "CAT", XO_UPDATE);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "X", "INFMT   ", {{20, "x"}}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  pb = CatReq("BOBLIB", "CAT", XO_INPUT);
  EXPECT_EQ(xlopen(&pb, &cat), QV_RC_NOREADRIGHT);
  pb = CatReq("BOBLIB", "CAT", XO_UPDATE);
  EXPECT_EQ(xlopen(&pb, &cat), QV_RC_NOWRITEMEM);
  pb = CatReq("MYLIB", "CAT", 0x77);
  EXPECT_EQ(xlopen(&pb, &cat), XO_RC_MODE);
  // A library deassigned under an open catalog: the catalog answers "no
  // library" and closes.
  pb = CatReq("OTHER", "CAT", XO_INPUT);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  EXPECT_EQ(xhldasn("OTHER   "), 0);
  XLMPARM ep = EntryReq(cat, "X", "INFMT   ", XO_INPUT);
  XL_MFID* e = nullptr;
  EXPECT_EQ(xlmopen(&ep, &e), XH_RC_NOLIB);
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
  EXPECT_EQ(xhldasn("BOBLIB  "), 0);
}

// A catalog member whose bytes break the stored form answers "damaged"
// at the open, holds nothing open (the library deassigns) and is left as
// it was.
TEST_F(Cat, DamagedCatalogsAnswerDamaged) {
  std::string rec = Rec(0, "abc");
  std::string good = CatHead(1) + EntryHead(Obj("FORMAT  ", "A"), 1, (uint32_t)rec.size()) + rec;
  auto with = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"short header", good.substr(0, 10)},
      {"magic", with(0, "RYXOCATX")},
      {"version", with(8, Le32(2))},
      {"entry count past the bytes", with(12, Le32(0x7fffffff))},
      {"two entries, one there", with(12, Le32(2))},
      {"record count past the area", with(16 + 40, Le32(1000))},
      {"no records in a full area", with(16 + 40, Le32(0))},
      {"area past the end", with(16 + 44, Le32(0xffffffff))},
      {"record length past the area", with(16 + 48 + 4, Le32(100))},
      {"reserved half-word", with(16 + 48 + 2, std::string("\1", 1))},
      {"entry cut", good.substr(0, good.size() - 1)},
      {"bytes after the last entry", good + "z"},
      {"the same entry twice",
       CatHead(2) + good.substr(16) + good.substr(16)},
  };
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(Member("FORMATS", &c.bytes), c.bytes) << c.what;
    XLPARM pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
    XL_FID* cat = (XL_FID*)1;
    EXPECT_EQ(xlopen(&pb, &cat), DA_RC_DAMAGED) << c.what;
    EXPECT_EQ(cat, nullptr) << c.what;
    pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
    EXPECT_EQ(xlopen(&pb, &cat), DA_RC_DAMAGED) << c.what;
    EXPECT_TRUE(Member("FORMATS") == c.bytes) << c.what;
  }
  // The good one opens: the cases are damaged by what each changes.
  ASSERT_EQ(Member("FORMATS", &good), good);
  XLPARM pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  int32_t rc = 0;
  EXPECT_EQ(ReadEntry(cat, "A", "FORMAT  ", &rc), std::vector<std::string>({"0:abc"}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// Faults of the file system while a catalog is rewritten, injected through
// the I/O table: writes that stop part-way with a full disk, a rename that
// fails, a flush to disk that fails.
int64_t gWriteBudget = 0;
ssize_t FillingPwrite(int fd, const void* b, size_t n, off_t o) {
  if (gWriteBudget <= 0) {
    errno = ENOSPC;
    return -1;
  }
  size_t k = (int64_t)n < gWriteBudget ? n : (size_t)gWriteBudget;
  ssize_t r = pwrite(fd, b, k, o);
  if (r > 0) gWriteBudget -= r;
  return r;
}
int FailingRename(const char*, const char*) {
  errno = EIO;
  return -1;
}
int FailingFsync(int) {
  errno = EIO;
  return -1;
}

// The names in `dir` of files a rewrite made under a generated name.
std::vector<std::string> TemporaryFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d))
    if (strchr(e->d_name, '$')) out.push_back(e->d_name);
  closedir(d);
  return out;
}

// A rewrite of the catalog member that fails part-way leaves the member as
// it was, whole and readable, and no temporary file behind; the next
// rewrite succeeds.
TEST_F(Cat, AFailedRewriteLeavesTheOldCatalogWhole) {
  std::string rec = Rec(0, "abc");
  const std::string good = CatHead(1) + EntryHead(Obj("FORMAT  ", "A"), 1, (uint32_t)rec.size()) + rec;
  // A new entry larger than the room the full disk leaves.
  const std::string big(200000, 'b');
  struct Case {
    const char* what;
    std::function<void()> fault;
  } cases[] = {
      {"the disk fills in the middle of the write",
       [] {
         gWriteBudget = 100000;
         _UIODT.xxpwrite = FillingPwrite;
       }},
      {"the new member cannot be renamed into place", [] { _UIODT.xxrename = FailingRename; }},
      {"the new member cannot be flushed to disk", [] { _UIODT.xxfsync = FailingFsync; }},
  };
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Member("FORMATS", &good), good);
    XLPARM pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
    XL_FID* cat = nullptr;
    ASSERT_EQ(xlopen(&pb, &cat), 0);
    testing::internal::CaptureStdout();
    c.fault();
    // The layer drops the status of an entry's close; the member shows it.
    WriteEntry(cat, "B", "FORMAT  ", {{0, big}});
    datrace(0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Member("FORMATS") == good);
    EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>());
    int32_t rc = 0;
    EXPECT_TRUE(ReadEntry(cat, "B", "FORMAT  ", &rc).empty());
    EXPECT_EQ(rc, DA_RC_NOTFOUND);
    EXPECT_EQ(xlclose(cat, 0), 0);

    pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
    ASSERT_EQ(xlopen(&pb, &cat), 0);
    EXPECT_EQ(ReadEntry(cat, "A", "FORMAT  ", &rc), std::vector<std::string>({"0:abc"}));
    EXPECT_EQ(xlclose(cat, 0), 0);
  }
  // Without a fault the same rewrite puts both entries in the member, and
  // the entry written after it in the same open lands too.
  XLPARM pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "B", "FORMAT  ", {{0, big}}));
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "C", "FORMAT  ", {{0, "c"}}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  std::string b = Rec(0, big), cr = Rec(0, "c");
  std::string want = CatHead(3) + good.substr(16) + EntryHead(Obj("FORMAT  ", "B"), 1, (uint32_t)b.size()) + b +
                     EntryHead(Obj("FORMAT  ", "C"), 1, (uint32_t)cr.size()) + cr;
  EXPECT_TRUE(Member("FORMATS") == want);
  EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>());
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// A user format stored in the catalog "FORMATS" of a library is found by
// the format loader, which assigns the format library "1$$$FFFF" to
// ZAVADIZ over the format domain (the library's directory) for the
// thread's user, and applied.
TEST_F(Cat, AFormatStoredInTheCatalogIsAppliedByTheLoader) {
  testkit::TempDir dom(32);  // FMTDOMAIN holds 32 characters
  libtest::OptionBlock opts;
  ASSERT_EQ(opts.SetText("FMTDOMAIN", dom.path()), 0);
  ASSERT_EQ(opts.SetText("FMTNAMENODE", "localhost"), 0);
  ASSERT_EQ(opts.SetInt("FMTNAMEPORT", 5555), 0);
  ASSERT_EQ(Assign("FMTSRC  ", dom.path(), "user=tester aclgrp=staff trust=yes"), 0);
  XLPARM pb = CatReq("FMTSRC", "FORMATS", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "CODES", "FORMAT  ", CodesFormat()));
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("FMTSRC  "), 0);

  // A thread of the thread service's, as a connection's: the loader
  // assigns the format library for its user.
  FormatRun run;
  ASSERT_NO_FATAL_FAILURE(RunFormatThread(&run));
  // The loader left the format library assigned to the thread.
  ExpectCodesApplied(run);
  yfdel(999, nullptr, vvgvlcb(10));
}

// The DICTIONARY tables from their text to their rows.  The library walk
// and the member opens are counted through stand-ins that call the real
// layer.
struct Counts {
  int lnext = 0, linfo = 0, dname = 0, open = 0;
  std::string refuse;      // a member whose open is refused (no read right)
  bool interrupt = false;  // the statement is interrupted at the first member list
  std::string doctor;      // a member whose facts get a negative row count and protections
};
Counts* gCounts = nullptr;
const SQXSOBIO* gRealWalk = nullptr;
const SQLDSIO* gRealDs = nullptr;

int32_t CountLnext(void** c, XHLINFO* i) {
  ++gCounts->lnext;
  return gRealWalk->lnext(c, i);
}
int32_t CountLinfo(XHLINFO* i) {
  ++gCounts->linfo;
  return gRealWalk->linfo(i);
}
int32_t CountDname(const char* l, const char* t, MEMLIST** list, int32_t* n) {
  ++gCounts->dname;
  if (gCounts->interrupt && gRunGcb) gRunGcb->interrupt = 1;
  return gRealWalk->dname(l, t, list, n);
}
std::string MemOf(const FNAME3& n) { return std::string(n.mem.name, (size_t)std::clamp<int>(n.mem.len, 0, 32)); }
int32_t CountOpen(XO_FID** fid, XOPNSTR* opn) {
  ++gCounts->open;
  EXPECT_EQ(opn->opnmode, XO_INPUT);
  if (MemOf(opn->name) == gCounts->refuse) return (int32_t)0x80010005;
  return gRealDs->open(fid, opn);
}
int32_t DoctorInfo(XO_FID* fid, int32_t item, void* where) {
  const int32_t rc = gRealDs->info(fid, item, where);
  auto* inf = static_cast<INFOSTR*>(where);
  if (item == 1 && rc == 0 &&
      std::string(inf->memname.name, (size_t)std::clamp<int>(inf->memname.len, 0, 32)) == gCounts->doctor) {
    inf->num_prec = -1;
    inf->flags |= 0x1000 | 0x4000;
  }
  return rc;
}

class Dict : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    gCounts = &counts_;
    gRealWalk = sqxsobio(nullptr);
    gRealDs = sqldsio(nullptr);
    static const SQXSOBIO walk = {CountLnext, CountLinfo, CountDname, xdnamcl};
    sqxsobio(&walk);
    static SQLDSIO ds;
    ds = *gRealDs;
    ds.open = CountOpen;
    ds.info = DoctorInfo;
    sqldsio(&ds);
  }
  void TearDown() override {
    sqxsobio(gRealWalk);
    sqldsio(gRealDs);
    gCounts = nullptr;
    Eng::TearDown();
  }
  // Tables ITEMS (indexed ID and QTY) and PLAIN in the test's directory,
  // assigned as A, B and C; an empty library EMPTY.
  void ThreeLibraries() {
    std::string rows;
    ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows, false, true));
    ASSERT_NO_FATAL_FAILURE(MakeTable("PLAIN", 2, &rows));
    for (const char* l : {"A       ", "B       ", "C       "}) ASSERT_EQ(AssignTester(l), 0);
    libtest::LibReq r(empty_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    EXPECT_EQ(dafrlib(lp), 0);
    ASSERT_EQ(Assign("EMPTY   ", empty_.path(), "user=tester aclgrp=staff trust=yes"), 0);
  }
  // The statement's rows, without the log lines the opens print.
  static std::string Rows(const std::string& printed) {
    std::string out;
    size_t at = 0;
    while (at < printed.size()) {
      size_t end = printed.find('\n', at);
      if (end == std::string::npos) end = printed.size();
      const std::string line = printed.substr(at, end - at);
      if (line == "TUPLE:" || line.rfind("  ", 0) == 0) out += line + "\n";
      at = end + 1;
    }
    return out;
  }
  // The rows as "LIB.MEM" words (blanks cut), in order.
  static std::string Names(const std::string& printed) {
    std::string out, lib;
    size_t at = 0;
    while ((at = printed.find('\'', at)) != std::string::npos) {
      const size_t end = printed.find('\'', at + 1);
      std::string v = printed.substr(at + 1, end - at - 1);
      v.erase(v.find_last_not_of(' ') + 1);
      const size_t line = printed.rfind('\n', at);
      const std::string col = printed.substr(line + 3, printed.find(' ', line + 3) - line - 3);
      if (col == "LIBNAME") lib = v;
      if (col == "MEMNAME") out += lib + "." + v + " ";
      at = end + 1;
    }
    return out;
  }
  Counts counts_;
  testkit::TempDir empty_;
};

// Literal sets on LIBNAME look up only the libraries named (a name not
// assigned is passed over), with one member list each; an exclusion or an
// OR walks every library; a library without members is one MEMBERS row.
TEST_F(Dict, NarrowingVisitsOnlyTheLibrariesAndMembersNamed) {
  ASSERT_NO_FATAL_FAILURE(ThreeLibraries());
  struct Case {
    const char* where;
    int linfo, lnext, dname;
    const char* names;
  };
  const Case cases[] = {
      {"libname in ('A', 'B', 'Q')", 3, 0, 2, "A.ITEMS A.PLAIN B.ITEMS B.PLAIN "},
      {"libname = 'C' and memname = 'PLAIN'", 1, 0, 1, "C.PLAIN "},
      {"libname not in ('A', 'C', 'EMPTY')", 0, 5, 1, "B.ITEMS B.PLAIN "},
      {"memname ^= 'PLAIN'", 0, 5, 4, "EMPTY. C.ITEMS B.ITEMS A.ITEMS "},
      {"libname = 'A' or memname = 'PLAIN'", 0, 5, 4, "C.PLAIN B.PLAIN A.ITEMS A.PLAIN "},
      {"libname = 'EMPTY'", 1, 0, 1, "EMPTY. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    counts_ = Counts{};
    int64_t n = -1;
    const std::string q = std::string("select libname, memname from dictionary.members where ") + c.where + ";";
    const std::string out = RunSelect(q.c_str(), 0, &n);
    EXPECT_EQ(Names(out), c.names) << out;
    EXPECT_EQ(counts_.linfo, c.linfo);
    EXPECT_EQ(counts_.lnext, c.lnext);
    EXPECT_EQ(counts_.dname, c.dname);
    EXPECT_EQ(counts_.open, 0) << "names alone never open a member";
  }
}

// An interrupted statement ends the search for a qualifying row with 2
// instead of walking on.
TEST_F(Dict, AnInterruptEndsTheSearch) {
  ASSERT_NO_FATAL_FAILURE(ThreeLibraries());
  counts_.interrupt = true;
  int64_t n = -1;
  EXPECT_EQ(Rows(RunSelect("select memname from dictionary.members where memname = 'NONE';", 0, &n)), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(counts_.dname, 1);
}

// TABLES, COLUMNS and INDEXES open only the members whose names pass the
// WHERE's name conditions, never a library without members, and pass over
// a member the user may not open; facts come from the open member.
TEST_F(Dict, MemberFactsComeOnlyFromMembersTheUserMayOpen) {
  ASSERT_NO_FATAL_FAILURE(ThreeLibraries());
  struct Case {
    const char* query;
    int opens;
    const char* names;
  };
  const Case cases[] = {
      {"select libname, memname, nobs from dictionary.tables where libname in ('A', 'EMPTY');", 2,
       "A.ITEMS A.PLAIN "},
      {"select libname, memname, nobs from dictionary.tables where memname like 'IT%' and libname = 'B';", 1,
       "B.ITEMS "},
      {"select libname, memname, name from dictionary.columns where libname in ('C', 'EMPTY');", 2,
       "C.ITEMS C.ITEMS C.ITEMS C.PLAIN C.PLAIN C.PLAIN "},
      {"select libname, memname, indxname from dictionary.indexes where libname = 'A';", 1, "A.ITEMS A.ITEMS "},
      {"select libname, memname from dictionary.tables where libname = 'EMPTY';", 0, ""},
      {"select libname, memname from dictionary.indexes where libname = 'B';", 1, "B.ITEMS B.ITEMS "},
      {"select libname, memname from dictionary.columns where libname = 'C' and memname = 'PLAIN';", 1,
       "C.PLAIN C.PLAIN C.PLAIN "},
      {"select libname, memname from dictionary.tables where nobs > 3 and libname = 'A';", 2, "A.ITEMS "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    counts_ = Counts{};
    int64_t n = -1;
    const std::string out = RunSelect(c.query, 0, &n);
    EXPECT_EQ(Names(out), c.names) << out;
    EXPECT_EQ(counts_.open, c.opens);
  }
  // PLAIN refused: not listed; ITEMS with a negative row count and the
  // read and alter protections.
  counts_ = Counts{};
  counts_.refuse = "PLAIN";
  counts_.doctor = "ITEMS";
  int64_t n = -1;
  const std::string out =
      Rows(RunSelect("select memname, nobs, protect, indxtype from dictionary.tables where libname = 'A';", 0, &n));
  EXPECT_EQ(n, 1);
  // The row printer shows the missing value "." as a NaN.
  EXPECT_EQ(out,
            "TUPLE:\n  MEMNAME  'ITEMS                           '\n  NOBS  -nan\n  PROTECT  'R-A'\n"
            "  INDXTYPE  'SIMPLE   '\n");
}

// The facts of a table, its columns and its indexes.
TEST_F(Dict, TablesColumnsAndIndexesDescribeTheMembers) {
  std::string rows;
  composite_ = true;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows, false, true));
  composite_ = false;
  ASSERT_NO_FATAL_FAILURE(MakeTable("PLAIN", 2, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      {"select memname, nobs, obslen, nvar, indxtype from dictionary.tables;",
       "TUPLE:\n  MEMNAME  'ITEMS                           '\n  NOBS  6\n  OBSLEN  26\n  NVAR  3\n"
       "  INDXTYPE  'BOTH     '\n"
       "TUPLE:\n  MEMNAME  'PLAIN                           '\n  NOBS  2\n  OBSLEN  26\n  NVAR  3\n"
       "  INDXTYPE  '         '\n"},
      {"select name, type, length, npos, varnum from dictionary.columns where memname = 'PLAIN' and varnum > 1;",
       "TUPLE:\n  NAME  'NAME                            '\n  TYPE  'char'\n  LENGTH  10\n  NPOS  8\n  VARNUM  2\n"
       "TUPLE:\n  NAME  'QTY                             '\n  TYPE  'num '\n  LENGTH  8\n  NPOS  18\n  VARNUM  3\n"},
      {"select name, indxname, indxpos, idxusage from dictionary.indexes where indxname = 'IDNQ';",
       "TUPLE:\n  NAME  'ID                              '\n  INDXNAME  'IDNQ                            '\n"
       "  INDXPOS  0\n  IDXUSAGE  'COMPOSITE'\n"
       "TUPLE:\n  NAME  'NAME                            '\n  INDXNAME  'IDNQ                            '\n"
       "  INDXPOS  8\n  IDXUSAGE  'COMPOSITE'\n"
       "TUPLE:\n  NAME  'QTY                             '\n  INDXNAME  'IDNQ                            '\n"
       "  INDXPOS  18\n  IDXUSAGE  'COMPOSITE'\n"},
      {"select name, indxname, idxusage from dictionary.indexes where indxpos is missing;",
       "TUPLE:\n  NAME  'ID                              '\n  INDXNAME  'ID                              '\n"
       "  IDXUSAGE  'SIMPLE   '\n"
       "TUPLE:\n  NAME  'QTY                             '\n  INDXNAME  'QTY                             '\n"
       "  IDXUSAGE  'SIMPLE   '\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int64_t n = -1;
    EXPECT_EQ(Rows(RunSelect(c.query, 0, &n)), c.want);
  }
}

// VIEWS, a table without a producer, is accepted and gives no rows,
// without walking a library.  (The statement grammar names no other such
// table.)
TEST_F(Dict, ATableWithoutAProducerGivesNoRows) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 2, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  int64_t n = -1;
  EXPECT_EQ(RunSelect("select * from dictionary.views;", 0, &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(counts_.lnext + counts_.linfo + counts_.open, 0);
}

// The password table: a user without the special right sees only their
// own entry, a special user every entry in table order; counts of
// 2147483647 show as "none" or "infinite", a zero time as "never"; no
// password is ever in a row.  Without a password table there are no rows.
TEST_F(Dict, PasswordEntriesAsTheUserMaySeeThem) {
  testkit::TempDir pwdir;
  libtest::OptionBlock opts;
  ASSERT_EQ(opts.SetText("PASSPATH", pwdir.path()), 0);
  const PSTOKEN tester = testkit::TestToken("tester", "staff");
  const PSTOKEN boss = testkit::TestToken("boss", "admins", AC_SPECIAL);
  gRunUser = &tester;
  const char* q =
      "select user, auth_lvl, ip_addr, defgrp, othgrps, expire, timeout, mod_date, log_date, allowed, strikes "
      "from dictionary.pwdb;";
  int64_t n = -1;
  EXPECT_EQ(Rows(RunSelect(q, 0, &n)), "");
  EXPECT_EQ(n, 0);

  struct Entry {
    const char* user;
    uint32_t expire, timeout, fails, strikes;
    int64_t stamp;
  };
  const Entry entries[] = {
      {"ALICE", 172800, 2147483647u, 5, 1, 1700000000},
      {"TESTER", 2147483647u, 172800, 2147483647u, 3, 0},
      {"BOSS", 86399, 0, 0, 0, 0},
  };
  std::string buf;
  for (const Entry& e : entries) {
    PASSWD_ENTRY p;
    memset(&p, 0, sizeof p);
    memset(p.groups, ' ', sizeof p.groups);
    memcpy(p.groups, "STAFF   ADMINS  AUDIT", 21);
    memset(p.username, ' ', 8);
    memcpy(p.username, e.user, strlen(e.user));
    memset(p.ip_address, ' ', 16);
    memcpy(p.ip_address, "10.1.2.3", 8);
    memcpy(p.password, "SECRETWORD", 10);
    memcpy(p.old_passwds, "OLDSECRET", 9);
    p.special = 0x23;
    p.expire_secs = e.expire;
    p.timeout_period = e.timeout;
    p.fails = e.fails;
    p.strikes = e.strikes;
    p.timestamp = e.stamp;
    buf.append(reinterpret_cast<const char*>(&p), sizeof p);
  }
  {
    libtest::LibReq r(pwdir.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"ENTRY", DA_NSCHAR, (int)sizeof(PASSWD_ENTRY)}});
    DA_OPNSTR o = testkit::DataRequest(AC_PWDTABLE, DA_OMOUTPUT);
    o.semtype = DA_SEMRYXOACL;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), 3));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  char stamp[64];
  const time_t t = 1700000000;
  ASSERT_NE(ctime_r(&t, stamp), nullptr);
  std::string when(stamp);
  when.back() = ' ';
  when.resize(32, ' ');
  const std::string never = "         never                  ";
  const std::string tail = "  IP_ADDR  '10.1.2.3        '\n  DEFGRP  'STAFF   '\n"
                           "  OTHGRPS  'ADMINS  AUDIT                      '\n";
  const std::string rowTester = "TUPLE:\n  USER  'TESTER  '\n  AUTH_LVL  '3    '\n" + tail +
                                "  EXPIRE  '  none'\n  TIMEOUT  '2       '\n  MOD_DATE  '" + never +
                                "'\n  LOG_DATE  '" + never + "'\n  ALLOWED  '  infinite'\n  STRIKES  '3     '\n";
  const std::string rowAlice = "TUPLE:\n  USER  'ALICE   '\n  AUTH_LVL  '3    '\n" + tail +
                               "  EXPIRE  '2     '\n  TIMEOUT  '  none  '\n  MOD_DATE  '" + when +
                               "'\n  LOG_DATE  '" + never + "'\n  ALLOWED  '5         '\n  STRIKES  '1     '\n";
  const std::string rowBoss = "TUPLE:\n  USER  'BOSS    '\n  AUTH_LVL  '3    '\n" + tail +
                              "  EXPIRE  '0     '\n  TIMEOUT  '0       '\n  MOD_DATE  '" + never + "'\n  LOG_DATE  '" +
                              never + "'\n  ALLOWED  '0         '\n  STRIKES  '0     '\n";
  std::string out = Rows(RunSelect(q, 0, &n));
  EXPECT_EQ(out, rowTester);
  EXPECT_EQ(n, 1);
  gRunUser = &boss;
  out = Rows(RunSelect("select * from dictionary.pwdb;", 0, &n));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(out.find("SECRET"), std::string::npos);
  EXPECT_EQ(Rows(RunSelect(q, 0, &n)), rowAlice + rowTester + rowBoss);
  gRunUser = nullptr;
}

// The access-control records of each library in scope, read through a
// handle of that library: a column resource then a member resource (whose
// NAME is blank), with the default and group rights texts.
TEST_F(Dict, AccessRecordsOfEachLibrary) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 2, &rows));
  testkit::TempDir other;
  const PSTOKEN tester = testkit::TestToken("tester", "staff");
  ASSERT_EQ(qvacinit(), 0);
  auto member = [](const char* name) {
    U_SNAME n;
    memset(&n, ' ', sizeof n);
    n.len = (int16_t)strlen(name);
    memcpy(n.name, name, strlen(name));
    return n;
  };
  auto add = [&](const std::string& dir, int cls, const char* mem, const char* col, uint32_t mask, uint32_t gmask) {
    ACL_HANDLE* h = nullptr;
    ASSERT_EQ(aclinit(&h, dir.c_str(), &tester, 0), 0);
    char id[AC_RESIDLEN + 1];
    const U_SNAME m = member(mem);
    if (col) {
      const U_SNAME c = member(col);
      acmcres(&m, "DATA    ", &c, id);
    } else {
      acmmres(&m, "DATA    ", id);
    }
    EXPECT_EQ(acrsapd(h, &tester, &tester, cls, id, mask, gmask), 0);
    aclterm(h);
  };
  ASSERT_NO_FATAL_FAILURE(add(dir_.path(), AC_RCL_COLUMN, "ITEMS", "QTY", AC_M_SETREAD | AC_M_SETCONTROL,
                              AC_M_SETREAD));
  ASSERT_NO_FATAL_FAILURE(add(dir_.path(), AC_RCL_DATA, "ITEMS", nullptr, AC_M_SETWRITE, AC_M_SETALTER));
  ASSERT_NO_FATAL_FAILURE(add(other.path(), AC_RCL_DATA, "ELSE", nullptr, AC_M_SETREAD, 0));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_EQ(Assign("OTHER   ", other.path(), "user=tester aclgrp=staff trust=yes"), 0);
  gRunUser = &tester;
  int64_t n = -1;
  const std::string out = Rows(RunSelect("select * from dictionary.acls;", 0, &n));
  gRunUser = nullptr;
  qvacterm();
  auto row = [](const char* lib, const char* mem, const char* col, const char* def, const char* grp) {
    std::string r = "TUPLE:\n  LIBNAME  '" + std::string(lib) + std::string(8 - strlen(lib), ' ') + "'\n";
    r += "  MEMNAME  '" + std::string(mem) + std::string(32 - strlen(mem), ' ') + "'\n";
    r += "  MEMTYPE  'DATA    '\n";
    r += "  NAME  '" + std::string(col) + std::string(32 - strlen(col), ' ') + "'\n";
    r += "  OWNER  'TESTER  '\n  GROUP  'STAFF   '\n";
    return r + "  DEFACS  '" + def + "'\n  GRPACS  '" + grp + "'\n";
  };
  const char* readD = "READ    = YES WRITE   = NO  MODIFY  = NO  CONTROL = NO  ";
  const std::string want =
      row("OTHER", "ELSE", "", readD, "READ    = NO WRITE   = NO MODIFY  = NO CONTROL = NO     ") +
      row("MYLIB", "ITEMS", "QTY", "READ    = YES WRITE   = NO  MODIFY  = NO  CONTROL = YES ",
          "READ    = YESWRITE   = NO MODIFY  = NO CONTROL = NO     ") +
      row("MYLIB", "ITEMS", "", "READ    = NO  WRITE   = YES MODIFY  = NO  CONTROL = NO  ",
          "READ    = NO WRITE   = NO MODIFY  = YESCONTROL = NO     ");
  EXPECT_EQ(out, want);
  EXPECT_EQ(n, 3);
}

// Format texts: a width of 0 gives the name and a point, a width and
// decimals their digits; cut to the column.
TEST(DictFormat, TextsOfNamesWidthsAndDecimals) {
  struct Case {
    const char* name;
    int w, d, len;
    const char* want;
  };
  const Case cases[] = {
      {"DATE", 0, 0, 16, "DATE.           "}, {"DATE", 9, 0, 16, "DATE9.          "},
      {"COMMA", 12, 2, 16, "COMMA12.2       "}, {"", 0, 0, 16, "                "},
      {"", 8, 0, 16, "8.              "},       {"COMMA", 12, 2, 6, "COMMA1"},
      {"DOLLARXXXXXXXXXXXXXXXXXXXXXXXXXX", 32767, 32767, 16, "DOLLARXXXXXXXXXX"},
  };
  for (const Case& c : cases) {
    char name[32];
    memset(name, ' ', sizeof name);
    memcpy(name, c.name, strlen(c.name));
    char out[17] = {};
    sqxsobfmt(name, c.w, c.d, out, c.len);
    EXPECT_EQ(std::string(out, (size_t)c.len), c.want) << c.name << " " << c.w << "." << c.d;
  }
}

// Symbolic literals of WHERE clauses, resolved for the statement's user
// (TESTER of group STAFF, without the special right).
class Symb : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    xhdeflib("MYLIB   ");
    gcb_ = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb_->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb_), 0);
    ASSERT_EQ(sqlsti(gcb_), 0);
    user_ = testkit::TestToken("tester", "staff");
    gcb_->sqluser = &user_;
  }
  void TearDown() override {
    sqlstt(gcb_);
    sqlterm(gcb_);
    free(gcb_);
    Eng::TearDown();
  }
  SQLOP* Lit(const std::string& text) {
    SQLOP* t = sqlaloc(gcb_, SQL_LITC);
    if (text.size() < sizeof t->u.cleaf.string) {
      memcpy(t->u.cleaf.string, text.data(), text.size());
      t->u.cleaf.c = t->u.cleaf.string;
    } else {
      t->u.cleaf.c = static_cast<char*>(sqlmem(gcb_, (int64_t)text.size(), 0));
      memcpy(t->u.cleaf.c, text.data(), text.size());
    }
    t->u.cleaf.leng = (int32_t)text.size();
    return t;
  }
  SQLOP* Node(int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* t = sqlaloc(gcb_, code);
    for (SQLOP* k : kids) sqlset(gcb_, t, -1, k);
    return t;
  }
  static std::string Text(const SQLOP* t) { return std::string(t->u.cleaf.c, (size_t)t->u.cleaf.leng); }
  static std::string List(const SQLOP* set) {
    std::string out;
    for (int32_t i = 0; i < set->u.node.narg; ++i) out += Text(sqwget(set, i)) + " ";
    return out;
  }
  SQL_GCB* gcb_ = nullptr;
  PSTOKEN user_;
};

// A comparison's literal takes the user's value and its length; the
// comparison is marked and otherwise unchanged.
TEST_F(Symb, ALiteralTakesTheUsersValue) {
  struct Case {
    const char* literal;
    const char* want;
  };
  const Case cases[] = {{"@RYXOUSR", "TESTER"}, {"@RYXOGRP", "STAFF"}, {"@RYXOSPEC", "FALSE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    SQLOP* lit = Lit(c.literal);
    SQLOP* col = Lit("x");
    SQLOP* cmp = Node(SQL_CEQ, {col, lit});
    ASSERT_EQ(resolve_symobs(gcb_, nullptr, cmp), 0);
    EXPECT_EQ(Text(lit), c.want);
    EXPECT_EQ(lit->u.cleaf.leng, (int32_t)strlen(c.want));
    EXPECT_EQ(std::string(lit->u.cleaf.string + strlen(c.want), 48 - strlen(c.want)), std::string(48 - strlen(c.want), '\0'));
    EXPECT_EQ(cmp->nodeflags & 1, 1);
    EXPECT_EQ(Text(col), "x");
    EXPECT_EQ(sqwget(cmp, 1), lit);
  }
}

// An IN list stays in ascending order after the substitution, also past
// the first block of children.
TEST_F(Symb, AnInListStaysSorted) {
  SQLOP* set = Node(SQL_SET, {Lit("@RYXOUSR"), Lit("B"), Lit("ZZ")});
  ASSERT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_IN, {Lit("k"), set})), 0);
  EXPECT_EQ(List(set), "B TESTER ZZ ");
  SQLOP* big = Node(SQL_SET, {});
  std::string want;
  for (char ch = 'A'; ch <= 'Z'; ++ch) {
    sqlset(gcb_, big, -1, Lit(std::string(1, ch)));
    want += std::string(1, ch) + (ch == 'T' ? " TESTER " : " ");
  }
  sqlset(gcb_, big, 1, Lit("@RYXOUSR"));  // between A and B: replaces B
  want.replace(want.find("B "), 2, "");
  ASSERT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_NIN, {Lit("k"), big})), 0);
  EXPECT_EQ(List(big), want);
}

// Literals that are not symbolic, an unknown name (a warning that shows
// the literal), and the places a substitution is refused.
TEST_F(Symb, WhatIsNotSubstitutedAndWhereItIsRefused) {
  const std::string long48 = "@RYXOUSR" + std::string(40, ' ');
  for (const std::string& text : {std::string("@"), std::string("@R"), long48, std::string("RYXOUSR")}) {
    SCOPED_TRACE(text);
    HookLines hook;
    SQLOP* lit = Lit(text);
    SQLOP* cmp = Node(SQL_CEQ, {Lit("x"), lit});
    ASSERT_EQ(resolve_symobs(gcb_, nullptr, cmp), 0);
    EXPECT_EQ(Text(lit), text);
    EXPECT_EQ(cmp->nodeflags, 0);
    EXPECT_TRUE(hook.Texts().empty());
  }
  {
    HookLines hook;
    SQLOP* lit = Lit("@NOSUCH");
    ASSERT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_CEQ, {Lit("x"), lit})), 0);
    EXPECT_EQ(Text(lit), "@NOSUCH");
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_EQ(hook.Texts()[0], "RYXO_WARNING: Cannot resolve @NOSUCH to WHERE clause symbolic substitution.");
  }
  {
    // No user token at all: a known name cannot be resolved.
    HookLines hook;
    gcb_->sqluser = nullptr;
    EXPECT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_CEQ, {Lit("x"), Lit("@RYXOUSR")})), -3);
    gcb_->sqluser = &user_;
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_EQ(hook.Texts()[0], "RYXO_ERROR: Failure resolving WHERE clause symbolic substitution.");
  }
  struct Refused {
    SQLOP* tree;
    const char* msg;
  };
  SQLOP* num = sqlaloc(gcb_, SQL_LITN);
  const Refused refused[] = {
      {Node(SQL_CEQ, {Lit("x"), Node(SQL_FLST, {Lit("@RYXOUSR")})}), "Symbolic Substition statement not supported"},
      {Node(SQL_IN, {Lit("x"), Node(SQL_SET, {Lit("@RYXOUSR"), num})}), "Symbolic Substition WHERE not supported"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.msg);
    HookLines hook;
    EXPECT_EQ(resolve_symobs(gcb_, nullptr, r.tree), -3);
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_NE(hook.Texts()[0].find(r.msg), std::string::npos) << hook.Texts()[0];
  }
}

}  // namespace ryxoengcat_test
