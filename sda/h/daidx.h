// Index records and index component files of a table.
//
// An index is stored as up to three component files, each a partitioned
// file hosted by the table's metadata file: IDX (kind DA_NTINDXF, the main
// component, "idx"), AUX (DA_NTAUXIDX, the global component, "aux") and
// HYB (DA_NTHYBIDX, the value tree of a hybrid index, "hbx").  The index's
// definition, its components' FIB offsets, sizes and states and its key
// statistics are one index record DA_IDXODS in the metadata file; the
// records of a table form a chain from link 2.
//
// In memory each index has one control block DA_ICB, shared by all opens
// of the table through the table control block; per column, a key table
// DA_KEYTAB lists the keys that use the column.  The table methods add,
// drop, replace, open and query indexes and store key statistics; the open
// component handle DA_IDX moves bytes to and from one component through a
// one-block buffer or directly, and keeps sizes and states in the record.
// What the index code stores inside the components is its own business.
//
// Locking:
// - the table control block's indexLock guards the index list, the index
//   names, the key tables, the index records, the component slots and
//   their reference counts; add, drop, replace, open, the queries, the key
//   statistics store, the record writes of a handle's close and state
//   change, and the last close of a component take it;
// - the open table's indexLock (recursive) guards its indexList: link,
//   unlink and the refresh walks (daidxrefresh, and a handle's refresh of
//   the other handles of its component), which call the handles' refresh
//   callbacks under it; it is taken after the block's indexLock, and a
//   callback opens and closes no handle;
// - a handle is used by one thread at a time; the index code serialises
//   its own use of it (buffered I/O is not locked);
// - access-control tables: each control block's rwlock orders the threads
//   of the process on its components (readers share, a writer excludes),
//   its lock guards nreaders and last_scbflags, and the component file's
//   syncs order the processes (lockidx).  Other tables rely on the
//   table-level locks; their handles' lockidx slot is empty (null).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "dacol.h"
#include "dafcb.h"
#include "dafio.h"
#include "damdf.h"
#include "daopn.h"
#include "hs.h"
#include "hslist.h"
#include "skb.h"

// ------------------------------------------------------------ status codes
#define DA_RC_IDXBUSY ((hs_int32_t)0x00000202)    // a component has open handles; nothing changed
#define DA_RC_IDXCHECK ((hs_int32_t)0x00000203)   // the open-time check found a component out of step
#define DA_RC_IDXCHANGED ((hs_int32_t)0x00000207) // another process changed the component
#define DA_RC_NOTOUTPUT ((hs_int32_t)0x8000023f)  // the open's mode does not allow the change

// ------------------------------------------------------------ index record
#define DA_IDXODS_VER 0x4000005
#define DA_IDXKST_VER 0x4000001
#define DA_IDXVALUEOFF 304  // offset of the key statistics in the record
#define DA_IDXKSTHEAD 24    // header, numvals and nummiss of the key statistics

// Key types.
#define DA_KEYNUM 0   // one numeric column
#define DA_KEYCHAR 1  // one column of another type
#define DA_KEYCOMP 2  // two or more columns

// Key flags: the component bits, the builder flag and the bits a drop of
// each component clears.
#define DA_KF_NOMISSING 0x2  // the key builder reports missing keys (creation flags 21)
#define DA_KF_IDX 0x40
#define DA_KF_AUX 0x20
#define DA_KF_HYB 0x200
#define DA_KF_DROPIDX 0x58
#define DA_KF_DROPAUX 0x1a0
#define DA_KF_DROPHYB 0x200

// Component states (da_idxstate_t).
enum da_idxstate_t : int32_t { DA_IDXCLEAN = 0, DA_IDXDIRTY = 1, DA_IDXIGNORE = 2 };
// Lock modes of lockidx (da_idxlk_t).
enum da_idxlk_t : int32_t { DA_IDXLKRD = 0, DA_IDXLKWR = 1, DA_IDXUNLK = 2 };

// The second part of the record head.
struct DA_IDXHEAD7 {
  U_SNAME name;  // index name, case kept
  char spare[32];
};
static_assert(sizeof(DA_IDXHEAD7) == 66);

