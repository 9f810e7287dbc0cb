// The hybrid bitmap index (index type 5): what lies on disk and the read
// side.
//
// A hybrid index keeps two components of its table: the main component
// ("idx": the 536-byte hybrid header, the repair-value slot at offset 536,
// then segment chunks and stored bitmaps appended at the end in the order
// written) and the value component ("hbx": a B-tree whose key is the index
// key of value_len bytes and whose data is the 24-byte value record, or the
// 8-byte row of a unique index).  Integers are in host order.
//
// A value record has one of four forms:
//   deleted      bm_type 5, everything else 0
//   single row   bm_type 4, one_segment, obs_data = the row
//   one segment  bm_type 1..3, one_segment, data_loc = the stored bitmap,
//                obs_data = rows (> 1), seg_data = bitmap bytes
//   segment list bm_type 0, data_loc = the head chunk, obs_data = rows,
//                seg_data = segments (> 1), spare_segl = head not full
// A segment list is a chain of chunks, newest (highest segments) first;
// each chunk is a 24-byte header followed by max_segs entries of 24 bytes,
// the first n_segs in use in ascending seg_no.  Every chunk but the head is
// full; the n_segs of the chain add up to seg_data.
//
// Readers never trust the chain: every walk is bounded by the header's
// chunk count and the record's segment count, a chunk's entry count is
// checked against the room left before its entries are read, and a damaged
// chain gives an assertion line and IX_RC_DAMAGED, never an endless walk,
// a write outside the caller's array or a miss the entries do not prove.
//
// Locking: an open index (IXH_HEADER_R) is shared by the WHERE threads of
// one evaluation.  Thread t uses only value-tree slot t, which it opens on
// first use.  The users of slot 0 (preseg, prepnt, preeval, preevalpnt,
// the scans and statistics count, vallist, minnomiss, gcount, gscan, and
// the value cursor gsetpnt, ggetpnt, ggetlist, gsetrng, ggetrng with the
// cursor `global`) hold the open index's mutex `lock` for the whole call,
// so two of them never meet on slot 0 or on the main component's buffered
// read handle; a refresh holds the same mutex while it replaces `disk`,
// so none of them sees the header change under it.  WHERE threads other
// than 0 read `disk` without the mutex: the refresh leaves the parts fixed
// at the index's making (common, is_unique) as they are and stores the
// counts those threads read (n_segs, n_chunks, n_vdeletes) atomically;
// they load them atomically.  A refresh for thread t rereads
// slot t's tree; a refresh for every thread (-1) only marks the slots
// stale (an atomic flag per slot), and each thread rereads its own tree
// before its next walk, so no thread's tree is reread under it.  Reads of
// the main component go through the component handle, which must allow
// reads from several threads at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ixbt.h"
#include "ixfw.h"
#include "ixlist.h"

// Status codes of the hybrid type.
#define IXH_RC_SEGREAD ((hs_int32_t)0x80000517)   // the value tree failed on a read
#define IXH_RC_COMPARE ((hs_int32_t)0x80000519)   // bad compare code of a bound
#define IXH_RC_NOSEG ((hs_int32_t)0x80000521)     // segment beyond the index's segments
#define IXH_RC_VERSION ((hs_int32_t)0x80000524)   // hybrid header version not 1
#define IXH_RC_CANNOT ((hs_int32_t)0x80000526)    // index state cannot be repaired
#define IXH_RC_REPAIR ((hs_int32_t)0x80000527)    // index needs a repair append

#define IXH_HEADER_SIZE 536
#define IXH_VERSION 1
#define IXH_MAXSEGNO 0x7ffffff  // 27 bits
#define IXH_OPT_REPAIR 0x20     // header read: a repair append may open it

// Repair states.
enum ixh_dstate_t : uint32_t {
  IXH_GOOD = 0,
  IXH_PARTIAL_REPAIR = 1,
  IXH_FULL_REPAIR = 2,
  IXH_CANNOT_BE_REPAIRED = 3,
};

