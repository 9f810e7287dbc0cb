// The hash join step: an inner equi-join that reads the whole inner input
// into a hash table (and partitions), then streams the outer input against
// it (see sqxjhsh.h for the stores and their layouts).
//
// Children of the join node as for every join step (sqxjoin.h): 1 the
// source pair (outer, inner), 2 the residual condition, 3 the join
// condition, 5 the assignments the conditions need, 6 the output
// assignments.  Source entry 1 holds the outer row, entry 2 the inner row.
// The sizing record (SQXJ_HASH_SHR) comes from the planner on the step's
// `hash_shr`.
//
// The road: open; the first getrec reads one outer row (an empty outer
// input ends the join without reading the inner one), then the whole
// inner input; when the outer child is a table scan, up to 200 distinct
// values of the longest inner character key restrict the scan through an
// IN list; then the outer pass, the stash met against each table image in
// the order written, and the partitions chunk by chunk.  A scan the inner
// keys may restrict is not read before them: the whole inner input comes
// first (an empty one ends the join without reading the outer one).
#include "sqxjhsh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hs.h"
#include "hsnum.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxjndx.h"
#include "sqxjoin.h"
#include "sqxsrc.h"
#include "xc.h"
#include "xm.h"
#include "xo.h"
#include "yp.h"

