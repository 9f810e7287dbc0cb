// The engine of the access-control tables: opening with retries against a
// busy table, creating a table with its first row and index, appending,
// and the keyed search that runs segment by segment over the table's one
// B-tree index and finds, takes, deletes, updates or lists the rows whose
// key (or key prefix) matches the key row image of the handle.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aclint.h"
#include "dacol.h"
#include "daidx.h"
#include "damem.h"
#include "darc.h"
#include "ix.h"

using namespace acl;

ACL_GCB* ACLGCB = nullptr;
std::atomic<int32_t> ACLMAXFAIL{AC_MAXFAIL_DEF};
std::atomic<int32_t> ACLDELAY{AC_DELAY_DEF};
std::atomic<int32_t> ACLDEBUG{0};
std::atomic<void (*)(int32_t)> acdelayhook{nullptr};

namespace {

constexpr int32_t kChunk = 1024;  // row numbers taken from a row list at a time

void Lock() {
  if (ACLGCB) pthread_mutex_lock(&ACLGCB->lock);
}
void Unlock() {
  if (ACLGCB) pthread_mutex_unlock(&ACLGCB->lock);
}

void Delay() {
  int32_t secs = ACLDELAY.load(std::memory_order_relaxed);
  void (*hook)(int32_t) = acdelayhook.load();
  if (hook) {
    hook(secs);
    return;
  }
  struct timespec ts = {(time_t)secs, 0}, rem;
  while (nanosleep(&ts, &rem) != 0 && errno == EINTR) ts = rem;
}

int NameLen(const U_SNAME* n) { return n->len < 0 ? 0 : n->len > U_SNAMELEN ? U_SNAMELEN : n->len; }

// The key buffer's key row image (n bytes) into dst; the read position
// stays.
int32_t GetKey(ACL_HANDLE* h, void* dst, int32_t n) {
  if (n < 0 || h->keymax - h->keybegin < n) {
    h->status = AC_RC_OVERFLOW;
    return AC_RC_OVERFLOW;
  }
  memcpy(dst, h->keybegin, (size_t)n);
  return 0;
}

// The next row image of the row buffer into dst.
int32_t ReadObs(ACL_HANDLE* h, void* dst, int32_t n) {
  if (n < 0 || h->obsmax - h->obscur < n) {
    h->status = AC_RC_OVERFLOW;
    return AC_RC_OVERFLOW;
  }
  memcpy(dst, h->obscur, (size_t)n);
  h->obscur += n;
  return 0;
}

// A row's user name and rights byte appended to the access list, which
// grows by AC_LISTSTEP entries when full.
int32_t WritQuery(ACL_HANDLE* h, const unsigned char* row) {
  ACL_ACCESS_EXT* l = h->access_list_ptr;
  if (!l) {
    h->status = 1;
    return 1;
  }
  if (l->current_index >= l->element_count) {
    int32_t n = l->element_count + AC_LISTSTEP;
    ACL_ACCESS* v = (ACL_ACCESS*)realloc(l->acstruct, sizeof(ACL_ACCESS) * (size_t)n);
    if (!v) {
      h->status = 1;
      return 1;
    }
    l->acstruct = v;
    l->element_count = n;
  }
  ACL_ACCESS* e = &l->acstruct[l->current_index++];
  memcpy(e->username, row + kPUser, 8);
  e->privmask = row[kPPriv];
  return 0;
}

// The number of the table's column of that name (case ignored), or
// AC_NOCOLUMN.
int32_t FindVar(DA_FID* fid, const U_SNAME* name) {
  int32_t n = fid->numvar ? *fid->numvar : 0;
  int len = NameLen(name);
  for (int32_t i = 0; i < n && fid->vars; i++) {
    const DA_NAMESTR* v = &fid->vars[i];
    if (v->name && v->name_l == len && strncasecmp(v->name, name->name, (size_t)len) == 0)
      return v->nvar0;
  }
  return AC_NOCOLUMN;
}

hs_int32_t Query(DA_FID* fid, TINDEX* t) {
  t->kstr = nullptr;
  hs_int32_t rc = fid->head.mt.queryicb(fid, &t->name, &t->kstr);
  if (rc >= 0 && !t->kstr) rc = DA_RC_INVALID;
  if (rc < 0) hsprint("DAQUERYICB failed. Index: %.*s\n", NameLen(&t->name), t->name.name);
  return rc < 0 ? rc : 0;
}

hs_int32_t CreateIndex(ACL_HANDLE* h, TINDEX* t, DA_FID* fid) {
  int32_t cols[AC_MAXKEYVARS];
  int32_t n = t->nvar < 0 ? 0 : t->nvar > AC_MAXKEYVARS ? AC_MAXKEYVARS : t->nvar;
  for (int32_t i = 0; i < n; i++) cols[i] = FindVar(fid, &t->vnames[i]);
  IX_FILE_T* f = nullptr;
  t->fid = fid;
  t->status = 0;
  hs_int32_t rc = ixcreat(fid, &t->name, h->ggkeyflags, n, cols, nullptr, &h->ginterrupt, 1, &f);
  if (rc < 0 || !f) {
    hsprint("ixcreat failed for index: %.*s\n", NameLen(&t->name), t->name.name);
    return rc < 0 ? rc : IX_RC_FAIL;
  }
  t->hdlKind = TID_FILE;
  t->hdl = f;
  return Query(fid, t);
}

hs_int32_t AppendIndex(ACL_HANDLE* h, TINDEX* t, DA_FID* fid) {
  t->fid = fid;
  t->status = 0;
  hs_int32_t rc = Query(fid, t);
  if (rc != 0) return rc;
  IX_FILE_T* f = nullptr;
  rc = ixappnd(fid, &t->name, 0, &h->ginterrupt, 1, &f);
  if (rc < 0 || !f) {
    hsprint("ixappnd failed for index: %.*s\n", NameLen(&t->name), t->name.name);
    return rc < 0 ? rc : IX_RC_FAIL;
  }
  t->hdlKind = TID_FILE;
  t->hdl = f;
  return 0;
}

hs_int32_t OpenIndex(ACL_HANDLE*, TINDEX* t, DA_FID* fid) {
  t->fid = fid;
  t->status = 0;
  hs_int32_t rc = Query(fid, t);
  if (rc != 0) return rc;
  IX_INDEX_T* ix = nullptr;
  rc = ixopen(fid, &t->name, 0, 1, nullptr, &ix);
  if (rc < 0 || !ix) {
    hsprint("ixopen failed for index: %.*s\n", NameLen(&t->name), t->name.name);
    return rc < 0 ? rc : IX_RC_FAIL;
  }
  t->hdlKind = TID_INDEX;
  t->hdl = ix;
  return 0;
}

// Finishes an index being built (its statistics stored in the table) or
// closes one open for reading.  A finish releases the build whatever its
// outcome, so a failed finish is not followed by an abort.
hs_int32_t CloseIndex(TINDEX* t) {
  if (!t->hdl) return 0;
  hs_int32_t rc = 0;
  if (t->hdlKind == TID_FILE) {
    IX_FILE_T* f = (IX_FILE_T*)t->hdl;
    DA_FID* fid = t->fid;
    int32_t klen = t->kstr && t->kstr->length > 0 ? t->kstr->length : 1;
    DA_KEYSTAT st;
    memset(&st, 0, sizeof st);
    st.minval = calloc(1, (size_t)klen);
    st.maxval = calloc(1, (size_t)klen);
    if (!st.minval || !st.maxval) {
      rc = f->fp.abort(f);
      if (rc == 0) rc = AC_RC_NOMEM;
    } else {
      rc = f->fp.finish(f, fid->xoehdr->numobs, &st);
      if (rc == 0) rc = fid->head.mt.setkeystat(fid, &t->name, &st);
    }
    free(st.minval);
    free(st.maxval);
  } else {
    rc = ix_common_close((IX_INDEX_T*)t->hdl);
  }
  t->hdl = nullptr;
  if (rc < 0) hsprint("Index close failed for index: %.*s\n", NameLen(&t->name), t->name.name);
  return rc < 0 ? rc : 0;
}

// Abandons an index being built, closes one open for reading.
void DropIndex(TINDEX* t) {
  if (!t->hdl) return;
  if (t->hdlKind == TID_FILE)
    ((IX_FILE_T*)t->hdl)->fp.abort((IX_FILE_T*)t->hdl);
  else
    ix_common_close((IX_INDEX_T*)t->hdl);
  t->hdl = nullptr;
}

TINDEX* Node(HS_LIST* l) { return reinterpret_cast<TINDEX*>(l); }
static_assert(offsetof(TINDEX, links) == 0);

// The plural forms: every index of the list; the last failure.
template <typename F>
hs_int32_t EachIndex(ACL_HANDLE* h, F f) {
  hs_int32_t last = 0;
  for (HS_LIST* l = h->ggindexes.next; l != &h->ggindexes; l = l->next) {
    hs_int32_t rc = f(Node(l));
    if (rc != 0) last = rc;
  }
  return last;
}
hs_int32_t CreateIndexes(ACL_HANDLE* h, DA_FID* fid) {
  return EachIndex(h, [&](TINDEX* t) { return CreateIndex(h, t, fid); });
}
hs_int32_t AppendIndexes(ACL_HANDLE* h, DA_FID* fid) {
  return EachIndex(h, [&](TINDEX* t) { return AppendIndex(h, t, fid); });
}
hs_int32_t OpenIndexes(ACL_HANDLE* h, DA_FID* fid) {
  return EachIndex(h, [&](TINDEX* t) { return OpenIndex(h, t, fid); });
}
hs_int32_t CloseIndexes(ACL_HANDLE* h) {
  return EachIndex(h, [](TINDEX* t) { return CloseIndex(t); });
}
void DropIndexes(ACL_HANDLE* h) {
  for (HS_LIST* l = h->ggindexes.next; l != &h->ggindexes; l = l->next) DropIndex(Node(l));
}

// Writes ggnumobs rows of the row buffer after the last row, a buffer of
// block-factor rows at a time, and adds each written buffer to every index
// being built.  The first failure is returned; an index whose add failed
// keeps its status and takes no more rows.
hs_int32_t WriteRows(ACL_HANDLE* h, DA_FID* fid) {
  int32_t obslen = (int32_t)fid->xoehdr->obslen;
  int32_t bf = fid->blockfactor < 1 ? 1 : fid->blockfactor;
  DA_IOCB* iocb = nullptr;
  DA_IOB* iob = nullptr;
  int32_t bufsize = 0;
  hs_int32_t rc = fid->head.mt.getiocb(fid, 21, &iocb);
  if (rc < 0) return rc;
  rc = damkiob(obslen, bf, 1, h->ggnumbuf, &iob, &bufsize);
  if (rc == 0) rc = iocb->mt.setbuf(iocb, iob, bufsize);
  hs_int32_t first = 0;
  int64_t left = h->ggnumobs;
  while (rc >= 0 && left > 0) {
    int32_t n = left < bf ? (int32_t)left : bf;
    // MakeBuffer: n row images of the row buffer.
    for (int32_t i = 0; i < n && rc == 0; i++) rc = ReadObs(h, iob->bufptr + (int64_t)i * obslen, obslen);
    if (rc != 0) break;
    iob->numobs = n;
    iob->locator = -1;
    rc = iocb->mt.dawritev(iocb, 1);
    if (rc < 0) break;
    rc = 0;
    hs_obsno_t from = __atomic_load_n(&fid->xoehdr->numobs, __ATOMIC_ACQUIRE) - n + 1;
    for (HS_LIST* l = h->ggindexes.next; l != &h->ggindexes; l = l->next) {
      TINDEX* t = Node(l);
      if (!t->hdl || t->hdlKind != TID_FILE || t->status != 0) continue;
      IX_FILE_T* f = (IX_FILE_T*)t->hdl;
      int32_t cnt = n;
      hs_int32_t arc = f->fp.add(f, iob->bufptr, from, &cnt);
      if (arc == 0 && cnt != n) arc = IX_RC_FAIL;
      if (arc != 0) {
        hsprint("Error in IXADD on index: %.*s\n", NameLen(&t->name), t->name.name);
        t->status = arc;
        if (first == 0) first = arc;
      }
      t->bno++;
    }
    left -= n;
  }
  if (rc < 0 && first == 0) first = rc;
  if (rc > 0 && first == 0) first = rc;
  iocb->mt.freeiocb(iocb);
  if (iob) dafriob(iob);
  return first;
}

void LogFail(const char* fmt, int32_t count, ACL_HANDLE* h, hs_int32_t rc) {
  hsprint(fmt, count, NameLen(&h->ggostr.name), h->ggostr.name.name, hsstrer(rc));
}

// openfid with the retries of a busy table; the lock is held by the
// caller.
hs_int32_t OpenTries(ACL_HANDLE* h, DA_FID** fid, bool create) {
  DA_LIB* lib = h->gglib;
  for (int32_t count = 1;; count++) {
    *fid = nullptr;
    hs_int32_t rc = lib->mt.openfid(lib, &h->ggostr, fid);
    if (rc >= 0) return rc;
    *fid = nullptr;
    if (rc == DA_RC_READFAIL) {
      if (ACLDEBUG.load(std::memory_order_relaxed))
        LogFail(create ? "ACLDEBUG: accreat: DAOPEN failed: Count=%d Table=%.*s Error=%s\n"
                           : "ACLDEBUG: acopen: DAOPEN failed: Count=%d Table=%.*s Error=%s\n",
                count, h, rc);
      Delay();
      if (count < ACLMAXFAIL.load(std::memory_order_relaxed)) continue;
    }
    if (rc == DA_RC_NOTFOUND && !create) return rc;
    LogFail(create ? "ACLFAIL: accreat: Unable to create ACL table: Count=%d Table=%.*s: Error=%s\n"
                       : "ACLFAIL: acopen: Unable to open ACL table: Count=%d Table=%.*s Error=%s\n",
            count, h, rc);
    return rc;
  }
}

// Reads row obs into the cursor's one-row buffer and checks that it still
// holds the key searched for (another process may have changed the table
// since the index was read).  0, 1 when the row no longer matches, or a
// status.
hs_int32_t ReadRow(DA_IOCB* iocb, DA_IOB* iob, hs_obsno_t obs, const ix_var_t* parts, int32_t n,
                   const unsigned char* keyrow, const unsigned char* key, int32_t keylen,
                   unsigned char* scratch) {
  hs_int32_t rc = iocb->mt.setloc(iocb, obs);
  if (rc < 0) return rc;
  iob->locator = -1;
  iob->numobs = 0;
  rc = iocb->mt.dareadv(iocb, 1);
  if (rc < 0) return rc;
  if (rc == DA_RC_EOF || iob->numobs < 1) return 1;
  ix_var_t mine[AC_MAXKEYVARS];
  for (int32_t i = 0; i < n; i++) {
    mine[i] = parts[i];
    mine[i].value = (const unsigned char*)iob->bufptr + ((const unsigned char*)parts[i].value - keyrow);
  }
  if (ixmkkey(mine, n, scratch) != n || memcmp(scratch, key, (size_t)keylen) != 0) return 1;
  return 0;
}

// The state of one search.
struct Search {
  ACL_HANDLE* h;
  DA_FID* fid;
  TINDEX* t;
  DA_IOCB* iocb;
  DA_IOB* iob;
  int32_t obslen;
  unsigned char* keyrow;   // the key row image
  unsigned char* key;      // the key built from it
  unsigned char* scratch;  // the key of a row read
  hs_obsno_t* rows;
  ix_var_t parts[AC_MAXKEYVARS];
  int32_t nparts;
  int32_t keylen;
  bool taken;
};

// The key of the search from the key row image: false when the index's
// key columns cannot be placed in the row.
bool MakeKey(Search* s) {
  DA_KEYSTR* k = s->t->kstr;
  DA_FID* fid = s->fid;
  int32_t numvar = fid->numvar ? *fid->numvar : 0;
  if (!k || k->nvar < 1 || k->nvar > AC_MAXKEYVARS || !k->nvar0 || !fid->vars) return false;
  int64_t total = 0;
  for (int32_t i = 0; i < k->nvar; i++) {
    int32_t c = k->nvar0[i];
    if (c < 1 || c > numvar) return false;
    const DA_NAMESTR* v = &fid->vars[c - 1];
    if (v->npos < 0 || v->nlng < 0 || (int64_t)v->npos + v->nlng > s->obslen) return false;
    total += v->nlng;
    s->parts[i].value = s->keyrow + v->npos;
    s->parts[i].length = v->nlng;
    s->parts[i].type = v->type == DA_NSNUM ? IX_NUMERIC : IX_CHARACTER;
  }
  if (total > s->obslen) return false;
  s->nparts = k->nvar;
  if (ixmkkey(s->parts, s->nparts, s->key) != s->nparts) return false;
  int32_t klen = k->length;
  if (klen < 0 || klen > total) klen = (int32_t)total;
  if (s->h->ggrevised_keylen > 0 && s->h->ggrevised_keylen < klen) klen = s->h->ggrevised_keylen;
  s->keylen = klen;
  return true;
}

// Acts on one matching row.
hs_int32_t Act(Search* s, hs_obsno_t obs) {
  ACL_HANDLE* h = s->h;
  DA_FID* fid = s->fid;
  int32_t mode = h->ggopmode;
  if (mode == AC_OPDELETE) {
    hs_int32_t rc = fid->head.mt.delobs(fid, obs);
    if (rc < 0) hsprint("DADELOBS failed on obs=%d\n", (int)obs);
    return rc < 0 ? rc : 0;
  }
  hs_int32_t rc = ReadRow(s->iocb, s->iob, obs, s->parts, s->nparts, s->keyrow, s->key, s->keylen,
                          s->scratch);
  if (rc != 0) return rc < 0 ? rc : 0;
  const unsigned char* row = (const unsigned char*)s->iob->bufptr;
  switch (mode) {
    case AC_OPTAKE:
      // Copied before it is deleted; a row that does not fit stays.
      if (WritObs(h, row, s->obslen) != 0) return 0;
      s->iocb->mt.setloc(s->iocb, obs);  // gives the table back before the delete
      rc = fid->head.mt.delobs(fid, obs);
      if (rc < 0) {
        hsprint("DADELOBS failed on obs=%d\n", (int)obs);
        h->obscur -= s->obslen;
        return rc;
      }
      s->taken = true;
      return 0;
    case AC_OPUPDATE:
      if (ReadObs(h, s->iob->bufptr, s->obslen) != 0) {
        s->iocb->mt.setloc(s->iocb, obs);
        return 0;
      }
      s->iob->numobs = 1;
      s->iob->locator = obs;
      rc = s->iocb->mt.dawritev(s->iocb, 1);
      return rc < 0 ? rc : 0;
    case AC_OPLIST:
      return WritQuery(h, row);
    default:
      WritObs(h, row, s->obslen);  // a row that does not fit is dropped; status says so
      return 0;
  }
}

hs_int32_t SearchSegment(Search* s, hs_obsno_t seg) {
  ix_list_t list = nullptr;
  if (ixgetl(&list) != 0 || !list) return AC_RC_NOMEM;
  IX_INDEX_T* ix = (IX_INDEX_T*)s->t->hdl;
  IX_SEGOP_T term;
  memset(&term, 0, sizeof term);
  term.list = list;
  term.value = s->key;
  term.op = IX_EQ;
  term.segment = seg;
  term.v_length = s->keylen;
  hs_int32_t rc = ix->fp.initseg(ix, &term, 0, 0);
  if (rc != 0) {
    hsprint("QuerySeg failed: Index=%.*s Segobs=%d\n", NameLen(&s->t->name), s->t->name.name,
            (int)seg);
    ixfreel(list);
    return rc < 0 ? rc : IX_RC_FAIL;
  }
  hs_int32_t last = 0;
  for (;;) {
    int32_t n = kChunk;
    if (ixrtrve(list, s->rows, &n) != 0 || n < 1) break;
    for (int32_t i = 0; i < n && !s->taken; i++) {
      rc = Act(s, s->rows[i]);
      if (rc != 0) {
        last = rc;
        if (rc == 1 || s->h->ggopmode == AC_OPDELETE) break;
      }
    }
    if (s->taken || last != 0) break;
  }
  ixfreel(list);
  // A row read for update keeps the table until the cursor moves: given
  // back before the next segment's index read, which syncs the table too.
  s->iocb->mt.setloc(s->iocb, 1);
  return last;
}

}  // namespace

