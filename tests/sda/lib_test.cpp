// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <sys/statvfs.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "hsutil.h"
#include "libtest.h"

namespace lib_test {

using namespace libtest;

// The temporary directory a library without WORKPATH works in (TMPDIR, or
// /var/tmp without it), as the work list holds it and as the log names it.
std::string TempText() {
  // A count of zero or less from hstmpdir yields an empty string, so a negative value is not cast
  // to a huge size_t.
  char b[1025];
  int n = hstmpdir((int)sizeof b, b);
  return std::string(b, (size_t)(n > 0 ? n : 0));
}
std::string TempWork() {
  std::string t = TempText();
  // The work list holds directories with a closing slash: "/var/tmp" becomes "/var/tmp/", "/tmp/"
  // stays as it is, and an empty text becomes "/". The log is compared with TempText instead,
  // without the added slash.
  return t.empty() || t.back() != '/' ? t + "/" : t;
}

// Fixture for tests that assign libraries with dagtlib. A library handed out by Assign belongs to
// libs_ and is freed in TearDown, so a test must not free it itself. Tests that need the library
// gone earlier call AssignFree, or call dagtlib directly and free the result themselves.
class Library : public Storage {
 protected:
  // Assigns, expecting the status; the library is freed with the fixture.
  DA_LIB* Assign(LibReq& r, hs_int32_t want = 0) {
    // A status can be nonzero and still deliver a library: 0x204 for a created directory is not an
    // error to hsrciserr. With an error status the pointer must be null. A wrong status is
    // reported without ending the test, so callers check the returned pointer before using it.
    DA_LIB* lp = nullptr;
    hs_int32_t rc = dagtlib(r.get(), &lp);
    EXPECT_EQ(rc, want) << r.dir;
    if (hsrciserr(rc)) {
      EXPECT_EQ(lp, nullptr);
      return nullptr;
    }
    if (lp) libs_.push_back(lp);
    return lp;
  }
  // Assigns and frees at once; answers the status.
  hs_int32_t AssignFree(LibReq& r) {
    // Leaves the status unchecked, so the same helper serves requests that must succeed and
    // requests that must fail. Whatever library came back is gone on return, which lets callers
    // look at the path file or at LibCount right after.
    DA_LIB* lp = nullptr;
    hs_int32_t rc = dagtlib(r.get(), &lp);
    if (lp) {
      EXPECT_EQ(lp->mt.freelib(lp), 0);
    }
    return rc;
  }
  // The order matters: the libraries go first, then the count of open path files must be zero,
  // which shows that freeing closed what the test left open, and the base teardown comes last.
  void TearDown() override {
    for (DA_LIB* lp : libs_) EXPECT_EQ(lp->mt.freelib(lp), 0);
    libs_.clear();
    EXPECT_EQ(LfhCount(), 0);
    Storage::TearDown();
  }
  std::vector<DA_LIB*> libs_;
};

// Builds the expected path file header as raw bytes. It is 272 bytes long: 16 bytes of fixed
// fields and 32 links of 8 bytes. A link is the file offset of a record, kept as a double, and
// -1.0 stands for no record. The structure is zeroed first because the result is compared byte for
// byte.
std::string Header(int32_t flags, const std::vector<double>& links) {
  DA_LIBHDR h;
  memset(&h, 0, sizeof h);
  h.version = 0x01010004;
  h.length = 272;
  h.flags = flags;
  for (int i = 0; i < 32; i++) h.links[i] = i < (int)links.size() ? links[(size_t)i] : -1.0;
  return std::string((const char*)&h, sizeof h);
}

// Fixes the on-disk layout of a path file byte for byte, then the fields of the library in memory.
// A change that fails here also changes how existing path files are read.
TEST_F(Library, NewDirectoryPinnedBytes) {
  testkit::TempDir d;
  LibReq r(d.path());
  DA_LIB* lp = Assign(r);
  ASSERT_NE(lp, nullptr);
  std::string dir = d.path() + "/";
  // A record with one path takes 16 bytes of head, a 4-byte length and the path itself. For a
  // 20-character directory that is 40 bytes, so the three records start at 272, 312 and 352.
  const double rec = 16 + 4 + (double)dir.size();
  // The first three links lead to the metadata, data and index records, in that order. The low
  // three flag bits belong to the same three lists and are set while a list holds just the
  // library's directory. Here that is true of all three, hence 7; Reassignment expects 5 once the
  // data list names other paths.
  std::string want = Header(7, {272, 272 + rec, 272 + 2 * rec, -1.0}) +
                     Record(1, 0, 272, {dir}) + Record(1, 0, (uint32_t)(272 + rec), {dir}) +
                     Record(1, 0, (uint32_t)(272 + 2 * rec), {dir});
  EXPECT_EQ(sdatest::FileText(PathFile(d.path())), want);

  EXPECT_EQ(std::string(lp->lib.path), dir);
  EXPECT_EQ(Texts(lp->nummeta, lp->meta), std::vector<std::string>{dir});
  EXPECT_EQ(Texts(lp->numdata, lp->data), std::vector<std::string>{dir});
  EXPECT_EQ(Texts(lp->numidx, lp->idx), std::vector<std::string>{dir});
  EXPECT_EQ(Texts(lp->numutil, lp->util), std::vector<std::string>{dir});
  EXPECT_EQ(Texts(lp->numwork, lp->work), std::vector<std::string>{TempWork()});
  EXPECT_EQ(lp->flags, 0x1000Fu);
  EXPECT_EQ(lp->datastripes, 0);
  EXPECT_EQ(lp->idxstripes, 0);
  EXPECT_EQ(lp->perm, DA_PERMRDWR);
  EXPECT_EQ(lp->mt.freelib, &dafrlib);
  DA_LIBP* libp = dalibp(lp);
  EXPECT_EQ(std::string(libp->name, 8), "TESTLIB ");
  EXPECT_EQ(libp->lfh, nullptr);
  EXPECT_EQ(libp->lckflags, 0u);
  EXPECT_EQ(LfhCount(), 0);
  // The lookup goes by the name padded with blanks to eight characters. A miss answers -1 and also
  // clears the pointer, which still holds the library found just before.
  DA_LIB* found = nullptr;
  EXPECT_EQ(daqylib("TESTLIB ", &found), 0);
  EXPECT_EQ(found, lp);
  EXPECT_EQ(daqylib("OTHER   ", &found), -1);
  EXPECT_EQ(found, nullptr);
}

// Both missing levels, "new" and "lib", are made by one request. The status 0x204 reports the
// creation and still comes with a usable library.
TEST_F(Library, CreatedDirectory) {
  testkit::TempDir d;
  std::string dir = d.path() + "/new/lib";
  LibReq r(dir);
  r.create = 1;
  r.pm_data = DA_PMODSTRIPED;
  ASSERT_NE(Assign(r, 0x204), nullptr);
  EXPECT_TRUE(sdatest::Exists(PathFile(dir)));
  // A striped list in a file made for this assignment records its stripes.
  std::string bytes = sdatest::FileText(PathFile(dir));
  // Link 1, the data record, lies 8 bytes into the links, which themselves start at offset 16. The
  // record opens with its mode, 2 for striped, and then its stripe count, 1 because the list has
  // one path.
  double datalink = sdatest::Field<double>(bytes, 16 + 8);
  EXPECT_EQ(sdatest::Field<int32_t>(bytes, (size_t)datalink), 2);
  EXPECT_EQ(sdatest::Field<int32_t>(bytes, (size_t)datalink + 4), 1);
  // Read-only requests never create.
  LibReq ro(d.path() + "/other");
  ro.create = 1;
  ro.flags = DA_LSF_RDONLY;
  EXPECT_EQ(AssignFree(ro), DA_RC_NOTFOUND);
  EXPECT_FALSE(sdatest::Exists(d.path() + "/other"));
}

// Runs a chain of assignments on one directory, where each step starts from the path file the
// previous one left. The steps therefore cannot be reordered or run alone.
TEST_F(Library, Reassignment) {
  testkit::TempDir d, d1, d2, d3;
  std::string a = d1.path() + "/", b = d2.path() + "/", dir = d.path() + "/";
  struct Step {
    const char* what;
    std::string data;
    uint32_t flags;
    hs_int32_t rc;
    std::vector<std::string> lists;  // the data list
    bool rewritten;
  };
  // Stored paths outlive a request that names fewer of them or none. A read-only request with a
  // new path gets the stored list and the warning 0x20e, while one naming a path already stored
  // gets 0. Without the path file the requested path is ignored and the list falls back to the
  // library's directory.
  const Step steps[] = {
      {"first", PathList({d1.path()}), 0, 0, {a}, true},
      {"one more", PathList({d1.path(), d2.path()}), 0, 0, {a, b}, true},
      {"fewer", PathList({d1.path()}), 0, 0, {a, b}, false},
      {"none", "", 0, 0, {a, b}, false},
      {"read-only grows", PathList({d3.path()}), DA_LSF_RDONLY, 0x20e, {a, b}, false},
      {"read-only same", PathList({d2.path()}), DA_LSF_RDONLY, 0, {a, b}, false},
      {"no path file", PathList({d3.path()}), DA_LSF_NOFILE, 0, {dir}, false},
  };
  // Starts empty, so the file made by the first step counts as rewritten.
  std::string before;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    LibReq r(d.path());
    r.data = s.data;
    r.flags = s.flags;
    DA_LIB* lp = nullptr;
    ASSERT_EQ(dagtlib(r.get(), &lp), s.rc);
    EXPECT_EQ(Texts(lp->numdata, lp->data), s.lists);
    std::string after = sdatest::FileText(PathFile(d.path()));
    EXPECT_EQ(after != before, s.rewritten);
    before = after;
    EXPECT_EQ(lp->mt.freelib(lp), 0);
  }
  // The stored lists: directory for metadata and index, the two data paths.
  uint32_t off = 272 + 20 + (uint32_t)dir.size();
  // Just the first 16 bytes are compared, as the links are not rebuilt here. The records after the
  // metadata record are compared in full; the data record has two paths and so takes 16 + 4 + 4 =
  // 24 bytes besides the path text.
  EXPECT_EQ(before.substr(0, 16), Header(5, {}).substr(0, 16));
  EXPECT_EQ(before.substr(off), Record(1, 0, off, {a, b}) +
                                    Record(1, 0, off + 24 + (uint32_t)(a.size() + b.size()),
                                           {dir}));
}

