// Block controls of codec-block tables: the variable-block store (storage
// kind 3: blocks of varying size found through a directory in the metadata
// file, davbcb.cpp) and the fixed-block store (storage kind 4: block b at
// b x iomaxbuf of the data file, dafbcb.cpp), each with a write cache of
// two blocks shared by the table's cursors (dabkcur.cpp).
//
// Locking: the store's mutex (vblock, fblock) guards everything in its
// control block: the write cache and the shared buffer, the table's vector
// cache, the node caches, the head, the cursor list and the cursors'
// private vector caches (which PutBlock empties).  Every routine below
// that takes a DA_FCB and is not one of the extern "C" entry points runs
// with that mutex held by its caller; the entry points take it
// themselves.  Lock order: the table's updateLock, then the store's mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "dacol.h"
#include "dacur.h"
#include "dafcb.h"
#include "dalist.h"
#include "davb.h"

// No block (an empty cache, no block stored yet).
#define DA_VBNONE (-9223372036854775807LL)
#define DA_FBNONE (-2147483647LL)

// DA_VBCB flags.
#define DA_VBF_HEAD 0x1     // the head must be written
#define DA_VBF_LOCKED 0x2   // kept for the stored meaning; the walk always runs under vblock
#define DA_VBF_FREEBLK 0x4  // a block whose rows are all deleted was found

// One block in memory.
struct DA_BLOCK {
  int64_t blockOffset;  // data-file offset of the stored block
  char* blockbuf;       // the rows (blocksize + 16 bytes)
  char* iobuf;          // the converted bytes, 16 bytes reserved in front
  hs_obsno_t vbn;       // block number, DA_VBNONE when empty
  hs_obsno_t blockobs;  // first row: vbn x blockfactor + 1
  int32_t numobs;       // rows held
  int32_t dirty;
};

// The view of one vector's bytes.
struct da_vbvcom_t {
  int64_t* offsets;
  uint32_t* chained;
};
struct da_vbvecs_t {
  da_vbvcom_t com;
  int16_t* alloc;
};
struct da_vbveci_t {
  da_vbvcom_t com;
  int32_t* alloc;
};
union da_vbvec_t {
  da_vbvcom_t com;
  da_vbvecs_t s;
  da_vbveci_t i;
};

// A cached vector.
struct DA_VBVNODE {
  int64_t offset;  // where it lies in the metadata file, -1 when none
  char* vbvec;     // its bytes (vbvecsize)
  da_vbvec_t vbv;
  hs_obsno_t vbvno;  // its number, DA_VBNONE when none
  int32_t dirty;
};

// A cached directory node.
struct DA_VBDNODE {
  int64_t offset;  // -1 when none
  DA_VBDIR* vbdir;
  int32_t dirty;
};

struct DA_VBCB {
  pthread_mutex_t vblock;
  DA_VBHEAD vbhdr;
  uint32_t flags;
  hs_obsno_t maxvbn;
  hs_obsno_t maxvbvnlevel;
  DA_BLOCK* curblk;
  DA_BLOCK ioblk;
  DA_BLOCK newblk;
  char* iobuf;  // the shared buffer: vector, two blocks, codec buffer; null until made
  char* growbuf;
  int32_t nbufhdrs;
  DA_VBFIX* bufhdrs;
  DA_LIST viocbs;
  DA_VBVNODE vbvnode;
  DA_VBDNODE vbdnode[DA_VBMAXLEVELS];
  uint64_t gen;  // raised by every block stored: a cursor's private block is current while it matches
};

struct DA_FBCB {
  pthread_mutex_t fblock;
  uint32_t flags;
  hs_obsno_t maxvbn;  // DA_FBNONE when none
  DA_BLOCK* curblk;
  DA_BLOCK ioblk;
  DA_BLOCK newblk;
  char* iobuf;  // the shared buffer: two blocks, codec buffer; null until made
  uint64_t gen;
};

// Empty cache entries.
inline void dabkempty(DA_BLOCK* b) {
  b->vbn = DA_VBNONE;
  b->blockobs = 0;
  b->numobs = 0;
  b->dirty = 0;
  b->blockOffset = -1;
}
inline void dabkemptyvec(DA_VBVNODE* n) {
  n->offset = -1;
  n->vbvno = DA_VBNONE;
  n->dirty = 0;
}

// Writes a store's write cache (its mutex held): the dirty rewritten block,
// then the dirty new block, which is emptied once full.  `who` names the
// flush in the log lines, `newtext` the failure line of the new block.
hs_int32_t dabkflush(DA_FCB* fcb, DA_BLOCK** curblk, DA_BLOCK* ioblk, DA_BLOCK* newblk,
                     hs_int32_t (*put)(DA_FCB* fcb, DA_BLOCK* blk), const char* who,
                     const char* newtext);

