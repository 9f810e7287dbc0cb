// Row lists and segment bitmaps.
//
// A row list (ix_list_t) is the answer of an index term: the set of row
// numbers of a table that satisfy it.  The table is cut into index segments
// of S rows (the table's idxsegsize, recorded in every index component
// header); segment k holds rows k * S + 1 .. (k + 1) * S.  A list is a chain
// of per-segment records in ascending segment order, each with a bitmap of
// its segment; segments without a row are absent.  A segment of a list made
// by an index may still lie in the "idx" component in one of four stored
// forms (bm_cpr_t) and is loaded on first use through the list's component.
//
// Bitmap of one segment: bm_bitmap_size(S) bytes (ceil(S / 8) rounded up to
// a multiple of 4), an array of 32-bit words in host (little-endian) order;
// row r of the segment whose first row is `base` is bit d = r - base: word
// d / 32, mask 0x80000000 >> (d % 32).  Stored forms hold the same bytes.
//
// The run-length form (Bm_Compression_1): 2-byte pairs (count 1..255, byte
// value); expanding them from byte 0 gives the bitmap, bytes after the last
// pair being zero.
//
// Status: 0 success, 1 the list layer's general failure (null argument,
// segment size mismatch, end of rows, ...), IX_RC_NOMEM, IX_RC_SHORT (a
// stored form read short), IX_RC_DAMAGED (a stored form whose lengths or
// rows do not fit the segment), IX_RC_FAIL (a form the list does not load).
//
// Locking: a list belongs to one thread at a time; nothing here locks.
// Stored forms are read through the list's component (DAPREAD), which the
// component layer serialises.
#pragma once

#include <cstdint>

#include "daidx.h"
#include "hs.h"

struct DA_FID;

// Status codes of the index layer.
#define IX_RC_DIRTY ((hs_int32_t)0x00000502)      // opened, but the component is dirty
#define IX_RC_SAMEKEY ((hs_int32_t)0x00000503)    // update with an unchanged key; nothing done
#define IX_RC_INVALID ((hs_int32_t)0x80000509)    // invalid request (type, flags, threads)
#define IX_RC_INTR ((hs_int32_t)0x8000051a)       // the build was interrupted
#define IX_RC_HIGHOBS ((hs_int32_t)0x8000051b)    // the global component missed rows
#define IX_RC_NOMEM ((hs_int32_t)0x8000051e)      // memory short
#define IX_RC_SHORT ((hs_int32_t)0x8000051f)      // a stored form or header was read short
#define IX_RC_FAIL ((hs_int32_t)0x80000520)       // not supported; generic index failure
#define IX_RC_SEGSIZE ((hs_int32_t)0x80000522)    // segment size not positive or not the table's
#define IX_RC_VERSION ((hs_int32_t)0x80000524)    // component header version not 1000
#define IX_RC_DAMAGED ((hs_int32_t)0x8000052a)    // stored bytes that do not hold together

// Stored forms of a segment bitmap.
enum bm_cpr_t : int32_t {
  Bm_Not_Defined = 0,     // nothing stored: loads as all zero
  Bm_Not_Compressed = 1,  // the plain bitmap (in memory: a loaded bitmap)
  Bm_Compression_1 = 2,   // run-length pairs
  Bm_Bit_List = 3,        // 8-byte row numbers, host order
  Bm_One_Bit_Set = 4,     // one row, in `data`
  Bm_Deleted = 5,         // the hybrid index's own; not loaded here
  Bm_Glob_Eval = 6,       // the hybrid index's own; not loaded here
};

// Forms of bm_uncompress.
#define Uncompress_Cpr_1 2
#define Uncompress_Obslist 3

// The stored part of a segment record.
struct IX_BITMAP_SEGMENT_D {
  int64_t segment_loc;  // offset of the stored form in the "idx" component
  int64_t base;         // first row of the segment
  int64_t data;         // by form: length in bytes, or the one row
  bm_cpr_t cpr_t;
};

// A segment of a list.
struct IX_BITMAP_SEGMENT_R {
  uint32_t* bitmap;           // loaded bitmap, or null while on disk only
  IX_BITMAP_SEGMENT_R* next;  // ascending by base
  IX_BITMAP_SEGMENT_D disk;
};

// The list's cursor.
struct IX_BSEG_SEEK_T {
  IX_BITMAP_SEGMENT_R* cur_seg;  // null at the end
  int32_t word_offset;           // word of a bitmap, or entry of an unexpanded bit list
  uint32_t mask;                 // next bit to test
};

struct IX_LISTPV_T {
  IX_BSEG_SEEK_T seek;
  IX_BITMAP_SEGMENT_R head;  // sentinel: only `next` is used
  DA_IDX* iid;               // component of segments not loaded, or null
  int64_t seg_size;          // rows per segment, -1 while unset
};
typedef IX_LISTPV_T* ix_list_t;

// Operations of ixop and ixunary.
enum ix_op_t : int32_t { IX_AND = 0, IX_OR = 1, IX_XOR = 2, IX_NOT = 3 };