// The fixed part of an index record (304 bytes); the key statistics follow
// at valueOff (304) and the key column numbers at nvar0Off.
struct DA_IDXODS {
  DA_ODSHEAD head;      //   0  DA_IDXODS_VER, length
  int64_t nextOff;      //   8  next record of the chain, -1 for the last
  int64_t idxFibOff;    //  16  -1 when there is no IDX component
  int64_t idxFilesize;  //  24  logical size of the IDX component
  int64_t auxFibOff;    //  32
  int64_t auxFilesize;  //  40
  int64_t valueOff;     //  48  304
  int64_t nvar0Off;     //  56  336 + 2L rounded up to 4
  int64_t highobs;      //  64  highest row covered by the key statistics
  char name[8];         //  72  zero
  int32_t length;       //  80  key length L
  int32_t type;         //  84  DA_KEYNUM, DA_KEYCHAR, DA_KEYCOMP
  uint32_t keyFlags;    //  88
  int32_t nvar;         //  92  key columns n
  int32_t var;          //  96  zero
  int32_t finstat;      // 100
  int32_t idxState;     // 104  da_idxstate_t
  int32_t auxState;     // 108
  int32_t hybState;     // 112
  int32_t pad1;         // 116
  int64_t hybFibOff;    // 120  -1 at creation; the component exists while > 0
  int64_t hybFilesize;  // 128
  char spare[92];       // 136
  int32_t pad2;         // 228
  DA_IDXHEAD7 head7;    // 232
  char pad3[6];         // 298
};
static_assert(sizeof(DA_IDXODS) == DA_IDXVALUEOFF);
static_assert(offsetof(DA_IDXODS, nextOff) == 8);
static_assert(offsetof(DA_IDXODS, idxFibOff) == 16);
static_assert(offsetof(DA_IDXODS, idxFilesize) == 24);
static_assert(offsetof(DA_IDXODS, auxFibOff) == 32);
static_assert(offsetof(DA_IDXODS, auxFilesize) == 40);
static_assert(offsetof(DA_IDXODS, valueOff) == 48);
static_assert(offsetof(DA_IDXODS, nvar0Off) == 56);
static_assert(offsetof(DA_IDXODS, highobs) == 64);
static_assert(offsetof(DA_IDXODS, name) == 72);
static_assert(offsetof(DA_IDXODS, length) == 80);
static_assert(offsetof(DA_IDXODS, type) == 84);
static_assert(offsetof(DA_IDXODS, keyFlags) == 88);
static_assert(offsetof(DA_IDXODS, nvar) == 92);
static_assert(offsetof(DA_IDXODS, var) == 96);
static_assert(offsetof(DA_IDXODS, finstat) == 100);
static_assert(offsetof(DA_IDXODS, idxState) == 104);
static_assert(offsetof(DA_IDXODS, auxState) == 108);
static_assert(offsetof(DA_IDXODS, hybState) == 112);
static_assert(offsetof(DA_IDXODS, hybFibOff) == 120);
static_assert(offsetof(DA_IDXODS, hybFilesize) == 128);
static_assert(offsetof(DA_IDXODS, spare) == 136);
static_assert(offsetof(DA_IDXODS, head7) == 232);
static_assert(offsetof(DA_IDXODS, head7.spare) == 266);

// The key statistics record inside the index record (2L + 32 bytes): this
// head, then the minimum and the maximum key value (L bytes each) and 8
// zero bytes.
struct DA_IDXKST {
  DA_ODSHEAD head;  // DA_IDXKST_VER, 2L + 32
  int64_t numvals;  // distinct key values
  int64_t nummiss;  // missing key values
};
static_assert(sizeof(DA_IDXKST) == DA_IDXKSTHEAD);

// ------------------------------------------------------------ in memory
// Key statistics flags: the open-time check's findings and one request.
#define DA_KS_IDXREV 0x1     // IDX partition files carry another revision
#define DA_KS_IDXGONE 0x2    // a partition file of the IDX component is missing
#define DA_KS_AUXREV 0x4
#define DA_KS_AUXGONE 0x8
#define DA_KS_IDXBAD 0x10    // IDX not clean, or its size does not match
#define DA_KS_AUXBAD 0x20
#define DA_KS_WRITE 0x40     // the next flush writes the key statistics alone
#define DA_KS_HYBREV 0x80
#define DA_KS_HYBGONE 0x100
#define DA_KS_HYBBAD 0x200
#define DA_KS_UNTRUSTED 0x80000000u  // statistics or components not to be trusted

struct DA_KEYSTAT {
  void* minval;  // inside the record's key statistics
  void* maxval;
  int64_t highobs;
  int64_t numvals;
  int64_t nummiss;
  int32_t finstat;
  da_flags_t flags;  // DA_KS_*
};

