// Filerefs through the dispatching layer and the base method: assignment,
// clearing and re-assignment with open files, shared physical files,
// generated names, the environment fallback, device routing, listing,
// deletion, information, the method's entry table and record vectors, and
// the confinement of host paths to the roots.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <vector>

#include "wxkit.h"

namespace wxfref_test {

using wxkit::Name8;
using wxkit::Sub;

// Checks how filerefs are bound, looked up, opened and cleared, both through the xx layer and by
// direct wx calls. An assignment links a name to a physical-file entry that names with the same
// path share; an open file blocks clearing, and the entry goes when the last name is cleared.
// Several failing calls leave the name or path concerned for Sub(), which is why xrmksub(0) comes
// before them. WxRoots repeats assignment with host paths confined, restarting the layer after a
// change of its settings. The last test runs the whole cycle from several threads.
class WxFref : public wxkit::WxEnv {};

TEST_F(WxFref, ClearingAnUnassignedNameGivesZero) {
  EXPECT_EQ(xxdasgn(Name8("NEVER").c), 0);
  EXPECT_EQ(wxdasgn(Name8("NEVER").c), 0);
  EXPECT_EQ(xxdasgn(Name8("").c), WX_RC_BADNAME);
}

TEST_F(WxFref, OpenFileKeepsItsFileref) {
  std::string p = Write("a.txt", "one\n");
  ASSERT_EQ(Assign("IN", p), 0);
  XXFCB* f = nullptr;
  int64_t len = 80;
  ASSERT_EQ(Open(&f, "in", 1, 1, &len), 0);
  EXPECT_EQ(xxexstl(Name8("IN").c), 0);
  xrmksub(0);
  EXPECT_EQ(xxdasgn(Name8("IN").c), WX_RC_OPENFILES);
  EXPECT_EQ(Sub(), p);
  EXPECT_EQ(Assign("IN", Write("b.txt", "")), WX_RC_OPENFILES);
  // Still the first file.
  EXPECT_STREQ(Pfi("IN")->pname, p.c_str());
  ASSERT_EQ(xxclose(f), 0);
  EXPECT_EQ(xxdasgn(Name8("IN").c), 0);
  EXPECT_EQ(wx()->ltphead, nullptr);
  EXPECT_EQ(wx()->pfihead, nullptr);
}

TEST_F(WxFref, TwoFilerefsShareOnePhysicalFile) {
  std::string p = Write("shared.txt", "x\n");
  ASSERT_EQ(Assign("A", p), 0);
  ASSERT_EQ(Assign("B", p), 0);
  VX_PFI* pa = Pfi("A");
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(pa, Pfi("B"));
  // `multi` counts the names bound to the entry: 2 here, 1 after A is cleared. The entry must
  // outlive A, since B still points at it.
  EXPECT_EQ(pa->multi, 2);
  std::string up = p;
  for (char& c : up) c = (char)toupper((unsigned char)c);
  EXPECT_EQ(std::string(pa->pname_uc), up);
  ASSERT_EQ(xxdasgn(Name8("A").c), 0);
  EXPECT_EQ(Pfi("B"), pa);
  EXPECT_EQ(pa->multi, 1);
  XXFCB* f = nullptr;
  int64_t len = 0;
  ASSERT_EQ(Open(&f, "B", 1, 1, &len), 0);
  ASSERT_EQ(xxclose(f), 0);
  ASSERT_EQ(xxdasgn(Name8("B").c), 0);
  EXPECT_EQ(wx()->pfihead, nullptr);
}

TEST_F(WxFref, BlankNameGetsAGeneratedName) {
  char name[9] = "        ";
  // The name is written back into the caller's field, which must therefore be writable: "#LN" and
  // five hexadecimal digits fill the eight characters.
  ASSERT_EQ(xxasgn(name, "DISK    ", Path("g.txt").c_str(), -1, nullptr), 0);
  EXPECT_EQ(std::string(name, 3), "#LN");
  for (int i = 3; i < 8; i++) EXPECT_TRUE(isxdigit((unsigned char)name[i])) << name;
  void* cur = nullptr;
  char ln[9] = {};
  const char* pn = nullptr;
  int32_t pl = 0;
  // A generated name is reported with its own nonzero code, yet the name and path are filled in; a
  // loop that stops at any nonzero code would miss it.
  EXPECT_EQ(wxnext(&cur, ln, &pn, &pl), WX_RC_GENNAME);
  EXPECT_EQ(std::string(ln, 8), std::string(name, 8));
  EXPECT_EQ(std::string(pn, (size_t)pl), Path("g.txt"));
  EXPECT_EQ(wxnext(&cur, ln, &pn, &pl), WX_RC_EOL);
  EXPECT_EQ(xxdasgn(name), 0);
}

TEST_F(WxFref, ListingNewestFirst) {
  ASSERT_EQ(Assign("ONE", Path("1")), 0);
  ASSERT_EQ(Assign("TWO", Path("2")), 0);
  void* cur = nullptr;
  char ln[9] = {};
  const char* pn = nullptr;
  int32_t pl = 0;
  ASSERT_EQ(wxnext(&cur, ln, &pn, &pl), 0);
  EXPECT_EQ(std::string(ln, 8), "TWO     ");
  ASSERT_EQ(wxnext(&cur, ln, &pn, &pl), 0);
  EXPECT_EQ(std::string(ln, 8), "ONE     ");
  EXPECT_EQ(wxnext(&cur, ln, &pn, &pl), WX_RC_EOL);
  char buf[8];
  // Eight bytes cannot hold the path, so the call fails and leaves an empty string, not a cut
  // path.
  EXPECT_EQ(wxpname(Name8("ONE").c, buf, sizeof buf), WX_RC_NOLEN);  // bounded
  EXPECT_STREQ(buf, "");
  char big[HX_PATHMAX + 1];
  EXPECT_EQ(wxpname(Name8("one").c, big, sizeof big), 0);
  EXPECT_EQ(std::string(big), Path("1"));
  xrmksub(0);
  EXPECT_EQ(wxpname(Name8("NONE").c, big, sizeof big), WX_RC_NOTASGNW);
  EXPECT_EQ(Sub(), "NONE    ");
}

TEST_F(WxFref, EnvironmentFallback) {
  std::string p = Write("env.txt", "e\n");
  setenv("WXENVF", p.c_str(), 1);
  // The existence check itself makes the binding: WXENVF was never assigned, and the variable of
  // that name supplies the path.
  EXPECT_EQ(xxexstl(Name8("WXENVF").c), 0);
  EXPECT_STREQ(Pfi("WXENVF")->pname, p.c_str());
  EXPECT_EQ(xxexstp(Name8("WXENVF").c), 0);
  // Cleared through the layer although it was made by the method alone.
  EXPECT_EQ(xxdasgn(Name8("WXENVF").c), 0);
  EXPECT_EQ(Pfi("WXENVF"), nullptr);
  unsetenv("WXENVF");
  xrmksub(0);
  EXPECT_EQ(xxexstl(Name8("WXENVF").c), WX_RC_NOTASGNW);
  EXPECT_EQ(Sub(), "WXENVF  ");
  // A name with "/" is never looked up.
  setenv("W/X", p.c_str(), 1);
  EXPECT_EQ(wxexstl("W/X     "), WX_RC_NOTASGNW);
  unsetenv("W/X");
  // A variable whose path lies outside the roots assigns nothing.
  setenv("WXOUT", "/etc/passwd", 1);
  EXPECT_EQ(xxexstl(Name8("WXOUT").c), WX_RC_PERM);
  unsetenv("WXOUT");
}

TEST_F(WxFref, ExistenceOfThePhysicalFile) {
  ASSERT_EQ(Assign("E", Path("missing")), 0);
  xrmksub(0);
  EXPECT_EQ(xxexstp(Name8("E").c), WX_RC_NOFILEW);
  EXPECT_EQ(Sub(), Path("missing"));
  ASSERT_EQ(Assign("D", "", "DUMMY   "), 0);
  xrmksub(0);
  EXPECT_EQ(xxexstp(Name8("D").c), WX_RC_NOTDISK);
  EXPECT_EQ(Sub(), "DUMMY   ");
  xrmksub(0);
  EXPECT_EQ(wxexstp(Name8("NOPE").c), WX_RC_NOTASGN);
  EXPECT_EQ(Sub(), "NOPE    ");
  // wxexst2 gives 0 although E's file is missing, so it answers for the fileref and not for the
  // file.
  EXPECT_EQ(wxexst2(Name8("E").c), 0);
  EXPECT_EQ(wxexst2(Name8("NOPE").c), WX_RC_NOTASGNW);
}

TEST_F(WxFref, DeviceRoutingAndBadInput) {
  struct Case {
    const char *name, *dev, *path;
    int32_t rc;
  } cases[] = {
      {"P", "PRINTER ", "x", WX_RC_BADDEV},   {"T", "TAPE    ", "x", WX_RC_BADDEV},
      {"M", "FOO     ", "x", WX_RC_NOTSUP},   {"B-D", "DISK    ", "x", WX_RC_BADNAME},
      {"N", "DISK    ", "", WX_RC_NOPNAME},   {"N", nullptr, nullptr, WX_RC_NOPNAME},
      {"D", "DUMMY   ", nullptr, 0},          {"L", "disk    ", "y", WX_RC_NOTSUP},
  };
  for (const Case& c : cases) {
    Name8 n(c.name);
    // Null, empty and relative paths stay distinct: null and "" are passed on as they are,
    // anything else is placed under the test's directory.
    std::string p = c.path ? (c.path[0] ? Path(c.path) : std::string()) : std::string();
    int32_t rc = xxasgn(n.c, c.dev, c.path ? p.c_str() : nullptr, -1, nullptr);
    EXPECT_EQ(rc, c.rc) << c.name << " " << (c.dev ? c.dev : "null");
  }
  // A failed assignment leaves no binding behind.
  int bound = 0;
  // The bindings form a ring through the header `logicals`, so the walk ends on returning to it.
  // Of the rows above, only DUMMY succeeds, hence one binding.
  for (HS_LIST* e = x_->logicals.next; e != &x_->logicals; e = e->next) bound++;
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(wxvalid("A_1     "), 0);
  EXPECT_EQ(wxvalid("A.1     "), WX_RC_BADNAME);
}

TEST_F(WxFref, NullHandles) {
  // A null handle must be turned away before the output arguments are used, as these are null too.
  EXPECT_EQ(xxinfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            WX_RC_BADHANDLE);
  EXPECT_EQ(xxinfsy(nullptr, nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(xxinfsr(nullptr, nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(xxdinfs(nullptr, nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(xxdinfr(nullptr, nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(xxclose(nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(xxdclos(nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(xxmclos(nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(wxinfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            WX_RC_BADHANDLE);
  char* r;
  int32_t n = 1;
  EXPECT_EQ(wxread(nullptr, &r, &n, nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(wxwrite(nullptr, "x", 1, ' '), WX_RC_BADHANDLE);
  EXPECT_EQ(wxclose(nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(wxamvec(nullptr, nullptr), WX_RC_NOTSUP);
}

TEST_F(WxFref, InformationAndRecordVector) {
  std::string p = Write("info.txt", "abc\n");
  ASSERT_EQ(Assign("I", p), 0);
  XXFCB* f = nullptr;
  int64_t len = 0;
  ASSERT_EQ(Open(&f, "I", 1, 8, &len), 0);
  // The length was passed in as 0, and the open puts the record length it chose in its place.
  EXPECT_EQ(len, 256);
  // No vector of the method's own: the one built here, with the handle.
  EXPECT_EQ(f->flags & 1, 1);
  ASSERT_NE(f->fpvec, nullptr);
  EXPECT_EQ(f->fpvec, f->esvec);
  EXPECT_EQ(f->fpvec->amfcb, f->amfcb);
  EXPECT_EQ(f->fpvec->amfpread, &wxread);
  const char* pn = nullptr;
  int32_t pl = 0, fmt = 0;
  // `flags` starts at 1 so that the 0 expected below proves the call wrote it.
  int64_t rl = 0, fs = 0, poslen = 0, flags = 1;
  char dt[9] = {};
  ASSERT_EQ(xxinfo(f, &pn, &pl, &fmt, &rl, dt, &fs, &poslen, &flags), 0);
  EXPECT_EQ(std::string(pn, (size_t)pl), p);
  EXPECT_EQ(fmt, 8);
  EXPECT_EQ(rl, 256);
  EXPECT_STREQ(dt, "DISK    ");
  EXPECT_EQ(fs, 4);
  EXPECT_EQ(poslen, 16);
  EXPECT_EQ(flags, 0);
  W_INFSTR* s = nullptr;
  ASSERT_EQ(xxinfsy(f, &s), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pairnum, 1);
  EXPECT_EQ(std::string(s->lvldesc, (size_t)s->lvldlen), "HOSTSUPV");
  EXPECT_EQ(std::string(s->pairs[0].nameptr, (size_t)s->pairs[0].namelen), "FILENAME");
  EXPECT_EQ(std::string(s->pairs[0].valueptr, (size_t)s->pairs[0].valuelen), p);
  EXPECT_EQ(xxinfsr(f, s), 0);
  EXPECT_EQ(xxinfsr(f, nullptr), WX_RC_BADHANDLE);
  // Reading through the record vector.
  char* rec = nullptr;
  int32_t n = 0;
  // The new line is data in this format: the file's 4 bytes "abc\n" come back whole, against a
  // record length of 256.
  EXPECT_EQ(f->fpvec->amfpread(f->fpvec->amfcb, &rec, &n, nullptr), 0);
  EXPECT_EQ(n, 4);  // fixed: short at the end of the file
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxFref, EntryTableOfTheBaseMethod) {
  AMMCB* m = nullptr;
  int32_t rc = -1;
  // The caller owns both blocks returned here. The table is freed before the control block, since
  // it is reached through it.
  ASSERT_EQ(ZULXBAM(&m, &rc), 0);
  EXPECT_EQ(rc, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->method, 8), "ZULXBAM ");
  EXPECT_EQ(std::string(m->tag, 4), "AMEC");
  EXPECT_EQ(m->ament->amasgn.entryp, &wxasgn);
  EXPECT_EQ(m->ament->amhbfr.entryp, &wxhbfr);
  EXPECT_EQ(m->ament->amtterm.entryp, nullptr);
  for (int i = 0; i < 7; i++) EXPECT_EQ(m->ament->expan[i].entryp, nullptr);
  xmfree(XM_SUPV_POOL, m->ament, -1);
  xmfree(XM_SUPV_POOL, m, -1);
  EXPECT_EQ(x_->basemethod->usecount, 1);
  EXPECT_EQ(yxstep(nullptr), 0);
  EXPECT_EQ(std::string(x_->defam, 8), "ZULXBAM ");
}

TEST_F(WxFref, Delete) {
  std::string p = Write("del.txt", "d\n");
  ASSERT_EQ(Assign("DEL", p), 0);
  // Deletion removes the file and keeps the fileref: the second call reports a missing file, not
  // an unassigned name.
  EXPECT_EQ(wxdelet(Name8("DEL").c), 0);
  EXPECT_NE(access(p.c_str(), F_OK), 0);
  xrmksub(0);
  EXPECT_EQ(wxdelet(Name8("DEL").c), WX_RC_NOFILE);
  EXPECT_EQ(Sub(), p);
  ASSERT_EQ(Assign("DUM", "", "DUMMY   "), 0);
  EXPECT_EQ(wxdelet(Name8("DUM").c), WX_RC_DELFAIL);
  EXPECT_EQ(wxdelet(Name8("NONE").c), WX_RC_NOTASGN);
}

TEST_F(WxFref, HostNamesOfAFileref) {
  ASSERT_EQ(Assign("H", Path("sub/f.txt")), 0);
  char fn[HX_PATHMAX + 1], dn[HX_PATHMAX + 1], full[HX_PATHMAX + 1];
  ASSERT_EQ(wxflnm(Name8("H").c, nullptr, nullptr, fn, dn, full), 0);
  EXPECT_STREQ(fn, "f.txt");
  EXPECT_EQ(std::string(dn), Path("sub"));
  EXPECT_EQ(std::string(full), Path("sub/f.txt"));
  // With a member, the assigned path is taken as a directory and the type gives the extension:
  // "report" and LISTING make sub/f.txt/report.LST. The test creates none of these on disk, so the
  // names are built from text alone.
  ASSERT_EQ(wxflnm(Name8("H").c, "report", "LISTING ", fn, dn, full), 0);
  EXPECT_STREQ(fn, "report.LST");
  EXPECT_EQ(std::string(full), Path("sub/f.txt/report.LST"));
  EXPECT_EQ(wxflnm(Name8("H").c, "../x", "LISTING ", fn, dn, full), WX_RC_BADNAME);
  EXPECT_EQ(wxflnm(Name8("Q").c, nullptr, nullptr, fn, dn, full), WX_RC_NOTASGNW);
}

// ------------------------------------------------------------ confinement

class WxRoots : public wxkit::WxEnv {
 protected:
  // The roots are joined with ':'. The working directory is one of them so that a relative name,
  // such as "WXROOTVAR" below, can be assigned.
  std::string Roots() override { return dir_.path() + ":" + wxkit::Cwd(); }
};

TEST_F(WxRoots, PathsStayUnderTheRoots) {
  std::string inside = Write("in.txt", "i\n");
  ASSERT_EQ(mkdir(Path("d").c_str(), 0700), 0);
  // The link sits under a root but points outside, so a check of the path's text alone would
  // accept d/out/passwd.
  ASSERT_EQ(symlink("/etc", Path("d/out").c_str()), 0);
  ASSERT_EQ(symlink("/etc/nonexistent-ryxo", Path("dangling").c_str()), 0);
  struct Case {
    std::string path;
    int32_t rc;
  } cases[] = {
      {inside, 0},
      {Path("new/deeper/file.txt"), 0},  // need not exist yet
      {"/etc/passwd", WX_RC_PERM},
      {Path("../escape.txt"), WX_RC_PERM},
      {Path("d/../in.txt"), WX_RC_PERM},  // ".." is refused even inside
      {Path("d/out/passwd"), WX_RC_PERM},  // a link that leads out
      {Path("dangling"), WX_RC_PERM},      // a link that leads nowhere
      {"(" + inside + " /etc)", WX_RC_PERM},
      {"(" + inside + " " + Path("d") + ")", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Assign("R", c.path), c.rc) << c.path;
}

TEST_F(WxRoots, NoRootsNoHostFiles) {
  unsetenv("FILEROOTS");
  // The roots are changed first and the layer restarted after, so that it starts under the new
  // setting. DUMMY still works, as it names no host file.
  Restart();
  EXPECT_EQ(Assign("R", Write("x.txt", "")), WX_RC_PERM);
  EXPECT_EQ(Assign("D", "", "DUMMY   "), 0);
  setenv("FILEROOTS", "relative/dir", 1);  // only absolute roots count
  Restart();
  EXPECT_EQ(Assign("R", Path("x.txt")), WX_RC_PERM);
}

TEST_F(WxRoots, EnvironmentInClientNames) {
  setenv("WXROOTVAR", dir_.path().c_str(), 1);
  // A word equal to a variable's name stays the word.
  ASSERT_EQ(Assign("W", "WXROOTVAR"), 0);
  EXPECT_STREQ(Pfi("W")->pname, "WXROOTVAR");
  // "!" references only with FILEENVREFS.
  EXPECT_EQ(Assign("B", "!WXROOTVAR/x.txt"), WX_RC_NOPNAME);
  setenv("FILEENVREFS", "yes", 1);
  Restart();
  ASSERT_EQ(Assign("B", "!wxrootvar/x.txt"), 0);
  EXPECT_EQ(std::string(Pfi("B")->pname), Path("x.txt"));
  // No restart follows: the new value is used at the next assignment, and the expanded path is
  // still checked against the roots.
  setenv("WXROOTVAR", "/etc", 1);
  EXPECT_EQ(Assign("C", "!WXROOTVAR/passwd"), WX_RC_PERM);
  unsetenv("WXROOTVAR");
  unsetenv("FILEENVREFS");
}

// Threads assign, open, read, close and clear filerefs of one shared
// physical file at the same time through the process's block.
TEST_F(WxFref, ThreadsShareTheBlock) {
  std::string p = Write("t.txt", "alpha\nbeta\n");
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([&, t] {
      char name[9];
      // "T%-7d" pads to eight characters, so thread 0 uses "T0      ", and each thread has a name
      // of its own on the one shared path.
      snprintf(name, sizeof name, "T%-7d", t);
      for (int i = 0; i < 20; i++) {
        if (xxasgn(name, "DISK    ", p.c_str(), -1, nullptr) != 0) bad++;
        XXFCB* f = nullptr;
        int64_t len = 0;
        if (xxopen(&f, name, 1, 1, &len, nullptr, nullptr) != 0) {
          bad++;
          // Without an open file there is nothing to read or close; the name stays bound and the
          // next round assigns it again.
          continue;
        }
        char* r;
        int32_t n = 0;
        // Format 1 gives lines without the new line, so the first record is "alpha", 5 bytes.
        if (f->fpvec->amfpread(f->amfcb, &r, &n, nullptr) != 0 || n != 5) bad++;
        if (xxclose(f) != 0) bad++;
        if (xxdasgn(name) != 0) bad++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Each thread cleared its own name, so a leftover entry would mean a lost update of the shared
  // count.
  EXPECT_EQ(wx()->pfihead, nullptr);
}

}  // namespace wxfref_test
