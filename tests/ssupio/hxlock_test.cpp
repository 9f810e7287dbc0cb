// Host file locks: one record per physical file whatever the handle or hard
// link, the search tree kept ordered through every removal, the 64 handle
// slots, lock queries against another process, the printout, and a failed
// look-up that returns instead of ending the process.
#include <algorithm>
#include <map>
#include <vector>

#include "hxkit.h"

namespace hxlock_test {

using hxkit::HxEnv;
using hxkit::InChild;

class HxLock : public HxEnv {
 protected:
  int32_t Open(const std::string& name, int32_t mode = 8) {
    int32_t fh = -1;
    EXPECT_EQ(hxopen(&fh, Path(name).c_str(), hxmode(mode), HX_DEV_DISK, nullptr), 0) << name;
    return fh;
  }
  // Walks the tree in order, checking parent links; the keys met.
  void Walk(HX_LOCK* n, std::vector<std::pair<int64_t, int64_t>>* keys) {
    if (!n) return;
    if (n->left) {
      EXPECT_EQ(n->left->parent, n);
    }
    if (n->right) {
      EXPECT_EQ(n->right->parent, n);
    }
    Walk(n->left, keys);
    keys->push_back({n->dev, n->ino});
    Walk(n->right, keys);
  }
};

TEST_F(HxLock, HandlesAndLinksShareOneRecord) {
  dir_.Write("f", "data");
  ASSERT_EQ(link(Path("f").c_str(), Path("g").c_str()), 0);
  int32_t a = Open("f"), b = Open("f"), c = Open("g");
  EXPECT_EQ(hx_get_locknode(a, 0, 0), nullptr);
  HX_LOCK* la = hx_create_locknode(a);
  ASSERT_NE(la, nullptr);
  EXPECT_EQ(la->lock, HX_UNLCK);
  EXPECT_EQ(hx_create_locknode(b), la);
  EXPECT_EQ(hx_get_locknode(c, 0, 0), la);
  EXPECT_EQ(hx_get_locknode(-1, la->dev, la->ino), la);
  hx_rm_locknode(la);
  EXPECT_EQ(hx_get_locknode(a, 0, 0), nullptr);
  hx_rm_locknode(nullptr);
  for (int32_t h : {a, b, c}) EXPECT_EQ(hxclose(h), 0);
}

TEST_F(HxLock, RemovalKeepsTheTreeOrdered) {
  constexpr int kN = 15;
  std::vector<int32_t> fh;
  std::vector<std::pair<int64_t, int64_t>> keys;
  for (int i = 0; i < kN; i++) {
    fh.push_back(Open("n" + std::to_string(i)));
    struct stat st;
    ASSERT_EQ(hxfstat(fh.back(), &st), 0);
    keys.push_back({(int64_t)st.st_dev, (int64_t)st.st_ino});
  }
  // Handles in key order; inserted middle first, so the tree is full and
  // most records have two subtrees.
  std::vector<int> order(kN);
  for (int i = 0; i < kN; i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return keys[x] < keys[y]; });
  std::vector<int> ins;
  std::function<void(int, int)> mid = [&](int lo, int hi) {
    if (lo > hi) return;
    int m = (lo + hi) / 2;
    ins.push_back(order[m]);
    mid(lo, m - 1);
    mid(m + 1, hi);
  };
  mid(0, kN - 1);
  for (int victim = 0; victim < kN; victim++) {
    std::map<int, HX_LOCK*> rec;
    for (int i : ins) rec[i] = hx_create_locknode(fh[i]);
    bool twosub = rec[victim]->left && rec[victim]->right;
    hx_rm_locknode(rec[victim]);
    std::vector<std::pair<int64_t, int64_t>> walk;
    Walk(gcb()->lock_base.left, &walk);
    Walk(gcb()->lock_base.right, &walk);
    EXPECT_TRUE(std::is_sorted(walk.begin(), walk.end())) << victim;
    EXPECT_EQ(walk.size(), (size_t)kN - 1) << victim;
    for (int i = 0; i < kN; i++) {
      HX_LOCK* l = hx_get_locknode(-1, keys[i].first, keys[i].second);
      if (i == victim) {
        EXPECT_EQ(l, nullptr);
      } else {
        EXPECT_EQ(l, rec[i]) << victim << " " << i << (twosub ? " (two subtrees)" : "");
      }
    }
    for (int i = 0; i < kN; i++)
      if (i != victim) hx_rm_locknode(rec[i]);
    EXPECT_EQ(gcb()->lock_base.left, nullptr);
    EXPECT_EQ(gcb()->lock_base.right, nullptr);
  }
  for (int32_t h : fh) EXPECT_EQ(hxclose(h), 0);
}