// The public view of an index's key.
struct DA_KEYSTR {
  U_SNAME* name;         // the index name in the record
  SKB_KEY* skb;          // the sort-key builder once made, else null
  int32_t type;          // DA_KEYNUM, DA_KEYCHAR, DA_KEYCOMP
  uint32_t keyflags;
  int32_t length;        // key length L
  int32_t nvar;          // key columns n
  DA_NAMESTR** nstrs;    // the key columns' descriptors
  int32_t* nvar0;        // the key column numbers (in the record)
  DA_KEYSTAT keystat;
};
static_assert(sizeof(DA_KEYSTR) == 96);

// Per column, the keys that use it.  The key pointers follow the head in
// the same allocation (`keys` points at them).
struct DA_KEYTAB {
  int32_t numalloc;  // capacity
  int32_t numused;   // entries in use
  int32_t numcomp;   // how many belong to composite keys
  DA_KEYSTR** keys;
};

// Control block flags (DA_ICB flags).
#define DA_ICB_WRITE 0x1  // the record must be written
#define DA_ICB_SIZE 0x2   // a component's size changed and must be written
#define DA_ICB_ADDED 0x4  // made by an add in this process
#define DA_ICB_F40 0x40   // cleared with 0x1 when the record is written

// Components (slot index, open flags).
enum da_idxcomp_t : int32_t { DA_ICB_IDX = 0, DA_ICB_AUX = 1, DA_ICB_HYB = 2 };

// One component slot of a control block.
struct DA_ICBFD {
  DA_FD* fd;           // the open component file, else null
  int32_t refcount;    // open handles on it
  int32_t blksize;     // block size from the file's status
  void* mapaddr;       // the whole file mapped, when mapped
  int64_t mapsize;
  int64_t* fiboffset;  // inside the record
  int64_t* filesize;
  int32_t* state;
  int64_t filesizeoff; // metadata-file offset of the size field
};

struct DA_ICB {
  DA_LIST list;     // in the table control block's icbs, chain order
  DA_FCB* fcb;
  int64_t headOff;  // the record in the metadata file, -1 until written
  uint32_t flags;   // DA_ICB_*
  DA_KEYSTR kstr;
  SKB_KEY skb;
  DA_IDXODS* head;  // the whole record
  DA_IDXKST* idxkst;
  pthread_mutex_t lock;      // access-control tables only
  pthread_rwlock_t rwlock;   // access-control tables only
  int32_t nreaders;
  da_flags_t last_scbflags;
  DA_ICBFD files[3];         // IDX, AUX, HYB
  // followed by n pointers to the key columns' descriptors (kstr.nstrs)
};

// ------------------------------------------------------------ handles
struct DA_IDX;

typedef hs_int32_t (*da_readidx_t)(DA_IDX* idx, void* buf, int32_t size, int64_t offset,
                                   int32_t* nread);
typedef hs_int32_t (*da_writeidx_t)(DA_IDX* idx, const void* buf, int32_t size, int64_t offset,
                                    int32_t* nwritten);
typedef hs_int32_t (*da_truncidx_t)(DA_IDX* idx, int64_t end);
typedef hs_int32_t (*da_closeidx_t)(DA_IDX* idx, int32_t state);
typedef hs_int32_t (*da_lockidx_t)(DA_IDX* idx, int32_t lmode);
typedef hs_int32_t (*da_refidx_t)(DA_IDX* idx, void* arg);
typedef hs_int32_t (*da_idxcb_t)(DA_IDX* idx, void* arg);

struct DA_IDXMT {
  da_readidx_t readidx;
  da_writeidx_t writeidx;
  da_truncidx_t truncidx;
  da_closeidx_t closeidx;
  da_lockidx_t lockidx;
  da_refidx_t refidx;
};

// Open flags of openidx.
#define DA_IO_AUX 0x2      // open the AUX component
#define DA_IO_NODIRTY 0x4  // do not mark it dirty; in update mode no write method
#define DA_IO_HYB 0x8      // open the HYB component
#define DA_IO_DIRECT 0x10  // direct I/O methods instead of buffered ones

// The open component handle given to the index code.
struct DA_IDX {
  DA_LIST list;         // in the open table's indexList
  DA_IDXMT mt;
  int32_t blocksize;    // the component's block size
  int64_t* filesize;    // the component's logical size (in the record)
  int32_t* nvar;        // the record's key column count
  DA_NAMESTR** nstrs;   // the key columns' descriptors
  void* mapaddr;        // the component's mapped contents, or null
  da_idxcb_t refreshcb; // set by the index code: another handle or process
  da_idxcb_t updatecb;  // changed the component
  void* anchor;         // the index code's own pointer
  DA_KEYSTR* keystr;
  SKB_KEY* skb;
  int32_t thrno;        // thread number passed to refreshcb; -1 outside a refresh
};

