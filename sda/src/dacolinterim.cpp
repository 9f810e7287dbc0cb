// Interim: the column records of a table, until the column code takes
// their place.  The string pool is loaded as the column code will load it;
// tables that hold column records are refused (not supported).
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

// No table with column statistics opens here (its column records are
// refused above), so there is nothing to update.
hs_int32_t dalckvars(DA_FCB*, DA_IOB*) { return 0; }

void dafrvars(DA_FCB* fcb) {
  fcb->vars = nullptr;
  fcb->keytab = nullptr;
}

}  // extern "C"
