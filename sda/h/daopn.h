// Records of the open-table layer, for now the interim ones of the store's
// first share: the
// open request DA_OPNSTR, and the least of the open table (DA_FID, DA_FIDP)
// that the control-block code and the share method use.  The open-table
// code replaces DA_FID and DA_FIDP with its full records.
//
// Locking: an open request belongs to its caller.  An open table is used by
// one thread at a time; its cursors and delete-map handles may be used by
// other threads, and iocbLock guards their counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "dafio.h"
#include "dalib.h"
#include "damdf.h"
#include "hs.h"
#include "hslist.h"

struct DA_FCB;
struct DA_LOCK;

// A counted name: length, then 32 characters.

// Open modes.
enum da_opnmode_t : int32_t {
  DA_OMINPUT = 0,
  DA_OMOUTPUT = 1,
  DA_OMUPDATE = 2,
  DA_OMAPPEND = 3,
  DA_OMUTIL = 4,
};

// Row space reuse.
enum da_reuse_t : int32_t { DA_NOREUSE = 0, DA_ADDAVAIL = 1, DA_ADDEOF = 2 };

// Dynamic share states.
enum da_share_t : int32_t { DA_SHRCLEAR = 0, DA_SHRREAD = 1, DA_SHRUPDATE = 2 };

// Open request flags read by the control-block code.
#define DA_OF_COMPRESS 0x2000
#define DA_OF_ENCRYPT 0x4000
#define DA_OF_KEEPKEY 0x8000
#define DA_OF_F10000 0x10000
#define DA_OF_OLDNAMES 0x40000
#define DA_OF_F100000 0x100000
#define DA_OF_F800000 0x800000
#define DA_OF_REQKEY 0x2000000     // use the request's key even when one is kept
#define DA_OF_RANDPATH 0x10000000  // start the data file on a random data path
#define DA_OF_F20000000 0x20000000
#define DA_OF_DYNAMIC 0x40000000   // dynamic update mode

struct DA_DSVER {
  uint16_t major;
  uint16_t minor;
};

// The open request.
struct DA_OPNSTR {
  U_SNAME name;
  char dstype[8];
  int32_t sysid;
  int32_t blocksize;
  int32_t bcount;
  int64_t idxsegsize;
  uint32_t flags;
  int32_t mode;  // da_opnmode_t
  int32_t reuse; // da_reuse_t
  int32_t dsorg;
  char diskcomp[8];
  int32_t replace;
  char who_created[8];
  char who_modified[8];
  double credate;
  double moddate;
  int32_t semtype;
  U_SLABEL label;
  char owner_token[DA_TOKENLEN];
  int32_t timeout;
  char lang[4];
  int32_t ltype;
  int32_t keylen;
  char encrypt_key[40];
  char ds_version[8];
  char ds_version_comp[8];
  char client_sysname[8];
  char server_sysname[8];
  int32_t blockgrow;
  int64_t partsize;
  DA_DSVER dsver;
  int32_t lklev;
  int32_t gennum_max;
  double gendate;
  int32_t rangesize;
  DA_REQ_VEC rv_120;
  char locale[32];
  int32_t encoding_cei;
  int32_t transfersize;
  int32_t transferquantum;
  DA_LOCK* lcb;
};

// Open flag: pass the thread number to refresh callbacks.
#define DA_FIDF_THRNO 0x20

// The public open table (interim: the fields used here).  It begins with
// the head every open has: its link in the library's opens and its
// operations.
struct DA_FID {
  DA_FIDHEAD head;
  uint32_t fidflags;
  int32_t thrno;
  DA_LOCK* lcb;  // member lock record, for dynamic sharing
  int32_t blockfactor;  // rows per block of this open's cursors
  int32_t blocksize;    // bytes per block: blockfactor x the row length
};

// The private open table (interim: the fields used here).
struct DA_FIDP {
  DA_FID pub;
  int32_t mode;     // da_opnmode_t
  DA_FCB* fcb;
  DA_LIST* indexList;  // open index component handles (none here yet)
  int32_t timeout;
  int32_t smode;    // da_share_t: the open's dynamic share state
  int32_t shrheld;  // holds of the block's shareLock taken by this open
  pthread_mutex_t iocbLock;  // guards iocbCount and dmpCount
  int32_t iocbCount;         // row cursors open on this open
  int32_t dmpCount;          // delete-map handles open on this open
};
static_assert(offsetof(DA_FIDP, pub) == 0 && offsetof(DA_FID, head) == 0,
              "an open is found through its link in the library's opens");
