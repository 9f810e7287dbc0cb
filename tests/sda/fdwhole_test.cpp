// Whole-file operations: rename, delete, revise and the revision check.
#include <cerrno>

#include "sdatest.h"

namespace fdwhole_test {

using namespace sdatest;

// These tests run rename, delete, revise and the revision check on real files in a temporary
// directory, then look at both the names on disk and what a descriptor can still read. Most of
// them build a Table, a metadata file whose open descriptor hosts a data file, and call the
// operation on the host with the data file's fiboff, or with -1 for the host's own file. Later
// opens go through the stored FIB, so a full read shows that the FIB and the disk agree.
// FailRenames replaces the rename hook to make chosen partitions fail partway.
class FdWhole : public FileLayer {};

// A metadata file at a revision, hosting a data file of two partitions.
struct Table {
  // Declared first because paths and uid are initialised from its path. It is also destroyed last,
  // after the destructor has closed host.
  testkit::TempDir dir;
  Paths paths{std::vector<std::string>{dir.path()}};
  // Owned by the Table: the destructor closes whatever is here, so a test that closes it has to
  // store the reopened descriptor back.
  DA_FD* host = nullptr;
  int64_t fiboff = -1;
  std::string uid = Uid(dir.path());

  // The revision has to be on disk before the data file is created, because the partition names
  // take it from the host. Each partition gets ten bytes, so the default table holds 20.
  explicit Table(int32_t revision, int parts = 2) {
    DA_FD* fd = OpenFd(paths, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
    fd->mt.fdclose(fd);
    SetRevision(revision);
    DA_FD* data = OpenFd(paths, "t.dpf", DA_FD_RDWR | DA_FD_CREATE, host, &fiboff);
    for (int i = 0; i < parts; i++) {
      // The create already made partition 0, so only later rounds ask for a new one.
      if (i) {
        EXPECT_EQ(data->mt.fdcntl(data, DA_FDNEWPART, nullptr), 0);
      }
      int64_t off = -1;
      EXPECT_EQ(data->mt.fdwrite(data, "0123456789", 10, &off), 0);
    }
    data->mt.fdclose(data);
  }
  ~Table() {
    if (host) host->mt.fdclose(host);
  }
  // Reopens the metadata file after its revision was set on disk.
  void SetRevision(int32_t revision) {
    if (host) host->mt.fdclose(host);
    // The revision is at byte 156 of a FIB. The metadata file's own FIB starts the file; the
    // hosted one is patched at fiboff + 156.
    PatchValue<int32_t>(dir.path() + "/t.mdf.0.0.0.ryxo9", 156, revision);
    host = OpenFd(paths, "t.mdf", DA_FD_RDWR);
  }
  // Part("t.dpf", 1, 5) gives t.dpf.<uid>.1.5.ryxo9 under the directory. The metadata file's
  // partition 0 does not follow this pattern: it is t.mdf.0.0.0.ryxo9 at any revision.
  std::string Part(const char* comp, int n, int rev) const {
    return dir.path() + "/" + comp + "." + uid + "." + std::to_string(n) + "." +
           std::to_string(rev) + ".ryxo9";
  }
  // The name is null, so the file is found through fiboff alone and opens after a rename too. The
  // caller closes the result.
  DA_FD* OpenData() { return OpenFd(paths, nullptr, DA_FD_RDWR, host, &fiboff); }
};

TEST_F(FdWhole, RenameAHostedFile) {
  Table t(5);
  ASSERT_TRUE(Exists(t.Part("t.dpf", 0, 5)));
  ASSERT_EQ(t.host->mt.fdrename(t.host, t.fiboff, "sales.dpf", 9), 0);
  EXPECT_FALSE(Exists(t.Part("t.dpf", 0, 5)));
  EXPECT_TRUE(Exists(t.Part("sales.dpf", 0, 5)));
  EXPECT_TRUE(Exists(t.Part("sales.dpf", 1, 5)));
  DA_FD* data = t.OpenData();
  DA_FIB* fib = nullptr;
  int32_t size = 0;
  ASSERT_EQ(dardfib(t.host, 0, t.fiboff, &fib, &size), 0);
  EXPECT_EQ(fib->namelen, 9);
  free(fib);
  char buf[20];
  int32_t got = 0;
  // Twenty bytes from offset 0 run through both partitions, so the read fails to fill if either
  // new name is missing from the FIB.
  ASSERT_EQ(data->mt.fdread(data, buf, 20, 0, &got), 0);
  EXPECT_EQ(got, 20);
  // New partitions take the new name.
  ASSERT_EQ(data->mt.fdcntl(data, DA_FDNEWPART, nullptr), 0);
  EXPECT_TRUE(Exists(t.Part("sales.dpf", 2, 5)));
  data->mt.fdclose(data);
}

TEST_F(FdWhole, RenameTheOwnFileAndRefuseOverwrites) {
  Table t(1, 1);
  // A file already under one of the new names is never replaced.
  std::string squatter = t.Part("other.dpf", 0, 1);
  // Write takes a name relative to the directory, so the path and its slash are cut off.
  t.dir.Write(squatter.substr(t.dir.path().size() + 1), "keep");
  testkit::CaptureStdout out;
  EXPECT_EQ(t.host->mt.fdrename(t.host, t.fiboff, "other.dpf", 9), DA_RC_EXISTS);
  EXPECT_NE(out.Finish().find("dafdren: Error renaming "), std::string::npos);
  EXPECT_EQ(FileText(squatter), "keep");
  EXPECT_TRUE(Exists(t.Part("t.dpf", 0, 1)));
  // The FIB still reaches the partition under its old name.
  DA_FD* kept = t.OpenData();
  char buf[10];
  int32_t got = 0;
  ASSERT_EQ(kept->mt.fdread(kept, buf, 10, 0, &got), 0);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  kept->mt.fdclose(kept);

  // An offset of -1 means the descriptor's own file, here the metadata file, instead of a hosted
  // one.
  ASSERT_EQ(t.host->mt.fdrename(t.host, -1, "sales.mdf", 9), 0);
  EXPECT_TRUE(Exists(t.dir.path() + "/sales.mdf.0.0.0.ryxo9"));
  t.host->mt.fdclose(t.host);
  t.host = OpenFd(t.paths, "sales.mdf", DA_FD_RDWR);
  ASSERT_NE(t.host, nullptr);
  DA_FD* data = t.OpenData();
  data->mt.fdclose(data);
  for (const char* bad : {"a/b", "..", ""}) {
    EXPECT_EQ(t.host->mt.fdrename(t.host, -1, bad, (int32_t)strlen(bad)), DA_RC_INVALID);
  }
}

TEST_F(FdWhole, HostedDescriptorsCannotRenameDeleteOrRevise) {
  Table t(1);
  DA_FD* data = t.OpenData();
  EXPECT_EQ(data->mt.fdrename(data, -1, "x.dpf", 5), DA_RC_INVALID);
  EXPECT_EQ(data->mt.fdrevise(data, -1), DA_RC_INVALID);
  EXPECT_EQ(data->mt.fddelete(data, -1), DA_RC_INVALID);
  int64_t total = -1;
  // Unlike the three calls above, the check is allowed on a hosted descriptor; it totals two
  // partitions of 10 bytes.
  EXPECT_EQ(data->mt.fdcheckrev(data, 1, -1, &total), 0);
  EXPECT_EQ(total, 20);
  data->mt.fdclose(data);
}

TEST_F(FdWhole, ReviseWrapsAt9999) {
  Table t(9999);
  ASSERT_TRUE(Exists(t.Part("t.dpf", 1, 9999)));
  // The revision after 9999 is 1, not 0 or 10000.
  ASSERT_EQ(t.host->mt.fdrevise(t.host, t.fiboff), 0);
  EXPECT_TRUE(Exists(t.Part("t.dpf", 0, 1)));
  EXPECT_TRUE(Exists(t.Part("t.dpf", 1, 1)));
  EXPECT_FALSE(Exists(t.Part("t.dpf", 1, 9999)));
  ASSERT_EQ(t.host->mt.fdrevise(t.host, -1), 0);
  EXPECT_EQ(t.host->revision, 1);
  EXPECT_TRUE(Exists(t.dir.path() + "/t.mdf.0.0.0.ryxo9"));  // partition 0 keeps its name
  int64_t total = 0;
  // Passes only because both files were revised: the names carry 1 and the host's revision is now
  // 1 as well.
  EXPECT_EQ(t.host->mt.fdcheckrev(t.host, 0, t.fiboff, &total), 0);
  t.host->mt.fdclose(t.host);
  t.host = OpenFd(t.paths, "t.mdf", DA_FD_RDWR | DA_FD_CHECKREV);
  EXPECT_EQ(t.host->revision, 1);
}

TEST_F(FdWhole, ReviseThatCannotMoveAPartitionFails) {
  Table t(5);
  // A file under the new name of partition 1 is never replaced.
  std::string squatter = t.Part("t.dpf", 1, 6);
  t.dir.Write(squatter.substr(t.dir.path().size() + 1), "keep");
  testkit::CaptureStdout out;
  EXPECT_EQ(t.host->mt.fdrevise(t.host, t.fiboff), DA_RC_EXISTS);
  EXPECT_NE(out.Finish().find("dafdrev: Error revising " + t.Part("t.dpf", 1, 5) + " to " + squatter),
            std::string::npos);
  EXPECT_EQ(FileText(squatter), "keep");
  // The other partition is revised, and the FIB takes the new revision with
  // the old name of the one that stayed.
  EXPECT_TRUE(Exists(t.Part("t.dpf", 0, 6)));
  EXPECT_TRUE(Exists(t.Part("t.dpf", 1, 5)));
  // Opened with dafdopn directly, since a nonzero status together with a usable descriptor is
  // expected: the names now carry 6 and 5.
  DA_FDSTR r = Req(nullptr, t.paths, DA_FD_RDWR | DA_FD_CHECKREV, t.host, t.fiboff);
  DA_FD* data = nullptr;
  EXPECT_EQ(dafdopn(&r, &data), DA_RC_REVDIFF);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->revision, 6);
  char buf[20];
  int32_t got = 0;
  ASSERT_EQ(data->mt.fdread(data, buf, 20, 0, &got), 0);
  EXPECT_EQ(got, 20);
  data->mt.fdclose(data);
}

TEST_F(FdWhole, RevisionCheck) {
  struct Case {
    int32_t made;  // revision of the names
    int32_t now;   // revision of the checking descriptor
    hs_int32_t rc;
  };
  // Pairs such as 15 and 5, or 5 and 55, share digits, so a comparison of only part of the number
  // would wrongly accept them.
  const Case cases[] = {{5, 5, 0}, {6, 5, DA_RC_REVDIFF}, {15, 5, DA_RC_REVDIFF},
                        {5, 15, DA_RC_REVDIFF}, {5, 55, DA_RC_REVDIFF}};
  for (const Case& c : cases) {
    Table t(c.made);
    // Changes the host's revision only; the data partitions keep the names made at c.made.
    t.SetRevision(c.now);
    int64_t total = -1;
    EXPECT_EQ(t.host->mt.fdcheckrev(t.host, 0, t.fiboff, &total), c.rc) << c.made << "/" << c.now;
    // With 1 as the second argument the partitions on disk are looked at and their sizes added up,
    // and the total is filled in even when the revisions differ.
    EXPECT_EQ(t.host->mt.fdcheckrev(t.host, 1, t.fiboff, &total), c.rc);
    EXPECT_EQ(total, 20);
  }
  // An open with the check flag compares the names with the file's own
  // revision, and returns the descriptor with the warning.
  Table t5(5);
  PatchValue<int32_t>(t5.dir.path() + "/t.mdf.0.0.0.ryxo9", (off_t)(t5.fiboff + 156), 6);
  DA_FDSTR r = Req(nullptr, t5.paths, DA_FD_RDWR | DA_FD_CHECKREV, t5.host, t5.fiboff);
  DA_FD* data = nullptr;
  EXPECT_EQ(dafdopn(&r, &data), DA_RC_REVDIFF);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->revision, 6);
  data->mt.fdclose(data);

