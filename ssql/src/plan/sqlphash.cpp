// Sizing of the hash table of a hash join, in pages of executor work
// memory: how many blocks the inner input needs, how many partitions the
// rows that do not fit are written to, the table's prime capacity, and
// the predicted number of table fillings that decides between the hash
// join and the merge join it replaces.  Plain arithmetic on the plan's
// estimates; the planner's memory trial pool `memstash` is used only
// while the order pass runs, on the statement's thread.
#include <cmath>

#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "xm.h"

namespace {

constexpr double kLoad = 0.71;
constexpr int32_t kMaxBlocks = 13;
constexpr int64_t kSigLen = 16;

// Usable bytes of a page for table records.
int64_t PagePayload(SQL_GCB* gcb) { return sqxbsiz(gcb) - 8; }

}  // namespace

int32_t isa_prime(int64_t candidate) {
  if (candidate < 4) return candidate > 1 ? 1 : 0;
  if (candidate % 2 == 0) return 0;
  const auto limit = (int64_t)std::ceil(std::sqrt((double)candidate));
  for (int64_t d = 3; d <= limit; d += 2)
    if (candidate % d == 0) return 0;
  return 1;
}

int64_t nearest_prime(int64_t candidate) {
  if (candidate < 2) return 0;
  if (isa_prime(candidate)) return candidate;
  int64_t c = candidate % 2 == 0 ? candidate - 1 : candidate - 2;
  for (; c > 2; c -= 2)
    if (isa_prime(c)) return c;
  return 2;
}

double calc_mno(SQL_GCB* gcb, int64_t bufleng, int64_t recsize, double size_src_inner, int32_t num_mBlocks) {
  const double p = (double)PagePayload(gcb);
  const double inner_blocks = std::ceil(size_src_inner * (double)recsize / (double)bufleng / p);
  const double obbs = std::ceil((inner_blocks / kLoad - num_mBlocks) / (num_mBlocks - 1));
  return obbs > 0 ? obbs : 0.0;
}

int64_t calc_mhc(SQL_GCB* gcb, int64_t recsize, double num_OBBs_needed, int32_t num_mBlocks) {
  const int32_t m = num_mBlocks + 3 < kMaxBlocks ? num_mBlocks + 3 : kMaxBlocks;
  const double left = m - num_OBBs_needed;
  if (left <= 0) return 0;
  const int64_t per_page = PagePayload(gcb) / recsize;
  return nearest_prime((int64_t)(left * (double)per_page));
}

int32_t jhsh_sizing(SQL_GCB* gcb, int64_t inner_bufleng, double inner_size, double inner_nobs, SQXJ_HASH_SHR* h,
                    double* est, double* overhead) {
  *h = SQXJ_HASH_SHR{};
  *est = 0;
  *overhead = 0;
  const int64_t bufleng = (inner_bufleng + 15) / 8 * 8;
  h->ht_reclen = (inner_bufleng + 7) / 8 * 8;
  h->ht_sslen = kSigLen;
  const int64_t total = h->ht_reclen + kSigLen;
  // The largest block count with output blocks, or the smallest that
  // holds the whole inner input.
  double obbs = -1;
  int32_t blocks = 0;
  for (int32_t n = kMaxBlocks; n >= 2; --n) {
    const double o = calc_mno(gcb, bufleng, total, inner_size, n);
    if (o >= n) break;
    if (o == 0) {
      obbs = 0;
      blocks = n;
      continue;
    }
    if (n == kMaxBlocks) {
      obbs = o;
      blocks = n;
    }
    break;
  }
  if (obbs < 0) return 0;
  h->num_mBlocks = blocks;
  h->num_output_blocks = (int32_t)obbs;
  h->ht_capacity = calc_mhc(gcb, total, obbs, blocks);
  h->ht_size = h->ht_capacity * total;
  h->max_ht_recs = (int64_t)((double)h->ht_capacity * kLoad);
  const int64_t rows_per_page = PagePayload(gcb) / bufleng;
  // A table needs room for a record and a page for a row: a row longer
  // than a page, or no block left for the table, refuses the hash join.
  if (h->ht_capacity < 2 || h->max_ht_recs < 1 || rows_per_page < 1) return 0;
  h->num_adj_ht_blocks = (int32_t)((h->ht_capacity + rows_per_page - 1) / rows_per_page);
  h->num_adj_mBlocks = h->num_adj_ht_blocks + h->num_output_blocks;
  *overhead = (double)kSigLen / (double)total;
  const double fraction = (double)h->num_adj_ht_blocks / (double)h->num_adj_mBlocks;
  *est = fraction * inner_nobs / (double)h->max_ht_recs;
  return 1;
}

int32_t jhsh_accepted(double est, double overhead) { return est <= 5 && (overhead <= 0.3 || est <= 1) ? 1 : 0; }

void* getmem(SQL_GCB* gcb, int64_t n) {
  if (n <= 0 || !gcb->memstash) return nullptr;
  return xmalloc(gcb->memstash, (long)n, 0);
}

void freemem(SQL_GCB* gcb, void* p, int64_t n) {
  if (!p || n <= 0 || !gcb->memstash) return;
  xmfree(gcb->memstash, p, (long)n);
}