// A library directory can be renamed between assignments. The path file moves along with it and
// still holds the old name, so the next assignment must put the present name into its own list and
// into the stored record.
TEST_F(Library, MovedDirectory) {
  testkit::TempDir top, m;
  std::string old = top.path() + "/old", now = top.path() + "/now";
  ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
  LibReq r(old);
  r.meta = PathList({m.path()});
  ASSERT_EQ(AssignFree(r), 0);
  ASSERT_EQ(rename(old.c_str(), now.c_str()), 0);
  LibReq again(now);
  DA_LIB* lp = Assign(again);
  ASSERT_NE(lp, nullptr);
  std::vector<std::string> meta = {now + "/", m.path() + "/"};
  EXPECT_EQ(Texts(lp->nummeta, lp->meta), meta);
  std::string bytes = sdatest::FileText(PathFile(now));
  // Takes exactly the metadata record: 16 bytes of head, two 4-byte lengths, the two names and the
  // slash added to each. "old" and "now" are equally long, so the record keeps its size through
  // the rename.
  EXPECT_EQ(bytes.substr(272, 16 + 8 + now.size() + m.path().size() + 2),
            Record(1, 0, 272, meta));
}

TEST_F(Library, OwnerRecord) {
  testkit::TempDir d;
  LibReq r(d.path());
  r.flags = DA_LSF_OWNER;
  r.owner = std::string(28, 'o');
  DA_LIB* lp = Assign(r);
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(std::string(lp->owninfo, 28), r.owner);
  std::string bytes = sdatest::FileText(PathFile(d.path()));
  // The owner record hangs on link 4, the fifth. It is 40 bytes long, 28 of them the token, and
  // the next check requires it to be the last thing in the file.
  double link = sdatest::Field<double>(bytes, 16 + 4 * 8);
  ASSERT_EQ(link + 40, (double)bytes.size());
  DA_OWNODS own = sdatest::Field<DA_OWNODS>(bytes, (size_t)link);
  EXPECT_EQ(own.version, 0x04000001);
  EXPECT_EQ(own.length, 40);
  EXPECT_EQ(own.toklen, 28);
  EXPECT_EQ(std::string(own.token, 28), r.owner);
}

