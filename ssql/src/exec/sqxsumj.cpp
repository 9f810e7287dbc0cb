// Grouping a collected input's rows as they arrive.
//
// A plain grouped AGGR step over a SORT that collects its input's rows
// (a join's, say) into pages and orders them by exactly the GROUP BY
// columns: instead of reading the sorted rows back and finding each group's
// end by comparing keys, the step has the SORT hand it each row as it is
// collected (SORT `fold`), finds the row's group by the row's key record
// (the bytes the sort would order it by) in a hash table, and folds the row
// into that group's accumulators.  At the end of the input the groups are
// put into the order of their key records, the order the sort would have
// given, and each group's output row is made as after a control break.
//
// The answers are those of the sorted path: the sort keeps rows with equal
// keys in their input order, so each group's rows are folded in the same
// order, and a group's first row (whose GROUP BY columns the output row
// shows) is the same row.  Two numeric keys that the grouping compares as
// equal (minus zero and zero, two missing values of one kind) give one key
// record here too.  Only plain grouping qualifies: no DISTINCT argument,
// no remerge, no subquery in the step's lists.
//
// The SORT still keeps every row it collects: when the groups outgrow
// kMaxGroups (or their memory cannot be had) the step gives up folding,
// forgets its groups, and the rows are sorted and grouped as ever.
#include <algorithm>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxsortint.h"
#include "sqxstr.h"
#include "sqxsumint.h"
#include "yp.h"

namespace {

// Beyond this many groups the sort groups faster than the table (and the
// groups' memory would outgrow the rows').
constexpr int32_t kMaxGroups = 1 << 16;

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

int64_t Round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

struct Group {
  uint64_t hash;
  SELM* ss;
  char* row;  // the group's first row
  uint64_t* key;  // its key record, zero-filled to whole words
};

bool SameKey(const SORVDSTR& a, const SORVDSTR& b) { return a.pos == b.pos && a.leng == b.leng && a.type == b.type; }

}  // namespace

struct SUMFOLD {
  SUMR* s;
  SQSTEP* u;
  SORT* sort;
  const SORVDSTR* sorvd;  // the sort's keys
  int32_t sorvn;
  const unsigned char* xlat;
  bool numeric;  // some key is a number (its missing values are made one)
  int32_t klen;  // key record bytes
  int32_t kwords;  // ... in whole words
  int64_t rowlen;
  bool inrow;  // every accumulator's argument lies in the row (sqxsaccrowok)
  int64_t strbytes;  // the groups' maxstr and minstr bytes
  uint64_t* key;  // the current row's key record
  // The table: group index + 1, or 0 for a free slot.
  uint32_t* slot;
  uint32_t mask;
  // The scan's groups (grp[0..ngrp), in the order of their first rows
  // until the end of the input, then in the output order), then records
  // of earlier scans kept for reuse (up to nmade).
  Group** grp;
  int32_t ngrp;
  int32_t nmade;
  int32_t cap;
  int32_t next;  // the next group to deliver
  bool armed;  // the SORT folds for this scan
  bool built;
};

