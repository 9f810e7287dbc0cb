// The star join's CARTESIAN strategy ("COMPOSITE" in the planner's notes):
// the driver thread reads the phase-1 dimensions, walks the product of
// their kept rows in nested loops, smallest dimension outermost, and
// probes the fact table's composite index with the key range of every
// combination; each fact row found is completed by the phase-2 lookups
// (sqlstarint.h).
#include <bit>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlstarint.h"
#include "sqxstr.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"
#include "zstr.h"
#include "ztrans.h"
#include "hsnum.h"

namespace {

// Runs the nested-loop join on one driver thread, with all state held in the SQSSSDC block.
// StarDriverCartesian first has ReplanIndex fix the index, then binds its key parts to dimensions
// and allocates the key buffers, and each of these steps uses the result of the one before.
// CartJoinFact then recurses one level per phase-1 dimension, writing its value into both minkey
// and maxkey. The innermost level calls ProbeFact, which reads the fact rows in that range and
// passes them on to projection or to the phase-2 lookups.
constexpr char kStem[] = "sqlstarcart";

#define STJ_TRACE(gcb, rc) sqlstartrace((gcb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

// Clamps the name length to 0..32, and a null data set counts as 0, so the result can be used
// directly as a copy length.
int32_t MemLen(const SQLDS* ds) {
  int32_t n = ds ? ds->memlen : 0;
  return n < 0 ? 0 : n > 32 ? 32 : n;
}

SQLDS* FactDs(const SQSSSDC* sdc) {
  const SQLOP* t = sdc->jdc.sqss ? sdc->jdc.sqss->factTable : nullptr;
  return t ? t->u.tleaf.ds : nullptr;
}

// The link's own variable number wins when positive; otherwise the NAMESTR supplies it, and 0
// means that neither is there.
int32_t PartColumn(XIKEYSTR* k, int32_t part) {
  const XIKLINK* p = xikpart(k, part);
  if (p->kvarnum > 0) return p->kvarnum;
  return p->knamptr ? p->knamptr->nvar0 : 0;
}

// A part ends where the next one starts, and the last ends at keylen: offsets 0 and 8 with keylen
// 12 give lengths 8 and 4.
int32_t PartLen(XIKEYSTR* k, int32_t p) {
  const int64_t end = p + 1 < k->keyparts ? xikpart(k, p + 1)->keyoff : k->keylen;
  return (int32_t)(end - xikpart(k, p)->keyoff);
}

// A part without a NAMESTR counts as character.
bool PartNumeric(XIKEYSTR* k, int32_t p) {
  const XIKLINK* l = xikpart(k, p);
  return l->knamptr && l->knamptr->ntype == 1;
}

bool SameName(const XIKEYSTR* a, const XIKEYSTR* b) {
  return a && b && a->knamel == b->knamel && wzstcmn(a->kname, a->knamel, b->kname, b->knamel) == 0;
}

// A note line built piece by piece.
struct Note {
  char text[1024];
  size_t len = 0;
  void Add(const char* s, int32_t n) {
    if (n < 0) n = 0;
    // Clips instead of overflowing and keeps one byte for the terminator: with len 1000 and n 50,
    // n becomes 23 and the NUL lands in text[1023].
    if (len + (size_t)n + 1 >= sizeof text) n = (int32_t)(sizeof text - len - 1);
    memcpy(text + len, s, (size_t)n);
    len += (size_t)n;
    text[len] = '\0';
  }
  void Add(const char* s) { Add(s, (int32_t)strlen(s)); }
};

void AddColumnName(Note* n, const SQLSYM* s) {
  if (s) n->Add(s->name, s->namelen > 32 ? 32 : s->namelen);
}

void AddKeyName(Note* n, const XIKEYSTR* k) { n->Add(k->kname, k->knamel > 32 ? 32 : k->knamel); }

// The traces of a probe on standard output.
void PrintKey(XIKEYSTR* k, const char* key) {
  for (int32_t p = 0; p < k->keyparts; ++p) {
    if (p) printf(" | ");
    const char* at = key + xikpart(k, p)->keyoff;
    const int32_t len = PartLen(k, p);
    if (PartNumeric(k, p)) {
      unsigned char b[8] = {0};
      const int32_t n = len > 8 ? 8 : len;
      // The bytes are converted in a local copy, so printing leaves the probe key as it was.
      memcpy(b, at + (len > 8 ? len - 8 : 0), (size_t)n);
      hsrsdbl(b, n);
      double d = 0;
      hsrftrc(b, n, &d);
      printf("%e", d);
    } else {
      printf("%.*s", (int)len, at);
    }
  }
}

void DumpKey(SQSSSDC* sdc) {
  printf("PROBE: MINKEY=(");
  PrintKey(sdc->keystr, sdc->minkey);
  printf(") MAXKEY=(");
  PrintKey(sdc->keystr, sdc->maxkey);
  printf(")\n");
  fflush(stdout);
}

}  // namespace