// Damages a good path file in one spot per case and assigns the directory again. The status tells
// where reading stopped: a bad header, a short header or an unreadable record.
TEST_F(Library, BadHeaders) {
  auto word = [](int32_t v) { return std::string((const char*)&v, 4); };
  struct Case {
    const char* what;
    off_t off;
    std::string bytes;  // patched in; empty: the file is cut to off
    hs_int32_t rc;
  };
  // A version is accepted when its upper half is 0x0101, so 0x0101FFFF passes and 0x01020004 does
  // not. In the last case the metadata record starts at 272 and its head ends at 288; cutting at
  // 290 leaves half of the 4-byte path length.
  const Case cases[] = {
      {"length 273", 4, word(273), DA_RC_BADLIBF},
      {"length 4", 4, word(4), DA_RC_BADLIBF},
      {"foreign version", 0, word(0x01020004), DA_RC_BADLIBF},
      {"five bytes", 5, "", DA_RC_BADLIBF},
      {"header cut", 100, "", DA_RC_SHORTREAD},
      {"other minor version", 0, word(0x0101FFFF), 0},
      {"no data record", 16 + 8, std::string(8, '\xFF'), DA_RC_BADLIBF},
      {"data record far out", 16 + 8, std::string("\0\0\0\0\0\0\xF0\x42", 8), DA_RC_PATHREAD},
      {"records cut", 290, "", DA_RC_PATHREAD},
  };
  testkit::TempDir d1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir d;
    LibReq r(d.path());
    // A data path of its own gives the good file a data list that differs from the default before
    // it is damaged.
    r.data = PathList({d1.path()});
    ASSERT_EQ(AssignFree(r), 0);
    std::string file = PathFile(d.path());
    if (c.bytes.empty()) {
      ASSERT_EQ(truncate(file.c_str(), c.off), 0);
    } else {
      sdatest::PatchFile(file, c.off, c.bytes.data(), c.bytes.size());
    }
    // Read after the damage, so the comparison shows that the failed assignment neither repaired
    // nor removed the file.
    std::string before = sdatest::FileText(file);
    LibReq again(d.path());
    EXPECT_EQ(AssignFree(again), c.rc);
    // A file this assignment did not make is left as it was.
    EXPECT_EQ(sdatest::FileText(file), before);
    EXPECT_EQ(LibCount(), 0);
  }
}