namespace {

uint64_t Hash(const uint64_t* k, int32_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t)n;
  for (int32_t i = 0; i < n; ++i) {
    h ^= k[i];
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return h ^ (h >> 32);
}

bool Equal(const uint64_t* a, const uint64_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The row's key record into f->key.
void MakeKey(SUMFOLD* f, const char* row) {
  f->key[f->kwords - 1] = 0;
  auto* k = reinterpret_cast<unsigned char*>(f->key);
  sortkey(k, row, f->sorvn, f->sorvd, f->xlat);
  if (!f->numeric) return;
  // A missing value (its sortable form starts with two zero bytes) keeps
  // its kind (the third byte) only.
  for (int32_t i = 0; i < f->sorvn; ++i) {
    const SORVDSTR& v = f->sorvd[i];
    if (v.type == 1 && v.leng > 3 && k[0] == 0 && k[1] == 0) memset(k + 3, 0, (size_t)v.leng - 3);
    k += v.leng;
  }
}

// A record for a new group, or none when its memory cannot be had.
Group* NewGroup(SUMFOLD* f, const char* row, uint64_t hash) {
  SUMR* s = f->s;
  SQL_GCB* gcb = s->gcb;
  Group* g;
  if (f->ngrp < f->nmade) {
    g = f->grp[f->ngrp];
  } else {
    if (f->nmade == f->cap) {
      const int32_t cap = f->cap ? f->cap * 2 : 64;
      auto* grp = static_cast<Group**>(sqlmem(gcb, cap * (int64_t)sizeof(Group*), SQL_MEM_MAYFAIL));
      if (!grp) return nullptr;
      if (f->nmade > 0) memcpy(grp, f->grp, (size_t)f->nmade * sizeof(Group*));
      f->grp = grp;
      f->cap = cap;
    }
    const int64_t sel = s->nssels * (int64_t)sizeof(SELM);
    const int64_t bytes = Round8(sizeof(Group)) + f->kwords * 8 + Round8(sel) + Round8(f->rowlen) + f->strbytes;
    auto* p = static_cast<char*>(sqlmem(gcb, bytes, SQL_MEM_MAYFAIL));
    if (!p) return nullptr;
    g = reinterpret_cast<Group*>(p);
    p += Round8(sizeof(Group));
    g->key = reinterpret_cast<uint64_t*>(p);
    p += f->kwords * 8;
    g->ss = reinterpret_cast<SELM*>(p);
    p += Round8(sel);
    g->row = p;
    p += Round8(f->rowlen);
    // The accumulators as the step's own, with room of their own for the
    // extreme character values.
    if (s->nssels > 0) memcpy(g->ss, s->ss, (size_t)sel);
    for (int32_t i = 0; i < s->nssels; ++i) {
      SELM& e = g->ss[i];
      if (e.maxstr) {
        e.maxstr = p;
        p += e.d.leng;
      }
      if (e.minstr) {
        e.minstr = p;
        p += e.d.leng;
      }
    }
    f->grp[f->nmade++] = g;
  }
  sqxsiss(gcb, g->ss, s->ssel, s->nssels, 0);
  g->hash = hash;
  memcpy(g->key, f->key, (size_t)f->kwords * 8);
  memcpy(g->row, row, (size_t)f->rowlen);
  ++f->ngrp;
  return g;
}

// Doubles the table and puts the groups back in it.
bool Grow(SUMFOLD* f) {
  const uint32_t n = (f->mask + 1) * 2;
  auto* slot = static_cast<uint32_t*>(sqlmem(f->s->gcb, n * (int64_t)sizeof(uint32_t), SQL_MEM_MAYFAIL));
  if (!slot) return false;
  memset(slot, 0, n * sizeof(uint32_t));
  f->slot = slot;
  f->mask = n - 1;
  for (int32_t i = 0; i < f->ngrp; ++i) {
    uint32_t at = (uint32_t)f->grp[i]->hash & f->mask;
    while (slot[at]) at = (at + 1) & f->mask;
    slot[at] = (uint32_t)i + 1;
  }
  return true;
}

// The SORT's fold: 0 when the row is folded, 1 to give up.
int32_t Fold(void* arg, const char* row) {
  auto* f = static_cast<SUMFOLD*>(arg);
  MakeKey(f, row);
  const uint64_t h = Hash(f->key, f->kwords);
  uint32_t at = (uint32_t)h & f->mask;
  Group* g = nullptr;
  for (;;) {
    const uint32_t i = f->slot[at];
    if (i == 0) break;
    Group* c = f->grp[i - 1];
    if (c->hash == h && Equal(c->key, f->key, f->kwords)) {
      g = c;
      break;
    }
    at = (at + 1) & f->mask;
  }
  if (!g) {
    if (f->ngrp >= kMaxGroups) return 1;
    g = NewGroup(f, row, h);
    if (!g) return 1;
    f->slot[at] = (uint32_t)f->ngrp;
    // At most half the slots taken.
    if ((uint32_t)f->ngrp * 2 > f->mask && !Grow(f)) return 1;
  }
  SUMR* s = f->s;
  if (f->inrow) {
    sqxsaccrow(g->ss, s->nssels, row);
    return 0;
  }
  SQSTEP* u = f->u;
  char* keep = u->source[1];
  u->source[1] = const_cast<char*>(row);
  int32_t lastrc = 0;
  const int32_t rc = sqxsacc(g->ss, s->nssels, nullptr, 0, u, &lastrc);
  u->source[1] = keep;
  return rc < 0 ? rc : 0;
}

// Empties the table: from each group's first slot, every slot up to a free
// one (a group's slot lies in that run, or in the run of an earlier group
// that went on over it).  The groups may be in any order by then.
void Forget(SUMFOLD* f) {
  for (int32_t i = 0; i < f->ngrp; ++i)
    for (uint32_t at = (uint32_t)f->grp[i]->hash & f->mask; f->slot[at]; at = (at + 1) & f->mask) f->slot[at] = 0;
  f->ngrp = 0;
  f->next = 0;
  f->built = false;
}

}  // namespace

SUMFOLD* sqxsumjset(SQLOP* op, SQSTEP* u, SUMR* s) {
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 1);
  SQSTEP* in = Step(t);
  if ((s->attribs & SQX_ATTR_REMERGE) || s->ndsels > 0 || s->ngrpels < 1 || !s->in.sort_step || !t ||
      t->code != SQL_SORT || !in || !in->stephook || in->bufleng <= 0)
    return nullptr;
  auto* sort = static_cast<SORT*>(in->stephook);
  SQXZSRT& z = sort->zsrt;
  // Collected rows only: a sort that reads a scan itself keeps none.
  if (z.src || z.sorflags != 0 || z.sorvn != s->ngrpels || !z.sorvd || z.in.lrecl != in->bufleng) return nullptr;
  if (sqxcallssubq(gcb, sqwget(op, 2)) || sqxcallssubq(gcb, sqwget(op, 5)) || sqxcallssubq(gcb, sqwget(op, 6)))
    return nullptr;
  // Every group column is a sort key and every sort key a group column,
  // ascending: the rows of a group have one key record.
  int64_t klen = 0;
  bool numeric = false;
  for (int32_t j = 0; j < z.sorvn; ++j) {
    const SORVDSTR& k = z.sorvd[j];
    if (k.flags != 1 || k.leng < 1 || k.pos < 0 || k.pos + k.leng > in->bufleng) return nullptr;
    bool found = false;
    for (int32_t i = 0; i < s->ngrpels && !found; ++i) found = SameKey(k, s->in.sorvd[i]);
    if (!found) return nullptr;
    klen += k.leng;
    numeric |= k.type == 1;
  }
  for (int32_t i = 0; i < s->ngrpels; ++i) {
    bool found = false;
    for (int32_t j = 0; j < z.sorvn && !found; ++j) found = SameKey(s->in.sorvd[i], z.sorvd[j]);
    if (!found) return nullptr;
  }
  if (klen < 1 || klen > 4096) return nullptr;
  auto* f = static_cast<SUMFOLD*>(sqlmem(gcb, sizeof(SUMFOLD), 0));
  f->s = s;
  f->u = u;
  f->sort = sort;
  f->sorvd = z.sorvd;
  f->sorvn = z.sorvn;
  f->xlat = static_cast<const unsigned char*>(gcb->opt.xlat);
  f->numeric = numeric;
  f->klen = (int32_t)klen;
  f->kwords = (int32_t)((klen + 7) / 8);
  f->rowlen = in->bufleng;
  f->inrow = sqxsaccrowok(s->ss, s->nssels, in->bufleng, u);
  for (int32_t i = 0; i < s->nssels; ++i) {
    if (s->ss[i].maxstr) f->strbytes += s->ss[i].d.leng;
    if (s->ss[i].minstr) f->strbytes += s->ss[i].d.leng;
  }
  f->strbytes = Round8(f->strbytes);
  f->key = static_cast<uint64_t*>(sqlmem(gcb, f->kwords * 8, 0));
  f->mask = 255;
  f->slot = static_cast<uint32_t*>(sqlmem(gcb, (f->mask + 1) * (int64_t)sizeof(uint32_t), 0));
  return f;
}

void sqxsumjarm(SUMFOLD* f) {
  if (!f) return;
  Forget(f);
  f->armed = true;
  f->sort->fold = Fold;
  f->sort->foldarg = f;
  f->sort->foldrc = 0;
  f->sort->folded = false;
}

bool sqxsumjdone(const SUMFOLD* f) { return f && f->armed && f->sort->folded; }

int32_t sqxsumjget(SQLOP* op, SQSTEP* u, SUMR* s, SUMFOLD* f) {
  if (!f->built) {
    // The groups in the order of their key records.
    std::sort(f->grp, f->grp + f->ngrp,
              [n = f->kwords](const Group* a, const Group* b) {
                return memcmp(a->key, b->key, (size_t)n * 8) < 0;
              });
    f->built = true;
    f->next = 0;
  }
  while (f->next < f->ngrp) {
    Group* g = f->grp[f->next++];
    const int32_t t = sqxsumgout(op, u, s, g->row, g->ss);
    if (t != 2) return t;
  }
  s->finished = 1;
  return SQX_RC_EOF;
}