namespace {

// Actions the step pushes for itself (36, 37, 39) or has its outer scan
// answer (1030, 1031).
enum : int32_t {
  AC_OUTER_ROW = 36,
  AC_INNER_ROW = 37,
  AC_FIRST_OUTER = 39,
};

// States.
enum : int32_t {
  ST_OPENED = 2,
  ST_EMIT = 5,        // matches of an outer row read from the outer child
  ST_EMIT_STASH = 6,  // matches of a stashed outer row
  ST_INNER = 7,       // reading the inner input
  ST_NEXT_OUTER = 8,  // the last outer row's matches are used up
  ST_OPENING = 9,
  ST_PARTS = 10,      // joining the partitions
  ST_EMIT_PART = 11,  // matches within a partition
};

// Where the row machine goes on.
enum class At { Emit, Stash, Image, Part, Chunk, PartOuter };

constexpr int64_t kMaxUniqKeys = 200;
constexpr uint64_t kDbgPlan = 0x20;  // _PLAN
// The bits of inner hashes: 2^21 of them (256 KiB), each hash spread over
// them by a multiplication, so that keys whose low bits are all zero (whole
// numbers) still land apart.
constexpr int32_t kHashBitsLog2 = 21;
constexpr int64_t kHashBitsBytes = (int64_t{1} << kHashBitsLog2) / 8;
constexpr int64_t kNoRestriction = 9007199254740992LL;  // 2^53: too many values
constexpr int32_t kStatusInternal = (int32_t)0x8001000f;

int64_t Count(const char* page) {
  int64_t n;
  memcpy(&n, page, sizeof n);
  return n;
}
void SetCount(char* page, int64_t n) { memcpy(page, &n, sizeof n); }
uint64_t Word(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
int64_t RoundUp8(int64_t n) { return (n + 7) / 8 * 8; }

// The bit of hash x among 2^log2 bits: its product's top bits, so that the
// bit among fewer is the bit among more shifted down (FoldInnerHashes).
uint64_t HashBit(uint64_t x, int32_t log2) { return (x * 0x9E3779B97F4A7C15ULL) >> (64 - log2); }
void NoteInnerHash(JHSH* j, uint64_t x) {
  if (!j->inner_hashes) return;
  const uint64_t b = HashBit(x, j->inner_hash_log2);
  j->inner_hashes[b >> 6] |= uint64_t{1} << (b & 63);
  ++j->num_inner_noted;
}
bool InnerHashSeen(const JHSH* j, uint64_t x) {
  if (!j->inner_hashes) return true;
  const uint64_t b = HashBit(x, j->inner_hash_log2);
  return (j->inner_hashes[b >> 6] >> (b & 63)) & 1;
}
// All bits clear, all of them in use, tested again.
void ClearInnerHashes(JHSH* j) {
  if (j->inner_hashes) memset(j->inner_hashes, 0, (size_t)kHashBitsBytes);
  j->inner_hash_log2 = kHashBitsLog2;
  j->num_inner_noted = 0;
  j->inner_hash_tried = 0;
  j->hash_tests_run = j->hash_unmet_run = 0;
  j->hash_tests_off = 0;
}
// The outer rows tested against the bits before they may be given up, and
// the share of them (1 in kHashKeepShare) the bits must drop to be kept.
constexpr int64_t kHashSample = 4096;
constexpr int64_t kHashKeepShare = 16;
// An outer row's hash tested against the bits: false when no inner row
// hashes alike (none meets it, now, in an image or a partition).  Once the
// first kHashSample tests of the run dropped fewer than one row in
// kHashKeepShare, the rest of the run's rows are not tested: dropping a
// row the table would not meet changes no answer, only the work.
bool OuterHashMayMeet(JHSH* j, uint64_t x) {
  if (!j->inner_hashes || j->hash_tests_off) return true;
  ++j->num_o_hash_tests;
  const bool seen = InnerHashSeen(j, x);
  if (!seen) ++j->hash_unmet_run;
  if (++j->hash_tests_run == kHashSample && j->hash_unmet_run * kHashKeepShare < kHashSample)
    j->hash_tests_off = 1;
  return seen;
}
// Before the first outer row is tested: when the inner rows noted are few
// (2048 at most), their bits are folded into the fewest bits that keep
// about 16 a row (4096 to 32768 bits): bit s of 2^k is set when any of the
// bits it stands for (those whose number shifted down by 21 - k is s) is,
// so no inner hash is lost, and the outer rows' tests read at most 4 KiB,
// which stays in the cache, rather than lines of 256 KiB.  Hashes noted
// later go into the fewer bits.
void FoldInnerHashes(JHSH* j) {
  j->inner_hash_tried = 1;
  if (!j->inner_hashes || j->inner_hash_log2 != kHashBitsLog2) return;
  int32_t k = 12;
  while (k < 16 && (int64_t{1} << k) < 16 * j->num_inner_noted) ++k;
  if (k >= 16) return;
  // Each small bit gathers whole big words (the shift is 6 or more); small
  // word q is written once its 64 bits are made, after the last read of
  // big word q.
  uint64_t* w = j->inner_hashes;
  const int64_t per = (int64_t{1} << (kHashBitsLog2 - k)) / 64;  // big words per small bit
  const int64_t nsmall = (int64_t{1} << k) / 64;
  for (int64_t q = 0; q < nsmall; ++q) {
    uint64_t word = 0;
    for (int64_t b = 0; b < 64; ++b) {
      const uint64_t* from = w + (q * 64 + b) * per;
      uint64_t any = 0;
      for (int64_t i = 0; i < per; ++i) any |= from[i];
      if (any) word |= uint64_t{1} << b;
    }
    w[q] = word;
  }
  memset(w + nsmall, 0, (size_t)(kHashBitsBytes - nsmall * 8));
  j->inner_hash_log2 = k;
}

// A number stored in its leading `leng` bytes, expanded.
double Value(const char* p, int32_t leng) {
  double d = 0;
  if (leng >= 8)
    memcpy(&d, p, sizeof d);
  else
    hsrftrc(p, leng, &d);
  return d;
}

int32_t Assert(int line) {
  xpslog("Assertion failed: %s line %d", "sqxjhsh", line);
  return SQX_RC_INTERNAL;
}

// A plan the step cannot run: the statement fails with 0x8001000f.
int32_t Refuse(SQL_GCB* gcb, int line) {
  xpslog("Assertion failed: %s line %d", "sqxjhsh", line);
  gcb->srcrc = kStatusInternal;
  return SQX_RC_ERROR;
}

// The equality leaf of key part i, outer (0) or inner (1) side.
const SQLOC* Leaf(const SQXJCC* j, int32_t i, int32_t side) {
  const SQLOP* eq = j->subclause ? j->subclause[i] : nullptr;
  const SQLOP* l = sqwget(eq, side);
  return l && l->code == SQL_SYM ? &l->u.symleaf.d : nullptr;
}

using Call = SQXCALL;

struct Ctx {
  SQLOP* op;
  SQSTEP* u;
  SQL_GCB* gcb;
  JHSH* j;
  SQLOP* node[2];  // the outer and inner child nodes
  SQSTEP* us[2];   // their steps
  Call next;
  SQXCGHOLD* hold;  // the hold of the statement's code over the run of row actions (rowhold), or null
  bool scanheld;    // the run took a scan's hold (SQXDIRECTCALL)
};

// The batch of the outer filter's holds given back, if one is out: in
// the run of row actions (`ended` true), or at the next run or the step's
// end when a request was abandoned inside it (its holds already put back).
void EndBatch(Ctx& c, bool ended) {
  if (!c.j->batched) return;
  sqxfilunbatch(c.node[0], ended);
  c.j->batched = 0;
}

// Asks for `kid`'s `action` and then this step's `then`: the row actions
// answer this instead of pushing the two frames, and Rows runs the pair.
int32_t Ask(Ctx& c, SQLOP* kid, int32_t action, int32_t then, int32_t rc) {
  c.next = Call{kid, action, then};
  return rc;
}

char* RowSlot(const JHSH* j, int64_t i) { return j->hash_table + i * j->ht_reclen; }
char* SigSlot(const JHSH* j, int64_t i) { return j->sig_and_status + i * j->ht_sslen; }

void ClearCache(JHSH* j) {
  memset(j->cache, 0, (size_t)j->cache_size);
  memset(j->cList, 0, (size_t)j->cList_size);
  j->num_in_cache = 0;
  j->cr_avail = j->cache;
}

// Empties the table memory.
void ClearTable(JHSH* j) {
  memset(j->hash_table, 0, (size_t)j->ht_size);
  j->num_ht_recs = 0;
  j->compare_w_prev = 0;
  ClearCache(j);
}

// First slot and step of a hash's probe sequence.
void Probe(const JHSH* j, uint64_t x, int64_t* curr, int64_t* inc) {
  const uint64_t cap = j->cap_div.d;
  const uint64_t q = j->cap_div.Quot(x);
  *curr = (int64_t)(x - q * cap);
  *inc = (int64_t)j->cap_div.Rem(q);
  if (*inc == 0) *inc = 1;
}

// The partition of a hash, or -1 for the table (always, without
// partitions: every block is then the table's).
int32_t Route(const JHSH* j, uint64_t x) {
  if (j->num_output_blocks == 0) return -1;
  const uint64_t block = j->block_div.Rem(x);
  if (j->ht_partition & (1u << (block % 32))) return -1;
  return (int32_t)(block - (uint64_t)j->num_adj_ht_blocks);
}

// ------------------------------------------------------------ paged stores

// Starts (obb_open 1) or restarts writing one partition (which 1) or the
// stash (which 2) from its first page.
int32_t setup_util(SQSTEP* u, int32_t ctlflags, int32_t obb_open, SQXBCTL** p_ctl, char** p_obb,
                   int64_t* p_offset, int64_t* p_total_ob_recs, int32_t* p_rewind_sqxbuf, int32_t which) {
  if (obb_open) {
    int64_t payload = 0;
    *p_ctl = sqxbini(u, 1, &payload);
    if (!*p_ctl) return SQX_RC_ERROR;
  }
  char* p = *p_ctl ? sqxbw1(*p_ctl, ctlflags) : nullptr;
  if (!p) {
    xpmlog(3, 687);
    return SQX_RC_ERROR;
  }
  sqxbwrt(*p_ctl);
  *p_obb = p;
  SetCount(p, 0);
  *p_offset = which == 1 ? 16 : 24;
  *p_total_ob_recs = 0;
  *p_rewind_sqxbuf = 0;
  return 0;
}

int32_t setup_obb(SQSTEP* u, STREAM* w, int32_t dest, int32_t ctlflags, int32_t obb_open) {
  return setup_util(u, ctlflags, obb_open, &w->ctl[dest], &w->obb[dest], &w->offset[dest],
                    &w->total_ob_recs[dest], &w->rewind_sqxbuf, 1);
}

int32_t setup_stash(SQSTEP* u, JHSH* j) {
  STASH* s = j->stash;
  return setup_util(u, j->ctlflags, s->ctl ? 0 : 1, &s->ctl, &s->obb, &s->offset, &s->total_ob_recs,
                    &s->rewind_sqxbuf, 2);
}

// Appends a record (the hash, `extra` 8-byte words, the row) to a page
// sequence, going on to a new page when the current one is full.
int32_t Append(SQXBCTL* ctl, char** obb, int64_t* offset, int64_t* total, int64_t reclen, int64_t maxrecs,
               int64_t head, const uint64_t* words, int32_t nwords, const char* row, int64_t len) {
  char* page = *obb;
  if (Count(page) >= maxrecs) {
    *total += Count(page);
    char* p = sqxbwnx(ctl);
    if (!p) {
      xpmlog(3, 687);
      return SQX_RC_ERROR;
    }
    sqxbwrt(ctl);
    *obb = page = p;
    *offset = head;
    SetCount(p, 0);
  }
  for (int32_t k = 0; k < nwords; ++k) memcpy(page + *offset - 8 * (nwords - k), &words[k], 8);
  if (len > 0) memcpy(page + *offset, row, (size_t)len);
  *offset += reclen;
  SetCount(page, Count(page) + 1);
  return 0;
}

// Appends the row to partition `p` of one side.
int32_t ToPartition(Ctx& c, STREAM* w, int32_t p, uint64_t x, const char* row, int64_t len) {
  if (!w->ctl[p] && setup_obb(c.u, w, p, c.j->ctlflags, 1) != 0) return SQX_RC_ERROR;
  return Append(w->ctl[p], &w->obb[p], &w->offset[p], &w->total_ob_recs[p], w->buf_reclen, w->max_buf_recs, 16,
                &x, 1, row, len);
}

int32_t stash_o_r(JHSH* j, SQSTEP* u, SQSTEP* us_outer) {
  (void)u;
  STASH* s = j->stash;
  const uint64_t words[2] = {j->x_key, (uint64_t)j->inc};
  ++j->num_stash_recs;
  return Append(s->ctl, &s->obb, &s->offset, &s->total_ob_recs, s->buf_reclen, s->max_buf_recs, 24, words, 2,
                us_outer->buf, us_outer->bufleng);
}

// Closes the writing of the partitions of one side: afterwards
// total_ob_recs counts all their records.
int32_t flush_blocks(SQL_GCB*, JHSH* j, STREAM* w) {
  for (int32_t p = 0; p < j->num_output_blocks; ++p) {
    if (!w->ctl[p] || Count(w->obb[p]) <= 0) continue;
    sqxbwfn(w->ctl[p]);
    w->total_ob_recs[p] += Count(w->obb[p]);
  }
  return 0;
}

int32_t flush_stash(SQL_GCB*, JHSH* j) {
  STASH* s = j->stash;
  if (!s || !s->ctl || Count(s->obb) <= 0) return 0;
  sqxbwfn(s->ctl);
  s->total_ob_recs += Count(s->obb);
  return 0;
}

// The next record of a page sequence: 0 (the row's address in *row), 1 at
// the end, -1 when a page cannot be read back.
int32_t NextRecord(SQXBCTL* ctl, char** obb, int64_t* offset, int64_t total, int32_t* rewind, int64_t head,
                   int64_t reclen, int64_t* p_curr_rec, int64_t* p_num_recs_read, char** row) {
  if (*rewind || *p_num_recs_read == total || *p_curr_rec == Count(*obb)) {
    if (*rewind) {
      *rewind = 0;
      char* p = sqxbr1(ctl);
      if (!p) return SQX_RC_INTERNAL;
      *obb = p;
      *p_num_recs_read = 0;
    }
    if (*p_num_recs_read >= total) return SQX_RC_EOF;
    if (*p_num_recs_read > 0) {
      char* p = sqxbrnx(ctl);
      if (!p) return SQX_RC_INTERNAL;
      *obb = p;
    }
    *offset = head;
    *p_curr_rec = 0;
    // A page must hold the records the counts promise.
    if (Count(*obb) <= 0) return SQX_RC_INTERNAL;
  }
  *row = *obb + *offset;
  ++*p_curr_rec;
  ++*p_num_recs_read;
  *offset += reclen;
  return 0;
}

int32_t get_xbuf_rec_u(SQSTEP* u, STREAM* w, int32_t wbufid, int32_t dest, char** p_source, SQSTEP* wus,
                       int64_t* p_curr_rec, int64_t* p_num_recs_read) {
  (void)u;
  (void)wbufid;
  char* row = nullptr;
  const int32_t rc = NextRecord(w->ctl[dest], &w->obb[dest], &w->offset[dest], w->total_ob_recs[dest],
                                &w->rewind_sqxbuf, 16, w->buf_reclen, p_curr_rec, p_num_recs_read, &row);
  if (rc != 0) return rc;
  wus->buf = *p_source = row;
  return 0;
}

int32_t get_i_xbuf_rec(JHSH* j, SQSTEP* u, int32_t dest, SQSTEP* us_inner) {
  if (dest < 0 || dest >= j->num_output_blocks) return Assert(__LINE__);
  return get_xbuf_rec_u(u, &j->inner, 2, dest, &u->source[2], us_inner, &j->i_curr_rec, &j->num_i_recs_read);
}

int32_t get_o_xbuf_rec(JHSH* j, SQSTEP* u, int32_t dest, SQSTEP* us_outer) {
  if (dest < 0 || dest >= j->num_output_blocks) return Assert(__LINE__);
  return get_xbuf_rec_u(u, &j->outer, 1, dest, &u->source[1], us_outer, &j->o_curr_rec, &j->num_o_recs_read);
}

int32_t get_stash_rec(JHSH* j, SQSTEP* u, SQSTEP* us_outer) {
  STASH* s = j->stash;
  char* row = nullptr;
  const int32_t rc = NextRecord(s->ctl, &s->obb, &s->offset, s->total_ob_recs, &s->rewind_sqxbuf, 24,
                                s->buf_reclen, &j->o_curr_rec, &j->num_o_recs_read, &row);
  if (rc < 0) {
    xpmlog(3, 687);
    return SQX_RC_ERROR;
  }
  if (rc != 0) return rc;
  us_outer->buf = u->source[1] = row;
  return 0;
}

// ------------------------------------------------------------ the table

// Writes the table out as the next image of the overflow member and
// empties it.
int32_t flush_hash_aux(SQL_GCB* gcb, JHSH* j) {
  if (!j->hash_ovfd && sqxcopn(gcb, &j->hash_ovfd) == SqxOpen::Failed) {
    xpmlog(3, 687);
    return SQX_RC_ERROR;
  }
  auto* fid = static_cast<XC_FID*>(j->hash_ovfd);
  if (j->reopn) {
    // A new run writes its images from the member's start; only the images
    // of this run are replayed (num_images), whatever an earlier run left
    // behind them.
    if (sqlxver(xcpntd(fid, 0.0))) {
      xpmlog(3, 687);
      return SQX_RC_ERROR;
    }
    j->reopn = 0;
  }
  const int32_t rc = xcwrite(fid, j->hash_table, j->ht_size);
  if (rc != 0) {
    xprlog(rc);
    xpmlog(3, 687);
    return SQX_RC_ERROR;
  }
  ++j->num_images;
  ++j->num_ht_writes;
  j->ht_on_disk = 1;
  ClearTable(j);
  j->clock = 0;
  return 0;
}

// Fills the match list with the row slots of the probe sequence (curr,
// inc, last) whose hash is x_key.
int64_t f_all_matches(JHSH* j) {
  if (j->compare_w_prev == 1 && j->x_key == j->prev_x_key) return j->num_matches;
  j->compare_w_prev = 1;
  ++j->num_o_probes;
  int64_t n = 0;
  int64_t s = j->curr;
  for (;;) {
    const char* sig = SigSlot(j, s);
    if (sig[8] == 0) break;
    if (Word(sig) == j->x_key && n < j->max_ht_recs) j->ht_match_addr[n++] = RowSlot(j, s);
    if (s == j->last) break;
    s += j->inc;
    if (s >= j->ht_capacity) s -= j->ht_capacity;
  }
  j->prev_x_key = j->x_key;
  j->num_matches = n;
  return n;
}

// The probe-cache element of a hash: found, or a new one (the least
// recently used one when all are taken).  *found tells which.
cacheElem* CacheElem(JHSH* j, uint64_t x, bool* found) {
  cacheList& bucket = j->cList[x % JHSH_CACHE_LISTS];
  for (cacheElem* e = bucket.cache_elem; e; e = e->next)
    if (e->x_key == x) {
      *found = true;
      return e;
    }
  *found = false;
  cacheElem* e;
  if (j->num_in_cache < JHSH_CACHE_ELEMS) {
    e = j->cr_avail++;
    ++j->num_in_cache;
  } else {
    e = &j->cache[0];
    for (int32_t k = 1; k < JHSH_CACHE_ELEMS; ++k)
      if (j->cache[k].time_stamp < e->time_stamp) e = &j->cache[k];
    for (cacheElem** at = &j->cList[e->x_key % JHSH_CACHE_LISTS].cache_elem; *at; at = &(*at)->next)
      if (*at == e) {
        *at = e->next;
        break;
      }
  }
  e->next = bucket.cache_elem;
  bucket.cache_elem = e;
  e->x_key = x;
  return e;
}

int64_t Trimmed(const char* v, int64_t n);

// The inner-key collection: the value of the chosen column of an inner
// row, kept when new, short enough for the outer column, and while fewer
// than 200 are held.  A number key is kept as its expanded 8-byte value,
// zero as +0; a missing or non-finite number ends the restriction (the
// join may pair missing values, and the scan's list takes numbers only).
int32_t CollectKey(Ctx& c, const char* row) {
  JHSH* j = c.j;
  const int64_t kl = j->dict_keylen;
  if (!j->dict_handle) {
    j->dict_handle = sqxdcre(c.gcb, kl, 0, c.u->stepid);
    if (!j->dict_handle) {
      xpmlog(3, 501);
      return SQX_RC_ERROR;
    }
  }
  const char* v = row + j->magicDesc->d.offset;
  char num[8];
  if (j->magicDesc->d.type == 1) {
    double x = Value(v, j->magicDesc->d.leng);
    if (!std::isfinite(x) || sqxmcode(x) != 0) {
      j->num_uniq_keys = kNoRestriction;
      return 0;
    }
    if (x == 0.0) x = 0.0;
    memcpy(num, &x, sizeof num);
    v = num;
  } else if (Trimmed(v, kl) > j->magicDesc->outerSym->leng) {
    return 0;
  }
  const int32_t f = sqxdfnd(j->dict_handle, v, nullptr);
  if (f == 0) return 0;
  if (f != -1) {
    xpmlog(3, 502);
    return SQX_RC_ERROR;
  }
  if (j->num_uniq_keys >= j->max_uniq_keys) {
    j->num_uniq_keys = kNoRestriction;
    return 0;
  }
  if (sqxdput(j->dict_handle, v, nullptr) != 0) {
    xpmlog(3, 502);
    return SQX_RC_ERROR;
  }
  memcpy(j->uniq_key + j->num_uniq_keys * kl, v, (size_t)kl);
  ++j->num_uniq_keys;
  return 0;
}

// Stores one inner row: phase 9 a row of the inner child, phase 10 a row
// read back from an inner partition.
int32_t put_inner_rec(SQL_GCB* gcb, JHSH* j, SQSTEP* u, SQSTEP* us_inner, int32_t phase, Ctx* c) {
  const char* row = us_inner->buf;
  uint64_t x;
  if (phase == 9) {
    build_hash_key(j, u, row, 1);
    x = xform_key(j->hash_key, j->ht_keylen);
    NoteInnerHash(j, x);
    if (j->extract_keys == 1 && j->num_uniq_keys <= j->max_uniq_keys && CollectKey(*c, row) != 0)
      return SQX_RC_ERROR;
    const int32_t p = Route(j, x);
    if (p >= 0) return ToPartition(*c, &j->inner, p, x, row, us_inner->bufleng);
  } else {
    x = Word(row - 8);
  }
  if (j->num_ht_recs >= j->max_ht_recs && flush_hash_aux(gcb, j) != 0) return SQX_RC_ERROR;
  bool found = false;
  cacheElem* e = CacheElem(j, x, &found);
  int64_t curr;
  if (found) {
    curr = e->curr + e->inc;
    if (curr >= j->ht_capacity) curr -= j->ht_capacity;
  } else {
    Probe(j, x, &curr, &e->inc);
  }
  e->time_stamp = j->clock++;
  while (SigSlot(j, curr)[8] != 0) {
    ++j->num_i_probe_steps;
    curr += e->inc;
    if (curr >= j->ht_capacity) curr -= j->ht_capacity;
  }
  e->curr = curr;
  if (us_inner->bufleng > 0) memcpy(RowSlot(j, curr), row, (size_t)us_inner->bufleng);
  char* sig = SigSlot(j, curr);
  memcpy(sig, &x, 8);
  sig[8] = 1;
  ++j->num_ht_recs;
  ++j->total_ht_recs;
  return 0;
}

// Processes one outer row: the number of its matches in the table now
// (0 also when it went to a partition or the stash), or -3 / -4.
int64_t put_outer_rec(SQL_GCB* gcb, JHSH* j, SQSTEP* u, SQSTEP* us_outer, Ctx* c) {
  if (j->spec && disq_o_r_aux(j, u)) {
    ++j->num_o_disq;
    return 0;
  }
  const char* row = us_outer->buf;
  if (j->rec_from_orf == 1) {
    build_hash_key(j, u, row, 0);
    j->x_key = xform_key(j->hash_key, j->ht_keylen);
    if (!j->inner_hash_tried) FoldInnerHashes(j);
    // No inner row hashes alike: no match now, in an image or a partition.
    if (!OuterHashMayMeet(j, j->x_key)) {
      ++j->num_o_unmet;
      return 0;
    }
  } else {
    j->x_key = Word(row - 16);
  }
  const int32_t p = Route(j, j->x_key);
  if (p >= 0) {
    if (!j->inner.ctl[p] || j->inner.total_ob_recs[p] == 0) return 0;
    return ToPartition(*c, &j->outer, p, j->x_key, row, us_outer->bufleng);
  }
  if (j->total_ht_recs == 0) return 0;
  int64_t first;
  if (j->rec_from_orf == 1) {
    Probe(j, j->x_key, &first, &j->inc);
  } else {
    first = (int64_t)j->cap_div.Rem(j->x_key);
    j->inc = (int64_t)Word(row - 8);
    if (j->inc < 1 || j->inc >= j->ht_capacity) return Assert(__LINE__);
  }
  if (j->ht_on_disk && j->priming_stash) {
    if (!j->stash) {
      j->stash = static_cast<STASH*>(sqlmem(gcb, sizeof(STASH), SQL_MEM_MAYFAIL));
      if (!j->stash) return SQX_RC_NOMEM;
      j->stash->buf_reclen = RoundUp8(us_outer->bufleng + 16);
      j->stash->max_buf_recs = (sqxbsiz(gcb) - 8) / j->stash->buf_reclen;
      if (j->stash->max_buf_recs < 1) {
        xpmlog(3, 688);
        return SQX_RC_ERROR;
      }
      if (const int32_t rc = setup_stash(u, j)) return rc;
    }
    if (const int32_t rc = stash_o_r(j, u, us_outer)) return rc;
  }
  j->curr = first;
  j->last = j->curr - j->inc;
  if (j->last < 0) j->last += j->ht_capacity;
  return f_all_matches(j);
}

// ------------------------------------------------------------ the step

void Restore(Ctx& c) {
  JHSH* j = c.j;
  if (j->o_buf_orig) c.us[0]->buf = c.u->source[1] = j->o_buf_orig;
  if (j->i_buf_orig) c.us[1]->buf = c.u->source[2] = j->i_buf_orig;
}

void free_all(Ctx& c) {
  JHSH* j = c.j;
  SQL_GCB* gcb = c.gcb;
  auto* shr = static_cast<SQXJ_HASH_SHR*>(c.u->hash_shr);
  if (j->hash_table) {
    if (gcb->sqlpool) xmfree(gcb->sqlpool, j->hash_table, (long)j->ht_size);
    if (shr && shr->hash_table == j->hash_table) shr->hash_table = nullptr;
    j->hash_table = nullptr;
  }
  if (j->inner_hashes) {
    if (gcb->sqlpool) xmfree(gcb->sqlpool, j->inner_hashes, (long)kHashBitsBytes);
    j->inner_hashes = nullptr;
  }
  Restore(c);
  if (j->stash && j->stash->ctl) sqxbtrm(j->stash->ctl);
  j->stash = nullptr;
  j->num_in_cache = 0;
  for (STREAM* w : {&j->outer, &j->inner}) {
    for (int32_t p = 0; w->ctl && p < j->num_output_blocks; ++p)
      if (w->ctl[p]) sqxbtrm(w->ctl[p]);
    w->ctl = nullptr;
    w->obb = nullptr;
  }
  j->ht_match_addr = nullptr;
  j->spec = nullptr;
  j->magicDesc = nullptr;
  j->uniq_key = nullptr;
  j->extract_keys = 0;
  j->keyjndx = nullptr;
}

// The disqualification list and the key layout (once, at open).
int32_t PrepareKeys(Ctx& c) {
  JHSH* j = c.j;
  const SQXJCC* jcc = c.u->jcc;
  j->keyparts = j->bldparts = jcc->cnt;
  j->kplen = static_cast<int32_t*>(sqlmem(c.gcb, 4 * (int64_t)jcc->cnt, 0));
  j->expand = static_cast<int32_t*>(sqlmem(c.gcb, 4 * (int64_t)jcc->cnt, 0));
  j->keyloc = static_cast<const SQLOC**>(sqlmem(c.gcb, 2 * (int64_t)sizeof(SQLOC*) * jcc->cnt, 0));
  auto* spec = static_cast<JHSHSPEC*>(sqlmem(c.gcb, (int64_t)sizeof(JHSHSPEC) * (jcc->cnt + 1), 0));
  int32_t nspec = 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < jcc->cnt; ++i) {
    const SQLOC* o = Leaf(jcc, i, 0);
    const SQLOC* in = Leaf(jcc, i, 1);
    if (!o || !in || o->type != in->type || (o->type != 1 && o->type != 2)) return Refuse(c.gcb, __LINE__);
    const bool num = in->type == 1;
    // The key's bytes must lie in the rows.
    if ((num && (o->leng < 2 || o->leng > 8 || in->leng < 2 || in->leng > 8)) || o->leng < 1 || in->leng < 1 ||
        o->offset < 0 || in->offset < 0 || o->offset + o->leng > c.us[0]->bufleng ||
        in->offset + in->leng > c.us[1]->bufleng)
      return Refuse(c.gcb, __LINE__);
    j->keyloc[i] = o;
    j->keyloc[jcc->cnt + i] = in;
    if (num) {
      j->kplen[i] = o->leng == in->leng ? in->leng : 8;
      j->expand[i] = o->leng == in->leng ? 0 : 1;
    } else {
      j->kplen[i] = o->leng < in->leng ? o->leng : in->leng;
    }
    sum += j->kplen[i];
    if (!num && in->leng < o->leng) spec[nspec++] = JHSHSPEC{o->offset + in->leng, o->leng - in->leng};
    if (num && j->ansimiss) spec[nspec++] = JHSHSPEC{o->offset, -o->leng};
  }
  j->spec = nspec ? spec : nullptr;
  j->ht_keylen = (sum + 7) / 8;
  j->hash_key = static_cast<char*>(sqlmem(c.gcb, 8 * (j->ht_keylen > 0 ? j->ht_keylen : 1), 0));
  return 0;
}

// The plan's table must be one the probe arithmetic can run on.
int32_t CheckPlan(Ctx& c, const SQXJ_HASH_SHR* h) {
  const SQXJCC* jcc = c.u->jcc;
  if (!h || !jcc || jcc->cnt < 1 || !jcc->subclause) return Refuse(c.gcb, __LINE__);
  if (h->ht_capacity < 2 || h->max_ht_recs < 1 || h->max_ht_recs >= h->ht_capacity) return Refuse(c.gcb, __LINE__);
  if (!h->hash_table || h->ht_sslen != 16 || h->ht_reclen < c.us[1]->bufleng || h->ht_reclen % 8 != 0 ||
      h->ht_capacity > INT64_MAX / 2 / (h->ht_reclen + 16) || h->ht_size != h->ht_capacity * (h->ht_reclen + 16) ||
      h->sig_and_status != h->hash_table + h->ht_capacity * h->ht_reclen)
    return Refuse(c.gcb, __LINE__);
  if (h->num_adj_ht_blocks < 0 || h->num_output_blocks < 0 || h->num_adj_mBlocks < 1 ||
      (int64_t)h->num_adj_mBlocks != (int64_t)h->num_adj_ht_blocks + h->num_output_blocks)
    return Refuse(c.gcb, __LINE__);
  return 0;
}

// True when `t` is absent, or a compiled routine that calls no subquery.
bool HeldRoutine(SQL_GCB* gcb, SQLOP* t) { return !t || (t->cg && !sqxcallssubq(gcb, t)); }

// The restriction is possible: the outer child is a table scan not over
// the "ZULDSV  " engine and not answering from its kept rows, and a
// character key part exists.
void do_magicSet(Ctx& c);

int32_t AfterOpen(Ctx& c, int32_t lastrc) {
  JHSH* j = c.j;
  SQL_GCB* gcb = c.gcb;
  SQSTEP* u = c.u;
  auto* h = static_cast<SQXJ_HASH_SHR*>(u->hash_shr);
  if (const int32_t rc = CheckPlan(c, h)) return rc;
  j->state = ST_OPENING;
  j->ansimiss = (u->joinflag & 8) ? 1 : 0;
  for (int32_t w = 0; w < 2; ++w) {
    SQSTEP* s = c.us[w];
    char* b = static_cast<char*>(sqlmem(gcb, s->bufleng > 0 ? s->bufleng : 1, 0));
    s->buf = u->source[w + 1] = b;
    (w == 0 ? j->o_buf_orig : j->i_buf_orig) = b;
  }
  const int64_t payload = sqxbsiz(gcb);
  for (int32_t w = 0; w < 2; ++w) {
    STREAM& s = w == 0 ? j->outer : j->inner;
    s.buf_reclen = RoundUp8(c.us[w]->bufleng + 8);
    s.max_buf_recs = (payload - 8) / s.buf_reclen;
    if (s.max_buf_recs < 1) {
      xpmlog(3, 688);
      return SQX_RC_ERROR;
    }
  }
  j->ht_reclen = h->ht_reclen;
  j->ht_size = h->ht_size;
  j->ht_capacity = h->ht_capacity;
  j->max_ht_recs = h->max_ht_recs;
  j->num_output_blocks = h->num_output_blocks;
  j->num_adj_ht_blocks = h->num_adj_ht_blocks;
  j->num_adj_mBlocks = h->num_adj_mBlocks;
  j->cap_div.Set((uint64_t)j->ht_capacity);
  j->block_div.Set((uint64_t)j->num_adj_mBlocks);
  j->hash_table = h->hash_table;
  j->sig_and_status = h->sig_and_status;
  j->ht_sslen = h->ht_sslen;
  j->max_ht_offset = j->ht_capacity * j->ht_reclen;
  j->max_ss_offset = j->ht_capacity * j->ht_sslen;
  j->ht_match_addr = static_cast<char**>(sqlmem(gcb, (int64_t)sizeof(char*) * j->max_ht_recs, 0));
  j->ht_partition = j->num_adj_ht_blocks >= 32 ? 0xFFFFFFFFu : (1u << j->num_adj_ht_blocks) - 1u;
  j->cache_size = (int32_t)sizeof j->cache;
  j->cList_size = (int32_t)sizeof j->cList;
  ClearTable(j);
  // Without room for the bits every outer row is looked up.
  j->inner_hashes = static_cast<uint64_t*>(sqlmem(gcb, kHashBitsBytes, SQL_MEM_MAYFAIL));
  ClearInnerHashes(j);
  if (j->num_output_blocks > 0) {
    const int64_t n = j->num_output_blocks;
    for (STREAM* w : {&j->outer, &j->inner}) {
      w->ctl = static_cast<SQXBCTL**>(sqlmem(gcb, n * (int64_t)sizeof(SQXBCTL*), 0));
      w->obb = static_cast<char**>(sqlmem(gcb, n * (int64_t)sizeof(char*), 0));
      w->offset = static_cast<int64_t*>(sqlmem(gcb, n * 8, 0));
      w->total_ob_recs = static_cast<int64_t*>(sqlmem(gcb, n * 8, 0));
    }
  }
  j->ctlflags = 1;
  j->rowhold = gcb->codegen && HeldRoutine(gcb, sqwget(c.op, 5)) && HeldRoutine(gcb, sqwget(c.op, 3)) &&
               HeldRoutine(gcb, sqwget(c.op, 2)) && HeldRoutine(gcb, sqwget(c.op, 6));
  j->rownofault = j->rowhold && sqxcgnofault(sqwget(c.op, 5)) && sqxcgnofault(sqwget(c.op, 3)) &&
                  sqxcgnofault(sqwget(c.op, 2)) && sqxcgnofault(sqwget(c.op, 6));
  // The outer filter's rows pulled here: a filter straight over a table
  // scan, its routines compiled (sqxfilbatch holds them).
  j->pullfil = c.node[0]->code == SQL_FIL && c.us[0]->fun == gcb->gfp.sqxfil && sqxfildirect(c.node[0]) ? 1 : 0;
  if (const int32_t rc = PrepareKeys(c)) return rc;
  do_magicSet(c);
  j->state = ST_OPENED;
  return lastrc;
}

bool InnerPartitionsHoldRows(const JHSH* j) {
  for (int32_t p = 0; p < j->num_output_blocks; ++p)
    if (j->inner.ctl[p]) return true;
  return false;
}

// The join has no more rows: every later getrec answers the end too.
int32_t Done(Ctx& c) {
  c.j->state = ST_PARTS;
  c.j->pair = c.j->num_output_blocks;
  c.u->eof = 1;
  return SQX_RC_EOF;
}

// The assembly of an output row from the current outer and inner rows:
// 0 the row is in `buf`, 2 the conditions do not hold, else as sqxjasm.
// Compiled (rowhold), the row's routines run under one hold of the
// statement's code: the traps switched on once, the stream held; routines
// that cannot fault (rownofault) run with the thread's traps as they are.
int32_t Assemble(Ctx& c) {
  JHSH* j = c.j;
  auto row = [&c, j] {
    const int32_t rc = sqxjasm(c.op, c.u, '1', true, &j->resume);
    if (rc == 0) sqxotb2(c.u, c.u->buf);
    return rc;
  };
  // Interpreted, or routines that cannot fault: the traps stay as they are.
  if (!j->rowhold || j->rownofault) return row();
  if (c.hold) {
    // Under the hold of the run of row actions (Rows): its traps entered.
    sqxcgenter(c.hold);
    const int32_t rc = row();
    sqxcgleave(c.hold);
    return rc;
  }
  SQXCGHOLD hold;
  sqxcghold(c.gcb, &hold);
  sqxcgenter(&hold);
  const int32_t rc = row();
  sqxcgleave(&hold);
  sqxcgrelease(&hold);
  return rc;
}

// The row machine: emitting matches, the stash against each image, and
// the partitions.
int32_t Drive(Ctx& c, At at) {
  JHSH* j = c.j;
  SQSTEP* u = c.u;
  for (;;) {
    switch (at) {
      case At::Emit: {
        if (j->rec_i >= j->num_matches) {
          j->rec_i = 0;
          if (j->state == ST_EMIT) {
            j->state = ST_NEXT_OUTER;
            return Ask(c, c.node[0], SQX_GETREC, AC_OUTER_ROW, 0);
          }
          if (j->state == ST_EMIT_STASH) {
            at = At::Stash;
            continue;
          }
          if (j->state == ST_EMIT_PART) {
            at = At::PartOuter;
            continue;
          }
          return Assert(__LINE__);
        }
        char* slot = j->ht_match_addr[j->rec_i++];
        c.us[1]->buf = u->source[2] = slot;
        const int32_t rc = Assemble(c);
        if (rc == 2) continue;
        return rc;
      }
      case At::Stash: {
        const int32_t rc = get_stash_rec(j, u, c.us[0]);
        if (rc < 0) return rc;
        if (rc == SQX_RC_EOF) {
          at = At::Image;
          continue;
        }
        const int64_t n = put_outer_rec(c.gcb, j, u, c.us[0], &c);
        if (n < 0) return (int32_t)n;
        if (n > 0) {
          j->state = ST_EMIT_STASH;
          j->rec_i = 0;
          at = At::Emit;
        }
        continue;
      }
      case At::Image: {
        if (j->images_read >= j->num_images) {
          j->pair = 0;
          j->state = ST_PARTS;
          at = At::Part;
          continue;
        }
        const int32_t rc = xcread(static_cast<XC_FID*>(j->hash_ovfd), j->hash_table, j->ht_size);
        if (rc != 0) {
          xprlog(rc);
          xpmlog(3, 687);
          return SQX_RC_ERROR;
        }
        ++j->images_read;
        ++j->num_ht_reads;
        j->compare_w_prev = 0;
        j->stash->rewind_sqxbuf = 1;
        at = At::Stash;
        continue;
      }
      case At::Part: {
        j->state = ST_PARTS;
        if (j->pair >= j->num_output_blocks) return Done(c);
        int32_t p = j->pair;
        for (; p < j->num_output_blocks; ++p)
          if (j->outer.ctl[p] && j->inner.ctl[p] && j->outer.total_ob_recs[p] > 0 &&
              j->inner.total_ob_recs[p] > 0)
            break;
        j->pair = p;
        if (p >= j->num_output_blocks) return Done(c);
        j->total_ht_recs = 0;
        j->inner.rewind_sqxbuf = 1;
        at = At::Chunk;
        continue;
      }
      case At::Chunk: {
        ClearTable(j);
        int64_t n = 0;
        while (n < j->max_ht_recs) {
          const int32_t rc = get_i_xbuf_rec(j, u, j->pair, c.us[1]);
          if (rc < 0) {
            xpmlog(3, 687);
            return SQX_RC_ERROR;
          }
          if (rc == SQX_RC_EOF) break;
          if (put_inner_rec(c.gcb, j, u, c.us[1], 10, &c) != 0) return SQX_RC_ERROR;
          ++n;
        }
        if (n == 0) {
          ++j->pair;
          at = At::Part;
          continue;
        }
        j->outer.rewind_sqxbuf = 1;
        at = At::PartOuter;
        continue;
      }
      case At::PartOuter: {
        const int32_t rc = get_o_xbuf_rec(j, u, j->pair, c.us[0]);
        if (rc < 0) {
          xpmlog(3, 687);
          return SQX_RC_ERROR;
        }
        if (rc == SQX_RC_EOF) {
          j->outer.rewind_sqxbuf = 1;
          at = At::Chunk;
          continue;
        }
        j->x_key = Word(c.us[0]->buf - 8);
        Probe(j, j->x_key, &j->curr, &j->inc);
        j->last = j->curr - j->inc;
        if (j->last < 0) j->last += j->ht_capacity;
        if (f_all_matches(j) > 0) {
          j->state = ST_EMIT_PART;
          j->rec_i = 0;
          at = At::Emit;
        }
        continue;
      }
    }
  }
}

// An outer row from the outer child.
int32_t OuterRow(Ctx& c) {
  const int64_t n = put_outer_rec(c.gcb, c.j, c.u, c.us[0], &c);
  if (n < 0) return (int32_t)n;
  if (n > 0) {
    c.j->state = ST_EMIT;
    c.j->rec_i = 0;
    return Drive(c, At::Emit);
  }
  return Ask(c, c.node[0], SQX_GETREC, AC_OUTER_ROW, 0);
}

// The outer input ended: the stash against the images, then the
// partitions.
int32_t OuterEnd(Ctx& c) {
  JHSH* j = c.j;
  flush_blocks(c.gcb, j, &j->outer);
  j->priming_stash = 0;
  j->rec_from_orf = 0;
  flush_stash(c.gcb, j);
  if (j->ht_on_disk && j->stash && j->stash->total_ob_recs > 0) {
    j->images_read = 0;
    return Drive(c, At::Image);
  }
  j->pair = 0;
  return Drive(c, At::Part);
}

int32_t InstallRestriction(Ctx& c);
void KeysToJndx(Ctx& c);
void KeysFromJndx(JHSH* j);

// The inner input ended.
int32_t InnerEnd(Ctx& c) {
  JHSH* j = c.j;
  if (j->total_ht_recs == 0 && !InnerPartitionsHoldRows(j)) return Done(c);
  if (j->num_ht_recs != j->total_ht_recs && j->num_ht_recs > 0 && flush_hash_aux(c.gcb, j) != 0)
    return SQX_RC_ERROR;
  flush_blocks(c.gcb, j, &j->inner);
  if (j->ht_on_disk && sqlxver(xcpntd(static_cast<XC_FID*>(j->hash_ovfd), 0.0))) return SQX_RC_ERROR;
  j->priming_stash = 1;
  j->compare_w_prev = 0;
  j->rec_from_orf = 1;
  if (j->extract_keys == 1 && j->num_uniq_keys <= j->max_uniq_keys) {
    if (!j->keyjndx) return InstallRestriction(c);
    KeysToJndx(c);
  }
  // Too many keys for an IN list: the outer scan is read as it stands.
  if (j->inner_first) return Ask(c, c.node[0], SQX_GETREC, SQX_JHSH_FIRSTROW, 0);
  return OuterRow(c);
}

int32_t Reopen(Ctx& c, int32_t lastrc) {
  JHSH* j = c.j;
  j->reopn = 1;
  j->state = ST_OPENING;
  j->ht_on_disk = 0;
  c.u->eof = 0;
  ClearTable(j);
  ClearInnerHashes(j);
  j->num_uniq_keys = j->total_ht_recs = j->rec_i = 0;
  j->num_matches = 0;
  j->num_i_recs_read = j->num_o_recs_read = j->i_curr_rec = j->o_curr_rec = 0;
  j->pair = 0;
  j->num_images = j->images_read = 0;
  j->resume = 0;
  if (j->stash) {
    j->priming_stash = 0;
    if (const int32_t rc = setup_stash(c.u, j)) return rc;
  }
  Restore(c);
  for (STREAM* w : {&j->outer, &j->inner})
    for (int32_t p = 0; p < j->num_output_blocks; ++p)
      if (w->ctl[p] && setup_obb(c.u, w, p, j->ctlflags, 0) != 0) return SQX_RC_ERROR;
  if (j->dict_handle && !sqxdclr(j->dict_handle)) {
    xpmlog(3, 505);
    return SQX_RC_ERROR;
  }
  // The outer scan drops the IN list of the earlier run, the index join
  // its key test: this run hands it a new one, or none.
  KeysFromJndx(j);
  if (void** shr = static_cast<void**>(c.us[0]->step_shr)) shr[1] = nullptr;
  sqxpush(c.gcb, c.node[0], SQX_REOPN);
  sqxpush(c.gcb, c.node[1], SQX_REOPN);
  j->state = ST_OPENED;
  return lastrc;
}

int32_t Term(Ctx& c, int32_t lastrc) {
  JHSH* j = c.j;
  EndBatch(c, false);
  free_all(c);
  int32_t rc = lastrc;
  if (j->hash_ovfd && sqxcclo(c.gcb, &j->hash_ovfd, 1) == 0) rc = SQX_RC_ERROR;
  if (j->dict_handle) {
    if (sqxdtrm(j->dict_handle) == 0) {
      xpmlog(3, 506);
      rc = SQX_RC_ERROR;
    }
    j->dict_handle = nullptr;
  }
  c.u->stephook = nullptr;
  return rc;
}

// Whether the run reads the inner input first: its keys may restrict the
// outer table scan through an IN list, which would restart a scan begun
// for one outer row from its first row, its read (and a parallel read's
// threads) spent.  A scan with a correlated predicate is left to peek as
// before, its index positioned at its first read.
bool InnerFirst(const Ctx& c) {
  return c.j->extract_keys == 1 && c.node[0]->code == SQL_SRC && !sqwget(c.node[0], 3);
}

int32_t Getrec(Ctx& c, int32_t lastrc) {
  JHSH* j = c.j;
  switch (j->state) {
    case ST_OPENED:
      j->inner_first = InnerFirst(c) ? 1 : 0;
      if (j->inner_first) {
        j->state = ST_INNER;
        return Ask(c, c.node[1], SQX_GETREC, AC_INNER_ROW, lastrc);
      }
      sqxpush(c.gcb, c.op, AC_FIRST_OUTER);
      sqxpush(c.gcb, c.node[0], SQX_GETREC);
      return lastrc;
    case ST_EMIT:
    case ST_EMIT_STASH:
    case ST_EMIT_PART:
      return Drive(c, At::Emit);
    case ST_INNER:
      return Ask(c, c.node[1], SQX_GETREC, AC_INNER_ROW, lastrc);
    case ST_NEXT_OUTER:
      return Ask(c, c.node[0], SQX_GETREC, AC_OUTER_ROW, lastrc);
    case ST_PARTS:
      return Drive(c, At::Part);
    default:
      return lastrc;
  }
}

}  // namespace