// Each case spoils one thing in an otherwise good request. The set functions change a fresh
// request, and those that capture do so by reference, so gone and file must outlive the table.
TEST_F(Library, BadRequests) {
  testkit::TempDir ok, parent;
  std::string file = ok.Write("plain", "x");
  struct Case {
    const char* what;
    std::function<void(LibReq&)> set;
    hs_int32_t rc;
  };
  const std::string gone = parent.path() + "/gone";
  const Case cases[] = {
      {"no directory", [](LibReq& r) { r.dir = ""; }, DA_RC_INVALID},
      {"NUL in the directory", [](LibReq& r) { r.dir += std::string(1, '\0') + "x"; },
       DA_RC_INVALID},
      {"directory too long", [](LibReq& r) { r.dir = "/" + std::string(1100, 'a'); },
       DA_RC_INVALID},
      {"missing directory", [&](LibReq& r) { r.dir = gone; }, DA_RC_NOTFOUND},
      {"plain file", [&](LibReq& r) { r.dir = file; }, DA_RC_NOTDIR},
      {"path mode", [](LibReq& r) { r.pm_data = 3; }, DA_RC_INVALID},
      {"malformed list", [](LibReq& r) { r.data = "('/tmp"; }, DA_RC_PATHSYN},
      {"missing metadata path", [&](LibReq& r) { r.meta = PathList({gone}); },
       DA_RC_NOMETAPATH},
      {"missing data path", [&](LibReq& r) { r.data = PathList({gone}); }, DA_RC_NODATAPATH},
      {"missing index path", [&](LibReq& r) { r.idx = PathList({gone}); }, DA_RC_NOIDXPATH},
      {"data path is a file", [&](LibReq& r) { r.data = PathList({file}); }, DA_RC_NOTDIR},
      {"read-only without a path file", [](LibReq& r) { r.flags = DA_LSF_RDONLY; },
       DA_RC_NOLIBF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir d;
    LibReq r(d.path());
    c.set(r);
    // Starts as a non-null value that is not a real library, so the null check below proves that
    // dagtlib clears the output on failure and does not merely leave it alone.
    DA_LIB* lp = (DA_LIB*)1;
    EXPECT_EQ(dagtlib(r.get(), &lp), c.rc);
    EXPECT_EQ(lp, nullptr);
    // Nothing is left: no library, no open path file, no path file made.
    EXPECT_EQ(LibCount(), 0);
    EXPECT_EQ(LfhCount(), 0);
    // Some of these requests fail on a path list. The empty directory shows that such a failure
    // leaves no path file behind; FailureKeepsAnExistingFile covers the case where the file was
    // there before.
    EXPECT_EQ(sdatest::List(d.path()), std::vector<std::string>{});
  }
  DA_LIB* lp = nullptr;
  EXPECT_EQ(dagtlib(nullptr, &lp), DA_RC_INVALID);
}

TEST_F(Library, FailureKeepsAnExistingFile) {
  testkit::TempDir d, d1;
  LibReq r(d.path());
  ASSERT_EQ(AssignFree(r), 0);
  std::string before = sdatest::FileText(PathFile(d.path()));
  // The same request is used again with a data path that does not exist, so this time the
  // assignment meets a path file it did not make.
  r.data = PathList({d1.path() + "/gone"});
  EXPECT_EQ(AssignFree(r), DA_RC_NODATAPATH);
  EXPECT_EQ(sdatest::FileText(PathFile(d.path())), before);
}

// With this flag the lists come from the request and no path file is written, unlike
// DA_LSF_NOFILE, which ignores the requested lists as well.
TEST_F(Library, RequestListsWithoutPathFile) {
  testkit::TempDir d, d1, i1;
  LibReq r(d.path());
  r.flags = DA_LSF_REQONLY;
  r.data = PathList({d1.path()});
  r.idx = PathList({i1.path()});
  DA_LIB* lp = Assign(r);
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(Texts(lp->nummeta, lp->meta), std::vector<std::string>{d.path() + "/"});
  EXPECT_EQ(Texts(lp->numdata, lp->data), std::vector<std::string>{d1.path() + "/"});
  EXPECT_EQ(Texts(lp->numidx, lp->idx), std::vector<std::string>{i1.path() + "/"});
  // Data and index lead elsewhere, so of the three low bits just the one for metadata stays set.
  EXPECT_EQ(lp->flags & 7u, 1u);
  EXPECT_FALSE(sdatest::Exists(PathFile(d.path())));
}

TEST_F(Library, NoPathFileLeavesAGarbledFileAlone) {
  testkit::TempDir d;
  std::string garbage = d.Write(DA_LIBFNAME, "garbage");
  LibReq r(d.path());
  r.flags = DA_LSF_NOFILE;
  // This path would fail with DA_RC_NODATAPATH if it were looked at. The assignment succeeding
  // shows that the request's lists are skipped, just as the unreadable file is.
  r.data = PathList({"/nonexistent"});
  DA_LIB* lp = Assign(r);
  ASSERT_NE(lp, nullptr);
  std::vector<std::string> dir = {d.path() + "/"};
  EXPECT_EQ(Texts(lp->nummeta, lp->meta), dir);
  EXPECT_EQ(Texts(lp->numdata, lp->data), dir);
  EXPECT_EQ(Texts(lp->numidx, lp->idx), dir);
  EXPECT_EQ(sdatest::FileText(garbage), "garbage");
}

// Follows the owner's bits of the directory mode. 0500 gives read, 0300 gives read and write
// because the write bit is enough, and 0070 gives nothing although the group has full access. The
// raw mode bits are kept beside the derived value.
TEST_F(Library, Permission) {
  testkit::TempDir d;
  LibReq r(d.path());
  r.flags = DA_LSF_NOFILE;
  struct Case {
    mode_t mode;
    int32_t perm;
  };
  for (Case c : {Case{0700, DA_PERMRDWR}, Case{0500, DA_PERMREAD}, Case{0300, DA_PERMRDWR},
                 Case{0070, DA_PERMNONE}}) {
    chmod(d.path().c_str(), c.mode);
    DA_LIB* lp = nullptr;
    ASSERT_EQ(dagtlib(r.get(), &lp), 0);
    EXPECT_EQ(lp->perm, c.perm) << std::oct << c.mode;
    EXPECT_EQ(dalibp(lp)->perms, (int32_t)c.mode);
    EXPECT_EQ(lp->mt.freelib(lp), 0);
  }
  // The last case takes the owner's access away, so it is given back before the temporary
  // directory goes out of scope.
  chmod(d.path().c_str(), 0700);
}

TEST_F(Library, DebugLibraryTemplate) {
  testkit::TempDir d;
  LibReq r(d.path());
  r.debug = 1;
  r.flags = DA_LSF_NOFILE;
  // Must happen before the assignment, because the library takes its functions from the template
  // at that moment. A null openfid in the library then proves that the debug template was used.
  dagcb->libmt_d.openfid = nullptr;  // tell the two templates apart
  DA_LIB* lp = Assign(r);
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(lp->mt.openfid, nullptr);
  EXPECT_EQ(dalibp(lp)->flags & DA_LIBP_DEBUG, (uint32_t)DA_LIBP_DEBUG);
}

// The utility list needs a place on each file system the library uses, not each path. The data
// path d1 shares the file system of the library's directory and adds nothing, while the one under
// /dev/shm adds an entry.
TEST_F(Library, UtilityPathsOnOtherFileSystems) {
  struct statvfs a, b;
  testkit::TempDir d, d1;
  char tmpl[] = "/dev/shm/ryxolibXXXXXX";
  // The order counts: mkdtemp fills in the name in place before statvfs looks at it. Equal file
  // system ids mean the test has nothing to tell apart, so it is skipped after removing the
  // directory.
  if (statvfs(d.path().c_str(), &a) != 0 || !mkdtemp(tmpl) || statvfs(tmpl, &b) != 0 ||
      a.f_fsid == b.f_fsid) {
    rmdir(tmpl);
    GTEST_SKIP() << "no second file system";
  }
  // Removes the directory on the way out of the test, including when a failed ASSERT returns
  // early.
  struct Gone {
    const char* dir;
    ~Gone() { rmdir(dir); }
  } gone{tmpl};
  LibReq r(d.path());
  r.flags = DA_LSF_REQONLY;
  r.data = PathList({d1.path(), tmpl});
  DA_LIB* lp = Assign(r);
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(Texts(lp->numutil, lp->util),
            (std::vector<std::string>{d.path() + "/", std::string(tmpl) + "/"}));
}

// ---------------------------------------------------------------- WORKPATH

TEST_F(Library, WorkPathUsed) {
  testkit::TempDir d, w;
  LibReq r(d.path());
  r.flags = DA_LSF_NOFILE;
  r.work = PathList({w.path()});
  // The capture starts before the assignment, as the message is written while dagtlib runs, and it
  // ends before the checks so that their own output is not swallowed.
  testkit::CaptureStdout out;
  DA_LIB* lp = Assign(r);
  std::string log = out.Finish();
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(Texts(lp->numwork, lp->work), std::vector<std::string>{w.path() + "/"});
  EXPECT_EQ(lp->flags & DA_LIBF_WORKTMP, 0u);
  EXPECT_NE(log.find("Using the WORKPATH option value for temporary storage. \n"),
            std::string::npos)
      << log;
}

// The three lines of a WORKPATH that fails validation.
std::string CheckDefaulted(DA_LIB* lp, hs_int32_t rc, const std::string& log,
                           const std::string& first) {
  // Answers an empty string when everything fits and otherwise the first thing that does not. It
  // returns text and uses no gtest checks because it also runs in a child process, whose failed
  // checks the parent would not see.
  if (rc != DA_RC_WPDEFAULT) return "rc " + std::to_string(rc);
  if (Texts(lp->numwork, lp->work) != std::vector<std::string>{TempWork()}) return "work list";
  if (!(lp->flags & DA_LIBF_WORKTMP)) return "flag 8";
  // An empty first line is found at position 0, so the order test below still holds for a list
  // that could not be read. The three positions must not decrease: the reason, the failed
  // validation, then the directory used instead.
  size_t a = log.find(first);
  size_t b = log.find("The WORKPATH option value failed validation. \n");
  size_t c = log.find("Defaulting to new directory for temporary storage: " + TempText() + " \n");
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos || a > b ||
      b > c)
    return "log: " + log;
  return "";
}