// Sorts the phase-1 dimensions by row count, then takes the first index whose leading parts are
// their fact columns in that same order. Failing that, it falls back to the planner's index, found
// by name in the file's own list. keystr is set only on success.
int32_t ReplanIndex(SQSSSDC* sdc) {
  SQL_GCB* gcb = sdc->gcb;
  const int32_t n = sdc->npreconds;
  for (int32_t i = 0; i < n; ++i) sdc->dqborder[i] = StarBlock(sdc->dimvec[i]);
  for (int32_t i = 0; i < n; ++i) {
    // Selection sort: counts 500, 20, 100 become 20, 500, 100 and then 20, 100, 500. jpos records
    // the final place.
    int32_t best = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (sdc->dqborder[j]->nobs < sdc->dqborder[best]->nobs) best = j;
    SQSSDQB* t = sdc->dqborder[i];
    sdc->dqborder[i] = sdc->dqborder[best];
    sdc->dqborder[best] = t;
    sdc->dqborder[i]->jpos = i;
  }
  XIKEYSTR* list = nullptr;
  int32_t rc = xikobtn(sdc->xofid, &list);
  if (rc < 0) return STJ_TRACE(gcb, rc);
  // An index with more parts than the planner's choice is not considered; without such a choice
  // there is no upper limit.
  const int32_t most = sdc->best_index ? sdc->best_index->keyparts : INT32_MAX;
  XIKEYSTR* found = nullptr;
  for (XIKEYSTR* k = list; k && !found; k = k->next) {
    if (k->keyparts < n || k->keyparts > most) continue;
    bool fits = true;
    for (int32_t p = n - 1; p >= 0 && fits; --p)
      fits = sdc->dqborder[p]->fsym && sdc->dqborder[p]->fsym->var == PartColumn(k, p);
    if (fits) found = k;
  }
  const SQLDS* ds = FactDs(sdc);
  const bool verbose = sqlstarverbose(gcb);
  XIKEYSTR* use = found;
  if (!use) {
    for (XIKEYSTR* k = list; k && !use; k = k->next)
      if (SameName(k, sdc->best_index)) use = k;
    if (!use) return STJ_TRACE(gcb, SQSS_RC_PLAN);
    Note l;
    l.Add("FACT TABLE=");
    l.Add(ds->mem, MemLen(ds));
    l.Add(": BEST INDEX FOR THIS QUERY=(");
    for (int32_t p = 0; p < n; ++p) {
      if (p) l.Add(" ");
      AddColumnName(&l, sdc->dqborder[p]->fsym);
    }
    l.Add(")");
    xpslog("%3z%s", l.text);
  } else if (verbose && sdc->best_index && !SameName(use, sdc->best_index)) {
    Note l;
    l.Add("FACT TABLE=");
    l.Add(ds->mem, MemLen(ds));
    l.Add(": REPLAN INDEX SWITCHED FROM ");
    AddKeyName(&l, sdc->best_index);
    l.Add(" TO ");
    AddKeyName(&l, use);
    xpslog("%3z%s", l.text);
  }
  if (verbose) {
    Note l;
    l.Add("FACT TABLE=");
    l.Add(ds->mem, MemLen(ds));
    l.Add(": USING INDEX ");
    AddKeyName(&l, use);
    l.Add("=(");
    for (int32_t p = 0; p < use->keyparts; ++p) {
      if (p) l.Add(" ");
      const NAMESTR* nm = xikpart(use, p)->knamptr;
      if (nm && nm->name_p) l.Add(nm->name_p, nm->namelen > 32 ? 32 : nm->namelen);
    }
    l.Add(")");
    xpslog("%3z%s", l.text);
  }
  sdc->keystr = use;
  return 0;
}

// Binds key part k to the dimension joined on that fact column. The recursion follows this map, so
// with the fallback index the nesting follows the key's order, not the row counts.
static int32_t CartSetupJmap(SQSSSDC* sdc, XIKEYSTR* keystr) {
  const int32_t parts = keystr->keyparts < sdc->npreconds ? keystr->keyparts : sdc->npreconds;
  for (int32_t k = 0; k < parts; ++k) {
    SQSSDQB* hit = nullptr;
    for (int32_t i = 0; i < sdc->npreconds && !hit; ++i) {
      SQSSDQB* q = StarBlock(sdc->dimvec[i]);
      if (q && q->fsym && q->fsym->var == PartColumn(keystr, k)) hit = q;
    }
    if (!hit || !hit->keyxsym) return STJ_TRACE(sdc->gcb, SQSS_RC_PLAN);
    sdc->jmap[k].dqb = hit;
    sdc->jmap[k].xsym = hit->keyxsym;
  }
  return 0;
}