// The hybrid header at offset 0 of the main component.
struct IXH_HEADER_D {
  IX_HEADER_D common;
  int32_t n_segs;
  int32_t max_obslist_size;
  int64_t n_segl_values;
  int64_t n_chunks;
  uint32_t is_unique;
  uint32_t not_used_2;
  int32_t version;
  uint32_t dstate;
  double discarded_bytes;
  int64_t n_values;
  char first_repair[200];
  int32_t n_spare_chunkslots;
  int32_t subversion;
  int64_t n_vdeletes;
  uint32_t pad[60];
};
static_assert(sizeof(IXH_HEADER_D) == IXH_HEADER_SIZE);
static_assert(offsetof(IXH_HEADER_D, n_segs) == 24);
static_assert(offsetof(IXH_HEADER_D, max_obslist_size) == 28);
static_assert(offsetof(IXH_HEADER_D, n_segl_values) == 32);
static_assert(offsetof(IXH_HEADER_D, n_chunks) == 40);
static_assert(offsetof(IXH_HEADER_D, is_unique) == 48);
static_assert(offsetof(IXH_HEADER_D, not_used_2) == 52);
static_assert(offsetof(IXH_HEADER_D, version) == 56);
static_assert(offsetof(IXH_HEADER_D, dstate) == 60);
static_assert(offsetof(IXH_HEADER_D, discarded_bytes) == 64);
static_assert(offsetof(IXH_HEADER_D, n_values) == 72);
static_assert(offsetof(IXH_HEADER_D, first_repair) == 80);
static_assert(offsetof(IXH_HEADER_D, n_spare_chunkslots) == 280);
static_assert(offsetof(IXH_HEADER_D, subversion) == 284);
static_assert(offsetof(IXH_HEADER_D, n_vdeletes) == 288);
static_assert(offsetof(IXH_HEADER_D, pad) == 296);

// The bit word of a value record: high_segno (bits 0-26), one_segment
// (27), spare_segl (28), bm_type (29-31).
#define IXH_SEGNO_MASK 0x7ffffffu
#define IXH_ONESEG_BIT 0x8000000u
#define IXH_SPARE_BIT 0x10000000u
#define IXH_TYPE_SHIFT 29

// The value record (data of the value tree).
struct IXHYBRID_BTDATA_D {
  int64_t data_loc;
  int64_t obs_data;
  int32_t seg_data;
  uint32_t bits;
};
static_assert(sizeof(IXHYBRID_BTDATA_D) == 24);
static_assert(offsetof(IXHYBRID_BTDATA_D, obs_data) == 8);
static_assert(offsetof(IXHYBRID_BTDATA_D, seg_data) == 16);
static_assert(offsetof(IXHYBRID_BTDATA_D, bits) == 20);

// A unique index's value data: the value's row, 0 for none.
struct IXHYBRID_UNIQ_BTDATA_D {
  int64_t obs_no;
};
static_assert(sizeof(IXHYBRID_UNIQ_BTDATA_D) == 8);

// A segment entry: seg_no (bits 0-26), two spare bits, bm_type (29-31).
struct IXH_ST_ENTRY_D {
  uint32_t bits;
  uint32_t pad;
  int64_t data;       // the row (Bm_One_Bit_Set) or the stored bytes
  int64_t bm_offset;  // the stored bitmap; 0 for Bm_One_Bit_Set
};
static_assert(sizeof(IXH_ST_ENTRY_D) == 24);
static_assert(offsetof(IXH_ST_ENTRY_D, data) == 8);
static_assert(offsetof(IXH_ST_ENTRY_D, bm_offset) == 16);

// A chunk header; max_segs entries follow.
struct IXH_SEGCHUNK_D {
  int64_t next;  // the next (older) chunk, 0 at the end
  int32_t max_segs;
  int32_t n_segs;
  int32_t low_segno;
  int32_t high_segno;
};
static_assert(sizeof(IXH_SEGCHUNK_D) == 24);
static_assert(offsetof(IXH_SEGCHUNK_D, max_segs) == 8);
static_assert(offsetof(IXH_SEGCHUNK_D, n_segs) == 12);
static_assert(offsetof(IXH_SEGCHUNK_D, low_segno) == 16);
static_assert(offsetof(IXH_SEGCHUNK_D, high_segno) == 20);