TEST_F(Library, WorkPathMalformed) {
  testkit::TempDir d;
  OptionBlock ob;
  // The option block gets the same bad text as the request, so that the last check can show the
  // option is cleared as well.
  ASSERT_EQ(ob.SetText("WORKPATH", "('/x"), 0);
  LibReq r(d.path());
  r.flags = DA_LSF_NOFILE;
  r.work = "('/x";
  testkit::CaptureStdout out;
  DA_LIB* lp = nullptr;
  hs_int32_t rc = dagtlib(r.get(), &lp);
  std::string log = out.Finish();
  ASSERT_NE(lp, nullptr);
  // Assigned without the helper because CheckDefaulted needs the status itself, so the library is
  // handed to the fixture by hand.
  libs_.push_back(lp);
  // No line about the path itself: the list could not be read.
  EXPECT_EQ(CheckDefaulted(lp, rc, log, ""), "");
  EXPECT_EQ(ob.Text("WORKPATH"), "");
}

// A child that throws answers with the exception instead of going on
// with the program's other tests (the parent would wait on it for ever).
TEST(InChild, AnExceptionInTheChildIsItsAnswer) {
  EXPECT_EQ(InChild([]() -> std::string { throw std::runtime_error("no such file"); }),
            "exception in the child: no such file");
  // A thrown int carries no message, so the answer has none either. The empty string of the next
  // check is how a child reports success.
  EXPECT_EQ(InChild([]() -> std::string { throw 7; }), "exception in the child");
  EXPECT_EQ(InChild([]() -> std::string { return ""; }), "");
}

TEST_F(Library, WorkPathWithoutWriteAccess) {
  testkit::TempDir d, w;
  // The child runs without the parent's rights. It must still be able to work in the library's
  // directory, hence 0777, while 0555 lets it enter and read the work directory but not write
  // there.
  chmod(d.path().c_str(), 0777);
  chmod(w.path().c_str(), 0555);
  hsstrer(DA_RC_ACCESS);  // the catalog is loaded before the child drops rights
  const std::string wdir = w.path() + "/";
  std::string r = InChild(
      [&]() -> std::string {
        OptionBlock ob;
        if (ob.SetText("WORKPATH", wdir) != 0) return "set";
        LibReq req(d.path());
        req.flags = DA_LSF_NOFILE;
        req.work = PathList({w.path()});
        testkit::CaptureStdout out;
        DA_LIB* lp = nullptr;
        hs_int32_t rc = dagtlib(req.get(), &lp);
        std::string log = out.Finish();
        if (!lp) return "no library: " + std::to_string(rc);
        std::string bad = CheckDefaulted(
            lp, rc, log, "WORKPATH: " + wdir + " does not grant read+write access to proxy.\n");
        // The child frees the library itself, since the fixture of the parent does not know about
        // it. The result of the checks is returned after that.
        lp->mt.freelib(lp);
        if (!bad.empty()) return bad;
        // Cleared in the process's own option block.
        if (ob.Text("WORKPATH") != "") return "WORKPATH " + ob.Text("WORKPATH");
        return "";
      },
      true);
  EXPECT_EQ(r, "");
  chmod(w.path().c_str(), 0700);
}

// ---------------------------------------------------------------- path files