// The table's store as the block cursors reach it.
struct DA_BKOPS {
  pthread_mutex_t* lock;
  uint32_t* flags;
  hs_obsno_t* maxvbn;
  hs_obsno_t none;
  DA_BLOCK** curblk;
  DA_BLOCK* ioblk;
  DA_BLOCK* newblk;
  char** shared;
  uint64_t* gen;
  DA_VBVNODE* tabvec;  // the table's vector cache (variable blocks), or null
  hs_int32_t (*get)(DA_FCB* fcb, hs_obsno_t vbn, DA_VBVNODE* node, DA_BLOCK* blk);
  hs_int32_t (*put)(DA_FCB* fcb, DA_BLOCK* blk);
  hs_int32_t (*mkshared)(DA_FCB* fcb);
  int32_t vb;  // 1 variable blocks, 0 fixed blocks
};

// The cursor of both block kinds.  The fixed-block cursor (DA_FIOCB) uses
// the same record without the vector cache and the list link.
struct DA_VIOCB {
  DA_IOCB pub;
  DA_GIOCB gen;
  da_iofp_t rdiob;
  da_iofp_t wriob;
  char* iobuf;     // private vector buffer, then the codec buffer; made on first use
  DA_BLOCK ioblk;  // the private block for reads
  DA_VBVNODE vbvnode;
  char* blockbuf;  // blocksize + 16 bytes, made on first use
  DA_LIST list;    // in the table's viocbs
  DA_BKOPS ops;
  uint64_t blkgen;  // the store's gen when ioblk was read
};
typedef DA_VIOCB DA_FIOCB;

// ---- variable-block store (under vblock)
namespace davb {
// Lays the three parts of a vector out over buf.
void InitVBV(da_vbvec_t* vbv, char* buf, int32_t span, int32_t type);
// Locates block vbn through the vector cache `node` (the table's or a
// cursor's): offset, allocation, chained bit and whether it is converted.
// 518 when the block is not stored.
hs_int32_t GetBlockOffset(DA_FCB* fcb, hs_obsno_t vbn, DA_VBVNODE* vbvnode, DA_VBFIX* hdr,
                          int32_t* chained, int32_t* compressed);
hs_int32_t GetBlock(DA_FCB* fcb, hs_obsno_t vbn, DA_VBVNODE* vbvnode, DA_BLOCK* blk);
hs_int32_t PutBlock(DA_FCB* fcb, DA_BLOCK* blk);
hs_int32_t AddNewBlock(DA_FCB* fcb, hs_obsno_t vbn, const DA_VBFIX* hdr, int32_t compressed,
                       int32_t update);
hs_int32_t AddNewLevel(DA_FCB* fcb);
// Makes the shared buffer of the table (one vector, two blocks, the codec
// buffer).
hs_int32_t MakeShared(DA_FCB* fcb);
// Bytes of the largest stored block or piece data: the codec's output or
// the unconverted rows.
int32_t MaxData(const DA_FCB* fcb);
}  // namespace davb

namespace dafb {
hs_int32_t GetBlock(DA_FCB* fcb, hs_obsno_t vbn, DA_VBVNODE* unused, DA_BLOCK* blk);
hs_int32_t PutBlock(DA_FCB* fcb, DA_BLOCK* blk);
hs_int32_t MakeShared(DA_FCB* fcb);
}  // namespace dafb

extern "C" {

// Table-level operations: made at creation (daivbcb writes the empty
// directory) and at open (nothing when the table has no directory head),
// refreshed after another process's change, flushed at force and close,
// freed at close (after a flush unless the table is open for input).
hs_int32_t dalvbcb(DA_FCB* fcb);
hs_int32_t dalfbcb(DA_FCB* fcb);
hs_int32_t daivbcb(DA_FCB* fcb);
hs_int32_t daifbcb(DA_FCB* fcb);
hs_int32_t darfvbcb(DA_FCB* fcb);
hs_int32_t darffbcb(DA_FCB* fcb);
hs_int32_t dafvbcb(DA_FCB* fcb);
hs_int32_t daffbcb(DA_FCB* fcb);
// Write the block caches (and the row header when it is marked).
hs_int32_t daflvbcb(DA_FCB* fcb);
hs_int32_t daflfbcb(DA_FCB* fcb);
// Stores the directory parameters fixed by the column definition in the
// head and writes it.
hs_int32_t davbgeom(DA_FCB* fcb, const DA_VBGEOM* geo);

}  // extern "C"
