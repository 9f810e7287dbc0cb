// Directories of member files: opening a fileref's list of directories,
// listing it with and without known extensions, members found in the
// list, "*" members by extension, the refusal of output to a member,
// member filerefs, and names that would leave the directory.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "wxkit.h"

namespace wxdir_test {

using testkit::FileText;
using wxkit::Name8;
using wxkit::Sub;

// Drives directory and member access through the xx calls of the layer, with direct wx calls to
// the method below it in places. A test writes files under its own directory, assigns a fileref to
// one directory or a parenthesized list, opens it with OpenDir, and then lists it or opens members
// on the handle. The link count of the physical file follows these opens, and a fileref cannot be
// cleared while its directory is open. Members are read through the record vector of their handle.
class WxDir : public wxkit::WxEnv {
 protected:
  // Every entry of a listing, in order.
  std::vector<std::string> List(XXFCB* d, int32_t flag, std::vector<std::string>* types = nullptr) {
    std::vector<std::string> out;
    // A null cursor starts a listing and wxdnext moves it on. The loop ends on the first nonzero
    // code, which must be the end of the list, so an error is not mistaken for a short listing.
    void* cur = nullptr;
    char name[WX_MEMSIZE];
    int32_t len = 0;
    char ft[9] = {};
    int32_t rc;
    while ((rc = wxdnext(&cur, d->amfcb, name, &len, ft, flag)) == 0) {
      out.push_back(std::string(name, (size_t)len));
      if (types) types->push_back(std::string(ft, 8));
    }
    EXPECT_EQ(rc, WX_RC_EOL);
    return out;
  }
  // Without `rc` the open is expected to succeed; a test that expects a refusal passes `rc` and
  // checks the code itself.
  XXFCB* OpenDir(const char* name, int32_t* rc = nullptr) {
    XXFCB* d = nullptr;
    int32_t r = xxdopen(&d, Name8(name).c, nullptr);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0);
    return d;
  }
  int32_t Read(XXFCB* f, std::string* rec) {
    char* p = nullptr;
    int32_t n = 0;
    int32_t rc = f->fpvec->amfpread(f->amfcb, &p, &n, nullptr);
    *rec = p ? std::string(p, (size_t)n) : std::string();
    return rc;
  }
};