// ------------------------------------------------------------ keys

void build_hash_key(JHSH* j, SQSTEP* u, const char* whichbuf, int32_t whichsrc) {
  const SQXJCC* jcc = u->jcc;
  const auto* xlat = static_cast<const unsigned char*>(u->gcb ? u->gcb->opt.xlat : nullptr);
  char* k = j->hash_key;
  for (int32_t i = 0; i < j->bldparts; ++i) {
    const SQLOC* d = j->keyloc ? j->keyloc[whichsrc * j->bldparts + i] : Leaf(jcc, i, whichsrc);
    const char* v = whichbuf + d->offset;
    const int32_t n = j->kplen[i];
    if (d->type == 1 && n == 8 && d->leng == 8) {
      // Stored whole: the key is the value's own bits, 0 and -0 as zero.
      uint64_t w = Word(v);
      if ((w << 1) == 0) w = 0;
      memcpy(k, &w, 8);
    } else if (d->type == 1) {
      const double x = Value(v, d->leng);
      // 0 and -0 (no missing value is either) become zero bytes.
      uint64_t bits;
      memcpy(&bits, &x, 8);
      if ((bits << 1) == 0)
        memset(k, 0, (size_t)n);
      else if (j->expand[i])
        memcpy(k, &x, 8);
      else
        memcpy(k, v, (size_t)n);
    } else if (xlat) {
      // Keys that the collating table makes equal meet.
      for (int32_t b = 0; b < n; ++b) k[b] = (char)xlat[(unsigned char)v[b]];
    } else {
      memcpy(k, v, (size_t)n);
    }
    k += n;
  }
}