static int32_t CartInitKeybufs(SQSSSDC* sdc, XIKEYSTR* keystr) {
  const int64_t kl = keystr->keylen > 0 ? keystr->keylen : 1;
  // Seeds are needed only when the index has parts that no phase-1 dimension fills. A null minseed
  // later tells CartJoinFact that there are none.
  const bool seeds = keystr->keyparts > sdc->npreconds;
  // One block holds all the buffers, keylen apart: with keylen 16 and seeds it is 80 bytes, and
  // maxseed starts at 64.
  char* area = static_cast<char*>(sqlmem(sdc->gcb, kl * (seeds ? 5 : 3), SQL_MEM_MAYFAIL));
  if (!area) return STJ_TRACE(sdc->gcb, SQSS_RC_NOMEM);
  sdc->minkey = area;
  sdc->maxkey = area + kl;
  sdc->savekey = area + 2 * kl;
  sdc->minseed = seeds ? area + 3 * kl : nullptr;
  sdc->maxseed = seeds ? area + 4 * kl : nullptr;
  if (!seeds) return 0;
  // Missing values sort below every number: the lowest is "._".
  const double lowest = std::bit_cast<double>(Z_MISS_BITS_UNDERSCORE);
  const double highest = DBL_MAX;
  for (int32_t p = 0; p < keystr->keyparts; ++p) {
    if (PartNumeric(keystr, p)) {
      // xvkput1 takes part numbers from 1, while xikpart counts from 0.
      int32_t rc = xvkput1(keystr, p + 1, reinterpret_cast<const char*>(&lowest), 8, sdc->minseed);
      if (rc == 0) rc = xvkput1(keystr, p + 1, reinterpret_cast<const char*>(&highest), 8, sdc->maxseed);
      if (rc < 0) return STJ_TRACE(sdc->gcb, rc);
    } else {
      const int64_t off = xikpart(keystr, p)->keyoff;
      memset(sdc->minseed + off, 0x00, (size_t)PartLen(keystr, p));
      memset(sdc->maxseed + off, 0xFF, (size_t)PartLen(keystr, p));
    }
  }
  return 0;
}

// Reads every fact row between minkey and maxkey. End of data is the normal way out and becomes 0;
// a stop is passed up without a trace.
int32_t ProbeFact(SQSSSDC* sdc) {
  SQL_GCB* gcb = sdc->gcb;
  XIKEYSTR* k = sdc->keystr;
  if ((gcb->opt.dbg & SQL_DBG_TRACE) || sqldbg(gcb, "probe$")) DumpKey(sdc);
  // Counts probes whose low key is not below the previous one. The first probe is left out because
  // savekey holds nothing yet.
  if (sdc->factprobes > 0 && memcmp(sdc->minkey, sdc->savekey, (size_t)k->keylen) >= 0) ++sdc->numsorted;
  memcpy(sdc->savekey, sdc->minkey, (size_t)k->keylen);
  ++sdc->factprobes;
  int32_t rc = xikpnt(sdc->xofid, k, sdc->minkey, 'E', sdc->maxkey, 'E');
  if (rc < 0) return STJ_TRACE(gcb, rc);
  bool first = true;
  for (;;) {
    rc = StarFactNext(sdc, "STARJOIN", 71);
    if (rc == SQSS_RC_EOD) {
      rc = 0;
      break;
    }
    if (rc != 0) break;
    // Counted once per probe and before the fact test, so a probe whose rows all fail the test is
    // still a hit.
    if (first) ++sdc->facthits, first = false;
    if (sdc->facttest) {
      rc = StarTest(gcb, sdc->xofid, sdc->facttest);
      if (rc < 0) return STJ_TRACE(gcb, rc);
      if (rc == 0) continue;
    }
    rc = xvget(sdc->xvid, sdc->rowbuf);
    if (rc < 0) {
      STJ_TRACE(gcb, rc);
      break;
    }
    // Phase-2 dimensions follow the phase-1 ones in dimvec, so the lookups start at index
    // npreconds.
    rc = sdc->npostconds == 0 ? ProjectCols(sdc) : LookupDim(sdc, sdc->npreconds);
    if (rc != 0) {
      if (rc != SQSS_RC_STOPPED) STJ_TRACE(gcb, rc);
      break;
    }
  }
  if (rc == 0) {
    const int32_t frc = StarFlush(sdc);
    if (frc != 0) return frc;
  }
  return rc;
}

