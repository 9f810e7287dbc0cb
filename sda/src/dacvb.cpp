// Column views: find or make the view of an open that hides some columns,
// and release it.
#include "dacvb.h"

#include <cstdlib>
#include <cstring>

#include "daidxp.h"
#include "darc.h"
#include "hsutil.h"

namespace {

// Looks in the list for a view with the same open and the same hidden columns and raises its
// refcount, or else builds one and links it in. A build copies the remaining columns under new
// numbers; dacvbfill then borrows the source's index names and key tables where they still fit,
// and has DropNames and RenumberKeys make private ones where they do not. DA_CVB_OWNNAMES and
// DA_CVB_OWNKEYS record what FreeView has to free. Nothing here takes a lock, so threads that
// share a list must take turns.
bool Among(int32_t col, int32_t n, const int32_t* v) {
  for (int32_t i = 0; i < n; i++)
    if (v[i] == col) return true;
  return false;
}

void FreeView(DA_CVB* v) {
  if ((v->flags & DA_CVB_OWNKEYS) && v->keytab) {
    // keystrs lies in the same allocation as keytab, so both loops must run before the single free
    // below. In a half-built view the entries not reached are null, which free accepts.
    for (int32_t i = 0; i < v->numvar; i++) free(v->keytab[i]);
    for (int32_t i = 0; i < v->numindex; i++) free(v->keystrs[i]);
    free(v->keytab);
  }
  if (v->flags & DA_CVB_OWNNAMES) free(v->indexes);
  hslunlink(&v->list);
  free(v);
}

// A private copy of a key structure with room for its column descriptors
// and column numbers.
DA_KEYSTR* CopyKey(const DA_KEYSTR* k) {
  size_t n = (size_t)k->nvar;
  DA_KEYSTR* c = (DA_KEYSTR*)malloc(sizeof(DA_KEYSTR) + n * sizeof(DA_NAMESTR*) + n * sizeof(int32_t));
  if (!c) return nullptr;
  *c = *k;
  // The structure copy above brought the source's pointers along, so both are turned to the space
  // behind c. The arrays are still unfilled here; RenumberKeys writes every entry.
  c->nstrs = (DA_NAMESTR**)(c + 1);
  c->nvar0 = (int32_t*)(c->nstrs + n);
  return c;
}

bool SameColumnName(const DA_NAMESTR* a, const DA_NAMESTR* b) {
  if (a->name_l != b->name_l || a->name_l < 0) return false;
  if (a->name_l == 0) return true;
  return a->name && b->name && memcmp(a->name, b->name, (size_t)a->name_l) == 0;
}

// The index names without those of the indexes that use a hidden column.
hs_int32_t DropNames(DA_CVB* v, const DA_CVBSRC* fcb, int32_t nindexes) {
  if (nindexes < 1 || !fcb->indexes) return 0;
  v->indexes = (U_SNAME*)malloc(sizeof(U_SNAME) * (size_t)nindexes);
  if (!v->indexes) return DA_RC_NOMEM;
  v->flags |= DA_CVB_OWNNAMES;
  memcpy(v->indexes, fcb->indexes, sizeof(U_SNAME) * (size_t)nindexes);
  for (int32_t d = 0; d < v->ndrop; d++) {
    const DA_KEYTAB* kt = fcb->keytab[v->dnvar0[d] - 1];
    for (int32_t k = 0; kt && k < kt->numused; k++) {
      const U_SNAME* kn = kt->keys[k]->name;
      for (int32_t i = 0; i < nindexes; i++) {
        U_SNAME* in = &v->indexes[i];
        // A length of 0 marks the name as dropped, and the pass below closes the gaps. An index
        // that uses two hidden columns is met twice, but its marked entry no longer matches.
        if (in->len == kn->len && hscasecmp(in->name, kn->name, in->len) == 0) in->len = 0;
      }
    }
  }
  int32_t m = 0;
  for (int32_t i = 0; i < nindexes; i++)
    if (v->indexes[i].len != 0) v->indexes[m++] = v->indexes[i];
  v->numindex = m;
  return 0;
}

// The view's own key structures and key tables, by new column numbers.
hs_int32_t RenumberKeys(DA_CVB* v, const DA_CVBSRC* fcb) {
  DA_FID* fid = fcb->fid;
  // One block holds numvar key-table pointers and then numindex key-structure pointers: with 3
  // columns and 2 indexes, keystrs starts at slot 3 of 5. It must be zeroed, because a failure
  // below leaves the later slots for FreeView to pass over.
  DA_KEYTAB** arr = (DA_KEYTAB**)calloc((size_t)(v->numvar + v->numindex), sizeof(void*));
  if (!arr) return DA_RC_NOMEM;
  v->keytab = arr;
  v->keystrs = (DA_KEYSTR**)(arr + v->numvar);
  v->flags |= DA_CVB_OWNKEYS;
  auto queryicb = fid->head.mt.queryicb ? fid->head.mt.queryicb : daqyicb;
  for (int32_t i = 0; i < v->numindex; i++) {
    DA_KEYSTR* k = nullptr;
    hs_int32_t rc = queryicb(fid, &v->indexes[i], &k);
    if (rc != 0) return rc;
    if (!k || k->nvar < 1 || !k->nstrs || !k->nvar0) return DA_ASSERT();
    DA_KEYSTR* c = CopyKey(k);
    if (!c) return DA_RC_NOMEM;
    v->keystrs[i] = c;
    for (int32_t j = 0; j < k->nvar; j++) {
      // The view's column of the same name, searched among the view's
      // columns only: a damaged record or a hidden key column is not found.
      int32_t m = 0;
      while (m < v->numvar && !SameColumnName(&v->vars[m], k->nstrs[j])) m++;
      if (m == v->numvar) return DA_ASSERT();
      c->nstrs[j] = &v->vars[m];
      // With column 2 of 3 hidden, the old column 3 is found at index 1 and becomes column 2.
      c->nvar0[j] = m + 1;
      int32_t old = k->nvar0[j];
      int32_t room = 1;
      if (fcb->keytab && old >= 1 && old <= fcb->nvar && fcb->keytab[old - 1])
        room = fcb->keytab[old - 1]->numalloc;
      if (!daidxkeyadd(&v->keytab[m], c, room)) return DA_RC_NOMEM;
    }
  }
  return 0;
}

}  // namespace

