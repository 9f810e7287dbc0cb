// The Unix I/O table and the file, directory and lock routines on top of it.
//
// Every file-system call of table storage on a file by name or descriptor
// goes through _UIODT, one table for the process.  Its thirteen slots point at
// the system calls or, after datrace(1), at tracing wrappers that print each
// call; a test or a diagnostic may also put its own function in a slot.
// The routines turn errno into status codes of block 0x02xx.
//
// Locking: the slots are atomics, so a call made while the table is being
// switched goes to the old or the new function, both complete.  The routines
// keep no state.  Record locks are process locks of the operating system:
// closing any descriptor of a file drops every lock the process holds on
// that file, so a file that is locked must not be opened and closed a
// second time in the same process.
#pragma once

#include <atomic>
#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include "dapath.h"
#include "hs.h"

typedef uint32_t da_flags_t;

// Flags of daopenf and the lock routines.
#define DA_UIO_RDWR 0x1
#define DA_UIO_RDONLY 0x2
#define DA_UIO_CREATE 0x4
#define DA_UIO_APPEND 0x8
#define DA_UIO_RDLOCK 0x10
#define DA_UIO_WRLOCK 0x20
#define DA_UIO_WAIT 0x800
#define DA_UIO_TRUNC 0x1000
#define DA_UIO_DIRECT 0x20000

typedef int (*da_open_fp)(const char*, int, int);
typedef ssize_t (*da_pread_fp)(int, void*, size_t, off_t);
typedef ssize_t (*da_pwrite_fp)(int, const void*, size_t, off_t);
typedef int (*da_close_fp)(int);
typedef off_t (*da_lseek_fp)(int, off_t, int);
typedef int (*da_stat_fp)(const char*, struct stat*);
typedef int (*da_fstat_fp)(int, struct stat*);
typedef int (*da_unlink_fp)(const char*);
typedef int (*da_fcntl_fp)(int, int, void*);
typedef int (*da_rename_fp)(const char*, const char*);
typedef int (*da_statvfs_fp)(const char*, struct statvfs*);
typedef char* (*da_realpath_fp)(const char*, char*);
typedef int (*da_fsync_fp)(int);

// A slot of the table: an atomic function pointer, called like the function
// it holds: _UIODT.xxpread(fd, b, n, o).  (Calling the std::atomic itself is
// ambiguous: it converts to the pointer both as const and as const volatile.)
template <typename Fp>
struct DA_UIOSLOT;
template <typename R, typename... A>
struct DA_UIOSLOT<R (*)(A...)> {
  typedef R (*fp_t)(A...);
  std::atomic<fp_t> fp;
  R operator()(A... a) const { return fp.load()(a...); }
  DA_UIOSLOT& operator=(fp_t f) {
    fp.store(f);
    return *this;
  }
  fp_t load() const { return fp.load(); }
};

struct UIODT {
  DA_UIOSLOT<da_open_fp> xxopen;
  DA_UIOSLOT<da_pread_fp> xxpread;
  DA_UIOSLOT<da_pwrite_fp> xxpwrite;
  DA_UIOSLOT<da_close_fp> xxclose;
  DA_UIOSLOT<da_lseek_fp> xxlseek;
  DA_UIOSLOT<da_stat_fp> xxstat;
  DA_UIOSLOT<da_fstat_fp> xxfstat;
  DA_UIOSLOT<da_unlink_fp> xxunlink;
  DA_UIOSLOT<da_fcntl_fp> xxfcntl;
  DA_UIOSLOT<da_rename_fp> xxrename;
  DA_UIOSLOT<da_statvfs_fp> xxstatvfs;
  DA_UIOSLOT<da_realpath_fp> xxrealpath;
  DA_UIOSLOT<da_fsync_fp> xxfsync;
};
typedef UIODT uiodt_t;

// Directory listing handle.
struct uiodir_t {
  DIR* dirp;
  char name[DA_MAXPATH];
};

extern "C" {
extern UIODT _UIODT;

// Points every slot at the tracing wrappers (enable != 0) or at the system
// calls.  Returns 0.
int datrace(int enable);

// Tracing wrappers: print the call and its result on standard output and,
// on failure, the failure text through perror.
int TRopen(const char* path, int oflag, int mode);
ssize_t TRpread(int fd, void* buf, size_t size, off_t offset);
ssize_t TRpwrite(int fd, const void* buf, size_t size, off_t offset);
int TRclose(int fd);
off_t TRlseek(int fd, off_t offset, int whence);
int TRstat(const char* path, struct stat* buf);
int TRfstat(int fd, struct stat* buf);
int TRunlink(const char* path);
int TRfcntl(int fd, int cmd, void* arg);
int TRrename(const char* ofn, const char* nfn);
int TRstatvfs(const char* path, struct statvfs* buf);
char* TRrealpath(const char* fname, char* fpath);
int TRfsync(int fd);

// Path routines.  dastdir normalises in place (the buffer needs room for
// two more bytes) and returns 0; damakfn and dafulln build into a buffer of
// DA_MAXPATH bytes and return the length, or -1 when the result would not
// fit (damakfn also when refFile holds no '/').
int32_t dastdir(char* dirPath, int32_t* plenp);
int damakfn(const char* refFile, const char* fileName, int32_t fileLen, char* fullFile);
int dafulln(const char* path, int32_t pathLen, const char* file, int32_t fileLen, char* fullName);

// File routines.
hs_int32_t dastatf(const char* fileName, struct stat* sb);
hs_int32_t dafindf(int32_t numPaths, DA_PATHINFO* paths, const char* fileName, char* fullName,
                   int32_t* fullLen, int32_t* pno, int32_t* mode);
hs_int32_t daopenf(const char* fileName, da_flags_t flags, int32_t perms, int* newfd);
int datrncf(int fd, off_t end);
hs_int32_t dadelef(const char* fullName);
hs_int32_t darenmf(const char* oldFile, const char* newFile);
hs_int32_t dastvfs(const char* path, struct statvfs* sb);
// Forces the bytes of open file `fd` to disk (dasyncf), or the entries of
// the directory that holds file `fileName` (dasyncd): 0 or DA_RC_FILEFAIL.
hs_int32_t dasyncf(int fd);
hs_int32_t dasyncd(const char* fileName);

// Directory routines.
hs_int32_t dackdir(const char* path, int32_t pathlen, int32_t create, int32_t* perms);
hs_int32_t damktmpdir(const char* path, int32_t pathlen, int32_t seqno, char* newpath,
                      int32_t* newlen);
hs_int32_t darmdir(const char* dirpath);
hs_int32_t dauopdir(const char* path, void** uiodp);
hs_int32_t daurddir(void* uiodp, char** eptr, int32_t* elen);
hs_int32_t daucldir(void* uiodp);

// Lock routines (fcntl record locks; 0x10 read, 0x20 write, 0x800 wait).
hs_int32_t dalockf(int fd, da_flags_t flags);
hs_int32_t daunlkf(int fd);
hs_int32_t daclock(int fd, da_flags_t omode, da_flags_t nmode);
hs_int32_t daqylko(int fd, da_flags_t flags, int32_t* ownpid);
hs_int32_t dalockr(int fd, da_flags_t flags, off_t offset, off_t range);
hs_int32_t daunlockr(int fd, off_t offset, off_t range);
hs_int32_t daclockr(int fd, da_flags_t omode, da_flags_t nmode, off_t offset, off_t range);
hs_int32_t daqylkor(int fd, da_flags_t flags, off_t offset, off_t range, int32_t* ownpid);
}