// Handle flags (DA_IDXP flags).
#define DA_IDXP_UNWRITTEN 0x1  // the buffer holds bytes not written yet
#define DA_IDXP_DEFERSIZE 0x2  // size growth is written with the record

// The private form: the handle's own fields after DA_IDX.
struct DA_IDXP {
  DA_IDX pub;
  DA_FD* ixfd;          // the component file
  int64_t offset;       // current logical offset
  int64_t blockOffset;  // start of the block holding offset
  int64_t bufOffset;    // block held in the buffer, -1 for none
  DA_FIDP* fid;
  DA_ICB* icb;
  char* bufpool;        // one block, writing opens only
  uint32_t flags;       // DA_IDXP_*
  uint32_t opnflags;    // DA_IO_*
  int64_t filesizeOff;  // metadata-file offset of the size field
  int64_t timestamp;    // neither set nor read here
  int64_t timestampOff;
  DA_ICBFD* icbfd;      // the component slot
  int32_t lmode;        // da_idxlk_t
};
static_assert(offsetof(DA_IDXP, pub) == 0);

extern "C" {

// Table methods (slots of DA_FIDMT).  Names compare without regard to case.
hs_int32_t daadidx(DA_FID* fid, U_SNAME* name, da_flags_t keyflags, int32_t nkeys,
                   int32_t* varnums);
hs_int32_t dadridx(DA_FID* fid, U_SNAME* name, da_flags_t dropflags);
hs_int32_t darpidx(DA_FID* fid, U_SNAME* target, U_SNAME* source, da_flags_t dropflags);
hs_int32_t daopidx(DA_FID* fid, U_SNAME* name, da_flags_t flags, DA_IDX** idx);
hs_int32_t daqyidx(DA_FID* fid, int32_t varnum, int32_t* count, DA_KEYSTR*** keys);
hs_int32_t daqyicb(DA_FID* fid, U_SNAME* name, DA_KEYSTR** key);
hs_int32_t dastkst(DA_FID* fid, U_SNAME* name, DA_KEYSTAT* stat);

// Handle methods (slots of DA_IDXMT) and the state setter.
hs_int32_t daridxb(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread);
hs_int32_t daridxd(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread);
hs_int32_t dawidxb(DA_IDX* idx, const void* buf, int32_t size, int64_t offset, int32_t* nwritten);
hs_int32_t dawidxd(DA_IDX* idx, const void* buf, int32_t size, int64_t offset, int32_t* nwritten);
hs_int32_t datridx(DA_IDX* idx, int64_t end);
hs_int32_t daclidx(DA_IDX* idx, int32_t state);
hs_int32_t dalkidx(DA_IDX* idx, int32_t lmode);
hs_int32_t darfidx(DA_IDX* idx, void* arg);
hs_int32_t dasetstate(DA_IDX* idx, int32_t state);

// The index records of a table control block.
// Loads the chain of link 2 (0x80000216 when it ends early or a record is
// damaged); checks the components (0 or the warning 0x203).
hs_int32_t daldidx(DA_FCB* fcb);
hs_int32_t dackidx(DA_FCB* fcb);
// Writes a control block's record (or its key statistics alone) when
// asked; closes its component files (0); frees it (0).
hs_int32_t daflicb(DA_ICB* icb);
hs_int32_t daclicb(DA_ICB* icb);
hs_int32_t dafricb(DA_ICB* icb);
// The control block of that index name, or null.
DA_ICB* daluicb(DA_FCB* fcb, const char* name, int32_t namelen);
// Reads the index record at offset into new memory (freed with free), its
// length checked against the file; writes a record's length bytes.
hs_int32_t dardidx(DA_FD* mdfd, int64_t offset, DA_IDXODS** out);
hs_int32_t dawridx(DA_FD* mdfd, DA_IDXODS* rec, int64_t offset);
// Makes a key's sort-key builder from its key structure.
hs_int32_t daskbinit(SKB_KEY* skb, DA_XOEHEAD* xoe, hs_nlsenv_t* nlsenv, DA_KEYSTR* kstr);

// The index fields of an open table: made by the open, ended by its close
// after its handles are closed.
void daidxfidinit(DA_FIDP* fp);
void daidxfidterm(DA_FIDP* fp);

}  // extern "C"