// Fills a new view whose hidden columns (ndrop, dnvar0) and room for the
// remaining columns (vars) are set: the columns renumbered, the indexes
// that use no hidden column and, when needed, private key structures.
static hs_int32_t dacvbfill(DA_CVB* v, const DA_CVBSRC* fcb) {
  int32_t nvar = fcb->nvar;
  bool renumber = false, dropping = false;
  for (int32_t i = 0; i < nvar; i++) {
    int32_t col = i + 1;
    bool keyed = fcb->keytab && fcb->keytab[i];
    if (Among(col, v->ndrop, v->dnvar0)) {
      if (keyed) dropping = true;
      continue;
    }
    DA_NAMESTR* c = &v->vars[v->numvar];
    *c = fcb->vars[i];
    c->nvar0 = ++v->numvar;
    // Only a keyed column whose number moves calls for private keys. Hiding the last column moves
    // nothing, while hiding column 1 turns column 2 into 1, which the source's key structures do
    // not reflect.
    if (keyed && c->nvar0 != col) renumber = true;
  }
  int32_t nindexes = fcb->nindexes < 0 ? 0 : fcb->nindexes;
  if (dropping) {
    hs_int32_t rc = DropNames(v, fcb, nindexes);
    if (rc != 0) return rc;
  } else {
    // These names stay the source's: DA_CVB_OWNNAMES is not set, so the source's array must
    // outlive the view.
    v->indexes = fcb->indexes;
    v->numindex = fcb->indexes ? nindexes : 0;
  }
  if (v->numindex == 0) {
    v->keytab = nullptr;
    return 0;
  }
  if (renumber) return RenumberKeys(v, fcb);
  // After a drop the source's key tables still list the dropped indexes, so the view gets none
  // rather than those.
  v->keytab = dropping ? nullptr : fcb->keytab;
  return 0;
}

hs_int32_t dagetcvbsrc(DA_LIST* list, const DA_CVBSRC* src, int32_t ndrop,
                       const int32_t* dnvar0, DA_CVB** out) {
  *out = nullptr;
  DA_FID* fid = src->fid;
  int32_t nvar = src->nvar;
  if (nvar < 0 || ndrop < 0 || ndrop > nvar || (ndrop > 0 && !dnvar0)) return DA_RC_INVALID;
  if (nvar > 0 && !src->vars) return DA_RC_INVALID;
  // A repeated number must be refused because the room for vars is nvar - ndrop: hiding column 2
  // twice out of 5 would reserve 3 columns while dacvbfill copies 4.
  for (int32_t i = 0; i < ndrop; i++)
    if (dnvar0[i] < 1 || dnvar0[i] > nvar || Among(dnvar0[i], i, dnvar0)) return DA_RC_INVALID;

  for (DA_LIST* l = list->next; l != list; l = l->next) {
    DA_CVB* v = (DA_CVB*)l;
    // The order of the numbers counts: 2, 3 and 3, 2 hide the same columns but make two views.
    if (v->reffid == fid && v->ndrop == ndrop &&
        (ndrop == 0 || memcmp(v->dnvar0, dnvar0, sizeof(int32_t) * (size_t)ndrop) == 0)) {
      v->refcount++;
      *out = v;
      return 0;
    }
  }

  size_t ncols = (size_t)(nvar - ndrop);
  DA_CVB* v = (DA_CVB*)calloc(1, sizeof(DA_CVB) + ncols * sizeof(DA_NAMESTR) +
                                     (size_t)ndrop * sizeof(int32_t));
  if (!v) return DA_RC_NOMEM;
  // The view is linked and given a refcount of 1 before it is filled, so that on failure one
  // dafreecvb both unlinks and frees it.
  hslinstail(list, &v->list);
  v->reffid = fid;
  v->refcount = 1;
  v->vars = (DA_NAMESTR*)(v + 1);
  v->ndrop = ndrop;
  v->dnvar0 = (int32_t*)(v->vars + ncols);
  if (ndrop > 0) memcpy(v->dnvar0, dnvar0, sizeof(int32_t) * (size_t)ndrop);
  // With every column hidden the zeroed block is already the finished view, without columns or
  // indexes.
  if (ncols > 0) {
    hs_int32_t rc = dacvbfill(v, src);
    if (rc != 0) {
      dafreecvb(v);
      return rc;
    }
  }
  *out = v;
  return 0;
}

extern "C" {

hs_int32_t dagetcvb(DA_LIST* list, DA_FID* fid, int32_t ndrop, const int32_t* dnvar0,
                    DA_CVB** out) {
  if (out) *out = nullptr;
  DA_FIDP* fp = reinterpret_cast<DA_FIDP*>(fid);
  if (!list || !fp || !fp->fcb || !out) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  DA_CVBSRC src = {fid, fcb->xoe.xoe.nvar, fcb->vars, fcb->xoe.xoe.nindexes, fcb->indexes,
                   fcb->keytab};
  return dagetcvbsrc(list, &src, ndrop, dnvar0, out);
}

void dafreecvb(DA_CVB* cvb) {
  if (!cvb) return;
  if (--cvb->refcount > 0) return;
  FreeView(cvb);
}

}  // extern "C"
