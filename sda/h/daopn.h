// Records of the open-table layer, for now the interim ones of the store's
// first share: the
// open request DA_OPNSTR, and the least of the open table (DA_FID, DA_FIDP)
// that the control-block code and the share method use.  The open-table
// code replaces DA_FID and DA_FIDP with its full records.
//
// Locking: an open request belongs to its caller.  An open table is used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "dafio.h"
#include "dalib.h"
#include "damdf.h"
#include "hs.h"
#include "hslist.h"
#include "hsnls.h"

struct DA_FCB;
struct DA_LOCK;
struct DA_CVB;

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

// Open request flags read by the control-block and index code.
#define DA_OF_MMAP 0x1000  // index components of input opens may be mapped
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

// The in-memory column descriptor of a table.  The strings live in the
// table's string pool (null when absent).
struct DA_NAMESTR {
  char* name;
  char* label;
  char* nform;
  char* niform;
  int32_t npos;   // byte offset of the column in the row
  int32_t npos2;
  int32_t nipos;
  int32_t nvar0;  // column number, from 1
  int32_t nlng;   // length in bytes
  int32_t nlng2;
  uint32_t nprec;
  uint32_t flags;  // DA_NF_*
  int32_t namepid;  // string-pool ids of the four strings, -1 when absent
  int32_t labelpid;
  int32_t nformpid;
  int32_t niformpid;
  int16_t name_l;
  int16_t label_l;
  int16_t nform_l;
  int16_t nfl;
  int16_t nfd;
  int16_t niform_l;
  int16_t nifl;
  int16_t nifd;
  int16_t nscale;
  uint16_t ntattr;
  uint8_t type;  // DA_VT_NUM or DA_VT_CHAR
  uint8_t subtype;
  int8_t sort;
  uint8_t justify;
  uint8_t ntype2;
  void* minptr;  // current minimum and maximum, or null
  void* maxptr;
  int32_t minmaxpid;  // string-pool id holding them, -1 when none
};

// Column types.
#define DA_VT_NUM 1
#define DA_VT_CHAR 2
// Column flags.
#define DA_NF_NOTRANS 0x800    // a character column that is not transcoded
#define DA_NF_MINMAX 0x1000    // keep minimum and maximum statistics
#define DA_NF_MMVALID 0x2000   // the stored statistics are valid

// Open flag: pass the thread number to refresh callbacks.
#define DA_FIDF_THRNO 0x20

// The public open table (interim: the fields used so far, in the order of
// the full record).  It begins with the head every open has: its link in
// the library's opens and its operations.
struct DA_FID {
  DA_FIDHEAD head;
  DA_XOEHEAD* xoehdr;   // the row header in the table's control block
  DA_NAMESTR* vars;     // column descriptors
  int32_t blockfactor;  // rows per buffer of this open
  int32_t blocksize;    // bytes per buffer of this open
  uint32_t fidflags;
  hs_int32_t errrc;  // the last failure of an index component read, write or truncate
  int32_t* numvar;      // the column count
  hs_nlsenv_t* nlsenv;  // encoding of the data
  DA_LOCK* lcb;         // member lock record, for dynamic sharing
  int32_t thrno;
};

// The private open table (interim: the fields used here).
struct DA_FIDP {
  DA_FID pub;
  int32_t mode;     // da_opnmode_t
  DA_FCB* fcb;
  // indexLock guards the link and unlink of handles on indexList; the
  // maker of the open initialises both (daidxfidinit, daidx.h).
  pthread_mutex_t indexLock;
  DA_LIST indexList;  // open index component handles DA_IDX
  int32_t timeout;
  DA_CVB* cvb;      // column view of the open (dacvb.h), or null
  int32_t smode;    // da_share_t: the open's dynamic share state
  int32_t shrheld;  // holds of the block's shareLock taken by this open
};
static_assert(offsetof(DA_FIDP, pub) == 0 && offsetof(DA_FID, head) == 0,
              "an open is found through its link in the library's opens");
