// Partitioned files: one logical byte stream stored as partition files in
// the directories of a path list, described by a file information block
// (FIB).  A self-hosted file keeps its FIB at the head of its partition 0;
// a hosted file keeps it inside its FIB host (a self-hosted file) at an
// offset the caller stores.  Every operation is a slot of the descriptor's
// method table; the slots return a status code.
//
// Locking: one thread at a time changes a file through a descriptor, while
// other threads may read it through the same descriptor (fdread, fdmmap,
// fdunmap, fdstat, fdpstat): the partition table they use is guarded
// inside the layer (dafdint.h).  Descriptors opened
// with DA_FD_SHARE share one block per self-hosted file and process; the
// process-wide fdbLock guards the list of shared blocks and their reference
// counts, and is held by an open of a shared file from inserting its block
// until the file is open.  Between processes, files are coordinated by
// fcntl record locks on bytes 268-271 of the FIB.  Because closing any
// descriptor of a file drops the process's record locks on it, a file that
// is locked is opened once per process (DA_FD_SHARE).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dapath.h"
#include "hs.h"

// Request flags (DA_FDSTR flags, descriptor flags, FIB creflags).
#define DA_FD_RDWR 0x1
#define DA_FD_RDONLY 0x2
#define DA_FD_CREATE 0x4
#define DA_FD_RDLOCK 0x10
#define DA_FD_WRLOCK 0x20
#define DA_FD_MODE40 0x40
#define DA_FD_MODE80 0x80
#define DA_FD_FORCEPATH 0x100
#define DA_FD_DELCLOSE 0x200
#define DA_FD_SELFHOSTED 0x400
#define DA_FD_WAIT 0x800
#define DA_FD_MKMISSING 0x1000
#define DA_FD_CHECKREV 0x2000
#define DA_FD_MANYPART 0x4000
#define DA_FD_GROW 0x8000
#define DA_FD_OLDFMT 0x10000
#define DA_FD_DIRECT 0x20000
#define DA_FD_SHARE 0x40000
#define DA_FD_FIRSTPLACE 0x80000
#define DA_FD_STRICTEOF 0x100000
#define DA_FD_STRICTLEN 0x200000

// Size of the FIB head on disk, and the bounds of names.
#define DA_FIBHEADLEN 272
#define DA_NAMEMAX 79  // a component name fits char[80]
// Largest entry area accepted from disk (a FIB of a file with some
// hundred thousand partitions).
#define DA_FIBMAXPDE (64 * 1024 * 1024)

// Component kinds of dadsnam.
enum da_dsnt_t {
  DA_NTDSMDF = 0,
  DA_NTDSDPF = 1,
  DA_NTINDXF = 2,
  DA_NTAUXIDX = 3,
  DA_NTUTIL = 4,
  DA_NTHYBIDX = 5,
  DA_NTDSCDF = 6,
};

// Requests of fdcntl.
enum da_fdcntl_t {
  DA_FDSETSTRIPE = 1,
  DA_FDGETSTRIPE = 2,
  DA_FDLOCKRD = 3,
  DA_FDLOCKWR = 4,
  DA_FDUNLOCK = 5,
  DA_FDSYNCWR = 6,
  DA_FDSYNCRD = 7,
  DA_FDUNSYNC = 8,
  DA_FDSYNCFIB = 9,
  DA_FDREOPEN = 10,
  DA_FDNEWPART = 11,
  DA_FDGROW = 12,
  DA_FDSYNCREV = 13,
};

// ------------------------------------------------------------ on-disk records
// Request vector: opaque to this layer, stored at the head of every FIB.
struct DA_RV_HEAD {
  int32_t dsrvhdr;
  int16_t dsrvver;
  int16_t dsrvlen;
};
struct DA_REQ_VEC {
  char dsreqv[24];
  char dsrvgro[32];
  char sgrowth[64];
};
struct DA_RV_WR {
  DA_RV_HEAD rvhead;
  DA_REQ_VEC reqvec;
};
static_assert(sizeof(DA_RV_HEAD) == 8);
static_assert(sizeof(DA_REQ_VEC) == 120);
static_assert(sizeof(DA_RV_WR) == 128);