TEST_F(Library, LibrariesShareOnePathFile) {
  // One directory is reached by three names: plain, with extra slashes and through a symbolic
  // link. The path file must be recognised as the same one each time, so that the libraries share
  // one handle, one descriptor and one set of locks.
  testkit::TempDir d, top;
  std::string link = top.path() + "/link";
  ASSERT_EQ(symlink(d.path().c_str(), link.c_str()), 0);
  std::vector<DA_LIB*> v;
  for (const std::string& dir : {d.path(), d.path() + "//", link}) {
    LibReq r(dir);
    r.flags = DA_LSF_REQONLY;
    v.push_back(Assign(r));
    ASSERT_NE(v.back(), nullptr);
  }
  // Counted before the path file is opened. Three opens may raise it by one, and after the last
  // close it must be back at this number.
  int fds = sdatest::CountFds();
  for (DA_LIB* lp : v) ASSERT_EQ(daopenlib(lp, DA_LFO_RDWR, 0700), 0);
  DA_LFH* h = dalibp(v[0])->lfh;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dalibp(v[1])->lfh, h);
  EXPECT_EQ(dalibp(v[2])->lfh, h);
  EXPECT_EQ(h->refcount, 3);
  EXPECT_EQ(h->opnflags, (uint32_t)DA_LFO_CREATED);
  EXPECT_EQ(sdatest::CountFds(), fds + 1);
  EXPECT_EQ(LfhCount(), 1);

  // The first reader of the process takes the file's read lock, the last
  // releases it; another process sees it meanwhile.
  std::string file = h->fname;
  // Asks from a child process because record locks belong to a process: within this one the
  // request would not conflict with the lock already held. F_SETLK does not wait, so a held lock
  // shows as a failure at once. The zeroed start and length cover the whole file.
  auto writable = [&file]() {
    return InChild([&]() -> std::string {
      int fd = open(file.c_str(), O_RDWR);
      struct flock fl;
      memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      return fcntl(fd, F_SETLK, &fl) == 0 ? "" : "locked";
    });
  };
  ASSERT_EQ(dalocklib(v[0], DA_LFLK_SHARED), 0);
  ASSERT_EQ(dalocklib(v[1], DA_LFLK_SHARED), 0);
  EXPECT_EQ(h->readers, 2);
  EXPECT_EQ(h->opnflags & DA_LFO_RDLOCKED, (uint32_t)DA_LFO_RDLOCKED);
  // A library can hold one lock at a time, so a second request by the same library is refused
  // while the other library's was granted. Unlocking without a lock and an unknown lock kind are
  // refused in the same way below.
  EXPECT_EQ(dalocklib(v[0], DA_LFLK_SHARED), DA_RC_ASSERT);
  EXPECT_EQ(daunlocklib(v[0]), 0);
  EXPECT_EQ(writable(), "locked");
  EXPECT_EQ(daunlocklib(v[1]), 0);
  EXPECT_EQ(h->opnflags & DA_LFO_RDLOCKED, 0u);
  EXPECT_EQ(writable(), "");
  EXPECT_EQ(daunlocklib(v[1]), DA_RC_ASSERT);
  EXPECT_EQ(dalocklib(v[1], 0x40), DA_RC_ASSERT);

  // A writer waits for the readers of the process.
  ASSERT_EQ(dalocklib(v[0], DA_LFLK_SHARED), 0);
  std::atomic<bool> got{false};
  std::thread writer([&]() {
    EXPECT_EQ(dalocklib(v[2], DA_LFLK_EXCL), 0);
    got = true;
    EXPECT_EQ(daunlocklib(v[2]), 0);
  });
  // Gives the writer time to reach its lock and block. If the thread starts late, the check still
  // passes, so slow machines cause no false failure.
  usleep(20000);
  EXPECT_FALSE(got.load());
  // Must come before the join, since the writer cannot finish while this reader holds the lock.
  EXPECT_EQ(daunlocklib(v[0]), 0);
  writer.join();
  EXPECT_TRUE(got.load());

  // Closing keeps the file open while a library still uses it.
  ASSERT_EQ(dalocklib(v[1], DA_LFLK_SHARED), 0);
  EXPECT_EQ(dacloselib(v[1]), 0);  // releases its lock too
  EXPECT_EQ(h->readers, 0);
  EXPECT_EQ(dacloselib(v[0]), 0);
  EXPECT_EQ(h->refcount, 1);
  EXPECT_EQ(dacloselib(v[2]), 0);
  EXPECT_EQ(LfhCount(), 0);
  EXPECT_EQ(sdatest::CountFds(), fds);
  // Closing a library whose path file is already closed is no error and does not lower a count
  // again.
  EXPECT_EQ(dacloselib(v[2]), 0);
  // Nobody failed: the file made by the first stays.
  EXPECT_TRUE(sdatest::Exists(file));
}

// Directory names are compared as the file system does: two directories
// whose names differ only in case are two libraries with two path files.
TEST_F(Library, DirectoriesDifferingOnlyInCaseKeepTheirOwnPathFiles) {
  testkit::TempDir top;
  const std::string upper = top.path() + "/Sales", lower = top.path() + "/sales";
  ASSERT_EQ(mkdir(upper.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(lower.c_str(), 0700), 0);
  struct stat su, sl;
  ASSERT_EQ(stat(upper.c_str(), &su), 0);
  ASSERT_EQ(stat(lower.c_str(), &sl), 0);
  // On a file system that ignores case both names would lead to one directory, which the inode
  // numbers reveal, and there would be nothing to compare.
  if (su.st_ino == sl.st_ino) GTEST_SKIP() << "file system ignores case";
  std::vector<DA_LIB*> v;
  for (const std::string& dir : {upper, lower}) {
    LibReq r(dir);
    r.flags = DA_LSF_REQONLY;
    v.push_back(Assign(r));
    ASSERT_NE(v.back(), nullptr);
    ASSERT_EQ(daopenlib(v.back(), DA_LFO_RDWR, 0700), 0);
  }
  DA_LFH* a = dalibp(v[0])->lfh;
  DA_LFH* b = dalibp(v[1])->lfh;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
  EXPECT_EQ(std::string(a->fname), PathFile(upper));
  EXPECT_EQ(std::string(b->fname), PathFile(lower));
  EXPECT_EQ(LfhCount(), 2);
  // A lock on one is no lock on the other.
  ASSERT_EQ(dalocklib(v[0], DA_LFLK_EXCL), 0);
  ASSERT_EQ(dalocklib(v[1], DA_LFLK_EXCL), 0);
  EXPECT_EQ(daunlocklib(v[1]), 0);
  EXPECT_EQ(daunlocklib(v[0]), 0);
  EXPECT_EQ(dacloselib(v[0]), 0);
  EXPECT_EQ(dacloselib(v[1]), 0);
  EXPECT_TRUE(sdatest::Exists(PathFile(upper)));
  EXPECT_TRUE(sdatest::Exists(PathFile(lower)));
}

// Two processes create the same library at the same moment, each with its own data path. Whoever
// comes second must add to the file and not replace it. The race can go either way, so it is
// repeated in a fresh directory.
TEST_F(Library, TwoProcessesAssignAtOnce) {
  testkit::TempDir d1, d2;
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    testkit::TempDir d;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char c;
      // The pipe is a starting gate: the read returns 0 once no write end is open. The child must
      // close its own copy, or it would wait for itself for ever.
      close(go[1]);
      if (read(go[0], &c, 1) != 0) _exit(3);
      LibReq r(d.path());
      r.data = PathList({d1.path()});
      DA_LIB* lp = nullptr;
      hs_int32_t rc = dagtlib(r.get(), &lp);
      if (lp) lp->mt.freelib(lp);
      // Leaves without running destructors or the rest of the test program, so the temporary
      // directories the parent still uses are not removed by the child.
      _exit(rc == 0 ? 0 : 1);
    }
    close(go[0]);
    LibReq r(d.path());
    r.data = PathList({d2.path()});
    close(go[1]);  // both start now
    EXPECT_EQ(AssignFree(r), 0);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // The file reads back whole, with both data paths.
    LibReq again(d.path());
    DA_LIB* lp = Assign(again);
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(Texts(lp->nummeta, lp->meta), std::vector<std::string>{d.path() + "/"});
    std::vector<std::string> data = Texts(lp->numdata, lp->data);
    std::sort(data.begin(), data.end());
    std::vector<std::string> both = {d1.path() + "/", d2.path() + "/"};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(data, both);
  }
}