namespace acl {

static void FreeColumns(ACL_HANDLE* h);

void PutResid(const ACL_HANDLE* h, unsigned char* at, const char* id, int32_t cls) {
  int32_t i = 0;
  for (; id && i < h->resid_len && id[i] != '\0'; i++)
    at[i] = cls == AC_RCL_DATA ? (unsigned char)toupper((unsigned char)id[i]) : (unsigned char)id[i];
  if (i < h->resid_len) memset(at + i, ' ', (size_t)(h->resid_len - i));
}

void SetTable(ACL_HANDLE* h, const char* name, int32_t mode) {
  h->ggostr = h->ggostr0;
  size_t n = strlen(name);
  if (n > U_SNAMELEN) n = U_SNAMELEN;
  memset(h->ggostr.name.name, ' ', U_SNAMELEN);
  memcpy(h->ggostr.name.name, name, n);
  h->ggostr.name.len = (int16_t)n;
  h->ggostr.mode = mode;
}

// Fills the open request of a new access-control table: owner, name,
// data-set type, output mode, request vector and locale.
static void SetCreate(ACL_HANDLE* h, const char* name, const char* dstype) {
  SetTable(h, name, DA_OMOUTPUT);
  memcpy(h->ggostr.owner_token, h->gglibowner_tok.tok, DA_TOKENLEN);
  memcpy(h->ggostr.dstype, dstype, 8);
  memset(&h->ggostr.rv_120, 0, sizeof h->ggostr.rv_120);
  h->ggostr.rv_120.dsreqv[17] = 0;
  h->ggostr.rv_120.dsreqv[18] = 28;
  memset(h->ggostr.locale, ' ', sizeof h->ggostr.locale);
  h->ggostr.locale[0] = 'C';
  h->ggnumobs = 1;
}

void UseIndex(ACL_HANDLE* h, TINDEX* t) {
  hslinit(&h->ggindexes);
  hslinit(&t->links);
  hslinstail(&h->ggindexes, &t->links);
}

void ResetBuffers(ACL_HANDLE* h) {
  h->keycur = h->keybegin;
  h->obscur = h->obsbegin;
  h->status = 0;
}

int32_t WritObs(ACL_HANDLE* h, const void* row, int32_t n) {
  if (n < 0 || h->obsmax - h->obscur < n) {
    h->status = AC_RC_OVERFLOW;
    return AC_RC_OVERFLOW;
  }
  memcpy(h->obscur, row, (size_t)n);
  h->obscur += n;
  return 0;
}

// Fills ggvars (room for 10) with the columns: 0, or 0x80000407.
static int32_t DefineColumns(ACL_HANDLE* h, const ColDef* cols, int32_t n) {
  FreeColumns(h);
  h->ggvarsalloc = n > 10 ? n : 10;
  h->ggvars = (DA_NAMESTR*)calloc((size_t)h->ggvarsalloc, sizeof(DA_NAMESTR));
  if (!h->ggvars) {
    FreeColumns(h);
    return AC_RC_NOMEM;
  }
  int32_t pos = 0;
  for (int32_t i = 0; i < n; i++) {
    DA_NAMESTR* d = &h->ggvars[i];
    d->name = const_cast<char*>(cols[i].name);
    d->name_l = (int16_t)strlen(cols[i].name);
    d->label = const_cast<char*>(cols[i].label);
    d->label_l = (int16_t)strlen(cols[i].label);
    d->nvar0 = i + 1;
    d->type = DA_NSCHAR;
    d->nlng = cols[i].len;
    d->npos = pos;
    d->namepid = d->labelpid = d->nformpid = d->niformpid = DA_STRP_NONE;
    pos += cols[i].len;
  }
  h->ggnumvars = n;
  h->ggobslen = pos;
  return 0;
}

static void FreeColumns(ACL_HANDLE* h) {
  free(h->ggvars);
  h->ggvars = nullptr;
  h->ggvarsalloc = 0;
  h->ggnumvars = 0;
}

int32_t CreateTable(ACL_HANDLE* h, const ColDef* cols, int32_t n, const char* name,
                    const char* dstype, TINDEX* ix, const void* row, int32_t len) {
  ColDef defs[16];
  if (n < 1 || n > 16) return DA_RC_INVALID;
  memcpy(defs, cols, sizeof(ColDef) * (size_t)n);
  defs[n - 1].len = h->resid_len;
  int32_t rc = DefineColumns(h, defs, n);
  if (rc != 0) return rc;
  SetCreate(h, name, dstype);
  TINDEX t = *ix;
  t.hdl = nullptr;
  t.kstr = nullptr;
  UseIndex(h, &t);
  ResetBuffers(h);
  memcpy(h->obsbegin, row, (size_t)len);
  rc = accreat(h, nullptr);
  FreeColumns(h);
  UseIndex(h, ix);
  return rc;
}

// 0 when the opened table's rows have the length the handle's records
// have; else the table is closed and 0x80000216 returned (a table made
// with another resource-id length is not read with the wrong offsets).
static int32_t CheckRowLength(ACL_HANDLE* h, DA_FID** fid, TINDEX* t, int32_t* mode, int32_t len) {
  if (!*fid || (*fid)->xoehdr->obslen == len) return 0;
  hsprint("ACLFAIL: Table=%.*s has rows of %lld bytes, not %d\n", NameLen(&h->ggostr.name),
          h->ggostr.name.name, (long long)(*fid)->xoehdr->obslen, (int)len);
  CloseTable(h, fid, t, mode);
  return DA_RC_ASSERT;
}

int32_t OpenTable(ACL_HANDLE* h, const char* name, DA_FID** fid, TINDEX* t, int32_t* mode,
                  int32_t len) {
  if (*fid) return 0;
  SetTable(h, name, DA_OMUPDATE);
  *mode = AC_IXCLOSED;
  int32_t rc = acopen(h, fid);
  if (rc < 0 || !*fid) {
    *fid = nullptr;
    return rc < 0 ? rc : DA_RC_NOTFOUND;
  }
  return CheckRowLength(h, fid, t, mode, len);
}

void CloseTable(ACL_HANDLE* h, DA_FID** fid, TINDEX* t, int32_t* mode) {
  if (*mode != AC_IXCLOSED) {
    UseIndex(h, t);
    CloseIndexes(h);
    *mode = AC_IXCLOSED;
  }
  t->kstr = nullptr;
  if (*fid) (*fid)->head.mt.closefid(*fid);
  *fid = nullptr;
}

void LogChange(ACL_HANDLE* h, const char* what) {
  char user[9], owner[9];
  char* res = (char*)malloc((size_t)h->resid_len + 1);
  if (!res) return;
  prepmsg(h, user, res, owner);
  hsprint("RYXOBASE-ACL %s (%s, %s) by %s\n", what, res, owner, user);
  free(res);
}

}  // namespace acl