TEST_F(HxLock, HandleSlots) {
  dir_.Write("f", "");
  int32_t a = Open("f");
  HX_LOCK* l = hx_create_locknode(a);
  ASSERT_NE(l, nullptr);
  for (int i = 0; i < 64; i++) hx_add_fhlock(l, 100 + i);
  hx_add_fhlock(l, 999);  // the 65th is not stored
  for (int i = 0; i < 64; i++) EXPECT_EQ(l->fd[i], 100 + i);
  EXPECT_EQ(std::count(l->fd, l->fd + 64, 999), 0);
  hx_rm_fhlock(l, 110);
  EXPECT_EQ(l->fd[10], 0);
  hx_add_fhlock(l, 999);
  EXPECT_EQ(l->fd[10], 999);
  hx_add_fhlock(nullptr, 1);
  hx_rm_fhlock(nullptr, 1);
  hx_rm_locknode(l);
  EXPECT_EQ(hxclose(a), 0);
}

TEST_F(HxLock, QueriesAgainstAnotherProcess) {
  dir_.Write("f", "data");
  int32_t a = Open("f");
  int32_t flag = 0, err = -1;
  EXPECT_EQ(hx_getlck(a, &flag, &err), 0);
  EXPECT_EQ(flag, HX_UNLCK);
  EXPECT_EQ(err, 0);
  // Our own lock does not count: locks are per process.
  EXPECT_EQ(hx_setlck(a, HX_WRLCK, &err), 0);
  EXPECT_EQ(hx_getlck(a, &flag, &err), 0);
  EXPECT_EQ(flag, HX_UNLCK);
  EXPECT_EQ(hx_setlck(a, HX_UNLCK, &err), 0);
  for (int32_t want : {HX_WRLCK, HX_RDLCK}) {
    int go[2], back[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(back), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(Path("f").c_str(), O_RDWR);
      struct flock fl;
      memset(&fl, 0, sizeof fl);
      fl.l_type = want == HX_WRLCK ? F_WRLCK : F_RDLCK;
      fl.l_whence = SEEK_SET;
      char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'k' : 'x';
      (void)!write(back[1], &c, 1);
      (void)!read(go[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(back[0], &c, 1), 1);
    EXPECT_EQ(c, 'k');
    flag = 0;
    EXPECT_EQ(hx_getlck(a, &flag, &err), 0);
    EXPECT_EQ(flag, want);
    // The other process's lock refuses ours without waiting.
    EXPECT_EQ(hx_setlck(a, HX_WRLCK, &err), -1);
    EXPECT_TRUE(err == EAGAIN || err == EACCES) << err;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int st;
    waitpid(pid, &st, 0);
    for (int fd : {go[0], go[1], back[0], back[1]}) close(fd);
  }
  EXPECT_EQ(hx_setlck(a, HX_WRLCK, &err), 0);
  EXPECT_EQ(hx_setlck(a, HX_UNLCK, &err), 0);
  EXPECT_EQ(hxclose(a), 0);
}

TEST_F(HxLock, SetLockEdges) {
  int32_t err = -1;
  EXPECT_EQ(hx_setlck(-1, HX_WRLCK, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(hx_setlck(700, HX_WRLCK, &err), 0);  // an empty slot
  EXPECT_EQ(err, 0);
  dir_.Write("f", "");
  int32_t a = Open("f");
  EXPECT_EQ(hx_setlck(a, HX_UNLINKED, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(hx_setlck(a, 3, &err), -1);
  EXPECT_EQ(err, EINVAL);
  // A lock value kept in a record is set again through its first handle.
  HX_LOCK* l = hx_create_locknode(a);
  l->lock = HX_RDLCK;
  hx_add_fhlock(l, a);
  EXPECT_EQ(hx_refresh_lock(l), 0);
  EXPECT_EQ(gcb()->hx_files[a]->oslock, HX_RDLCK);
  // A locked file's descriptor is not reclaimed.
  EXPECT_EQ(hx_reclaim_fd(), -1);
  EXPECT_GE(gcb()->hx_files[a]->fdin, 0);
  EXPECT_EQ(hx_setlck(a, 0, &err), 0);
  EXPECT_EQ(gcb()->hx_files[a]->oslock, 0);
  EXPECT_EQ(hx_reclaim_fd(), 0);
  hx_rm_locknode(l);
  EXPECT_EQ(hxclose(a), 0);
}

// Whether another process finds the file write-locked.
int LockedForOthers(const std::string& path) {
  return InChild([&] {
    int fd = open(path.c_str(), O_RDONLY);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0) return 2;
    return fl.l_type == F_UNLCK ? 0 : 1;
  });
}

// Closing one of two handles of a locked file keeps the process's lock;
// closing the last handle, or unlocking, lets it go.
TEST_F(HxLock, ClosingASecondHandleKeepsTheLock) {
  dir_.Write("f", "data");
  std::string p = Path("f");
  int32_t a = Open("f"), b = Open("f"), err;
  ASSERT_EQ(hx_setlck(a, HX_WRLCK, &err), 0);
  EXPECT_EQ(LockedForOthers(p), 1);
  EXPECT_EQ(hxclose(b), 0);
  EXPECT_EQ(LockedForOthers(p), 1);
  int32_t c = Open("f");
  EXPECT_EQ(hxclose(a), 0);  // c is still open: the lock stays
  EXPECT_EQ(LockedForOthers(p), 1);
  EXPECT_EQ(hx_setlck(c, HX_UNLCK, &err), 0);
  EXPECT_EQ(LockedForOthers(p), 0);
  ASSERT_EQ(hx_setlck(c, HX_RDLCK, &err), 0);
  EXPECT_EQ(hxclose(c), 0);  // the last handle
  EXPECT_EQ(LockedForOthers(p), 0);
  // No parked descriptor is left behind.
  EXPECT_TRUE(hslempty(&gcb()->parked));
}

TEST_F(HxLock, FailedLookUpReturns) {
  testkit::CaptureStdout cap;
  EXPECT_EQ(hx_get_locknode(900, 0, 0), nullptr);
  EXPECT_EQ(hx_create_locknode(900), nullptr);
  std::string out = cap.Finish();
  EXPECT_EQ(out,
            "hx_get_locknode: The fstat() call failed, fh = 900\nThe file is \nerrno = 9\n"
            "hx_get_locknode: The fstat() call failed for fh = 900The file is ");
}

TEST_F(HxLock, Printout) {
  HX_LOCK l;
  memset(&l, 0, sizeof l);
  l.dev = 0x2a;
  l.ino = 0x1f;
  l.lock = HX_WRLCK;
  l.nopens = 3;
  l.fd[0] = 4;
  l.fd[1] = 7;
  testkit::CaptureStdout cap;
  hx_debug(nullptr, nullptr);
  hx_debug("here", &l);
  std::string out = cap.Finish();
  char addr[64];
  snprintf(addr, sizeof addr, "-- address = %lx\n", (unsigned long)(uintptr_t)&l);
  EXPECT_EQ(out, std::string("-- Null lock\n-- here\n") + addr +
                     "-- parent = 0\n-- left = 0\n-- right = 0\n-- dev = 2a\n-- ino = 1f\n"
                     "-- lock = WRLCK\n-- nopens = 3\n-- fd = -4-7-0-0-0-0-0-0-0-0-0-0-0-0-0-0-\n");
}

}  // namespace hxlock_test
