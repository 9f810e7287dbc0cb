// Open tables: the open request DA_OPNSTR, the open table (public DA_FID,
// private DA_FIDP) and the operations that open, reopen and close plain
// tables.  Every open of a table shares the table's control block (dafcb.h)
// and copies its operations from a template of DA_GCB, then replaces the
// slots that depend on its mode and the table's storage kind.
//
// Locking: an open request belongs to its caller.  The library's libLock
// serialises open and close of every table of the library (a thread that
// holds it, as freelib does, is recorded in locktid and does not lock
// again).  An open table is used by one thread at a time; its iocbLock
// guards iocbCount and dmpCount, its indexLock its indexList.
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
struct DA_NAMESTR;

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
#define DA_OF_CLUSTER 0x80000      // an output open creates a cluster table
#define DA_OF_F100000 0x100000
#define DA_OF_F800000 0x800000
#define DA_OF_REQKEY 0x2000000     // use the request's key even when one is kept
#define DA_OF_RANDPATH 0x10000000  // start the data file on a random data path
#define DA_OF_F20000000 0x20000000
#define DA_OF_DYNAMIC 0x40000000   // dynamic update mode

// A reopen for utility of a table with generations refused.
#define DA_RC_NOREOPEN ((hs_int32_t)0x8000024e)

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

// Open flags (DA_FID fidflags).
#define DA_FIDF_NOREV 0x4      // the close marks the block: no revision update
#define DA_FIDF_NOTRANS 0x8    // no character transcoding (NLSTRANSCODE 0)
#define DA_FIDF_DYNAMIC 0x10   // the block was opened for dynamic sharing
#define DA_FIDF_THRNO 0x20     // pass the thread number to refresh callbacks

struct DA_KEYTAB;
struct DA_KEYSUM;
struct DA_VBVSTAT;
struct DA_CDFHEAD;

// The public open table.  It begins with the head every open has: its link
// in the library's opens and its operations.  The pointers point into the
// table's control block (or, for the columns and indexes, into the open's
// column view) and stay valid while the open lives; the index names and
// key tables are pointed at again whenever this open adds, drops or
// replaces an index.
struct DA_FID {
  DA_FIDHEAD head;
  DA_XOEHEAD* xoehdr;      // the row header in the control block
  DA_NAMESTR* vars;        // columns (of the column view when there is one)
  U_SNAME* indexes;        // index names, xoehdr->nindexes of them
  int32_t blockfactor;     // rows per buffer of this open
  int32_t blocksize;       // bytes per buffer of this open
  DA_KEYTAB** keytab;      // per column, the keys that use it
  DA_LIB* lib;
  DA_SORTINFO* sortinfo;   // the block's, or the open's own copy (malloc)
  char* owninfo;           // the owner token (DA_TOKENLEN bytes)
  DA_KEYSUM* keysum;
  uint32_t fidflags;       // DA_FIDF_*
  hs_int32_t errrc;        // the last failure of an index component read, write or truncate
  int64_t segsize;         // rows per index segment
  DA_VBVSTAT* vbvstat;     // block-directory statistics of variable-block tables, or null
  int32_t version;         // top 16 bits of the metadata header version
  int32_t* numvar;         // the column count in use
  int32_t* numindex;       // the index count in use
  DA_NAMESTR* allvars;     // every column, also when a view hides some
  U_SNAME* allindexes;     // every index name
  int32_t maxsegratio;     // -1: the table sets no segment ratio of its own
  void* ixtrap;            // index trap vector, null for plain tables
  DA_BACKUPINFO* backup;   // the backup information, when the table has it
  DA_CDFHEAD* cdfhdr;      // cluster tables only
  DA_REQ_VEC* rv_120;      // the table's request vector
  hs_nlsenv_t* nlsenv;
  unsigned char* transcodevec;  // per column number, its transcoding flags; or null
  uint32_t tpsummary;
  DA_LOCK* lcb;            // member lock record, for dynamic sharing
  int32_t thrno;
};

// The private open table.
struct DA_FIDP {
  DA_FID pub;
  int32_t mode;     // da_opnmode_t
  void* extension;  // not used by table storage
  DA_FCB* fcb;      // null once the open was invalidated
  int32_t iocbCount;  // open row cursors, under iocbLock
  pthread_mutex_t iocbLock;
  // indexLock guards the link and unlink of handles on indexList; the
  // maker of the open initialises both (daidxfidinit, daidx.h).
  pthread_mutex_t indexLock;
  DA_LIST indexList;  // open index component handles DA_IDX
  uint32_t flags;
  int32_t timeout;
  DA_CVB* cvb;      // column view of the open (dacvb.h), or null
  int32_t dmpCount; // delete maps handed out and not freed, under iocbLock
  // Under the block's dynupdLock (threads sharing the open take read
  // shares at once); the close reads them alone.
  int32_t smode;    // da_share_t: the open's dynamic share state
  int32_t shrheld;  // holds of the block's shareLock taken by this open
  int32_t tpveclen; // bytes of pub.transcodevec
};
static_assert(offsetof(DA_FIDP, pub) == 0 && offsetof(DA_FID, head) == 0,
              "an open is found through its link in the library's opens");

extern "C" {

// Slot openfid of libraries: a plain table (daropen) or a cluster table
// (dacopen, dacl.h).  0x80000220 for a mode outside 0..4 or a member name
// that cannot name files; 0x80000216 for a member of another kind.
hs_int32_t daopen(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp);
// Opens (any mode but output) or creates (output) a plain table: 0 or a
// warning of the control block's open, with the open in *fp.
hs_int32_t daropen(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** fp);
// Slots reopenfid, closefid and fix of plain tables.
hs_int32_t darropn(DA_FID* fp, DA_OPNSTR* ostr);
hs_int32_t darclos(DA_FID* fp);
hs_int32_t darfix(DA_FID* fp);
// The same for every open of the library that shares control block `fcb`:
// an index added or dropped through one open moves the arrays under the
// others as well.
void dafcbpoint(DA_FCB* fcb);

}  // extern "C"