extern "C" {

int32_t proclin(ACL_HANDLE* h, const PSTOKEN* owner, int32_t cls, unsigned char rights,
                const char* user, const char* resid, const PSTOKEN* requester) {
  unsigned char* p = h->profile;
  memset(p, 0, (size_t)ProLen(h));
  p[kPClass] = (unsigned char)cls;
  p[kPPriv] = rights;
  PutResid(h, p + kPResid, resid, cls);
  if (acupdcr(owner, (char*)p + kPOwner) != 0) return AC_RC_BADTOKEN;
  if (acupdcg(owner, h->ownergroup) != 0) return AC_RC_BADTOKEN;
  PLAIN_PSTOKEN plain;
  memset(h->proxytok, 0, sizeof h->proxytok);
  if (actokplain(requester, &plain) != 0) return AC_RC_BADTOKEN;
  memcpy(h->proxytok, &plain, sizeof plain);
  if (user) {
    int i = 0;
    for (; i < 8 && user[i] != '\0'; i++) p[kPUser + i] = (unsigned char)toupper((unsigned char)user[i]);
    for (; i < 8; i++) p[kPUser + i] = ' ';
  } else {
    memcpy(p + kPUser, plain.user, 8);
  }
  return 0;
}

void acprtors(ACL_HANDLE* h) {
  unsigned char* r = h->resource;
  const unsigned char* p = h->profile;
  r[kRClass] = p[kPClass];
  memcpy(r + kROwner, p + kPOwner, 8);
  memcpy(r + kRResid, p + kPResid, (size_t)h->resid_len);
  r[kRPpe] = 0;
  r[kRBypass] = 0;
}

int32_t achascs(ACL_HANDLE* h) { return h && h->res_fid ? 1 : 0; }

void prepmsg(ACL_HANDLE* h, char* user, char* resource, char* owner) {
  auto Trim = [](char* out, const char* in, int n) {
    memcpy(out, in, (size_t)n);
    out[n] = '\0';
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) out[--n] = '\0';
  };
  Trim(user, ReqUser(h), 8);
  Trim(owner, (const char*)h->profile + kPOwner, 8);
  const char* id = (const char*)h->profile + kPResid;
  int n = h->resid_len;
  if (n >= 8 && memcmp(id, "DATA    ", 8) == 0) {
    id += 8;
    n -= 8;
  }
  Trim(resource, id, n);
}