inline int32_t ixhy_rec_segno(const IXHYBRID_BTDATA_D* r) { return (int32_t)(r->bits & IXH_SEGNO_MASK); }
inline bool ixhy_rec_oneseg(const IXHYBRID_BTDATA_D* r) { return (r->bits & IXH_ONESEG_BIT) != 0; }
inline bool ixhy_rec_spare(const IXHYBRID_BTDATA_D* r) { return (r->bits & IXH_SPARE_BIT) != 0; }
inline int32_t ixhy_rec_type(const IXHYBRID_BTDATA_D* r) { return (int32_t)(r->bits >> IXH_TYPE_SHIFT); }
inline uint32_t ixhy_rec_bits(int32_t segno, bool oneseg, bool spare, int32_t type) {
  return ((uint32_t)segno & IXH_SEGNO_MASK) | (oneseg ? IXH_ONESEG_BIT : 0u) |
         (spare ? IXH_SPARE_BIT : 0u) | ((uint32_t)type << IXH_TYPE_SHIFT);
}
inline int32_t ixhy_ste_segno(const IXH_ST_ENTRY_D* e) { return (int32_t)(e->bits & IXH_SEGNO_MASK); }
inline int32_t ixhy_ste_type(const IXH_ST_ENTRY_D* e) { return (int32_t)(e->bits >> IXH_TYPE_SHIFT); }
inline uint32_t ixhy_ste_bits(int32_t segno, int32_t type) {
  return ((uint32_t)segno & IXH_SEGNO_MASK) | ((uint32_t)type << IXH_TYPE_SHIFT);
}

// The value cursor: the record, then three value buffers of value_len bytes.
struct IXH_GLOBAL_R {
  ix_list_t glist;
  char* hival;  // high bound, null for none
  int32_t hicomp;
  int32_t hilen;
  char* cur_val;
  IXHYBRID_BTDATA_D cur_data;
  bool has_data;
  bool include_deleted;
  char* last_val;
  hs_obsno_t startobs, endobs, nobs;
};

struct IXH_EVALCUR_R;
struct IXH_PROBEMEMO_R;
struct IXH_PLANMEMO_R;

// An open hybrid index (ix_private of its IX_INDEX_T).
struct IXH_HEADER_R {
  IXH_HEADER_D disk;
  DA_IDX* iid;     // main component
  DA_IDX* hybiid;  // value component, read only
  DA_FID* fid;
  int32_t bitmap_size;
  int32_t max_seg_ratio;
  int32_t max_threads;
  DB** db_ptr_ptr;               // one value-tree handle per thread
  std::atomic<uint8_t>* stale;   // per slot: reread the tree before the next walk
  std::atomic<bool> is_updated;
  IXH_GLOBAL_R* global;          // the value cursor; guarded by lock
  int32_t max_glob_obsno;
  pthread_mutex_t lock;          // slot 0, global, and the refresh of disk
  // Per slot: thread t's segment-evaluation cursor (the values of its
  // terms, their chain cursors and read windows), used by that thread only
  // (slot 0 under lock); emptied when `refreshes` moved since it was filled.
  IXH_EVALCUR_R** evalcur;
  std::atomic<uint64_t> refreshes;  // refreshes of the main component so far
  // The value length and uniqueness read at open (a refresh never changes
  // them): what every value-tree handle is checked against.
  int32_t value_len;
  int32_t is_unique;
  // The last positioning of the value cursor and the rows it gave, so that
  // the same positioning again (an index join's outer rows in key order)
  // is answered without a descent while no refresh came in between;
  // guarded by lock (ixhygpnt.cpp).  With it, while point probes come out
  // of key order, the answers of the keys probed before (bounded).
  IXH_PROBEMEMO_R* memo;
  // The values the planning probes (prepnt) of single keys met, in probe
  // order, so that the pre-evaluation of the same keys right after takes
  // them instead of searching the tree again; kept while no refresh came
  // in between; guarded by lock (ixhyeval.cpp).
  IXH_PLANMEMO_R* planmemo = nullptr;
};

extern "C" {

// Header and open.
hs_int32_t ixhy_rdhdr(DA_IDX* iid, IXH_HEADER_D* out, uint32_t options);
hs_int32_t ixhyopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, IX_INDEX_T* ix,
                    IX_HEADER_D* header, DA_IDX* iid, int32_t maxthreads);
