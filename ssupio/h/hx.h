// The host file layer: a table of numbered file handles with their paths
// and open flags; open, read, write, position, size and close through them;
// reclaim of the descriptors of the least recently opened files when the
// process runs out of them, with a transparent reopen at the old position;
// questions about files and directories by name, temporary names, paths
// from a directory, a member and an extension, environment references in
// physical names and physical names that list several directories; plain
// descriptors; and whole-file locks of the operating system, one lock
// record per physical file (device and inode) in a search tree.
//
// The layer's block HX_GCB belongs to the base access method's block
// VX_GCB (vx.h), found through slot 8 of the calling thread's control
// block: the external-files block, whose host_wx is the VX_GCB, whose
// hxgcb is this block.  Routines that need the block and find none answer
// EBADF (or -1 / null where they give no error number).
//
// Results: 0 or an operating-system error number, HX_RC_SHORT (501) for a
// short read and HX_RC_EOF (502) for end of file, unless said otherwise.
//
// Descriptors: a file opened here holds one descriptor (fdin == fdout); -1
// while it is reclaimed.  Handles 0 to 2 stand for descriptors 0 to 2;
// handle 3 is the dummy device and never touches descriptor 3.  A file on
// which the process holds a lock set through hx_setlck is never reclaimed,
// and closing one of several handles of a locked file keeps (parks) its
// descriptor until the lock is released or the file's last handle closes:
// closing any descriptor of a file drops every lock the process holds on
// it.
//
// Locking: HX_GCB.lock guards the handle table, hxhead, hx_lastfh, the
// reclaim list, the parked descriptors, the descriptors, busy counts and
// lock values of the open records, and the lock tree.  A routine that uses
// a descriptor marks the record busy under the lock and unmarks it
// afterwards, so that the reclaim never closes a descriptor another thread
// is using.  Reads, writes and positioning of one handle are the caller's
// to serialise.  The name counters are process-wide atomics.  The fd slots,
// nopens and mode of a lock record are the callers' to guard.  Lock order:
// the base method's lock, then this one.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "hslist.h"
#include "xm.h"

#define HX_MAXFILES 1024
#define HX_DUMMYFH 3      // the dummy device's handle
#define HX_FIRSTFH 4      // the first handle handed out
#define HX_PATHMAX 1024   // longest path the layer builds; buffers hold 1025
#define HX_MAXLOCKFH 64   // handles that share one lock record

#define HX_RC_SHORT 501   // fewer bytes than asked
#define HX_RC_EOF 502     // no byte: end of file

// Modes of hxmode and devices of hxopen.
#define HX_DEV_NONE 0
#define HX_DEV_DISK 1
#define HX_DEV_DUMMY 2

// Lock values.
#define HX_RDLCK 1
#define HX_WRLCK 2
#define HX_UNLCK 4
#define HX_UNLINKED 8

struct VX_GCB;

struct HX_FCB {
  HX_FCB* tnext;  // the hxhead chain
  char tag[8];    // "HX_FCB"
  char* pname;    // the path, stored behind the record
  int32_t pnlen;  // its length with the NUL
  int32_t fdin;   // descriptor for reading, -1 while reclaimed
  int32_t fdout;  // descriptor for writing (the same one)
  int32_t device;
  void* tid;
  int32_t flags;  // open flags; O_TRUNC and O_EXCL come out at the reclaim
  int64_t fpos;   // position saved by the reclaim
  int32_t pid;    // 0
  HS_LIST rlink;  // the reclaim list (oldest first), unlinked: its own ring
  // The file's identity and what the layer needs to reclaim it safely.
  int64_t dev;
  int64_t ino;
  int32_t oslock;  // lock value set through hx_setlck (1, 2), 0 none
  int32_t busy;    // routines using the descriptor now
};

struct HX_LOCK {
  HX_LOCK* parent;
  HX_LOCK* left;
  HX_LOCK* right;
  int64_t dev;
  int64_t ino;
  int32_t lock;    // 1 read, 2 write, 4 (or 0) unlocked, 8 unlinked
  int32_t nopens;  // the callers'
  int32_t mode;    // the callers'
  int32_t fd[HX_MAXLOCKFH];  // handles sharing the lock; 0 a free slot
};

struct HX_GCB {
  int32_t uid;  // kept for the layout; access is judged by the effective ids
  int32_t gid;
  HX_FCB* hx_files[HX_MAXFILES];
  HX_FCB* hxhead;      // files opened by hxopen, newest first
  HX_LOCK lock_base;   // root of the lock tree: key (-1, -1)
  int32_t hx_lastfh;   // the handle handed out last
  HS_LIST reclaim;     // files with a descriptor, oldest first
  HS_LIST parked;      // descriptors of closed handles kept for a lock
  pthread_mutex_t lock;
  VX_GCB* vx;          // the base method's block (its pool)
};

struct HX_INFO {
  int64_t fsize;
  int64_t access;   // time of last access, seconds
  char adate[26];   // that time as ctime text with its new line
  int32_t dev;
  int32_t ino;
};