int32_t acopen(ACL_HANDLE* h, DA_FID** fid) {
  Lock();
  hs_int32_t rc = OpenTries(h, fid, false);
  Unlock();
  return rc;
}

int32_t accreat(ACL_HANDLE* h, DA_FID** out) {
  if (out) *out = nullptr;
  Lock();
  DA_FID* fid = nullptr;
  hs_int32_t rc = OpenTries(h, &fid, true);
  if (rc != 0) {
    if (fid) fid->head.mt.closefid(fid);
    Unlock();
    return rc;
  }
  rc = fid->head.mt.defvars(fid, h->ggnumvars, h->ggvars);
  if (rc == 0) rc = CreateIndexes(h, fid);
  if (rc == 0) {
    ResetBuffers(h);
    rc = WriteRows(h, fid);
  }
  if (rc == 0) {
    rc = CloseIndexes(h);
  } else {
    DropIndexes(h);
  }
  for (HS_LIST* l = h->ggindexes.next; l != &h->ggindexes; l = l->next) Node(l)->kstr = nullptr;
  hs_int32_t crc = fid->head.mt.closefid(fid);
  if (rc == 0 && crc < 0) rc = crc;
  if (rc != 0) {
    // The table exists but is not usable (no columns, index or first row):
    // it goes, so that a later add creates it afresh instead of failing on
    // it.  The process's ACL lock is still held.
    hs_int32_t drc = h->gglib->mt.delete_(h->gglib, &h->ggostr.name, DA_MEMDATA);
    if (drc < 0)
      hsprint("ACLFAIL: accreat: Unable to remove the failed ACL table: Table=%.*s Error=%s\n",
              NameLen(&h->ggostr.name), h->ggostr.name.name, hsstrer(drc));
  }
  Unlock();
  return rc;
}

