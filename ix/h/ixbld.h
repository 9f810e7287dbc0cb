// The index build layer: ixcreat makes a new index and ixappnd reopens one
// to append, update, delete or truncate keys.  Both hand back an IX_FILE_T
// whose 14 operations are generic: they build each row's key with the
// index's key builder and pass it to the main and the global component
// through the per-component type operations IX_SPECIFIC_T filled by the
// index type.  Also here: the state writer, the interrupt test, the key
// makers and the 256-byte translation-table routines.
//
// Component states on disk: IX_DIRTY (13) from the create or append open
// until a finish that succeeded writes IX_CLEAN (7) at offset 20.
//
// Locking: a build handle belongs to one request; parallel builds call the
// add operations from several threads, each with its own thread number
// (below maxthreads) and so its own key buffer.  The stop flag is an atomic
// that another thread may set at any time; it is read before each row.
#pragma once

#include <atomic>
#include <cstdint>

#include "daidx.h"
#include "hs.h"
#include "ixfw.h"
#include "skb.h"

struct DA_IOCB;

// Directions of the trntbl type slot.
#define IX_WRITE_TRNTBL 0
#define IX_READ_TRNTBL 1

typedef unsigned char hs_trntbl_t;

// A component's type operations.  Every slot returns a status; 1 means
// not supported there (reported as 0x80000520).  A key of null is a row
// whose key is missing.
struct IX_SPECIFIC_T {
  void* ix_private;
  hs_int32_t (*add)(void* priv, const void* key, hs_obsno_t obsno, int32_t thrno);
  hs_int32_t (*srtadd)(void* priv, const void* key, hs_obsno_t obsno, int32_t thrno);
  hs_int32_t (*bucketadd)(void* priv, const void* key, hs_obsno_t obsno, int32_t thrno);
  hs_int32_t (*finish)(void* priv, DA_KEYSTAT* stats);
  hs_int32_t (*abort)(void* priv);
  hs_int32_t (*del)(void* priv, const void* key, hs_obsno_t obsno);
  hs_int32_t (*update)(void* priv, const void* oldkey, const void* newkey, hs_obsno_t obsno);
  hs_int32_t (*flush)(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                      U_SNAME* name);
  hs_int32_t (*trntbl)(void* priv, hs_trntbl_t* table, int32_t direction);
  hs_int32_t (*find)(void* priv, const void* key, hs_obsno_t obsno, hs_obsno_t* found);
  hs_int32_t (*trunc)(void* priv, hs_obsno_t obsno);
};

// Option bits of a build.
#define IX_OPT_UNIQUE 0x01
#define IX_OPT_GLOBAL 0x02
#define IX_OPT_APPEND 0x04
#define IX_OPT_REPAIR 0x20
#define IX_OPT_MISSING 0x80

// Key flags read here (the index record's; daidx.h).
#define IX_KF_UNIQUE 0x01
#define IX_KF_NOMISS 0x02
#define IX_KF_F08 0x08
#define IX_KF_BTREE 0x10
#define IX_KF_GLOBAL 0x20
#define IX_KF_MAIN 0x40
#define IX_KF_HYBRID 0x200

// Flush selector bits.
#define IX_FL_GLOBAL 0x20
#define IX_FL_MAIN (0x200 | 0x40 | 0x08)

struct IX_COMMON_T {
  IX_SPECIFIC_T specific;   // main component's type; all null without one
  IX_SPECIFIC_T gspecific;  // global B-tree's; all null without one
  SKB_KEY* skbp;
  hs_trntbl_t* trntbl;      // 256 bytes, right after this structure
  DA_FID* data_set;
  DA_IDX* iid;              // main component, or null
  DA_IDX* auxiid;           // global component, or null
  U_SNAME name;
  unsigned char* key_buf;   // maxthreads keys of totkeylen bytes
  int32_t obs_len;
  int64_t segment_size;
  uint32_t options;         // IX_OPT_*
  ix_intr_t* interrupt;     // may be null
  hs_obsno_t start_obsno;
  int32_t rank_type;        // IX_GLOBAL_BTREE or IX_UNKTYPE
  int32_t append_mode;
  bool is_hybrid;
  int32_t maxthreads;       // key buffers in key_buf
};

struct IX_FILE_T;
struct IX_SORTCRE;

// The 14 build operations, in order.
struct IX_FILEFP_T {
  hs_int32_t (*add)(IX_FILE_T* f, const void* rows, hs_obsno_t first, int32_t* n);
  hs_int32_t (*finish)(IX_FILE_T* f, hs_obsno_t last, DA_KEYSTAT* stats);
  hs_int32_t (*abort)(IX_FILE_T* f);
  hs_int32_t (*del)(IX_FILE_T* f, const void* row, hs_obsno_t obsno);
  hs_int32_t (*addran)(IX_FILE_T* f, const void* rows, const hs_obsno_t* obsnos, int32_t* n);
  hs_int32_t (*update)(IX_FILE_T* f, const void* oldrow, const void* newrow, hs_obsno_t obsno);
  hs_int32_t (*flush)(IX_FILE_T* f, int32_t selector);
  hs_int32_t (*find)(IX_FILE_T* f, const void* row, hs_obsno_t obsno, hs_obsno_t* found);
  // Each record's row is the 8 big-endian bytes after its key; first is
  // not used.
  hs_int32_t (*srtadd)(IX_SORTCRE* sc, const void* records, hs_obsno_t first, int32_t n);
  hs_int32_t (*bucketadd)(IX_FILE_T* f, const void* records, int32_t reclen, int32_t thrno,
                          int32_t* n);
  IX_FILE_T* (*getfile)(IX_FILE_T* f, int32_t member);
  hs_int32_t (*buildkey)(IX_FILE_T* f, const void* row, void* key);
  hs_int32_t (*truncate)(IX_FILE_T* f, hs_obsno_t obsno);
  void* (*keybuf)(IX_FILE_T* f);
};
static_assert(sizeof(IX_FILEFP_T) == 14 * sizeof(void*));