uint64_t xform_key(const char* key, int64_t keylen) {
  uint64_t x = 0;
  for (int64_t i = 0; i < keylen; ++i) x ^= Word(key + 8 * i);
  return x;
}

int32_t disq_o_r_aux(JHSH* j, SQSTEP* u) {
  const char* row = u->source[1];
  for (const JHSHSPEC* s = j->spec; s && s->len != 0; ++s) {
    const char* v = row + s->off;
    if (s->len < 0) {
      if (sqxmcode(Value(v, -s->len)) != 0) return 1;
      continue;
    }
    for (int32_t b = 0; b < s->len; ++b)
      if (v[b] != ' ') return 1;
  }
  return 0;
}

// ------------------------------------------------------------ restriction

namespace {

void KeysToIndexJoin(Ctx& c);

// Has the inner values of key part `part` collected for the outer column
// `outer` (8-byte numbers, or the column's bytes): false, nothing set, when
// the part's inner column is not in the inner row.
bool CollectPart(Ctx& c, int32_t part, const SQLSYM* outer, bool number) {
  JHSH* j = c.j;
  const SQXJCC* jcc = c.u->jcc;
  const SQLOP* innerLeaf = sqwget(jcc->subclause[part], 1);
  const SQLSYM* inner = innerLeaf && innerLeaf->code == SQL_SYM ? innerLeaf->u.symleaf.sym : nullptr;
  const SQLOC* d = Leaf(jcc, part, 1);
  const SQXSYM* col = nullptr;
  for (int32_t k = 0; inner && k < c.us[1]->xsymn; ++k)
    if (c.us[1]->xsym[k].sym == inner) col = &c.us[1]->xsym[k];
  if (!col || col->buf_off < 0 || col->buf_off + d->leng > c.us[1]->bufleng) return false;
  j->num_uniq_keys = 0;
  j->max_uniq_keys = kMaxUniqKeys;
  j->magicDesc = static_cast<magicDescInfo*>(sqlmem(c.gcb, sizeof(magicDescInfo), 0));
  j->magicDesc->outerSym = const_cast<SQLSYM*>(outer);
  j->magicDesc->d = SQLOC{col->buf_off, 2, d->leng, (int16_t)(number ? 1 : 2)};
  j->magicDesc->key_off = 0;
  j->dict_keylen = number ? 8 : d->leng;
  j->uniq_key = static_cast<char*>(sqlmem(c.gcb, j->max_uniq_keys * j->dict_keylen, 0));
  j->extract_keys = 1;
  return true;
}

// Chooses the key column whose inner values restrict the outer table scan:
// the character key part with the longest inner column, else the first
// number key part.  An outer input that is no table scan may be a chain
// of index joins (KeysToIndexJoin).
void do_magicSet(Ctx& c) {
  JHSH* j = c.j;
  j->keyjndx = nullptr;
  if (c.node[0]->code != SQL_SRC) {
    KeysToIndexJoin(c);
    return;
  }
  char eng[8];
  memset(eng, ' ', sizeof eng);
  const auto* src = static_cast<const SRC*>(c.us[0]->stephook);
  if (src && src->fid) xoinfo(src->fid, 16, eng);
  if (memcmp(eng, "ZULDSV  ", 8) == 0) return;
  // A scan that answers from the rows it kept of its first read (a table
  // read again on every run of a correlated subquery) neither reads less
  // under an IN list nor starts again from its first row when handed one:
  // the outer row already taken from it would be lost.
  if (src && (src->where.cachevalid || src->where.cachefd)) return;
  j->num_uniq_keys = 0;
  j->max_uniq_keys = kMaxUniqKeys;
  const SQXJCC* jcc = c.u->jcc;
  int32_t best = -1;
  for (int32_t i = 0; i < j->bldparts; ++i) {
    const SQLOC* in = Leaf(jcc, i, 1);
    if (in->type == 2 && (best < 0 || in->leng > Leaf(jcc, best, 1)->leng)) best = i;
  }
  for (int32_t i = 0; best < 0 && i < j->bldparts; ++i)
    if (Leaf(jcc, i, 1)->type == 1 && Leaf(jcc, i, 0)->type == 1) best = i;
  if (best < 0) return;
  const SQLOP* outerLeaf = sqwget(jcc->subclause[best], 0);
  const SQLOP* innerLeaf = sqwget(jcc->subclause[best], 1);
  if (!outerLeaf || outerLeaf->code != SQL_SYM || !innerLeaf || innerLeaf->code != SQL_SYM) return;
  const SQLSYM* outer = outerLeaf->u.symleaf.sym;
  const SQLOC* d = Leaf(jcc, best, 1);
  const bool number = d->type == 1;
  // The IN list names a column of the table the scan reads, of the key's
  // kind; a number is 2 to 8 bytes long.
  if (!outer || outer->symtype != SQL_SYM_VAR || !outer->u.var.nm || outer->leng < 1) return;
  if (number && (outer->type != 1 || outer->leng < 2 || outer->leng > 8 || d->leng < 2 || d->leng > 8)) return;
  if (!number && outer->type == 1) return;
  CollectPart(c, best, outer, number);
}

// The outer input a chain of inner index joins (each the outer input of
// the one above): the collected values of a number key part go to the
// deepest of them whose outer row already holds the key's outer column,
// as a test of its outer rows before their probes (JNDX keytest).  An
// outer row whose key is none of the inner rows' keys meets no inner row
// here, whatever the joins between make of it: each of them hands on the
// column as it is, in rows made from that outer row alone, and none pads
// missing values for a row it drops (an outer join ends the chain).  The
// first part found deepest wins.
void KeysToIndexJoin(Ctx& c) {
  JHSH* j = c.j;
  const SQXJCC* jcc = c.u->jcc;
  if (!jcc || !jcc->subclause) return;
  int32_t bestPart = -1, bestDepth = -1;
  JNDX* bestJndx = nullptr;
  const SQXSYM* bestCol = nullptr;
  for (int32_t i = 0; i < j->bldparts; ++i) {
    const SQLOC* in = Leaf(jcc, i, 1);
    const SQLOC* out = Leaf(jcc, i, 0);
    if (!in || !out || in->type != 1 || out->type != 1 || in->leng < 2 || in->leng > 8) continue;
    const SQLOP* outerLeaf = sqwget(jcc->subclause[i], 0);
    const SQLSYM* sym = outerLeaf->u.symleaf.sym;
    if (!sym) continue;
    SQLOP* node = c.node[0];
    for (int32_t depth = 0; node && depth < 64; ++depth) {
      JNDX* x = sqxjndxstate(node);
      const auto* u = static_cast<const SQSTEP*>(node->nodeinfo);
      if (!x || (u->joinflag & 1)) break;
      SQLOP* below = sqwget(sqwget(node, 1), 0);
      const auto* ou = below ? static_cast<const SQSTEP*>(below->nodeinfo) : nullptr;
      if (!ou) break;
      for (int32_t k = 0; k < ou->xsymn; ++k) {
        const SQXSYM& e = ou->xsym[k];
        if (e.sym != sym || e.l.type != 1 || e.l.leng < 2 || e.l.leng > 8 || e.buf_off < 0 ||
            e.buf_off + e.l.leng > ou->bufleng)
          continue;
        if (depth > bestDepth) {
          bestPart = i, bestDepth = depth, bestJndx = x, bestCol = &e;
        }
        break;
      }
      node = below;
    }
  }
  if (bestPart < 0 || !CollectPart(c, bestPart, sqwget(jcc->subclause[bestPart], 0)->u.symleaf.sym, true)) return;
  if (!j->keyvals) j->keyvals = static_cast<double*>(sqlmem(c.gcb, j->max_uniq_keys * (int64_t)sizeof(double), 0));
  j->keyjndx = bestJndx;
  // Where the key lies in the index join's outer row, for its test.
  bestJndx->keyoff = bestCol->buf_off;
  bestJndx->keyleng = bestCol->l.leng;
}

// The index join's key test from the values collected: they are finite
// numbers, -0 kept as +0 (CollectKey).
void KeysToJndx(Ctx& c) {
  JHSH* j = c.j;
  JNDX* x = j->keyjndx;
  const int64_t n = j->num_uniq_keys;
  for (int64_t k = 0; k < n; ++k) memcpy(&j->keyvals[k], j->uniq_key + k * 8, sizeof(double));
  std::sort(j->keyvals, j->keyvals + n);
  x->keys = j->keyvals;
  x->nkeys = n;
  x->keytest = 1;
  if ((c.gcb->opt.dbg & kDbgPlan) || (hsdebugbuild && sqldbg(c.gcb, "plan$"))) {
    const SQLSYM* sym = j->magicDesc->outerSym;
    xpslog("%3zRYXO Hash join keys (%d) of var %*s test the outer rows of an index join", (int)n, (int)sym->namelen,
           sym->name);
  }
}

// The index join's key test withdrawn (a new run collects the keys again).
void KeysFromJndx(JHSH* j) {
  if (j->keyjndx) j->keyjndx->keytest = 0;
}

// The value's length without its trailing blanks; 1 for a blank value.
int64_t Trimmed(const char* v, int64_t n) {
  while (n > 0 && v[n - 1] == ' ') --n;
  return n > 0 ? n : 1;
}

// The predicate for the outer scan: the chosen column IN the collected
// values (sorted, those longer than the column left out), or a missing
// literal, which no row meets, when none was collected.
SQLOP* do_inClause(Ctx& c) {
  JHSH* j = c.j;
  SQL_GCB* gcb = c.gcb;
  if (j->num_uniq_keys == 0) {
    SQLOP* none = sqlaloc(gcb, SQL_LITN);
    const uint64_t dot = 0xFFFFFE0000000000ULL;
    memcpy(&none->u.nleaf.nbr, &dot, 8);
    none->type = -8;
    return none;
  }
  const SQLSYM* sym = j->magicDesc->outerSym;
  const NAMESTR* nm = sym->u.var.nm;
  const bool number = j->magicDesc->d.type == 1;
  SQLOP* name = sqlaloc(gcb, SQL_NAME);
  const int32_t nlen = sym->namelen < 0 ? 0 : sym->namelen > 32 ? 32 : sym->namelen;
  name->type = (int16_t)(number ? -sym->leng : sym->leng);
  memcpy(name->u.vleaf.name, sym->name, (size_t)nlen);
  name->u.vleaf.namelen = (int16_t)nlen;
  name->u.vleaf.ds = sym->u.var.ds;
  name->u.vleaf.var = sym->var;
  name->u.vleaf.leng = sym->leng;
  name->u.vleaf.offset = nm->npos;
  name->u.vleaf.nvar0 = sym->var;
  const int64_t kl = j->dict_keylen;
  const int64_t n = j->num_uniq_keys;
  // Statement memory: running out of it unwinds past this frame.
  auto** v = static_cast<const char**>(sqlmem(gcb, n * (int64_t)sizeof(char*), 0));
  for (int64_t k = 0; k < n; ++k) v[k] = j->uniq_key + k * kl;
  SQLOP* set = sqlaloc(gcb, SQL_SET);
  if (number) {
    // Finite numbers, ascending: a short list is searched in its order.
    auto at = [](const char* p) {
      double x;
      memcpy(&x, p, sizeof x);
      return x;
    };
    std::sort(v, v + n, [&at](const char* a, const char* b) { return at(a) < at(b); });
    for (int64_t k = 0; k < n; ++k) {
      SQLOP* lit = sqlaloc(gcb, SQL_LITN);
      lit->type = -8;
      lit->u.nleaf.nbr = at(v[k]);
      sqlset(gcb, set, -1, lit);
    }
  } else {
    std::sort(v, v + n, [kl](const char* a, const char* b) { return memcmp(a, b, (size_t)kl) < 0; });
    for (int64_t k = 0; k < n; ++k) {
      const char* val = v[k];
      const int64_t len = Trimmed(val, kl);
      if (len > sym->leng) continue;
      SQLOP* lit = sqlaloc(gcb, SQL_LITC);
      lit->type = (int16_t)len;
      lit->u.cleaf.leng = (int32_t)len;
      lit->u.cleaf.c = len <= (int64_t)sizeof lit->u.cleaf.string ? lit->u.cleaf.string
                                                                   : static_cast<char*>(sqlmem(gcb, len, 0));
      memcpy(lit->u.cleaf.c, val, (size_t)len);
      sqlset(gcb, set, -1, lit);
    }
  }
  SQLOP* in = sqlaloc(gcb, SQL_IN);
  sqlset(gcb, in, -1, name);
  sqlset(gcb, in, -1, set);
  return in;
}

// Hands the outer scan its IN list; the scan restarts under it (1028) and
// its first row comes back through 1030 and 1031.
int32_t InstallRestriction(Ctx& c) {
  SQSTEP* o = c.us[0];
  if (!o->step_shr) o->step_shr = sqlmem(c.gcb, 2 * (int64_t)sizeof(void*), 0);
  static_cast<SQLOP**>(o->step_shr)[1] = do_inClause(c);
  sqxpush(c.gcb, c.op, SQX_JHSH_RESTRICTED);
  sqxpush(c.gcb, c.node[0], SQX_WHREFRESH);
  return 0;
}

// One row action of the step, which may ask for a child's action (Ask).
int32_t RowAction(Ctx& c, int32_t action, int32_t lastrc) {
  JHSH* j = c.j;
  switch (action) {
    case SQX_GETREC:
      return Getrec(c, lastrc);
    case SQX_SUBQR: {
      const char r = j->resume;
      if (r < '1' || r > '4') {
        xpmlog(3, 628, (int)(unsigned char)r);
        return SQX_RC_INTERNAL;
      }
      const int32_t rc = sqxjasm(c.op, c.u, r, true, &j->resume);
      if (rc == 2) return Drive(c, At::Emit);
      if (rc == 0) sqxotb2(c.u, c.u->buf);
      return rc;
    }
    case AC_FIRST_OUTER:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) return Done(c);
      j->state = ST_INNER;
      return Ask(c, c.node[1], SQX_GETREC, AC_INNER_ROW, 0);
    case AC_INNER_ROW:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) return InnerEnd(c);
      if (put_inner_rec(c.gcb, j, c.u, c.us[1], 9, &c) != 0) return SQX_RC_ERROR;
      return Ask(c, c.node[1], SQX_GETREC, AC_INNER_ROW, 0);
    case AC_OUTER_ROW:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) return OuterEnd(c);
      return OuterRow(c);
    case SQX_JHSH_RESTRICTED:
      return Ask(c, c.node[0], SQX_GETREC, SQX_JHSH_FIRSTROW, lastrc);
    case SQX_JHSH_FIRSTROW:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) return Done(c);
      return OuterRow(c);
    default:
      return Assert(__LINE__);
  }
}