extern "C" {

// Lists.
int ixgetl(ix_list_t* list);
int ixfreel(ix_list_t list);
int ixclearl(ix_list_t list);
int ixfbseg(ix_list_t list, IX_BITMAP_SEGMENT_R* first);
int ixcopyl(ix_list_t from, ix_list_t to);
int ixhasl(ix_list_t list);
int ixrwndl(ix_list_t list);
// Sets row `obsno` (segment size S): 0; 1 when S differs from the list's
// segment size (the bit is set all the same), for a row below 1, a null
// list or memory short.
int ixadnum(ix_list_t list, hs_obsno_t obsno, hs_obsno_t segsize);
int ixidntl(ix_list_t list, hs_obsno_t first, hs_obsno_t n, hs_obsno_t segsize);
// Clears n rows from row `first` on, within the segment of `first` (S rows
// a segment): 0; 1 for a null list, a segment the list does not have, or a
// count that runs past the segment.  n = 0 or an empty list gives 0.
int ixmaskl(ix_list_t list, hs_obsno_t first, hs_obsno_t n, hs_obsno_t segsize);
// Reads up to *n rows from the cursor into rows; *n becomes the number read.
// 0 while rows came; 1 when none was left.
int ixrtrve(ix_list_t list, hs_obsno_t* rows, int32_t* n);
int ixcntl(ix_list_t list, int64_t* count);
int ixop(ix_list_t op1, ix_list_t op2, ix_list_t result, int32_t operation);
int ixunary(ix_list_t op, ix_list_t result, int32_t operation, int64_t segno, hs_obsno_t segsize,
            hs_obsno_t numobs);
// Removes the table's deleted rows from the list.
hs_int32_t ixrmdel(DA_FID* fid, ix_list_t list);

// Segments.
hs_int32_t ix_get_bitmap(DA_IDX* iid, hs_obsno_t segsize, IX_BITMAP_SEGMENT_R* seg, int expand);
hs_int32_t ix_get_bitmap_1(DA_IDX* iid, hs_obsno_t segsize, IX_BITMAP_SEGMENT_R* seg,
                           void* buffer);
IX_BITMAP_SEGMENT_R* bseg_find(IX_BITMAP_SEGMENT_R* head, int64_t base);
IX_BITMAP_SEGMENT_R* bseg_create(int64_t base);
void bseg_insert(IX_BITMAP_SEGMENT_R* head, IX_BITMAP_SEGMENT_R* seg);
void bseg_delete(IX_BITMAP_SEGMENT_R* head, IX_BITMAP_SEGMENT_R* seg);
void bseg_destroy(IX_BITMAP_SEGMENT_R* seg);

// Bitmaps.  bm_bitmap_size: 0 for a segment size below 1 or one whose
// bitmap would exceed IX_MAXBITMAP bytes.
#define IX_MAXBITMAP (64 * 1024 * 1024)
int32_t bm_bitmap_size(hs_obsno_t nrows);
int32_t bm_alloc_bitmap(hs_obsno_t nrows, uint32_t** bitmap);
int bm_isset_bit(const uint32_t* bitmap, hs_obsno_t base, hs_obsno_t obsno);
int bm_set_bit(uint32_t* bitmap, hs_obsno_t base, hs_obsno_t obsno);
int bm_clear_bit(uint32_t* bitmap, hs_obsno_t base, hs_obsno_t obsno);
int bm_info(const uint32_t* bitmap, int32_t size, hs_obsno_t base, int64_t* n, hs_obsno_t* first,
            hs_obsno_t* last);
// Encodes into out (out_len bytes): the encoded length with *form
// Bm_Compression_1, or 0 with *form Bm_Not_Compressed when the pairs do not
// fit (the caller then stores the plain bitmap).
int32_t bm_compress(const uint32_t* bitmap, unsigned char* out, int32_t out_len, hs_obsno_t base,
                    hs_obsno_t first, hs_obsno_t last, int32_t size, bm_cpr_t* form);
int32_t bm_mincpr(int32_t size);
// Decodes into bitmap (len bytes): 0, or -1 for pairs left over or running
// past len, a row outside the segment, or an unknown form; never writes past
// len.
int bm_uncompress(uint32_t* bitmap, int32_t len, int32_t form, const void* src, int64_t src_len,
                  hs_obsno_t base, int target_is_zero);

// Component I/O: bytes moved, -1 on failure.  A read past the end returns
// the bytes that were there.
int32_t DAPREAD(DA_IDX* iid, void* buf, int32_t len, int64_t offset);
int32_t DAPWRITE(DA_IDX* iid, const void* buf, int32_t len, int64_t offset);

// Writes "Assertion failed in file %s, line %d\n" to the log with the stem
// of `file` (its name without directories and extension); returns 0.
int ix_assertion_failure(const char* file, int line);

// Nonzero for a status by which the index layer says that an index file is
// or may be damaged (a tree or its catalog that could not be opened, read
// or checked): callers above keep it rather than a status of their own.
int ix_damage_status(hs_int32_t rc);

}  // extern "C"

// A failed check of the index layer, which goes on: logged with the stem of
// the source file and the line where it is written.
#define IX_ASSERT_FAILED() ix_assertion_failure(__FILE_NAME__, __LINE__)
