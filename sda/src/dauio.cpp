// The Unix I/O table: the system calls it points at, the tracing wrappers
// and the switch between the two.
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "darc.h"
#include "dauio.h"

namespace {

// Fixed-arity stand-ins for the system calls whose prototypes are variadic
// or overloaded, so that every slot has the signature the table gives.
int SysOpen(const char* path, int oflag, int mode) { return open(path, oflag, (mode_t)mode); }
// The count comes back as pread gives it, so a short read or 0 at end of file reaches the caller
// without a retry. The descriptor's own file position is neither used nor moved.
ssize_t SysPread(int fd, void* buf, size_t size, off_t offset) {
  return pread(fd, buf, size, offset);
}
ssize_t SysPwrite(int fd, const void* buf, size_t size, off_t offset) {
  return pwrite(fd, buf, size, offset);
}
int SysClose(int fd) { return close(fd); }
off_t SysLseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int SysStat(const char* path, struct stat* buf) { return stat(path, buf); }
int SysFstat(int fd, struct stat* buf) { return fstat(fd, buf); }
int SysUnlink(const char* path) { return unlink(path); }
// arg goes to fcntl as a pointer whatever the command is, so a command that takes an integer needs
// its value carried in the pointer.
int SysFcntl(int fd, int cmd, void* arg) { return fcntl(fd, cmd, arg); }
int SysRename(const char* ofn, const char* nfn) { return rename(ofn, nfn); }
int SysStatvfs(const char* path, struct statvfs* buf) { return statvfs(path, buf); }
// With a null fpath, realpath allocates the result and the caller has to free it.
char* SysRealpath(const char* fname, char* fpath) { return realpath(fname, fpath); }
int SysFsync(int fd) { return fsync(fd); }

// Low 32 bits of an address, as the "%X" of the trace lines prints it.
unsigned Low32(const void* p) { return (unsigned)(uintptr_t)p; }

// Declared apart from the definition because GCC does not take the attribute on a definition in
// this place. It lets the compiler check the arguments against the format.
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceLine(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  // stdout may be buffered while perror writes to stderr, so without the flush the two kinds of
  // line could come out in the wrong order, and the last lines would be lost in a crash.
  fflush(stdout);
}

// Result line, then perror on failure; errno survives for the caller.
void TraceFail(bool failed, int err, const char* text) {
  if (failed) {
    // The trace output since the call may have changed errno, so the saved value is put back
    // before perror turns it into text.
    errno = err;
    perror(text);
  }
  // perror may change errno itself, hence the second store. On success this also hides whatever
  // the tracing did to errno.
  errno = err;
}

// Expects a buffer that a successful stat or fstat has filled. The casts fit the fields, whose
// types differ between platforms, to the format.
void DumpStat(const struct stat* sb) {
  TraceLine("+st_mode=%o st_ino=%ld st_dev=%ld st_rdev=%ld st_nlink=%ld st_uid=%d st_gid=%d\n",
            (unsigned)sb->st_mode, (long)sb->st_ino, (long)sb->st_dev, (long)sb->st_rdev,
            (long)sb->st_nlink, (int)sb->st_uid, (int)sb->st_gid);
  TraceLine("+st_atime=%ld st_mtime=%ld st_ctime=%ld st_size=%ld st_blksize=%ld st_blocks=%ld\n",
            (long)sb->st_atime, (long)sb->st_mtime, (long)sb->st_ctime, (long)sb->st_size,
            (long)sb->st_blksize, (long)sb->st_blocks);
}

// Name of a file-system type as statfs reports it.
const char* FsTypeName(const char* path) {
  struct statfs fs;
  // A failed query gives "?", while a type missing from the list below gives "unknown". The
  // failure also sets errno, which the caller must have saved beforehand.
  if (statfs(path, &fs) != 0) return "?";
  switch ((unsigned long)fs.f_type) {
    case EXT4_SUPER_MAGIC: return "ext4";
    case TMPFS_MAGIC: return "tmpfs";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case NFS_SUPER_MAGIC: return "nfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlay";
    case 0x65735546UL: return "fuse";
    case 0x01021997UL: return "9p";
    case 0x2fc12fc1UL: return "zfs";
    default: return "unknown";
  }
}

}  // namespace