// The outer filter's next row, pulled here (pullfil): the batch of holds
// is taken at the first row of the run of row actions.
int32_t PullOuter(Ctx& c) {
  JHSH* j = c.j;
  if (!j->batched && sqxfilbatch(c.node[0], &j->fbatch)) {
    j->batched = 1;
    ++j->num_o_batches;
  }
  // Counted as the dispatcher's run of the filter would be.
  ++c.gcb->nloops;
  return sqxfilpull(c.node[0]);
}

// How the run of row actions runs a child's action at once: the outer
// filter's rows pulled (PullOuter), others with the scan's record move
// held.  The holds are put back in the reverse order of their taking: a
// batch taken before a scan's hold ends first, and the batch ends before
// the scans' holds do.
struct DirectCall {
  Ctx& c;
  int32_t operator()(SQL_GCB* gcb, SQXSCANHOLDS* holds, const SQXCALL& call, int32_t rc) const {
    if (c.j->pullfil && call.kid == c.node[0] && call.action == SQX_GETREC) return PullOuter(c);
    EndBatch(c, true);
    c.scanheld = true;
    return SQXDIRECTCALL{}(gcb, holds, call, rc);
  }
  // Kept, the batch stays out unless a scan's hold, put back now, is older.
  void done() const {
    if (!c.j->keep || c.scanheld) EndBatch(c, true);
  }
};

