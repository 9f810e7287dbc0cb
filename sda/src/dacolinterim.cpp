// Interim: the column records of a table, until the column code takes
// their place.  The string pool is loaded as the column code will load it;
// tables that hold column records are refused (not supported).  darnidx is
// the column code's own.
#include "dacol.h"
#include "darc.h"

extern "C" {

hs_int32_t daldv7ns(DA_FCB* fcb) {
  const int64_t* links = fcb->dshdr.links;
  if (links[DA_LINK_STRP] != -1 && !fcb->phdl) {
    hs_int32_t rc = dastrpld(fcb->mdfd, links[DA_LINK_STRP], daupstrph, fcb, &fcb->phdl);
    if (rc != 0) return rc;
  }
  if (links[DA_LINK_VARS] != -1 || links[DA_LINK_VSTAT] != -1) return DA_RC_NOTSUPP;
  return 0;
}

void dafrvars(DA_FCB* fcb) { fcb->vars = nullptr; }

hs_int32_t darnidx(DA_FCB* fcb, int64_t fiboff, int32_t kind, const U_SNAME* name) {
  if (!fcb || !fcb->mdfd || !name || fiboff < 0) return DA_RC_INVALID;
  if (kind != DA_NTINDXF && kind != DA_NTAUXIDX && kind != DA_NTHYBIDX) return DA_RC_INVALID;
  if (name->len < 1 || name->len > U_SNAMELEN) return DA_RC_INVALID;
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(kind, fcb->iname, fcb->inameLen, name->name, name->len, comp);
  if (clen < 0) return DA_RC_INVALID;
  return fcb->mdfd->mt.fdrename(fcb->mdfd, fiboff, comp, clen);
}

}  // extern "C"