// The FIB head (little-endian, as it stands in memory).  The entry area
// follows it in the same buffer: the FIB is 272 + pdesize bytes.
struct DA_FIB {
  int32_t dsrvhdr;       //   0
  int16_t dsrvver;       //   4
  int16_t dsrvlen;       //   6
  char dsreqv[24];       //   8
  char dsrvgro[32];      //  32
  char sgrowth[64];      //  64
  int32_t version;       // 128  512 when created
  int32_t length;        // 132  272
  int64_t overflow;      // 136  offset of the relocated copy, 0 when none
  int64_t filesize;      // 144
  int32_t modtime;       // 152
  int32_t revision;      // 156  1..9999
  int32_t hipath;        // 160
  int32_t pdesize;       // 164
  int32_t numpde;        // 168
  int32_t topused;       // 172
  int32_t botused;       // 176
  int32_t numstripes;    // 180
  int32_t stripesize;    // 184
  int32_t nfreeseg;      // 188
  int32_t freesegoff;    // 192
  uint32_t creflags;     // 196
  int32_t namelen;       // 200
  char spare[64];        // 204
  int32_t lockbytes;     // 268  the range locked between processes
};
static_assert(sizeof(DA_FIB) == DA_FIBHEADLEN);
static_assert(offsetof(DA_FIB, dsreqv) == 8);
static_assert(offsetof(DA_FIB, dsrvgro) == 32);
static_assert(offsetof(DA_FIB, sgrowth) == 64);
static_assert(offsetof(DA_FIB, version) == 128);
static_assert(offsetof(DA_FIB, length) == 132);
static_assert(offsetof(DA_FIB, overflow) == 136);
static_assert(offsetof(DA_FIB, filesize) == 144);
static_assert(offsetof(DA_FIB, modtime) == 152);
static_assert(offsetof(DA_FIB, revision) == 156);
static_assert(offsetof(DA_FIB, hipath) == 160);
static_assert(offsetof(DA_FIB, pdesize) == 164);
static_assert(offsetof(DA_FIB, numpde) == 168);
static_assert(offsetof(DA_FIB, topused) == 172);
static_assert(offsetof(DA_FIB, botused) == 176);
static_assert(offsetof(DA_FIB, numstripes) == 180);
static_assert(offsetof(DA_FIB, stripesize) == 184);
static_assert(offsetof(DA_FIB, nfreeseg) == 188);
static_assert(offsetof(DA_FIB, freesegoff) == 192);
static_assert(offsetof(DA_FIB, creflags) == 196);
static_assert(offsetof(DA_FIB, namelen) == 200);
static_assert(offsetof(DA_FIB, spare) == 204);
static_assert(offsetof(DA_FIB, lockbytes) == 268);

// First 136 bytes of the FIB.
struct DA_FIBHEAD {
  DA_RV_WR rv;
  int32_t version;
  int32_t length;
};
static_assert(sizeof(DA_FIBHEAD) == 136);

// Partition entry i at FIB offset 272 + 8 * i: the stored name (a full
// path, or the base name when the partition is in the FIB host's first
// path) lies at FIB offset `offset`, NUL-terminated.
struct DA_PDE {
  int32_t length;
  int32_t offset;
};
static_assert(sizeof(DA_PDE) == 8);

// Byte range of the FIB locked between processes.
#define DA_FIBLOCKOFF 268
#define DA_FIBLOCKLEN 4

// ------------------------------------------------------------ descriptors
struct DA_FD;

struct DA_FDSTAT {
  int64_t filesize;
  int32_t revision;
  int32_t blocksize;
  uint32_t creflags;
  int32_t mode;
  int32_t npar;
};

struct DA_FDPSTAT {
  int64_t minoffset;
  int64_t maxoffset;
  int64_t parsize;
  int32_t fulllen;
  char* fullname;  // the stored name inside the FIB
};

// Argument of the sync requests.
struct DA_FDSCB {
  int32_t timeout;  // seconds; 0 or less waits without limit
  uint32_t flags;   // in: DA_FDSCB_NOWAIT; out: DA_FDSCB_CHANGED
};
#define DA_FDSCB_CHANGED 0x1  // out: the FIB changed since the last report
#define DA_FDSCB_NOWAIT 0x2   // in: take the sync's lock without waiting