void ixhy_set_entry_points(IX_INDEXFP_T* fp, ix_openopt_t options);
hs_int32_t ixhy_refresh(DA_IDX* iid, void* arg);
// Opens a value-tree read handle on the value component into *db.
hs_int32_t ixhy_btrof(IX_HEADER_D* header, DA_IDX* hybiid, DB** db);
// 0 when the hybrid header's value length is the key length of the
// index's columns (iid's key description); else the damage status.
hs_int32_t ixhy_check_value_len(const IXH_HEADER_D* hdr, const DA_IDX* iid);
// 0 when the value tree db holds keys of value_len bytes and records of
// the index's form (8 bytes when unique, else 24); else the open failure.
hs_int32_t ixhy_check_value_tree(DB* db, int32_t value_len, int32_t is_unique);
hs_int32_t ixhy_btrfr(DA_IDX* iid, void* arg);
// The MAXSEGRATIO limit for a table ratio (-1: the option, else 75).
int32_t ixhy_segratio_limit(int32_t table_ratio);

// Value records.
int32_t ixhy_convert_uniq_btdata(const IXHYBRID_UNIQ_BTDATA_D* in, int64_t segment_size,
                                 IXHYBRID_BTDATA_D* out);
// The record of a value-tree data item (8 or 24 bytes): 0, or IX_RC_FAIL
// for a length that fits neither.
hs_int32_t ixhy_read_btdata(const IXH_HEADER_D* hdr, const void* data, size_t len,
                            IXHYBRID_BTDATA_D* out);

// Segment lists.  n_chunks bounds every walk (the header's count; a
// negative value or 0 means no chunk may be met).
hs_int32_t ixhy_get_next_sc(DA_IDX* iid, int64_t cur, IXH_SEGCHUNK_D* chunk, int64_t* entries,
                            int64_t* chunkoff);
int32_t ixhy_find_ste(const IXH_ST_ENTRY_D* entries, int32_t count, int32_t seg_no);
// True when a chunk's n entries (n at least 1) name ascending segments from
// its low to its high one: what the binary search of a chunk relies on.
bool ixhy_entries_in_order(int32_t n, int32_t low, int32_t high, const IXH_ST_ENTRY_D* t);
hs_int32_t ixhy_get_value_ste(DA_IDX* iid, const IXH_HEADER_D* hdr, const IXHYBRID_BTDATA_D* rec,
                              int32_t seg_no, IXH_ST_ENTRY_D* out);
hs_int32_t ixhy_get_value_segl(DA_IDX* iid, const IXH_HEADER_D* hdr, const IXHYBRID_BTDATA_D* rec,
                               int32_t* count, IXH_ST_ENTRY_D** entries);
hs_int32_t ixhy_get_value_segl_1(DA_IDX* iid, const IXH_HEADER_D* hdr,
                                 const IXHYBRID_BTDATA_D* rec, int32_t capacity,
                                 IXH_ST_ENTRY_D* entries);
hs_int32_t ixhy_get_value_segrange(DA_IDX* iid, const IXH_HEADER_D* hdr,
                                   const IXHYBRID_BTDATA_D* rec, int32_t* low, int32_t* high);
hs_int32_t ixhy_get_value_obsrange(DA_IDX* iid, const IXH_HEADER_D* hdr,
                                   const IXHYBRID_BTDATA_D* rec, void* cprbuf, uint32_t* bitmap,
                                   hs_obsno_t* low, hs_obsno_t* high);
void ixhy_init_read_seg(const IXH_HEADER_D* hdr, const IXH_ST_ENTRY_D* entry,
                        IX_BITMAP_SEGMENT_R* seg);

// A cursor over one value's segment list, kept between calls so that the
// chain is walked from its head once: the chunk headers met so far (newest
// first, each checked as ixhy_get_value_ste checks it) and the entries of
// the chunk read last.  Segments may be asked in any order; ascending order
// reads each chunk once.  Zero-filled, then ixhy_segcur_init.
struct IXH_SEGCUR_R {
  IXHYBRID_BTDATA_D rec;
  struct Chunk {
    int64_t entries;  // offset of the chunk's entries
    int32_t n_segs, low_segno, high_segno;
    int32_t checked;  // its entries were read and agree with the header
  };
  Chunk* dir;
  int32_t ndir, dircap;
  int64_t next;       // the chunk after the last one met, 0 at the end
  int32_t below;      // every segment of that chunk must lie below this
  int64_t segs;       // the entries of the chunks met, at most the value's
  int32_t held;       // index in dir of the chunk in ents, -1 for none
  IXH_ST_ENTRY_D* ents;
  int32_t entcap;
  int32_t hint;       // entry of the last answer
};
void ixhy_segcur_init(IXH_SEGCUR_R* c, const IXHYBRID_BTDATA_D* rec);
void ixhy_segcur_done(IXH_SEGCUR_R* c);
// As ixhy_get_value_ste, through the cursor: 0 with *out, -1 when the value
// has no rows in seg_no, else the failure.
hs_int32_t ixhy_segcur_ste(DA_IDX* iid, const IXH_HEADER_D* hdr, IXH_SEGCUR_R* c, int32_t seg_no,
                           IXH_ST_ENTRY_D* out);

