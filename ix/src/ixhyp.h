// Private to the hybrid index type: the build handle and its value entries,
// and the value-tree operations of the build side (lookup, put with the
// held-leaf position, in-place update, deleted form, sync, key statistics,
// the unique-key check and the record validator).
//
// A build handle belongs to one thread; nothing here locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "btint.h"
#include "ixbld.h"
#include "ixhy.h"
#include "zavl.h"

// Build states.
enum ixh_bstate_t : int32_t { IXH_INITIAL = 0, IXH_APPEND = 1, IXH_UPDATE = 2, IXH_INVALID = 3 };

// Value-entry flags.
#define IXH_VE_NEW 0x2            // value new to the index
#define IXH_VE_SORTED 0x4         // gathered by the sorted add
#define IXH_VE_RELIST 0x8         // the old single-row or one-segment record is replaced
#define IXH_VE_DELETED 0x20       // touched by a delete
#define IXH_VE_INSERTED 0x40      // touched by the insert half of an update
#define IXH_VE_STORE 0x80         // the record changed in an update; stored at the flush
#define IXH_VE_NOTHING 0x100      // nothing to store (a delete of a value not in the index)
#define IXH_VE_NEWCHUNK 0x200     // a chunk was written for the value
#define IXH_VE_DROPCHUNKS 0x400   // chunks of the value were given up
#define IXH_VE_NEWSEGL 0x800      // the value got a segment list
#define IXH_VE_DROPSEGL 0x1000    // the value's segment list was given up
#define IXH_VE_EMPTYCHUNK 0x2000  // a chunk of the value lost its last entry
#define IXH_VE_EMPTYHIGH 0x4000   // the value's highest segment lost its last row
#define IXH_VE_KEEPFIRST 0x8000   // the first segment stays unchanged on disk
#define IXH_VE_UNDELETED 0x10000  // the value had the deleted form and gets rows again

// Segment-buffer flags.
#define IXH_SB_INPLACE 0x1  // the stored bytes are rewritten at their old place

#define IXH_RC_PUT ((hs_int32_t)0x80000514)     // the value tree refused a put in an append
#define IXH_RC_UPDATE ((hs_int32_t)0x80000518)  // put outside an append, delete, sync, meta page
#define IXH_RC_TAKEN ((hs_int32_t)0x80000523)   // unique: the value is held by another row
#define IXH_RC_WRITE ((hs_int32_t)0x80000525)   // short write to the main component
#define IXH_RC_OVERFLOW ((hs_int32_t)0x80000528)  // segment number does not fit 27 bits
#define IXH_RC_CLOSE ((hs_int32_t)0x8000050b)   // closing the value tree failed
#define IXH_RC_PAGES ((hs_int32_t)0x80000514)   // flushing the value tree's pages failed

// A segment under construction.  Rows live in obslist while there are at
// most max_obslist_size of them, then in bitmap (made on first need; a
// unique index never needs one).  cprbuf follows bitmap in the same block.
struct IXH_BITMAP_SEGMENT_B {
  IXH_ST_ENTRY_D ste;
  hs_obsno_t* obslist;
  uint32_t* bitmap;
  unsigned char* cprbuf;
  const void* store;  // the bytes to write, chosen by ixhycprbm
  int32_t store_len;
  bool bitmap_used;   // bitmap holds bits since it was last cleared
  hs_obsno_t high_obsno;
  hs_obsno_t low_obsno;
  int64_t n_obs;
  uint32_t flags;     // IXH_SB_*
  IXH_BITMAP_SEGMENT_B* next;
};

// A pending chunk rewrite of an update.
struct IXH_UPDT_B {
  IXH_SEGCHUNK_D sc;
  IXH_ST_ENTRY_D* seg_tbl;  // sc.n_segs entries, or null: header only
  int64_t offset;
  int64_t segl_offset;
  IXH_UPDT_B* next;
};

// A value entry (allocated with room for the value at its end).
struct IXH_VENTRY_B {
  zavlS t;
  IXH_UPDT_B* updt;
  uint32_t flags;
  int64_t n_obs;
  int32_t n_segments;
  int64_t discarded_bytes;
  int32_t discarded_chunks;
  int32_t n_remaining_segs;
  IXH_BITMAP_SEGMENT_B* stable;
  IXH_BITMAP_SEGMENT_B* current_seg;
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
  // Bytes to append at filep, gathered per value and written at once.
  unsigned char* wbuf;
  int64_t wbuf_len;
  int64_t wbuf_cap;
  // A write that the value record already relies on failed: the index
  // cannot be repaired.
  bool cannot;
};

// Test hook of the main component's writes: writes number from 1 on
// (ixhy_write_count); those numbered fail_from .. fail_from + fail_n - 1
// fail as short writes.  0 disables it.
extern std::atomic<int64_t> ixhy_write_count;
extern std::atomic<int64_t> ixhy_fail_from;
extern std::atomic<int64_t> ixhy_fail_n;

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

// Build handle and file (ixhybld.cpp).
hs_int32_t ixhycreat(IX_HEADER_D* header, DA_FID* fid, U_SNAME* name, DA_IDX* iid,
                     uint32_t options, IX_SPECIFIC_T* specific, int32_t maxthreads);
hs_int32_t ixhyapnd(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                    U_SNAME* name, uint32_t options, int32_t maxthreads);
void ixhyfilfp(IX_SPECIFIC_T* sp);
hs_int32_t ixhy_alloc_headerb(IX_HEADER_D* common, DA_FID* fid, U_SNAME* name, DA_IDX* iid,
                              IXH_HEADER_B** out, int32_t maxthreads);