extern "C" {
// ------------------------------------------------------------------ life
// Makes the block for the base method's block gcb (its reserved records
// from gcb's pool); null when memory or the lock cannot be had.
HX_GCB* hxinit(VX_GCB* gcb);
// Closes what is left open (a line for each on standard output), frees the
// records and the block; 0.
int32_t hxterm(HX_GCB* gcb);
// The calling thread's block, or null.
HX_GCB* hxgcbget(void);

// --------------------------------------------------------------- handles
int32_t hxopen(int32_t* fh, const char* path, int32_t flags, int32_t device, void* tid);
int32_t hxclose(int32_t fh);
int32_t hxread(int32_t fh, void* buf, int32_t nbytes, int32_t* bytesread);
int32_t hxwrite(int32_t fh, const void* buf, int32_t nbytes, int32_t* byteswritten);
int32_t hxlseek(int32_t fh, int64_t where, int32_t from, int64_t* newpos);
int64_t hxfsize(int32_t fh);
int32_t hxfstat(int32_t fh, struct stat* sbuf);
int32_t hxftrun(int32_t fh, int64_t length);
int32_t hxfh2fd(int32_t fh);
int64_t hxdmtime(int32_t fh);
// Open flags of an I/O mode (1, 2, 3, 4, 8); -1 for any other.
int32_t hxmode(int32_t iomode);
int32_t hxflush(int32_t fh);
int32_t hxfsync(int32_t fh);
int32_t hxfname(int32_t fh);
// The current error number, cleared.
int32_t hxerror(void);

// ---------------------------------------------------------------- reclaim
// A free handle (the lock held), or -1.
int32_t hx_get_fh(void);
// Links an open record as the newest of the reclaim list (the lock held).
void hx_link_fcb(HX_FCB* fcb);
// Takes the record off hxhead and the reclaim list and frees it (the lock
// held); *fcbptr becomes null.
void hx_kill_fcb(HX_FCB** fcbptr);
// Closes the descriptor of the oldest file that is neither locked nor in
// use: 0, or -1 when there is none.
int32_t hx_reclaim_fd(void);
// Reopens a reclaimed handle at its saved position: 0 or the error number.
int32_t hx_reopen_file(int32_t fh);
void hx_prtopens(const char* path, int32_t err);

// --------------------------------------------------------- names and paths
int32_t hxexist(const char* path, int32_t flag);
int32_t hxexistf(const char* path);
int32_t hxlexist(int32_t argc, char* const* argv, int32_t flag);
int32_t hxdel(const char* filename);
int32_t hxren(const char* oldfn, const char* newfn);
int32_t hxstat(const char* path, HX_INFO* info);
int32_t hxmkdir(const char* path);
// fpn holds HX_PATHMAX + 1 bytes: 0, or -1 (fpn empty) when the path would
// not fit.
int32_t hxbuild(char* fpn, const char* dir, const char* mbr, const char* ext, int32_t len);
// path holds HX_PATHMAX + 1 bytes.
int32_t hxlbuild(int32_t start, int32_t argc, char* const* argv, const char* filename,
                 int32_t flen, const char* ext, char* path);
// mbr holds 8 characters (no NUL is added).
int32_t hxcreate(const char* dir, char* mbr, const char* ext);
int32_t hxmktmp(const char* dir, char* mbr, const char* ext);
void hxlname(char* name);
// fpath holds HX_PATHMAX + 1 bytes: 0, or -1 for a reference that cannot
// be resolved or a result that does not fit.
int32_t hxfpath(const char* ppath, char* fpath);
int32_t hxfpath_new(const char* ppath, int32_t plen, char* fpath, int32_t* flen);
// Results from the base method's pool: argv (argc pointers into one block)
// and string; 0 or -1.
int32_t hxparse(const char* pname, int32_t plen, int32_t* argc, char*** argv, char** string);
// hxparse for a name from a client: HXP_NOENVWORD never takes a word for
// the environment variable of that name; HXP_NOREFS fails (-1) on a "!"
// reference instead of expanding it.
#define HXP_NOENVWORD 1
#define HXP_NOREFS 2
int32_t hxparse2(const char* pname, int32_t plen, int32_t flags, int32_t* argc, char*** argv,
                 char** string);

// ------------------------------------------------------------ directories
int32_t hxdopen(int64_t* fh, const char* path, void* tid);
// name holds 256 bytes.
int32_t hxdread(int64_t fh, char* name, int32_t* len);
int32_t hxdclos(int64_t fh);

// ---------------------------------------------------------------- devices
int32_t hxdevid(const char* dtype);
const char* hxdtype(int32_t devid);

// ------------------------------------------------------ plain descriptors
int32_t hxosopen(int32_t* fd, const char* path, int32_t flags);
int32_t hxosclos(int32_t fd);
int32_t hxosread(int32_t fd, void* buf, int32_t nbytes, int32_t* nchar);
int32_t hxoswrit(int32_t fd, const void* buf, int32_t nbytes, int32_t* nchar);
int32_t hxosseek(int32_t fd, int64_t where, int32_t from, int64_t* pos);
int64_t hxossize(int32_t fd);

// ------------------------------------------------------------------ locks
// The record of a file, or null (also when the handle's file cannot be
// examined).  With fh -1 the key is dev and ino.
HX_LOCK* hx_get_locknode(int32_t fh, int64_t dev, int64_t ino);
// The record of the handle's file, made when there is none; null when the
// file cannot be examined or no memory can be had.
HX_LOCK* hx_create_locknode(int32_t fh);
void hx_rm_locknode(HX_LOCK* lock);
void hx_add_fhlock(HX_LOCK* lock, int32_t fh);
void hx_rm_fhlock(HX_LOCK* lock, int32_t fh);
int32_t hx_setlck(int32_t fh, int32_t flag, int32_t* err);
int32_t hx_getlck(int32_t fh, int32_t* flag, int32_t* err);
int32_t hx_refresh_lock(HX_LOCK* lock);
void hx_debug(const char* str, HX_LOCK* lock);
}