  Table t(3);
  ASSERT_EQ(unlink(t.Part("t.dpf", 1, 3).c_str()), 0);
  int64_t total = -1;
  // The missing partition is noticed only with 1. With 0, below, the names in the FIB still match
  // and the check passes.
  EXPECT_EQ(t.host->mt.fdcheckrev(t.host, 1, t.fiboff, &total), DA_RC_PARTGONE);
  EXPECT_EQ(t.host->mt.fdcheckrev(t.host, 0, t.fiboff, &total), 0);
}

TEST_F(FdWhole, DeleteWithAMissingPartition) {
  Table t(1);
  ASSERT_EQ(unlink(t.Part("t.dpf", 1, 1).c_str()), 0);
  // The missing partition is reported, but the deletion carries on and removes partition 0. The
  // one file left is the metadata file.
  EXPECT_EQ(t.host->mt.fddelete(t.host, t.fiboff), DA_RC_PARTGONE);
  EXPECT_FALSE(Exists(t.Part("t.dpf", 0, 1)));
  EXPECT_EQ(List(t.dir.path()).size(), 1u);
  // The own file: every partition goes and the descriptor holds none.
  ASSERT_EQ(t.host->mt.fddelete(t.host, -1), 0);
  EXPECT_TRUE(List(t.dir.path()).empty());
  DA_FDSTAT st;
  // The descriptor outlives the deletion of its file, so it can still be queried here and is
  // closed by the Table.
  t.host->mt.fdstat(t.host, &st);
  EXPECT_EQ(st.npar, 0);
}