void ixhy_reset_headerb(IXH_HEADER_B* hb);
void ixhy_cleanup_headerb(IXH_HEADER_B* hb);
hs_int32_t ixhy_alloc_ventry(IXH_HEADER_B* hb, const void* value, IXH_VENTRY_B** out);
void ixhy_reset_ventry(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, bool keep);
void ixhy_cleanup_ventry(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
IXH_BITMAP_SEGMENT_B* ixhy_alloc_bseg(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, int32_t segno);
hs_int32_t ixhy_prepare_for_append(IXH_HEADER_B* hb);
hs_int32_t ixhyfin(void* hb, DA_KEYSTAT* stats);
hs_int32_t ixhyabort(void* hb);
hs_int32_t ixhyflush(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* sp, DA_FID* fid,
                     U_SNAME* name);
hs_int32_t ixhydynfin(void* hb, DA_KEYSTAT* stats);
hs_int32_t ixhy_update_refresh(DA_IDX* iid, void* arg);
// Writes len bytes at filep and advances it; 0x80000525 when short.
hs_int32_t ixhywrite(IXH_HEADER_B* hb, const void* buf, int32_t len);
int64_t ixhyfilep(IXH_HEADER_B* hb);
hs_int32_t ixhywrhdr(DA_IDX* iid, const IXH_HEADER_D* hdr);
// A main-component write at an offset, through the test hook.
hs_int32_t ixhy_pwrite(DA_IDX* iid, const void* buf, int32_t len, int64_t off);
hs_int32_t ixhy_save_repair_value(IXH_HEADER_B* hb, const void* value);
hs_int32_t ixhy_read_repair_value(IXH_HEADER_B* hb);
// Bytes gathered for the end of the file: the offset they will have.
hs_int32_t ixhy_wbuf_add(IXH_HEADER_B* hb, const void* buf, int64_t len, int64_t* off);
hs_int32_t ixhy_wbuf_flush(IXH_HEADER_B* hb);
int ixhy_cmp(IXH_HEADER_B* hb, const void* a, const void* b);

// Adds and segment forms (ixhyadd.cpp).
hs_int32_t ixhyadd(void* hb, const void* key, hs_obsno_t obsno, int32_t thrno);
hs_int32_t ixhysrtadd(void* hb, const void* rec, hs_obsno_t obsno, int32_t thrno);
hs_int32_t ixhybucketadd(void* hb, const void* key, hs_obsno_t obsno, int32_t thrno);
hs_int32_t ixhytruncate(void* hb, hs_obsno_t obsno);
hs_int32_t ixhy_get_unsorted_ventry(IXH_HEADER_B* hb, const void* value, bool del,
                                    IXH_VENTRY_B** out, bool* intree);
hs_int32_t ixhy_merge_segment(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, int32_t s, int32_t r,
                              IXH_BITMAP_SEGMENT_B** out);
hs_int32_t ixhycprbm(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, IXH_BITMAP_SEGMENT_B* g, bool reuse);
// Adds a row to a segment under construction (list, then bitmap).
hs_int32_t ixhy_seg_add(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g, hs_obsno_t row);
// Moves a segment's bitmap rows into its row list (at most T of them).
void ixhy_seg_to_list(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g);
// Makes (or clears) a segment's bitmap block.
hs_int32_t ixhy_need_bitmap(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g);
// The segment of a row: 0, or 0x80000528 (add_error and is_seg_overflow set).
hs_int32_t ixhy_segno(IXH_HEADER_B* hb, hs_obsno_t row, int32_t* seg);

// Append flush (ixhyflush.cpp).
hs_int32_t ixhy_flush_append(IXH_HEADER_B* hb, hs_obsno_t* last);
hs_int32_t ixhy_append_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
hs_int32_t ixhy_create_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);

// Update and delete (ixhyupd.cpp).
hs_int32_t ixhydelete(void* hb, const void* value, hs_obsno_t obsno);
hs_int32_t ixhyupdt(void* hb, const void* oldvalue, const void* newvalue, hs_obsno_t obsno);
hs_int32_t ixhy_prepare_for_update(IXH_HEADER_B* hb, int32_t segno);
hs_int32_t ixhy_flush_update(IXH_HEADER_B* hb);
hs_int32_t ixhy_update_deleted_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
hs_int32_t ixhy_update_updated_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
hs_int32_t ixhy_apply_value_seglist_update(IXH_HEADER_B* hb, IXH_VENTRY_B* ve);
hs_int32_t ixhy_alloc_vupdtb(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, const IXH_SEGCHUNK_D* sc,
                             IXH_ST_ENTRY_D* tbl, int64_t offset);
// Inserts entry e into the chunk at off (its header `chunk`; tbl, taken
// over, holds its entries or is null to read them).  A full chunk moves to
// the file end with one slot more: prev is the newer chunk pointing to it
// (null for the head, whose move goes into the value's record).
hs_int32_t ixhy_update_segchunk(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, const IXH_SEGCHUNK_D* chunk,
                                int64_t off, const IXH_SEGCHUNK_D* prev, int64_t prevoff,
                                IXH_ST_ENTRY_D* tbl, const IXH_ST_ENTRY_D* e);
// Reads the chunk at off and its entries and checks them as
// ixhy_validate_segchunk does (an unreadable chunk is one broken rule):
// 1, or 0x8000051e without memory.
int ixhy_validate_disk_segchunk(IXH_HEADER_B* hb, DA_IDX* iid, int64_t off);
int ixhy_validate_segchunk(IXH_HEADER_B* hb, const IXH_SEGCHUNK_D* sc,
                           const IXH_ST_ENTRY_D* tbl);

}  // extern "C"
