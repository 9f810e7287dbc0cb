// The test table engine (testkit/engine/tsteng.cpp): the global block its
// entry point hands back, which the tests read through the loaded engine's
// eng_id.  The engine implements only the library slots the libref layer
// calls:
//   yhelasg   takes the physical name; "FAIL" is refused with
//             TSTENG_RC_ASSIGN, an empty one becomes "/tsteng/default";
//             the option runs parsed for it are kept in last_options;
//   yheldas   answers fail_deassign (0: success);
//   yhelpar   reads one option: NAME=VALUE (3 tokens) or a bare word (1);
//             names are ROOT, USER, PASSWORD, TRACE, TEMPDIR, DBQ, TEMP
//             (see temps below); any other name is
//             refused with 0x80040065, a PASSWORD value beginning with
//             "bad" and a TRACE with a value with 0x80040066;
//   yhelpfr   frees the option bag;
//   yhedlasg  derives a library "<source physical name>/<new libref>".
// Libraries keep their members in memory (name, type, bytes):
//   ydexist/ydedel/ydernm  by name and type; absent: 0x00040011;
//   ydedopn/ydedrd/ydedcls a snapshot of the members in the order made;
//             dir_fail makes every read after the first answer it;
//   yce*      byte streams: output makes (or empties) the member, input
//             and update need it (else TSTENG_RC_NOMEMBER); a member
//             without a name is private to its open, new each time and
//             listed nowhere (the SQL engine's work members); a short read
//             answers TSTENG_RC_SHORT (0 when short_ok is set); reads
//             and writes answer fail_bsread and fail_bswrite when set;
//   yle*      catalogs: a catalog named "FAILCAT" is refused with
//             TSTENG_RC_CAT; entries keep their records; ylemopn keeps
//             the object name in last_object;
//   yoe*/yve* data sets: output makes a "DATA    " member (any type
//             given), other modes need the member (else
//             TSTENG_RC_NOMEMBER) unless a view is opened; fail_open makes
//             yoeopen answer it; columns "C1".. (odd numeric 8 bytes, even
//             character 10 bytes), ncols of them (0: 3) for a read, none
//             for output; item 1 fills the INFOSTR (rid_len from rid_len,
//             0: 16), item 2 answers TSTENG_NRECS, item 4 the column count,
//             56 and 57 tell and store the member's sort order (see the
//             last fields of TSTENG_BLOCK), other items are kept in
//             last_info_item/last_info_where and answered with
//             TSTENG_RC_INFO; fail_prjl makes yveprjl answer it; yveprji
//             calls are counted in col_asks;
//             yoepars reads FIRSTOBS=<n> and OBS=<n> (other names
//             0x80040065, a value that is no integer 0x80040066).
//   Records: an input or update open makes nrows rows (-1: none, and
//             item 2 answers the row count whenever nrows is set; row r: odd
//             column k the number r * k, even column k the characters
//             "R<r>C<k>"); yveprje answers the record length, item 44 the
//             engine's record buffer (null with no_buf); yoegetn,
//             yoegetr (codes 'n', 'c', 'p', 0/'#'/'@' with the row
//             number in bytes 8 to 15), yoepnt ('d': 0x80077708 on no rows; 0/'#'/'@'), yoen2rd
//             and yoerd2n (engine ids: code 0, row number in bytes 8 to
//             15), yoenote, yoeadd, yoeupd, yoedel (no_delete: not
//             supported) work on the rows (changes: see the last fields); calls are counted, a record id
//             code handed to yoegetr or yoepnt is kept in last_rid_code.
//             Output: yvedefv takes the columns, yoeload hands out the
//             record buffer, yoeaddl appends it (kept in last_row);
//             an output closed with disposition 1 is dropped.
//             lazy leaves the descriptions out of yveprjl for yveprjd;
//             yvenamu is counted; with indexes yieobtn lists "C1" (one
//             part, C1) and "BOTH" (C1 and C3), yieset keeps its key in
//             last_key, and yiepnt reads the data set whose index was set
//             last from its first row again (every row follows; the
//             caller tests them).  Rows live as long as the open data set.
//   WHERE clauses, keep lists, read failures and C1 values: see the last
//   fields of TSTENG_BLOCK.
//   A view open (XOPNSTR.view_fid set) keeps the member and its position
//   in last_view_fid and last_view_pos; with take_view the engine takes
//   the member over and closes it at yoeclos.
// Builds: tsteng, tstengx (its entry point sets the status
// TSTENG_RC_ENTRY), tstnoent (no entry point), ryxodsv (the same, under the
// view engine's name), zavadiz (the format library's engine: catalogs are
// kept by library physical name and catalog name for the life of the
// process, an entry opened for reading (open type 1) must exist, else
// TSTENG_RC_NOMEMBER, and one opened for writing (2) starts empty; the
// parser also takes HOST, SERV, TRUST, LOCKING, ACLGRP and TOKEN, and an
// assignment that names a USER is refused with TSTENG_RC_CLAIM unless its
// TOKEN (hexadecimal) deciphers to that user and ACLGRP group, or it
// carries no TOKEN and TRUST=YES; refusals are counted).  Counters and switches are atomic: the parser and
// the member calls run without the engine-list lock; the last_* records
// are for single-threaded tests.
#pragma once

#include <atomic>
#include <cstdint>

#define TSTENG_RC_ENTRY ((int32_t)0x80077701)
#define TSTENG_RC_ASSIGN ((int32_t)0x80077702)
#define TSTENG_RC_NOMEMBER ((int32_t)0x80040007)
#define TSTENG_RC_SHORT ((int32_t)0x80077705)
#define TSTENG_RC_CAT ((int32_t)0x80077706)
#define TSTENG_RC_INFO ((int32_t)0x00077704)
#define TSTENG_RC_CLAIM ((int32_t)0x8000000f)
#define TSTENG_NRECS 42
#define TSTENG_RC_FAULT ((int32_t)0x80077707)