struct IX_FILE_T {
  IX_COMMON_T* ix_private;
  IX_FILEFP_T fp;
};

// The sorted-build context of srtadd.
struct IX_SORTCRE {
  IX_FILE_T* fp;
  DA_IOCB* iocb;
  int32_t unique;  // test each key against the global component first
  ix_intr_t* interrupt;
  int32_t keylen;
  hs_obsno_t baseobs;
  hs_obsno_t relobs;
  hs_int32_t rc;
  int64_t numdelete;
  uint32_t ixflags;
  void* (*readfp)(void* parm);
  void* readparm;
  int64_t sortsize;
  SKB_KEY* skb;    // key builder of the sorted records; null: the index's
};

// Key parts of ixmkkey and ixgetkey.
enum ix_vartype_t : int32_t { IX_CHARACTER = 0, IX_NUMERIC = 1 };
struct ix_var_t {
  const void* value;
  int32_t length;
  int32_t type;  // ix_vartype_t
};
struct ix_varoff_t {
  int32_t offset;
  int32_t length;
  int32_t type;
};

extern "C" {

hs_int32_t ixcreat(DA_FID* fid, U_SNAME* name, uint32_t keyflags, int32_t nvar, int32_t* nvar0,
                   const unsigned char* trntbl, ix_intr_t* interrupt, int32_t maxthreads,
                   IX_FILE_T** handle);
hs_int32_t ixappnd(DA_FID* fid, U_SNAME* name, ix_apndopt_t options, ix_intr_t* interrupt,
                   int32_t maxthreads, IX_FILE_T** handle);

// The generic slots.
hs_int32_t ix_unique_add(IX_FILE_T* f, const void* rows, hs_obsno_t first, int32_t* n);
hs_int32_t ix_unique_fin(IX_FILE_T* f, hs_obsno_t last, DA_KEYSTAT* stats);
hs_int32_t ix_unique_abort(IX_FILE_T* f);
hs_int32_t ix_delete_not_defined(IX_FILE_T* f, const void* row, hs_obsno_t obsno);
hs_int32_t ix_unique_delete(IX_FILE_T* f, const void* row, hs_obsno_t obsno);
hs_int32_t ix_unique_addran(IX_FILE_T* f, const void* rows, const hs_obsno_t* obsnos,
                            int32_t* n);
hs_int32_t ix_update_not_defined(IX_FILE_T* f, const void* oldrow, const void* newrow,
                                 hs_obsno_t obsno);
hs_int32_t ix_unique_update(IX_FILE_T* f, const void* oldrow, const void* newrow,
                            hs_obsno_t obsno);
hs_int32_t ix_flush(IX_FILE_T* f, int32_t selector);
hs_int32_t ix_find(IX_FILE_T* f, const void* row, hs_obsno_t obsno, hs_obsno_t* found);
hs_int32_t ix_srtadd(IX_SORTCRE* sc, const void* records, hs_obsno_t first, int32_t n);
hs_int32_t ix_bucketadd(IX_FILE_T* f, const void* records, int32_t reclen, int32_t thrno,
                        int32_t* n);
IX_FILE_T* ixgetfile(IX_FILE_T* f, int32_t member);
hs_int32_t ixbuildkey(IX_FILE_T* f, const void* row, void* key);
hs_int32_t ix_trunc_not_defined(IX_FILE_T* f, hs_obsno_t obsno);
hs_int32_t ix_unique_truncate(IX_FILE_T* f, hs_obsno_t obsno);
void* ix_keybuf(IX_FILE_T* f);

// Builds a cluster's global index (made by ixcreat, finished by the caller)
// from the members' indexes named mbr_idxnm: every member index is read in
// key order, its rows renumbered by start_obsno[m] - 1, and the merged key
// records handed to the global index's srtadd.  Every member index is closed
// on every path.
hs_int32_t ixcdapnd(IX_FILE_T* index_handle, U_SNAME* mbr_idxnm, DA_FID** ds_fid,
                    const hs_obsno_t* start_obsno, int nmembers);
// The merge's reader of one member: the record length with *rec at the
// next key record, 0 at the end of the member's keys, or a status.
int ixcdreadbin(void* readcb, char** rec);

// Finish of a hybrid index appended to row by row; keeps the handle.
hs_int32_t ix_dyn_finish(IX_FILE_T* f, hs_obsno_t numobs, DA_KEYSTAT* stats);

// Writes the 4-byte state at offset 20 of the component.
void ix_save_state(DA_IDX* iid, int32_t state);
// 0x8000051a when the flag is set, else 0.
hs_int32_t ix_check_interrupt(const ix_intr_t* interrupt);

// Key makers: the number of parts copied.
int ixmkkey(const ix_var_t* parts, int n, void* key);
int ixgetkey(const void* row, const ix_varoff_t* parts, int n, void* key);

// Translation tables (256 bytes; byte b becomes entry b).
int hsttsiz(void);
void hsttdfl(hs_trntbl_t* t);
int hsttntv(const hs_trntbl_t* t);
int hsttcmp(const hs_trntbl_t* t1, const hs_trntbl_t* t2);
int hsttrans(const hs_trntbl_t* t, void* bytes, int n);
void hsttinv(hs_trntbl_t* dest, const hs_trntbl_t* source);

}  // extern "C"
