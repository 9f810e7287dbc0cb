// Private to the hybrid index type: the build handle and its value entries,
// and the value-tree operations of the build side (lookup, put with the
// held-leaf position, in-place update, deleted form, sync, key statistics,
// the unique-key check and the record validator).
//
// A build handle belongs to one thread; nothing here locks.
#pragma once

#include <cstdint>

#include "btint.h"
#include "ixbld.h"
#include "ixhy.h"
#include "zavl.h"

// Build states.
enum ixh_bstate_t : int32_t { IXH_INITIAL = 0, IXH_APPEND = 1, IXH_UPDATE = 2, IXH_INVALID = 3 };

// Value-entry flags.
#define IXH_VE_NEW 0x2          // value new to the index
#define IXH_VE_SORTED 0x4       // gathered by the sorted add
#define IXH_VE_UNDELETED 0x10000  // the value had the deleted form and gets rows again

#define IXH_RC_PUT ((hs_int32_t)0x80000514)     // the value tree refused a put in an append
#define IXH_RC_UPDATE ((hs_int32_t)0x80000518)  // put outside an append, delete, sync, meta page
#define IXH_RC_TAKEN ((hs_int32_t)0x80000523)   // unique: the value is held by another row

// A value entry (allocated with room for the value at its end).
struct IXH_VENTRY_B {
  zavlS t;
  void* updt;
  uint32_t flags;
  int64_t n_obs;
  int32_t n_segments;
  int32_t discarded_bytes;
  int32_t discarded_chunks;
  int32_t n_remaining_segs;
  void* stable;
  void* current_seg;
  hyputinfo putinfo;
  IXHYBRID_BTDATA_D btdata;
  char value[8];  // value_len bytes
};

// The build handle.
struct IXH_HEADER_B {
  IXH_HEADER_D disk;
  int64_t filep;
  void* bseg_cache;
  IXH_VENTRY_B* ventry;
  zavlP ventry_tree;
  DA_IDX* iid;
  DA_IDX* hybiid;
  DB* db_ptr;
  U_SNAME index_name;
  DA_FID* data_set;
  hs_trntbl_t* trntbl;
  bool is_repair_append;
  bool is_sorted_append;
  bool need_to_flush;
  bool ventry_tree_is_list;
  bool is_truncate;
  bool is_seg_overflow;
  hs_int32_t add_error;
  int32_t bitmap_size;
  hs_obsno_t start_obsno;
  hs_obsno_t last_obsno;
  int64_t n_good_appends;
  int32_t bstate;
  int32_t max_threads;
  int32_t segtbl_cnt;
  IXH_ST_ENTRY_D* segtbl_ptr;
  char* repair_value;
};

extern "C" {

hs_int32_t ixhy_get_bt_btdata(IXH_HEADER_B* hb, const void* value, int32_t sorted,
                              IXHYBRID_BTDATA_D* rec, hyputinfo* pos);
hs_int32_t ixhy_put_bt_btdata(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
hs_int32_t ixhy_update_bt_btdata(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
hs_int32_t ixhy_vdelete_value(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
hs_int32_t ixhy_vdelete_cur_value(IXH_HEADER_B* hb);
hs_int32_t ixhy_bt_del(IXH_HEADER_B* hb, const void* key);
hs_int32_t ixhy_sync_btree(IXH_HEADER_B* hb, uint32_t flags);
hs_int32_t ixhy_get_bt_stats(IXH_HEADER_B* hb, DA_KEYSTAT* stats);
hs_int32_t ixhyfind(void* hb, const void* value, hs_obsno_t obsno, hs_obsno_t* found);
int ixhy_validate_btdata(IXH_HEADER_B* hb, const IXHYBRID_BTDATA_D* rec);
// The value against the saved repair value, by the key builder.
int ixhy_compare_repair_value(IXH_HEADER_B* hb, const void* value);

}  // extern "C"