TEST_F(FdWhole, DeleteOnClose) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = OpenFd(p, "work.tmp", DA_FD_RDWR | DA_FD_CREATE | DA_FD_DELCLOSE);
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);
  EXPECT_EQ(List(d.path()).size(), 2u);
  EXPECT_EQ(fd->mt.fdclose(fd), 0);
  EXPECT_TRUE(List(d.path()).empty());
}

TEST_F(FdWhole, RenameThatWouldNotFitTouchesNothing) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE, nullptr, nullptr, 600);
  std::string longer(60, 'n');
  // The 60-byte name is refused for lack of room in the FIB, and the file must still have its old
  // name afterwards.
  EXPECT_EQ(fd->mt.fdrename(fd, -1, longer.c_str(), 60), DA_RC_FIBFULL);
  EXPECT_TRUE(Exists(d.path() + "/t.mdf.0.0.0.ryxo9"));
  fd->mt.fdclose(fd);
}

// Renames that fail for chosen partitions, with the errno given, whatever
// the pre-check saw; every other rename goes to the system.
struct FailRenames {
  // Static because the hook is a plain function pointer and carries no object. Only one
  // FailRenames can therefore be in use at a time.
  static inline std::vector<std::pair<std::string, int>> fail;
  // Matches on a part of the old path; the first matching entry decides the errno, and the file is
  // left untouched.
  static int Rename(const char* from, const char* to) {
    for (const auto& f : fail)
      if (strstr(from, f.first.c_str())) {
        errno = f.second;
        return -1;
      }
    return rename(from, to);
  }
  explicit FailRenames(std::vector<std::pair<std::string, int>> which) {
    fail = std::move(which);
    _UIODT.xxrename = Rename;
  }
  ~FailRenames() {
    datrace(0);
    // With the list empty, Rename would pass any call straight to the system.
    fail.clear();
  }
};