extern "C" {

// The initializers go by position, so their order must match the slots of UIODT. The table starts
// with tracing off.
UIODT _UIODT = {{SysOpen},  {SysPread},  {SysPwrite}, {SysClose},
                {SysLseek}, {SysStat},   {SysFstat},  {SysUnlink},
                {SysFcntl}, {SysRename}, {SysStatvfs}, {SysRealpath},
                {SysFsync}};

// Pattern for the TR wrappers: trace the arguments, call, save errno, trace the result, then let
// TraceFail report and restore. The call goes to SysOpen directly, because going through _UIODT
// would come back here while tracing is on.
int TRopen(const char* path, int oflag, int mode) {
  TraceLine("open: path=%s oflag=0x%X mode=0x%X\n", path, (unsigned)oflag, (unsigned)mode);
  int r = SysOpen(path, oflag, mode);
  // Must directly follow the call, since the output in TraceLine can overwrite errno.
  int e = errno;
  TraceLine("open returns: %d\n", r);
  TraceFail(r == -1, e, "open failed");
  return r;
}

ssize_t TRpread(int fd, void* buf, size_t size, off_t offset) {
  TraceLine("pread: fd=%d buf=0x%X size=%ld offset=%ld\n", fd, Low32(buf), (long)size,
            (long)offset);
  ssize_t r = SysPread(fd, buf, size, offset);
  int e = errno;
  TraceLine("pread returns: %ld\n", (long)r);
  // Only -1 counts as failure. A read of 100 bytes out of 4096 is traced as 100 with no error
  // line.
  TraceFail(r == -1, e, "pread failed");
  return r;
}

ssize_t TRpwrite(int fd, const void* buf, size_t size, off_t offset) {
  TraceLine("pwrite: fd=%d buf=0x%X size=%ld offset=%ld\n", fd, Low32(buf), (long)size,
            (long)offset);
  ssize_t r = SysPwrite(fd, buf, size, offset);
  int e = errno;
  TraceLine("pwrite returns: %ld\n", (long)r);
  TraceFail(r == -1, e, "pwrite failed");
  return r;
}

int TRclose(int fd) {
  TraceLine("close: fd=%d\n", fd);
  int r = SysClose(fd);
  int e = errno;
  TraceLine("close returns: %d\n", r);
  TraceFail(r == -1, e, "close failed");
  return r;
}

off_t TRlseek(int fd, off_t offset, int whence) {
  TraceLine("lseek: fd=%d offset=%ld whence=%ld\n", fd, (long)offset, (long)whence);
  off_t r = SysLseek(fd, offset, whence);
  int e = errno;
  TraceLine("lseek returns: %ld\n", (long)r);
  TraceFail(r == -1, e, "lseek failed");
  return r;
}

int TRstat(const char* path, struct stat* buf) {
  TraceLine("stat: path=%s buf=0x%lX\n", path, (unsigned long)(uintptr_t)buf);
  int r = SysStat(path, buf);
  int e = errno;
  TraceLine("stat returns: %d\n", r);
  // The buffer is dumped only after success, as a failed call leaves nothing meaningful in it.
  if (r == 0) DumpStat(buf);
  TraceFail(r == -1, e, "stat failed");
  return r;
}

int TRfstat(int fd, struct stat* buf) {
  TraceLine("fstat: fd=%d buf=0x%lX\n", fd, (unsigned long)(uintptr_t)buf);
  int r = SysFstat(fd, buf);
  int e = errno;
  TraceLine("fstat returns: %d\n", r);
  if (r == 0) DumpStat(buf);
  TraceFail(r == -1, e, "fstat failed");
  return r;
}

int TRunlink(const char* path) {
  TraceLine("unlink: path=%s\n", path);
  int r = SysUnlink(path);
  int e = errno;
  TraceLine("unlink returns: %d\n", r);
  TraceFail(r == -1, e, "unlink failed");
  return r;
}

int TRfcntl(int fd, int cmd, void* arg) {
  TraceLine("fcntl: fd=%d cmd=%d arg=0x%X\n", fd, cmd, Low32(arg));
  int r = SysFcntl(fd, cmd, arg);
  int e = errno;
  TraceLine("fcntl returns: %d\n", r);
  // Results other than -1 are command-specific values, such as the flags from F_GETFL, and pass
  // through unchanged.
  TraceFail(r == -1, e, "fcntl failed");
  return r;
}

int TRrename(const char* ofn, const char* nfn) {
  TraceLine("rename: ofn=%s nfn=%s\n", ofn, nfn);
  int r = SysRename(ofn, nfn);
  int e = errno;
  TraceLine("rename returns: %d\n", r);
  TraceFail(r == -1, e, "rename failed");
  return r;
}

int TRstatvfs(const char* path, struct statvfs* buf) {
  TraceLine("statvfs: path=%s buf=0x%lX\n", path, (unsigned long)(uintptr_t)buf);
  int r = SysStatvfs(path, buf);
  int e = errno;
  TraceLine("statvfs returns: %d\n", r);
  if (r == 0) {
    TraceLine("+f_bsize=%d f_frsize=%d f_blocks=%d f_bfree=%d f_bavail=%d f_files=%d\n",
              (int)buf->f_bsize, (int)buf->f_frsize, (int)buf->f_blocks, (int)buf->f_bfree,
              (int)buf->f_bavail, (int)buf->f_files);
    // Linux's statvfs supplies no type name, so FsTypeName asks again by path. Its statfs call may
    // change errno, but e already holds the value to restore.
    TraceLine("+f_ffree=%d f_favail=%d f_fsid=%d f_basetype=%s f_flag=%o f_namemax=%d\n",
              (int)buf->f_ffree, (int)buf->f_favail, (int)buf->f_fsid, FsTypeName(path),
              (unsigned)buf->f_flag, (int)buf->f_namemax);
  }
  TraceFail(r == -1, e, "statvfs failed");
  return r;
}

char* TRrealpath(const char* fname, char* fpath) {
  TraceLine("realpath: fname=%s fpath=%X\n", fname, Low32(fpath));
  char* r = SysRealpath(fname, fpath);
  int e = errno;
  TraceLine("realpath returns: 0x%x\n", Low32(r));
  // Prints the returned pointer and not fpath, which also works when fpath is null and realpath
  // allocated the buffer.
  if (r) TraceLine("+fpath=%s\n", r);
  TraceFail(r == nullptr, e, "+realpath failed");
  return r;
}

int TRfsync(int fd) {
  TraceLine("fsync: fd=%d\n", fd);
  int r = SysFsync(fd);
  int e = errno;
  TraceLine("fsync returns: %d\n", r);
  TraceFail(r == -1, e, "fsync failed");
  return r;
}

// Takes effect for calls made through _UIODT afterwards; a function pointer copied out earlier
// stays as it was. Descriptors stay valid across a switch, since both sets make the same system
// calls. A new slot has to be added to both branches and to the initializer, or it would keep its
// old function after a switch.
int datrace(int enable) {
  if (enable) {
    _UIODT.xxopen = TRopen;
    _UIODT.xxpread = TRpread;
    _UIODT.xxpwrite = TRpwrite;
    _UIODT.xxclose = TRclose;
    _UIODT.xxlseek = TRlseek;
    _UIODT.xxstat = TRstat;
    _UIODT.xxfstat = TRfstat;
    _UIODT.xxunlink = TRunlink;
    _UIODT.xxfcntl = TRfcntl;
    _UIODT.xxrename = TRrename;
    _UIODT.xxstatvfs = TRstatvfs;
    _UIODT.xxrealpath = TRrealpath;
    _UIODT.xxfsync = TRfsync;
  } else {
    _UIODT.xxopen = SysOpen;
    _UIODT.xxpread = SysPread;
    _UIODT.xxpwrite = SysPwrite;
    _UIODT.xxclose = SysClose;
    _UIODT.xxlseek = SysLseek;
    _UIODT.xxstat = SysStat;
    _UIODT.xxfstat = SysFstat;
    _UIODT.xxunlink = SysUnlink;
    _UIODT.xxfcntl = SysFcntl;
    _UIODT.xxrename = SysRename;
    _UIODT.xxstatvfs = SysStatvfs;
    _UIODT.xxrealpath = SysRealpath;
    _UIODT.xxfsync = SysFsync;
  }
  return 0;
}

// Does not end the process itself: the caller gets an error code and has to return it up the
// chain.
hs_int32_t daassert(const char* file, int line) {
  hsassertlog(file, line);
  return DA_RC_ASSERT;
}

hs_int32_t dadamaged(const char* member, int32_t len, const char* what) {
  // The name is bounded by len, so it needs no terminator. A negative precision would count as
  // none given and read on to a terminator, so it becomes 0; a null member with len 8 likewise
  // prints an empty name.
  if (!member || len < 0) len = 0;
  hsprint("Table %.*s is damaged: %s\n", (int)len, member ? member : "", what);
  return DA_RC_DAMAGED;
}

}  // extern "C"