struct TSTENG_BLOCK {
  char tag[8];                     // "TSTENG"
  std::atomic<int32_t> entries;    // entry point calls
  std::atomic<int32_t> assigns;    // yhelasg calls that succeeded
  std::atomic<int32_t> deassigns;  // yheldas calls
  std::atomic<int32_t> parses;     // yhelpar calls
  std::atomic<int32_t> bagfrees;   // yhelpfr calls
  std::atomic<int32_t> derives;    // yhedlasg calls
  std::atomic<int32_t> fail_deassign;  // yheldas answers this
  void* vec[10];                   // the vector the entry point was given
  char last_options[256];          // "NAME=VALUE;" runs of the last assignment
  char last_libref[9];
  int32_t usertok;                 // its address is the user token
  // Members, byte streams, catalogs and data sets.
  std::atomic<int32_t> ds_opens, ds_closes, bs_opens, bs_closes, dir_opens, dir_closes;
  std::atomic<int32_t> cat_opens, cat_closes, entry_closes, fixes, reopens, locks, col_asks;
  std::atomic<int32_t> rid_len, ncols, fail_open, fail_prjl, short_ok, take_view, dir_fail;
  int32_t last_info_item;
  void* last_info_where;
  char last_object[41];
  int64_t last_point;
  void* last_view_fid;
  int64_t last_view_pos;
  int32_t last_mode;
  int32_t last_env;
  int32_t last_lock;
  // Records.
  std::atomic<int32_t> nrows, no_buf, no_delete, lazy, indexes;
  std::atomic<int32_t> getns, getrs, points, n2rds, adds, upds, dels, namus, defvs, loads, prjds;
  char last_rid_code;
  char last_row[256];
  void* last_key;
  std::atomic<int32_t> refusals;   // zavadiz: assignments whose user claim failed
  std::atomic<int32_t> fail_bswrite;  // byte-stream writes answer this when not 0
  std::atomic<int32_t> fail_bsread;   // byte-stream reads answer this when not 0
  // WHERE clauses and keep lists: yoewset counts its calls in wsets and
  // declines every clause (0x8001000b, "not supported") but a clear (null),
  // which it answers 0; yoekeep counts its calls in keeps and keeps the
  // column count in last_keep.  fail_getn: the status the next yoegetn
  // answers instead of a row (then cleared).  c1_values: with nc1_values
  // set (at most 16), column C1 of row r holds c1_values[r - 1] instead of
  // r (rows past the list keep r).
  std::atomic<int32_t> wsets, keeps, last_keep, fail_getn;
  int32_t nc1_values;
  double c1_values[16];
  // Sort orders: item 1 tells the first nsort_in numbers of sort_in
  // (column numbers, negative descending) as the table's order; item 57
  // keeps the order it sets (at most 4 columns) in sort_out and nsort_out.
  int32_t nsort_in;
  int32_t sort_in[4];
  std::atomic<int32_t> nsort_out;
  int32_t sort_out[4];
  // Changes and their undo.  Deleted rows leave gaps: row ids never move,
  // get next passes the gaps, a read or point by id of a deleted row finds
  // nothing.  Item 9 answers the row-id length (rid_len, 0: 16).  abandon:
  // the answer to item 61 (-1: not answered); an abandon close (1024) of
  // an engine that answers it above 0 leaves the rows as opened.  shr1:
  // shrflag1 of item 26 (-1: items 26 and 27 not answered); after item 27
  // writes shrflag1 2 and a reopen, item 26 answers grant instead.
  // reopen_rc: what yoeropn answers (0: success; the mode is kept in
  // last_reopen).  fail_add, fail_upd, fail_del: the k-th add, rewrite or
  // delete of an open answers TSTENG_RC_FAULT (0: none).  note_skew: a
  // second yoenote of the same current row names the row that many after
  // it (as if the table had moved on).  Every close of a non-output open
  // keeps its live rows (at most 4096 bytes of them), their count and
  // length, and the disposition.  rewrites: the row numbers of the first
  // 16 rewrites that succeeded since nrewrites was last set to 0.
  std::atomic<int32_t> abandon, shr1, grant, reopen_rc, fail_add, fail_upd, fail_del, note_skew;
  int32_t last_reopen;
  int32_t last_disp;
  int32_t last_nrows;
  int32_t last_reclen;
  char last_rows[4096];
  int64_t rewrites[16];
  int32_t nrewrites;
  // Sort orders: items 56 and 57 answer fail_order when it is set;
  // yosthcnt calls are counted in thcnts, their count kept in last_thcnt.
  std::atomic<int32_t> fail_order, thcnts, last_thcnt;
  // Row orders asked of an open (xoordr): refused as not supported unless
  // ordr_take is set; then kind 6 is taken, counted in ordrs, with the
  // kind, the column count and the first column kept.
  std::atomic<int32_t> ordr_take, ordrs;
  int32_t last_ordr_kind, last_ordr_n, last_ordr_var;
  // The option bits (xhasgbits) of the last yhelasg call.
  std::atomic<int32_t> last_asgbits;
  // Temporary libraries: an assignment without a physical name takes the
  // DBQ option as its name; with TEMP=YES the library is private, named
  // "<name>/TEMP<n>" (n counted from 1 in temps), and its members go with
  // its deassignment; temps_live counts those assigned now.
  std::atomic<int32_t> temps, temps_live;
};