// The row actions from `action` on (sqxrows), the outer filter's rows
// pulled here (DirectCall).  Compiled (rowhold), the statement's code is
// held until they return: the output rows (Assemble) enter this hold, and
// the holds of the rows of a filter read here nest in it.  Every hold
// taken here is released before the step returns.
int32_t Rows(Ctx& c, int32_t action, int32_t lastrc) {
  JHSH* j = c.j;
  // The last run was abandoned inside the batch: its holds are back.  Kept
  // (sqxjhshkeep), the batch of the last run is still out.
  if (!j->keep) EndBatch(c, false);
  // Output rows whose routines cannot fault enter no hold: pulled from a
  // filter, they run under the code hold of its batch, and the step takes
  // none of its own.
  SQXCGHOLD hold;
  if (j->rowhold && !(j->rownofault && j->pullfil)) {
    if (!j->keep) {
      sqxcghold(c.gcb, &hold);
      c.hold = &hold;
    } else {
      if (!j->codekept) {
        // Kept, the code hold is the older one: a batch out ends first.
        EndBatch(c, true);
        sqxcghold(c.gcb, &j->keephold);
        j->codekept = 1;
      }
      c.hold = &j->keephold;
    }
  }
  auto* const below = c.gcb->stack;
  int32_t rc = sqxrows(
      c.gcb, c.op, c.next, [&c](int32_t a, int32_t r) { return RowAction(c, a, r); }, action, lastrc,
      DirectCall{c});
  // Kept with a sink (the collecting sort's): each row made goes to the
  // sink and the next is made at once, as the sink's getrec would ask for
  // it, until the sink wants no more, the rows end or fail, or frames were
  // pushed.
  while (j->keep && j->sink && rc == 0 && c.gcb->stack == below && j->sink(j->sinkarg) > 0) {
    ++c.gcb->nloops;
    c.scanheld = false;
    rc = sqxrows(
        c.gcb, c.op, c.next, [&c](int32_t a, int32_t r) { return RowAction(c, a, r); }, SQX_GETREC, 0,
        DirectCall{c});
  }
  if (c.hold == &hold) sqxcgrelease(&hold);
  c.hold = nullptr;
  return rc;
}