// Argument of the reopen request.
struct DA_FDROB {
  uint32_t flags;  // 0x1 write, 0x2 read-only slots, 0x10/0x20 FIB lock
  int32_t ownpid;  // out: holder of a conflicting lock
};

typedef hs_int32_t (*da_fdread_t)(DA_FD*, void* buf, int32_t size, int64_t offset,
                                  int32_t* nread);
typedef hs_int32_t (*da_fdwrite_t)(DA_FD*, const void* buf, int32_t size, int64_t* offset);
typedef hs_int32_t (*da_fdstat_t)(DA_FD*, DA_FDSTAT*);
typedef hs_int32_t (*da_fdfree_t)(DA_FD*, int64_t offset, int64_t size);
typedef hs_int32_t (*da_fdtrunc_t)(DA_FD*, int64_t end);
typedef hs_int32_t (*da_fdclose_t)(DA_FD*);
typedef hs_int32_t (*da_fdcntl_fp)(DA_FD*, int32_t req, void* arg);
// Rename and revise move every partition file (fiboff below 0: the file's
// own FIB, else a hosted FIB at that offset).  A file that cannot be moved
// is logged and kept in the FIB under its old name, the others are moved
// and the FIB is stored; the status is then that of the first file that
// could not be moved (the failure of the store first).
typedef hs_int32_t (*da_fdrename_t)(DA_FD*, int64_t fiboff, const char* name, int32_t namelen);
typedef hs_int32_t (*da_fddelete_t)(DA_FD*, int64_t fiboff);
typedef hs_int32_t (*da_fdmmap_t)(DA_FD*, int64_t offset, int64_t size, void** addr,
                                  int64_t* mapped);
typedef hs_int32_t (*da_fdunmap_t)(DA_FD*, int64_t offset, int64_t size, void* addr);
typedef hs_int32_t (*da_fdpstat_t)(DA_FD*, int32_t pno, DA_FDPSTAT*);
typedef hs_int32_t (*da_fdrevise_t)(DA_FD*, int64_t fiboff);
typedef hs_int32_t (*da_fdcheckrev_t)(DA_FD*, uint32_t flags, int64_t fiboff, int64_t* total);

struct DA_FDMT {
  da_fdread_t fdread;
  da_fdwrite_t fdwrite;
  da_fdstat_t fdstat;
  da_fdfree_t fdfree;
  da_fdtrunc_t fdtrunc;
  da_fdclose_t fdclose;
  da_fdcntl_fp fdcntl;
  da_fdrename_t fdrename;
  da_fddelete_t fddelete;
  da_fdmmap_t fdmmap;
  da_fdunmap_t fdunmap;
  da_fdpstat_t fdpstat;
  da_fdrevise_t fdrevise;
  da_fdcheckrev_t fdcheckrev;
};

// Public part of an open partitioned file.
struct DA_FD {
  DA_FDMT mt;
  int64_t baseoff;       // where the caller's data begins
  int64_t* filesize;     // the shared logical size
  int32_t revision;      // FIB revision when opened or last updated
  DA_REQ_VEC* p_req_vec; // request vector inside the in-memory FIB
};

// Open or create request.
struct DA_FDSTR {
  const char* name;  // component name, not NUL-terminated
  int32_t namelen;
  int32_t numstripe;
  int32_t numpath;
  DA_PATHINFO* paths;  // kept by pointer, not copied
  uint32_t flags;
  int32_t perms;
  int32_t maxpar;
  DA_FD* mdfd;         // FIB host; null for a self-hosted file
  int64_t fiboff;      // hosted open: FIB offset; create: out
  int32_t minfree;
  int32_t fibsize;
  DA_RV_WR ds_rv_wr;
  int32_t firstplace;
};