// Handles level kpos of the nest: each kept row sets its key part, then the next level or the
// probe runs. Two dimensions of 3 and 4 rows give at most 12 probes.
static int32_t CartJoinFact(SQSSSDC* sdc, int32_t kpos) {
  SQL_GCB* gcb = sdc->gcb;
  XIKEYSTR* k = sdc->keystr;
  SQSSDQB* q = sdc->jmap[kpos].dqb;
  const SQXSYM* x = sdc->jmap[kpos].xsym;
  const int32_t klen = PartLen(k, kpos);
  const bool character = x->l.type == 2;
  for (;;) {
    if (sqlstarinterrupted(gcb)) {
      xpslog("%1zSTARJOIN(%d): Execution interrupted", 72);
      return SQSS_RC_STOPPED;
    }
    if (sqlstarstopping(sdc)) return SQSS_RC_STOPPED;
    char* row = nullptr;
    int32_t rc = q->next(q, &row);
    if (rc == SQSS_RC_EOD) {
      // Rewinding lets this level start again from its first row when the level outside it
      // advances.
      rc = q->rewind(q);
      if (rc != 0) return STJ_TRACE(gcb, rc);
      return kpos == 0 ? StarFlush(sdc) : 0;
    }
    if (rc != 0) return STJ_TRACE(gcb, rc);
    q->currow = row;
    // Loaded once per outermost row. Deeper levels overwrite only their own parts, so the parts
    // beyond the phase-1 dimensions keep their seeds.
    if (kpos == 0 && sdc->minseed) {
      memcpy(sdc->minkey, sdc->minseed, (size_t)k->keylen);
      memcpy(sdc->maxkey, sdc->maxseed, (size_t)k->keylen);
    }
    const char* value = row + x->buf_off;
    // A dimension value that the fact column cannot hold matches no row.
    if (!StarFits(value, (int32_t)x->l.leng, klen, character)) continue;
    // The same value in both keys pins this part to equality. With values 5 and 7 on a three-part
    // numeric key, the range runs from (5, 7, ._) to (5, 7, DBL_MAX).
    rc = xvkput1(k, kpos + 1, value, (int32_t)x->l.leng, sdc->minkey);
    if (rc == 0) rc = xvkput1(k, kpos + 1, value, (int32_t)x->l.leng, sdc->maxkey);
    if (rc < 0) return STJ_TRACE(gcb, rc);
    rc = kpos + 1 < sdc->npreconds ? CartJoinFact(sdc, kpos + 1) : ProbeFact(sdc);
    if (rc != 0) return rc == SQSS_RC_STOPPED ? rc : STJ_TRACE(gcb, rc);
  }
}

// The thread's return value is always null; the outcome goes to StarDriverEnd, which is called on
// every path.
void* StarDriverCartesian(void* arg) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  SQL_GCB* gcb = sdc->gcb;
  int32_t rc = StarDriverBegin(sdc, "STARCARTESIAN", "STARJOIN", 73, 74);
  bool go = false;
  if (rc == 0) {
    if (sqlstarverbose(gcb))
      xpslog("%3zDIMENSION CARTESIAN PRODUCT PRODUCES %ll ROWS", (long long)sdc->crossrows);
    // An empty product can match no fact row, so all the setup is skipped and rc stays 0.
    go = sdc->crossrows > 0;
  }
  if (go) {
    rc = ReplanIndex(sdc);
    if (rc == 0) rc = CartSetupJmap(sdc, sdc->keystr);
    if (rc == 0) rc = CartInitKeybufs(sdc, sdc->keystr);
    for (int32_t i = sdc->npreconds; i < sdc->nconds && rc == 0; ++i) {
      SQSSDQB* q = StarBlock(sdc->dimvec[i]);
      rc = q ? q->open(q, 2) : STJ_ASSERT();
    }
    if (rc == 0 && sdc->npostconds > 0) rc = SetupLmap(sdc, sdc->npreconds);
    if (rc == 0 && (rc = xikset(sdc->xofid, sdc->keystr)) < 0) STJ_TRACE(gcb, rc);
    if (rc == 0) {
      xpslog("STARCARTESIAN: SETUP FACT JOIN FINISHED\n");
      PrintRecursion(sdc);
      rc = CartJoinFact(sdc, 0);
      if (rc < 0) STJ_TRACE(gcb, rc);
      // The totals are printed after a stopped or failed join too, and then cover only the work
      // done so far.
      if (sqlstarverbose(gcb))
        xpslog("%3zFACT PROBES=%ll(SORTED=%ll); FACT HITS=%ll; JOIN PRODUCED=%ll", (long long)sdc->factprobes,
               (long long)sdc->numsorted, (long long)sdc->facthits, (long long)sdc->joinrows);
      PrintLookups(sdc);
    }
  }
  StarDriverEnd(sdc, rc);
  xpslog("STARCARTESIAN: FINISHED\n");
  return nullptr;
}