// The keeping ends with an abandoned request, whose holds are back.
void KeepAbandoned(HS_ABORTRST* rec) {
  auto* k = reinterpret_cast<decltype(JHSH::keeprec)*>(rec);
  JHSH* j = k->j;
  if (j->batched) sqxfilunbatch(k->fil, false);
  j->batched = 0;
  j->codekept = 0;
  j->keep = 0;
  j->sink = nullptr;
}

JHSH* Hashjoin(SQLOP* op, SQLOP** outer) {
  auto* u = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  if (!u || !u->gcb || u->fun != u->gcb->gfp.sqxjhsh) return nullptr;
  *outer = sqwget(sqwget(op, 1), 0);
  return *outer ? static_cast<JHSH*>(u->stephook) : nullptr;
}

}  // namespace

int32_t sqxjhsh(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* u = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  if (!u || !u->gcb) return SQX_RC_INTERNAL;
  SQL_GCB* gcb = u->gcb;
  SQLOP* pair = sqwget(op, 1);
  SQLOP* outer = sqwget(pair, 0);
  SQLOP* inner = sqwget(pair, 1);
  if (!outer || !inner || !outer->nodeinfo || !inner->nodeinfo) return Assert(__LINE__);
  auto* j = static_cast<JHSH*>(u->stephook);
  Ctx c{op, u, gcb, j, {outer, inner}, {static_cast<SQSTEP*>(outer->nodeinfo), static_cast<SQSTEP*>(inner->nodeinfo)},
        Call{}, nullptr, false};
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      sqxpush(gcb, outer, SQX_INIT);
      sqxpush(gcb, inner, SQX_INIT);
      return lastrc;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, outer, SQX_OPEN);
      sqxpush(gcb, inner, SQX_OPEN);
      u->stephook = sqlmem(gcb, sizeof(JHSH), 0);
      return lastrc;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      if (!j) return Assert(__LINE__);
      return AfterOpen(c, lastrc);
    case SQX_SUBQR:
      if (!j) {
        xpmlog(3, 628, 0);
        return SQX_RC_INTERNAL;
      }
      return Rows(c, action, lastrc);
    case SQX_GETREC:
    case AC_FIRST_OUTER:
    case AC_INNER_ROW:
    case AC_OUTER_ROW:
    case SQX_JHSH_RESTRICTED:
    case SQX_JHSH_FIRSTROW:
      if (!j) return Assert(__LINE__);
      return Rows(c, action, lastrc);
    case SQX_CLOSE:
      if (j) KeysFromJndx(j);
      sqxpush(gcb, outer, SQX_CLOSE);
      sqxpush(gcb, inner, SQX_CLOSE);
      return lastrc;
    case SQX_TERM:
      return j ? Term(c, lastrc) : lastrc;
    case SQX_REOPN:
      if (!j || !j->hash_table) {
        if (j) KeysFromJndx(j);
        sqxpush(gcb, outer, SQX_REOPN);
        sqxpush(gcb, inner, SQX_REOPN);
        return lastrc;
      }
      return Reopen(c, lastrc);
    default:
      xpmout(3, 630, (int)action);
      return lastrc;
  }
}

bool sqxjhshkeep(SQLOP* op, int32_t (*sink)(void*), void* sinkarg) {
  SQLOP* outer = nullptr;
  JHSH* j = Hashjoin(op, &outer);
  if (!j || j->keep) return false;
  // A run abandoned inside its batch before: the batch's holds are back.
  if (j->batched) sqxfilunbatch(outer, false);
  j->batched = 0;
  j->codekept = 0;
  j->keeprec.j = j;
  j->keeprec.fil = outer;
  hspushrst(&j->keeprec.rst, KeepAbandoned);
  j->keep = 1;
  j->sink = sink;
  j->sinkarg = sinkarg;
  return true;
}

void sqxjhshunkeep(SQLOP* op) {
  SQLOP* outer = nullptr;
  JHSH* j = Hashjoin(op, &outer);
  if (!j || !j->keep) return;
  if (j->batched) sqxfilunbatch(outer, true);
  j->batched = 0;
  if (j->codekept) sqxcgrelease(&j->keephold);
  j->codekept = 0;
  j->keep = 0;
  j->sink = nullptr;
  hspoprst(&j->keeprec.rst);
}