TEST_F(WxDir, PlainFileIsNoDirectory) {
  ASSERT_EQ(Assign("F", Write("plain.txt", "")), 0);
  int32_t rc;
  xrmksub(0);
  EXPECT_EQ(OpenDir("F", &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_NOTDIR);
  EXPECT_EQ(Sub(), Path("plain.txt"));
  ASSERT_EQ(Assign("G", Path("nodir")), 0);
  EXPECT_EQ(OpenDir("G", &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_NOFILE);
  // The refused open must not leave a link counted on F.
  EXPECT_EQ(Pfi("F")->nlinks, 0);
}

TEST_F(WxDir, ListingWithAndWithoutExtensions) {
  Write("d/report.LST", "r\n");
  Write("d/notes.txt", "n\n");
  ASSERT_EQ(Assign("D", Path("d")), 0);
  XXFCB* d = OpenDir("D");
  EXPECT_EQ(Pfi("D")->nlinks, 1);
  EXPECT_EQ(xxdasgn(Name8("D").c), WX_RC_OPENFILES);
  std::vector<std::string> plain = List(d, 0);
  // The host gives directory entries in no fixed order, so they are sorted before the comparison.
  std::sort(plain.begin(), plain.end());
  EXPECT_EQ(plain, (std::vector<std::string>{"notes.txt", "report.LST"}));
  std::vector<std::string> types;
  std::vector<std::string> stripped = List(d, 2, &types);
  // With flag 2, report.LST is listed as "report" of type "LISTING ", while notes.txt keeps its
  // extension and gets a blank type. The loop accepts the two in either order.
  for (size_t i = 0; i < stripped.size(); i++) {
    if (stripped[i] == "report")
      EXPECT_EQ(types[i], "LISTING ");
    else
      EXPECT_EQ(stripped[i] + "|" + types[i], "notes.txt|        ");
  }
  W_INFSTR* s = nullptr;
  ASSERT_EQ(xxdinfs(d, &s), 0);
  EXPECT_EQ(std::string(s->lvldesc, 8), "RYXOSUPV");
  EXPECT_EQ(std::string(s->pairs[0].nameptr), "DIRECTORY");
  EXPECT_EQ(std::string(s->pairs[0].valueptr), Path("d"));
  EXPECT_EQ(xxdinfr(d, s), 0);
  ASSERT_EQ(xxdclos(d), 0);
  EXPECT_EQ(Pfi("D")->nlinks, 0);
}

TEST_F(WxDir, TwoDirectoriesInOrder) {
  Write("a/one", "");
  Write("b/two", "");
  // One file in each directory makes the expected order that of the list, whatever order the host
  // gives within a directory.
  ASSERT_EQ(Assign("AB", "(" + Path("a") + " " + Path("b") + ")"), 0);
  XXFCB* d = OpenDir("AB");
  EXPECT_EQ(List(d, 0), (std::vector<std::string>{"one", "two"}));
  // A new listing starts again from the first directory.
  EXPECT_EQ(List(d, 0), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(xxdclos(d), 0);
}

TEST_F(WxDir, StarMembersByUpperCaseExtension) {
  Write("s/a.DAT", "from a\n");
  Write("s/b.dat", "lower case\n");
  Write("s/c.DAT", "from c\n");
  Write("s/d.LST", "other\n");
  ASSERT_EQ(Assign("S", Path("s")), 0);
  XXFCB* d = OpenDir("S");
  XXFCB* m = nullptr;
  int64_t len = 80;
  // "*" reads the members that carry the type's extension one after another. DATA stands for DAT
  // in upper case here, so b.dat and d.LST are passed over.
  ASSERT_EQ(xxmopen(&m, d, "*", "DATA    ", 1, 1, &len, nullptr), 0);
  std::set<std::string> seen;
  std::string r;
  int32_t rc;
  int changes = 0;
  while ((rc = Read(m, &r)) != WX_RC_EOF) {
    // The step from one member to the next comes back as a code of its own with no line to
    // collect; two members give one such step.
    if (rc == WX_RC_NEXTFILE) {
      changes++;
      continue;
    }
    ASSERT_EQ(rc, 0);
    seen.insert(r);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"from a", "from c"}));
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(xxmclos(m), 0);
  ASSERT_EQ(xxdclos(d), 0);
}

TEST_F(WxDir, MembersAreInputOnly) {
  Write("m/data1.DAT", "x\n");
  ASSERT_EQ(Assign("M", Path("m")), 0);
  XXFCB* d = OpenDir("M");
  XXFCB* m = nullptr;
  int64_t len = 80;
  testkit::CaptureFd out(1);
  // The refusal of mode 2 also prints to descriptor 1, so the capture starts before the call and
  // is finished right after it.
  EXPECT_EQ(xxmopen(&m, d, "DATA1", "DATA    ", 2, 1, &len, nullptr), WX_RC_BADMODE);
  EXPECT_EQ(out.Finish(),
            "You're not allowed to use wxmopen() to open for output or update.  Writing to a PDS "
            "is not portable across all operating systems\n");
  EXPECT_EQ(m, nullptr);
  // Found by its lower-cased name with the type's extension.
  ASSERT_EQ(xxmopen(&m, d, "DATA1", "DATA    ", 1, 1, &len, nullptr), 0);
  std::string r;
  EXPECT_EQ(Read(m, &r), 0);
  EXPECT_EQ(r, "x");
  const char* pn = nullptr;
  int32_t pl = 0;
  ASSERT_EQ(xxinfo(m, &pn, &pl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(pn, (size_t)pl), "data1.dat");
  W_INFSTR* s = nullptr;
  ASSERT_EQ(xxinfsy(m, &s), 0);
  EXPECT_EQ(s->pairnum, 2);
  EXPECT_EQ(std::string(s->pairs[1].valueptr), "data1");
  EXPECT_EQ(xxinfsr(m, s), 0);
  XXFCB* m2 = nullptr;
  ASSERT_EQ(xxmopen(&m2, d, "data1", "DATA    ", 1, 1, &len, nullptr), 0);
  // Closing the directory closes both members first.
  VX_DCB* dcb = (VX_DCB*)d->amfcb;
  EXPECT_NE(dcb->memgrp, nullptr);
  // This goes to the method directly, past xxdclos, so the method's list of open files must be
  // empty afterwards although the test itself closed neither m nor m2.
  ASSERT_EQ(wxdclos(d->amfcb), 0);
  EXPECT_EQ(wx()->fcbhead, nullptr);
  // The layer's records of the three go at the end (xxterm).
}

TEST_F(WxDir, MemberExistenceAndNames) {
  Write("e/here.LOG", "");
  // A directory with a member's name shows that existence takes more than a matching entry.
  ASSERT_EQ(mkdir(Path("e/sub.LOG").c_str(), 0700), 0);
  ASSERT_EQ(Assign("E", Path("e")), 0);
  XXFCB* d = OpenDir("E");
  char t[9] = "LOG     ";
  EXPECT_EQ(wxmexst(d->amfcb, "here", t), 0);
  xrmksub(0);
  EXPECT_EQ(wxmexst(d->amfcb, "sub", t), WX_RC_ISDIR);
  EXPECT_EQ(Sub(), Path("e/sub.LOG"));
  EXPECT_EQ(wxmexst(d->amfcb, "gone", t), WX_RC_NOFILEW);
  char spss[9] = "SPSS    ";
  EXPECT_EQ(wxmexst(d->amfcb, "here", spss), WX_RC_NOTDIR);
  char nul[9] = {};
  // An empty type field makes the name count as it stands, extension included.
  EXPECT_EQ(wxmexst(d->amfcb, "here.LOG", nul), 0);
  EXPECT_EQ(nul[0], 0);  // the caller's field is left alone
  // Names that would leave the directory.
  EXPECT_EQ(wxmexst(d->amfcb, "../e/here", t), WX_RC_BADNAME);
  XXFCB* m = nullptr;
  int64_t len = 80;
  EXPECT_EQ(xxmopen(&m, d, "..", "        ", 1, 1, &len, nullptr), WX_RC_BADNAME);
  EXPECT_EQ(xxmopen(&m, d, "a/b", "        ", 1, 1, &len, nullptr), WX_RC_BADNAME);
  xrmksub(0);
  EXPECT_EQ(xxmopen(&m, d, "nothere", "LOG     ", 1, 1, &len, nullptr), WX_RC_NOFILE);
  EXPECT_EQ(Sub(), Path("e/nothere.LOG"));
  EXPECT_EQ(xxmopen(&m, nullptr, "here", "LOG     ", 1, 1, &len, nullptr), WX_RC_BADHANDLE);
  EXPECT_EQ(xxmopen(&m, d, "here", "LOG     ", 1, 1, nullptr, nullptr), WX_RC_NOLEN);
  ASSERT_EQ(xxdclos(d), 0);
}

TEST_F(WxDir, MemberFilerefs) {
  Write("p/one.LST", "single\n");
  Write("q1/mem.dat", "in list\n");
  Write("q2/other", "");
  ASSERT_EQ(Assign("P", Path("p")), 0);
  char name[9] = "PM      ";
  ASSERT_EQ(wxasgnl(name, nullptr, "P", -1, "one", -1, 0, nullptr, "LISTING "), 0);
  EXPECT_EQ(std::string(Pfi("PM")->pname), Path("p/one.LST"));
  ASSERT_EQ(Assign("Q", "(" + Path("q1") + " " + Path("q2") + ")"), 0);
  char qn[9] = "QM      ";
  // P is a single directory, so PM was bound to a full path at once. Q is a list, so QM shares Q's
  // entry and the member is looked up at open.
  ASSERT_EQ(wxasgnl(qn, nullptr, "Q", -1, "mem.dat", -1, 0, nullptr, "        "), 0);
  EXPECT_EQ(Pfi("QM"), Pfi("Q"));  // the same list
  XXFCB* f = nullptr;
  int64_t len = 80;
  ASSERT_EQ(xxopen(&f, qn, 1, 1, &len, nullptr, nullptr), 0);
  char* r = nullptr;
  int32_t n = 0;
  ASSERT_EQ(f->fpvec->amfpread(f->amfcb, &r, &n, nullptr), 0);
  EXPECT_EQ(std::string(r, (size_t)n), "in list");
  EXPECT_EQ(Pfi("Q")->nlinks, 1);  // the directory opened for it
  ASSERT_EQ(xxclose(f), 0);         // closes the member and its directory
  EXPECT_EQ(Pfi("Q")->nlinks, 0);
  char bad[9] = "BM      ";
  EXPECT_EQ(wxasgnl(bad, nullptr, "P", -1, "../x", -1, 0, nullptr, "        "), WX_RC_BADNAME);
  EXPECT_EQ(wxasgnl(bad, nullptr, "NOPE", -1, "x", -1, 0, nullptr, "        "), WX_RC_NOTASGN);
  EXPECT_EQ(wxasgnl(bad, nullptr, "P", -1, "x", -1, 0, (void*)1, "        "), WX_RC_BADHANDLE);
}

}  // namespace wxdir_test