int32_t acappnd(ACL_HANDLE* h, DA_FID* fid, int32_t* ixmode) {
  if (!fid) return DA_RC_NOTFOUND;
  // The threads of the process append to and search the table's index one
  // at a time.
  Lock();
  if (fid->head.mt.setshare) fid->head.mt.setshare(fid, DA_SHRUPDATE);
  hs_int32_t rc = 0;
  if (*ixmode != AC_IXAPPEND) {
    if (*ixmode == AC_IXREAD) CloseIndexes(h);
    *ixmode = AC_IXCLOSED;
    rc = AppendIndexes(h, fid);
    if (rc != 0) DropIndexes(h);
    else
      *ixmode = AC_IXAPPEND;
  }
  if (rc == 0) {
    rc = WriteRows(h, fid);
    hs_int32_t crc = CloseIndexes(h);
    if (rc == 0) rc = crc;
    *ixmode = AC_IXCLOSED;
  }
  if (fid->head.mt.setshare) fid->head.mt.setshare(fid, DA_SHRCLEAR);
  Unlock();
  return rc;
}

int32_t acrunop(ACL_HANDLE* h, DA_FID* fid, int32_t* ixmode) {
  if (!fid) return DA_RC_NOTFOUND;
  Lock();
  if (fid->head.mt.setshare) fid->head.mt.setshare(fid, DA_SHRUPDATE);
  h->ggmt = 0;
  if (fid->owninfo) memcpy(h->gglibowner_tok.tok, fid->owninfo, DA_TOKENLEN);
  hs_int32_t rc = 0;
  if (*ixmode != AC_IXREAD) {
    if (*ixmode == AC_IXAPPEND) CloseIndexes(h);
    *ixmode = AC_IXCLOSED;
    rc = OpenIndexes(h, fid);
    if (rc != 0) {
      DropIndexes(h);
    } else {
      *ixmode = AC_IXREAD;
    }
  }
  Search s;
  memset(&s, 0, sizeof s);
  s.h = h;
  s.fid = fid;
  s.obslen = (int32_t)fid->xoehdr->obslen;
  int32_t bufsize = 0;
  if (rc == 0) {
    s.rows = (hs_obsno_t*)malloc(sizeof(hs_obsno_t) * (kChunk + 1));
    s.keyrow = (unsigned char*)malloc((size_t)s.obslen + 1);
    s.key = (unsigned char*)malloc((size_t)s.obslen + 1);
    s.scratch = (unsigned char*)malloc((size_t)s.obslen + 1);
    if (!s.rows) hsprint("obsvec failed in VerifyIndexSeg: %s\n", strerror(errno));
    if (!s.keyrow) hsprint("obsbuf failed in VerifyIndexSeg: %s\n", strerror(errno));
    if (!s.key || !s.scratch) hsprint("keybuf failed in VerifyIndexSeg: %s\n", strerror(errno));
    if (!s.rows || !s.keyrow || !s.key || !s.scratch) rc = AC_RC_NOMEM;
  }
  if (rc == 0) rc = damkiob(s.obslen, 1, 1, 1, &s.iob, &bufsize);
  if (rc == 0) rc = fid->head.mt.getiocb(fid, 25, &s.iocb);
  if (rc == 0) rc = s.iocb->mt.setbuf(s.iocb, s.iob, bufsize);
  // Positioning brings the row count up to date with other processes.
  if (rc == 0) rc = s.iocb->mt.setloc(s.iocb, 1);
  hs_int32_t last = 0;
  if (rc == 0) {
    hs_obsno_t numobs = __atomic_load_n(&fid->xoehdr->numobs, __ATOMIC_ACQUIRE);
    int64_t segsize = fid->xoehdr->idxsegsize;
    for (HS_LIST* l = h->ggindexes.next; l != &h->ggindexes && !s.taken; l = l->next) {
      s.t = Node(l);
      if (GetKey(h, s.keyrow, s.obslen) != 0) {
        last = AC_RC_OVERFLOW;
        break;
      }
      if (!MakeKey(&s)) {
        hsprint("ixmkkey failed\n");
        continue;
      }
      if (segsize < 1) {
        last = DA_RC_INVALID;
        break;
      }
      for (hs_obsno_t seg = 1; seg <= numobs && !s.taken; seg += segsize) {
        hs_int32_t src = SearchSegment(&s, seg);
        if (src != 0) last = src;
        if (src == 1) break;  // the access list could not grow
        if (seg > INT64_MAX - segsize) break;
      }
    }
    rc = last;
  }
  if (s.iocb) s.iocb->mt.freeiocb(s.iocb);
  if (s.iob) dafriob(s.iob);
  free(s.rows);
  free(s.keyrow);
  free(s.key);
  free(s.scratch);
  if (fid->head.mt.setshare) fid->head.mt.setshare(fid, DA_SHRCLEAR);
  Unlock();
  return rc;
}

}  // extern "C"