TEST_F(FdWhole, RenameFailingPartwayMovesTheRestAndStoresTheFib) {
  Table t(3, 4);
  std::string out;
  hs_int32_t rc;
  {
    // Partition 1 fails first (no access), partition 3 later (an I/O error).
    FailRenames inject({{".1.3.ryxo9", EACCES}, {".3.3.ryxo9", EIO}});
    testkit::CaptureStdout cap;
    rc = t.host->mt.fdrename(t.host, t.fiboff, "sales.dpf", 9);
    out = cap.Finish();
  }
  // The status is that of the first failure, EACCES, and not of the later EIO.
  EXPECT_EQ(rc, DA_RC_ACCESS);
  EXPECT_NE(out.find("dafdren: Error renaming " + t.Part("t.dpf", 1, 3) + " to " +
                     t.Part("sales.dpf", 1, 3)),
            std::string::npos)
      << out;
  // A message for partition 3 shows that the rename went on after partition 1 had failed.
  EXPECT_NE(out.find("dafdren: Error renaming " + t.Part("t.dpf", 3, 3)), std::string::npos) << out;
  for (int i = 0; i < 4; i++) {
    bool moved = i == 0 || i == 2;
    EXPECT_EQ(Exists(t.Part("sales.dpf", i, 3)), moved) << i;
    EXPECT_EQ(Exists(t.Part("t.dpf", i, 3)), !moved) << i;
  }
  // The stored FIB has the new name and reaches every partition where it is.
  DA_FIB* fib = nullptr;
  int32_t size = 0;
  ASSERT_EQ(dardfib(t.host, 0, t.fiboff, &fib, &size), 0);
  EXPECT_EQ(fib->namelen, 9);
  ASSERT_EQ(fib->numpde, 4);
  for (int i = 0; i < 4; i++) {
    // Each partition entry yields its own name, without the directory, which is why the directory
    // is cut from the expected path. Partitions 1 and 3 keep t.dpf although the FIB's name is now
    // sales.dpf.
    std::string stored = dapdenm(fib, i);
    std::string want = t.Part(i == 0 || i == 2 ? "sales.dpf" : "t.dpf", i, 3);
    EXPECT_EQ(stored, want.substr(t.dir.path().size() + 1)) << i;
  }
  free(fib);
  DA_FD* data = t.OpenData();
  char buf[40];
  int32_t got = 0;
  // The 40 bytes alternate between moved and unmoved partitions, ten from each, so one wrong
  // stored name would break the read.
  ASSERT_EQ(data->mt.fdread(data, buf, 40, 0, &got), 0);
  EXPECT_EQ(got, 40);
  EXPECT_EQ(std::string(buf, 40), "0123456789012345678901234567890123456789");
  data->mt.fdclose(data);
}

}  // namespace fdwhole_test