// The value cursor.  ixhy_alloc_global makes one on the heap (released by
// ixhy_cleanup_global); ixhy_place_global lays one out, zeroed, in the
// caller's `mem` of ixhy_global_size bytes (null when the value length is
// bad), released by ixhy_leave_global.
hs_int32_t ixhy_alloc_global(IXH_HEADER_R* hr, IXH_GLOBAL_R** out);
void ixhy_cleanup_global(IXH_GLOBAL_R* g);
size_t ixhy_global_size(const IXH_HEADER_R* hr);
IXH_GLOBAL_R* ixhy_place_global(const IXH_HEADER_R* hr, void* mem);
void ixhy_leave_global(IXH_GLOBAL_R* g);
hs_int32_t ixhy_seq(IXH_HEADER_R* hr, int32_t thrno, IXH_GLOBAL_R* g, const void* lowkey,
                    int32_t lowlen, int32_t lowcomp, int32_t* exact);
hs_int32_t ixhy_seq_next(IXH_HEADER_R* hr, int32_t thrno, IXH_GLOBAL_R* g);
// Opens thread t's value-tree handle when it has none, and rereads it when
// a refresh marked it stale.
hs_int32_t ixhy_thread_tree(IXH_HEADER_R* hr, int32_t thrno);

// Read slots.
hs_int32_t ixhyclose(IX_INDEX_T* ix);
hs_int32_t ixhyseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg);
hs_int32_t ixhypnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t thrno,
                   int32_t cacheseg);
hs_int32_t ixhypreseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t nsets, IX_SEGSTATS_T* stats);
hs_int32_t ixhyprepnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t nsets,
                      IX_SEGSTATS_T* stats);
hs_int32_t ixhypreeval(IX_INDEX_T* ix, IX_SEGOP_T* term);
hs_int32_t ixhypreevalpnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high);
hs_int32_t ixhypreevallist(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno);
hs_int32_t ixhypreevalcln(IX_INDEX_T* ix, void* tree);

// Scans and statistics over the values (ixhyscan.cpp).  gcount sums the
// rows in 64 bits and answers 0x80000520, out count not set, when the sum
// does not fit its 32-bit result.
hs_int32_t ixhycount(IX_INDEX_T* ix, void* value, int64_t segbase, int32_t* count);
void* ixhyvlst(IX_INDEX_T* ix, int32_t order, int64_t* nvalues, int32_t* vlen);
hs_int32_t ixhyminnomiss(IX_INDEX_T* ix, void* value, int32_t vlen, int64_t* nmiss,
                         int64_t* nvalues);
hs_int32_t ixhygcount(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t* count);
hs_int32_t ixhygscan(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, IX_GSCAN* scan);

// The value cursor across the table (ixhygpnt.cpp).
hs_int32_t ixhygsetpnt(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen,
                       void* highval, int32_t highop, int32_t highlen, hs_obsno_t obsno);
hs_int32_t ixhyggetpnt(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void* value, hs_obsno_t* obsno,
                       int32_t* size);
hs_int32_t ixhyggetlist(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, ix_list_t* list, void* value);
hs_int32_t ixhygsetrng(IX_INDEX_T* ix, void* lowval, int32_t lowop, void* highval,
                       int32_t highop, int32_t len);
// Frees the open index's memo of its last positioning (at the close).
void ixhy_free_probememo(IXH_HEADER_R* hr);
// Positionings of value cursors answered from the memo, in this process.
int64_t ixhy_probe_reuses(void);
// Point probes answered from the memo of keys probed before (kept while
// the keys come out of order), in this process.
int64_t ixhy_probe_keyhits(void);
// The bound of each open index's memo of keys, in bytes (16 MB unless
// set); the bound before.  Affects memos from their next key on.
int64_t ixhy_set_keymemo_bytes(int64_t bytes);
hs_int32_t ixhyggetrng(IX_INDEX_T* ix, int32_t rowrange, void* value, int64_t* lowest,
                       int64_t* highest, int64_t* count);

}  // extern "C"