// Processes that assign one directory at once, each adding a data path,
// keep every path: the test holds the path file's read lock until each of
// them has read the file and waits to store it, so that they all store
// what they read before any other stored.
TEST_F(Library, ProcessesAddingPathsAtOnceKeepEveryPath) {
  constexpr int kProcs = 4;
  constexpr int kRounds = 3;
  testkit::TempDir d;
  LibReq first(d.path());
  ASSERT_EQ(AssignFree(first), 0);
  // Keeps the directories of earlier rounds alive, because their paths stay in the file and later
  // assignments still use them.
  std::vector<std::unique_ptr<testkit::TempDir>> added;
  // The first assignment named no data path, so the stored list begins with the library's own
  // directory. It grows by four paths a round: 5, 9 and 13 entries are expected.
  std::vector<std::string> want = {d.path() + "/"};
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE(round);
    int lfd = open(PathFile(d.path()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lfd, 0);
    ASSERT_EQ(WholeFileLock(lfd, F_RDLCK), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcs; i++) {
      added.push_back(std::make_unique<testkit::TempDir>());
      const std::string path = added.back()->path();
      want.push_back(path + "/");
      pid_t pid = fork();
      // A failed fork ends the loop without leaving the test, so the children already started are
      // still released and waited for. The size check below reports the shortage.
      if (pid < 0) break;
      if (pid == 0) {
        char c;
        close(go[1]);
        if (read(go[0], &c, 1) != 0) _exit(3);
        LibReq r(d.path());
        r.data = PathList({path});
        DA_LIB* lp = nullptr;
        hs_int32_t rc = dagtlib(r.get(), &lp);
        if (lp && lp->mt.freelib(lp) != 0) rc = -1;
        _exit(rc == 0 ? 0 : 1);
      }
      pids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // all start now
    EXPECT_EQ(pids.size(), (size_t)kProcs);
    // Checked without ending the test, because the lock must be released and the children
    // collected even if they did not all arrive. Unlocking before they wait would let one store
    // before another has read, and the case of interest would be missed.
    EXPECT_TRUE(AllWaitToWrite(pids));
    EXPECT_EQ(WholeFileLock(lfd, F_UNLCK), 0);
    close(lfd);
    for (pid_t pid : pids) {
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFEXITED(st));
      EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    LibReq again(d.path());
    DA_LIB* lp = nullptr;
    ASSERT_EQ(dagtlib(again.get(), &lp), 0);
    std::vector<std::string> data = Texts(lp->numdata, lp->data);
    EXPECT_EQ(lp->mt.freelib(lp), 0);
    std::sort(data.begin(), data.end());
    std::vector<std::string> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(data, sorted);
  }
}

TEST_F(Library, ReadOnlyPathFile) {
  testkit::TempDir d, d1;
  LibReq r(d.path());
  ASSERT_EQ(AssignFree(r), 0);
  std::string before = sdatest::FileText(PathFile(d.path()));
  // A file that cannot be opened for writing is read without writing.
  _UIODT.xxopen = [](const char* path, int oflag, int mode) -> int {
    if ((oflag & O_ACCMODE) != O_RDONLY && strstr(path, DA_LIBFNAME)) {
      errno = EACCES;
      return -1;
    }
    return open(path, oflag, mode);
  };
  LibReq more(d.path());
  more.data = PathList({d1.path()});
  DA_LIB* lp = nullptr;
  hs_int32_t rc = dagtlib(more.get(), &lp);
  // Comes before the first ASSERT, since a failed one would leave the test and skip this call.
  datrace(0);
  // The same warning as for a read-only request in Reassignment: the new path could not be stored,
  // so the library works with the stored list.
  ASSERT_EQ(rc, 0x20e);
  EXPECT_EQ(Texts(lp->numdata, lp->data), std::vector<std::string>{d.path() + "/"});
  EXPECT_EQ(lp->mt.freelib(lp), 0);
  EXPECT_EQ(sdatest::FileText(PathFile(d.path())), before);
}

// ---------------------------------------------------------------- creation

class Roots : public Library {
 protected:
  // The setting belongs to the whole process, so it is removed here, where it also goes away after
  // a test that ended early. Otherwise it would limit creation in later tests.
  void TearDown() override {
    unsetenv("RYXO_LIBROOTS");
    Library::TearDown();
  }
};

TEST_F(Roots, CreationLimitedToTheRoots) {
  testkit::TempDir allowed, other, top;
  // A link inside the allowed root that leads out of it. Comparing path text alone would accept
  // "escape/d", so the refusal shows that links are resolved before the roots are checked.
  std::string escape = allowed.path() + "/escape";
  ASSERT_EQ(symlink(other.path().c_str(), escape.c_str()), 0);
  setenv("RYXO_LIBROOTS", ("/nonexistent:" + allowed.path()).c_str(), 1);
  struct Case {
    std::string dir;
    hs_int32_t rc;
  };
  // The order counts: the second case finds the directory made by the first and so gets 0 and not
  // 0x204. A path with ".." is refused as invalid even though it would end inside the root.
  const Case cases[] = {
      {allowed.path() + "/a/b", 0x204},
      {allowed.path() + "/a/b", 0},  // exists: no check
      {other.path() + "/c", DA_RC_ACCESS},
      {escape + "/d", DA_RC_ACCESS},
      {allowed.path() + "/x/../y", DA_RC_INVALID},
      {"relative-lib", DA_RC_ACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    LibReq r(c.dir);
    r.create = 1;
    r.flags = DA_LSF_NOFILE;
    EXPECT_EQ(AssignFree(r), c.rc);
  }
  EXPECT_EQ(sdatest::List(other.path()), std::vector<std::string>{});
  EXPECT_FALSE(sdatest::Exists(allowed.path() + "/y"));
  EXPECT_FALSE(sdatest::Exists("relative-lib"));
  // Without the setting, anywhere but through "..".
  unsetenv("RYXO_LIBROOTS");
  // The very directory refused above is now created, so the refusal came from the setting and not
  // from the path.
  LibReq r(other.path() + "/c");
  r.create = 1;
  r.flags = DA_LSF_NOFILE;
  EXPECT_EQ(AssignFree(r), 0x204);
  LibReq dots(allowed.path() + "/x/../z");
  dots.create = 1;
  dots.flags = DA_LSF_NOFILE;
  EXPECT_EQ(AssignFree(dots), DA_RC_INVALID);
}

// ---------------------------------------------------------------- freeing

struct FakeOpen {
  // Must stay the first member: FakeClose receives a pointer to the head and casts it back to the
  // whole structure.
  DA_FIDHEAD head;
  int* closes;
  hs_int32_t rc;
};

hs_int32_t FakeClose(DA_FID* fp) {
  FakeOpen* f = (FakeOpen*)fp;
  (*f->closes)++;
  // A close takes its element off the library's list, so the list does not go on pointing at an
  // open that is finished.
  hslunlink(&f->head.list);
  return f->rc;
}

TEST_F(Library, FreeClosesEveryOpen) {
  testkit::TempDir d;
  LibReq r(d.path());
  r.flags = DA_LSF_NOFILE;
  DA_LIB* lp = nullptr;
  ASSERT_EQ(dagtlib(r.get(), &lp), 0);
  int closes = 0;
  FakeOpen opens[3];
  for (int i = 0; i < 3; i++) {
    danovfid(&opens[i].head.mt);
    opens[i].head.mt.closefid = FakeClose;
    opens[i].closes = &closes;
    // The middle one fails. Freeing must go on to the remaining opens, so three closes are
    // expected, and still answer the failure. The library is gone afterwards all the same, as
    // LibCount shows.
    opens[i].rc = i == 1 ? DA_RC_LOCKFAIL : 0;
    hslinshead(&dalibp(lp)->fids, &opens[i].head.list);
  }
  testkit::CaptureStdout out;
  EXPECT_EQ(lp->mt.freelib(lp), DA_RC_LOCKFAIL);
  std::string log = out.Finish();
  EXPECT_EQ(closes, 3);
  EXPECT_NE(log.find("dafrlib: Unable to DACLOSE open table: Reason="), std::string::npos) << log;
  EXPECT_EQ(LibCount(), 0);
}

TEST_F(Library, TermFreesTheLibraries) {
  testkit::TempDir d;
  LibReq r(d.path());
  DA_LIB* lp = nullptr;
  ASSERT_EQ(dagtlib(r.get(), &lp), 0);
  // Overwrites the pointer to the first library, which from then on is known just to the global
  // state. Daterm must find and free both without help from the caller.
  ASSERT_EQ(dagtlib(r.get(), &lp), 0);
  EXPECT_EQ(LibCount(), 2);
  EXPECT_EQ(daterm(), 0);
  EXPECT_EQ(dagcb, nullptr);
  // Started again because the teardown of the fixture still runs after this test.
  ASSERT_EQ(dainit(), 0);
}

// ---------------------------------------------------------------- work files

TEST_F(Library, WorkFiles) {
  testkit::TempDir d, w;
  LibReq r(d.path());
  r.flags = DA_LSF_NOFILE;
  r.work = PathList({w.path()});
  DA_LIB* lp = Assign(r);
  ASSERT_NE(lp, nullptr);
  DA_FD* a = nullptr;
  DA_FD* b = nullptr;
  // Both files are open together in one directory, so they need different names; the listing must
  // show two.
  ASSERT_EQ(lp->mt.workfile(lp, 0, &a), 0);
  ASSERT_EQ(lp->mt.workfile(lp, 0, &b), 0);
  std::vector<std::string> names = sdatest::List(w.path());
  ASSERT_EQ(names.size(), 2u);
  char prefix[32];
  // The process id is written as eight hexadecimal digits, padded with zeros: process 4660 gives
  // "ryxo_00001234.".
  snprintf(prefix, sizeof prefix, "ryxo_%8.8X.", (unsigned)getpid());
  for (const std::string& n : names) EXPECT_EQ(n.rfind(prefix, 0), 0u) << n;
  struct stat sb;
  ASSERT_EQ(stat((w.path() + "/" + names[0]).c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  int64_t off = -1;
  EXPECT_EQ(a->mt.fdwrite(a, "abc", 3, &off), 0);
  EXPECT_EQ(a->mt.fdclose(a), 0);
  EXPECT_EQ(b->mt.fdclose(b), 0);
  // Deleted when closed.
  EXPECT_EQ(sdatest::List(w.path()), std::vector<std::string>{});
}

}  // namespace lib_test