extern "C" {
// Start and end of the file layer.
hs_int32_t daioini(void);
hs_int32_t daiotrm(void);

// Open or create; the result may be the warning 0x20d or 0x209 with the
// descriptor returned.
hs_int32_t dafdopn(DA_FDSTR* req, DA_FD** fd);
// 0x8000021c when partition 0 of the self-hosted file exists in the first
// path (its full name returned), 0x80000225 when not.
hs_int32_t dafdexi(DA_FDSTR* req, char* fullname, int32_t* fulllen);
void dafdsmt(DA_FD* fd, uint32_t flags);

// FIB helpers.
hs_int32_t dardfib(DA_FD* fd, uint32_t flags, int64_t fiboff, DA_FIB** fib, int32_t* fibsize);
hs_int32_t dawrfib(DA_FD* host, DA_FIB* fib, int64_t fiboff);
hs_int32_t daalpde(DA_FD* host, const char* name, int32_t namelen, DA_FIB** fib,
                   int32_t* fibsize, int32_t* idx, DA_PDE** pde);
int32_t dafrpde(DA_FIB* fib, int32_t idx);
int32_t dapdefn(DA_FD* fd, DA_FIB* fib, int32_t idx, char* fullname);
DA_PDE* dapde(DA_FIB* fib, int32_t idx);
char* dapdenm(DA_FIB* fib, int32_t idx);

// Names.
int32_t dagfuid(int32_t seed);
int32_t dadsnam(int32_t kind, const char* name, int32_t namelen, const char* suffix,
                int32_t suffixlen, char* out);
int32_t damkpfn(char* out, uint32_t creflags, const char* comp, int32_t revision,
                const char* uid, int32_t partno);
int32_t dafdpfn(char* name, char** fields, int32_t check);
int32_t dagmpid(const char* path, int32_t pathlen, char* out);
// 0 when the name may become a file name: 1..maxlen bytes, no '/', NUL or
// control character, not "." or ".."; else 0x80000220.
hs_int32_t dackfnam(const char* name, int32_t len, int32_t maxlen);
// The same for a member name (type 0) or member type (type 1), which
// become the first two parts of component file names: dackfnam's rules,
// and no "." but as the first character of a name, so that every such
// file name splits into its six parts again; else 0x80000220.
hs_int32_t dackmnam(const char* name, int32_t len, int32_t maxlen, int32_t type);

// Slots (see DA_FDMT).
hs_int32_t dareadp(DA_FD*, void*, int32_t, int64_t, int32_t*);
hs_int32_t daread1(DA_FD*, void*, int32_t, int64_t, int32_t*);
hs_int32_t dawritp(DA_FD*, const void*, int32_t, int64_t*);
hs_int32_t dafdsta(DA_FD*, DA_FDSTAT*);
hs_int32_t dafdfre(DA_FD*, int64_t, int64_t);
hs_int32_t datrncp(DA_FD*, int64_t);
hs_int32_t dafdclo(DA_FD*);
hs_int32_t dacntlp(DA_FD*, int32_t, void*);
hs_int32_t dammapp(DA_FD*, int64_t, int64_t, void**, int64_t*);
hs_int32_t daunmap(DA_FD*, int64_t, int64_t, void*);
hs_int32_t dapstap(DA_FD*, int32_t, DA_FDPSTAT*);
hs_int32_t dafdren(DA_FD*, int64_t, const char*, int32_t);
// Puts self-hosted file `fd` in the place of self-hosted file `old`, both of
// one partition: fd's bytes are forced to disk, its partition renamed over
// old's (the one step that switches, so a crash leaves one file or the
// other whole), its FIB given the new name, and the file and its directory
// forced to disk.  `old` stays open on the file it had, which no open by
// name finds any more.  0 once the rename is done (a later failure is
// logged: the file in place is whole); DA_RC_NOTSUPP for a file of more
// partitions; else the status of the step that failed, both files left as
// they were.
hs_int32_t dafdrepl(DA_FD* fd, DA_FD* old);
// Takes a shared file block out of the lookup by name (its file was
// replaced): later opens of the name get a block of their own.
void dafdbforget(DA_FD* fd);
// Gives the shared block of `fd` the member name `name` (`namelen` bytes)
// and the full path of its first partition again, under the list lock that
// opens of the same file by other threads search the blocks under.
void dafdbrename(DA_FD* fd, const char* name, int32_t namelen);
hs_int32_t dafddel(DA_FD*, int64_t);
hs_int32_t dafdrev(DA_FD*, int64_t);
hs_int32_t dafdcrev(DA_FD*, uint32_t, int64_t, int64_t*);
}
