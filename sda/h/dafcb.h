// The table control block: one per table and process, shared by every open
// of the table and reference counted.  It holds the metadata records in
// memory, the metadata and data files, the string pool, the codec state and
// the locks of the table.  The first open reads the metadata (daopfcb) or
// creates the table (dacrfcb); later opens find the block (dalufcb) and may
// switch its files to another mode (darofcb); daflfcb writes the dirty
// records; the last close (dafrfcb) flushes, closes, raises the revision of
// every component after an update and frees it.
//
// Locking:
// - the caller holds the library's lock around create, open, lookup and the
//   last close; it guards the library's list of blocks and every block's
//   refCount;
// - indexLock guards the index list, the index records and the index files;
// - updateLock (read-write) is taken by the row cursors: read for update
//   reads, write for writes and deletes; it is made with every block; in
//   dynamic update mode the refresh after another process's change
//   (darfmdf) replaces the row header and the delete map under it taken
//   for writing, so there every read of rows or of the map takes it for
//   reading; it is taken after shareLock and dynupdLock;
// - aclLock is the access-control tables' lock, a binary semaphore
//   (daacl.h);
// - in dynamic update mode shareLock (read-write) is held by an open from
//   its share method's read or update until it clears the share or closes;
//   dynupdLock (mutex) serialises the share method's steps in the process
//   and guards each open's smode and shrheld; it is taken after shareLock;
//   between processes the dynamic member lock and the metadata file's sync
//   order the processes.
// Everything else is used under the serialisation of the block's callers.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "daacl.h"
#include "dacodec.h"
#include "dafio.h"
#include "dalib.h"
#include "dalist.h"
#include "damdf.h"
#include "daopn.h"
#include "dastrp.h"
#include "hs.h"
#include "hsnls.h"

struct DA_NAMESTR;
struct DA_KEYTAB;
struct DA_DMPCB;
struct DA_VBCB;
struct DA_FBCB;

// Largest key length and largest number of key columns over the indexes.
struct DA_KEYSUM {
  int32_t maxkeylen;
  int32_t maxkeycols;
};

// Dirty bits (flags).
#define DA_FCB_DSF 0x1      // file header
#define DA_FCB_XOE 0x2      // row header record
#define DA_FCB_MINMAX 0x4   // column minima and maxima (written by the column code)
#define DA_FCB_IDX 0x8      // index records
#define DA_FCB_OWNER 0x20   // owner record
#define DA_FCB_DIRTY 0x2f

// Made-lock bits (locks): which locks exist and must be destroyed.
#define DA_FCBL_INDEX 0x1
#define DA_FCBL_UPDATE 0x2
#define DA_FCBL_ACL 0x4
#define DA_FCBL_SHARE 0x8
#define DA_FCBL_DYNUPD 0x10

// Close dispositions (dafrfcb).
#define DA_FR_NORMAL 0x1   // flush and revise
#define DA_FR_ABANDON 0x2  // a block that failed to open: nothing is written
#define DA_FR_SHARED 0x4   // the closing open holds the dynamic update share

// oflags bit set by the closing code: no revision update at close.
#define DA_FCB_NOREV 0x20000

#define DA_INAMEMAX 32

struct DA_FCB {
  DA_LIST list;      // in the library's list of blocks
  DA_FD* mdfd;       // metadata file
  DA_FD* dffd;       // data file
  int64_t hdrOff;    // offset of the file header
  DA_DSFHEAD dshdr;
  DA_XOEODS xoe;
  DA_SINODS sort;
  DA_OWNODS owner;
  U_SNAME name;      // member name as requested
  int32_t inameLen;
  char iname[DA_INAMEMAX + 1];  // member name in lower case
  DA_LIBP* lib;
  void* dsccb;       // reserved, null
  DA_NAMESTR* vars;  // column descriptors (column code)
  DA_KEYTAB** keytab; // per column, the keys that use it (daidx.h)
  int32_t mode;      // da_opnmode_t
  int32_t refCount;
  uint32_t oflags;
  uint32_t flags;    // dirty bits
  pthread_mutex_t indexLock;
  DA_LIST icbs;      // index control blocks, in chain order
  U_SNAME* indexes;  // index names, same order
  DA_KEYSUM keysum;
  DA_DMPCB* dmpcb;   // the delete map in memory (dadmp.h), null when none
  pthread_rwlock_t updateLock;
  DA_ACLSEM aclLock; // access-control tables only (daacl.h)
  DA_VBCB* vbcb;
  DA_FBCB* fbcb;
  DA_XCEXT* xcext;
  DA_STRPHDL* phdl;
  DA_BACKUPODS backup;
  DA_LIST cvblist;   // column views DA_CVB (dacvb.h)
  DA_REQ_VEC reqvec;
  int32_t encoding;
  char locale[32];
  hs_nlsenv_t* nlsenv;
  pthread_rwlock_t shareLock;
  pthread_mutex_t dynupdLock;
  uint32_t locks;    // DA_FCBL_*: the locks made
};

extern "C" {

// Create, open, lookup, reopen.  The library lock is held by the caller.
hs_int32_t dacrfcb(DA_LIBP* lib, DA_OPNSTR* req, DA_FCB** out);
hs_int32_t daopfcb(DA_LIBP* lib, DA_OPNSTR* req, DA_FCB** out);
hs_int32_t dalufcb(DA_LIBP* lib, DA_OPNSTR* req, DA_FCB** out);
hs_int32_t darofcb(DA_FCB* fcb, DA_OPNSTR* req);

// Flush, close, revision update.
hs_int32_t daflfcb(DA_FCB* fcb);
hs_int32_t dafrfcb(DA_FCB* fcb, uint32_t disp);
hs_int32_t dauprev(DA_FCB* fcb);

// Rereads the metadata of the open's block after another process changed
// the table.
hs_int32_t darfmdf(DA_FIDP* fp);

// Moved-header callback of the string pool: stores the offset in link 9
// and rewrites the file header.
hs_int32_t daupstrph(void* closure, int64_t newoff);

// Creates a metadata file (or, with DA_NTDSCDF, a cluster definition file)
// under a temporary name "$" + 7 hexadecimal digits ("#" as the 8th for a
// cluster definition file), which is returned.
hs_int32_t dacrtmdf(int32_t kind, DA_FDSTR* fdstr, DA_FD** fd, U_SNAME* name);

// The codec side of defining the columns of a new codec table: the codec's
// open hook in create mode, and the codec record written at link 8 when
// the codec keeps a record and filled its bag.  0x80000243 when the hook
// fails.
hs_int32_t daxcdefv(DA_FCB* fcb);

// The share method of a dynamic-update open (DA_SHRREAD, DA_SHRUPDATE,
// DA_SHRCLEAR).
hs_int32_t dasetshare(DA_FID* fp, int32_t smode);

}  // extern "C"
