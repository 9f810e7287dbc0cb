// Lookup, get and set of options by name.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "op.h"
#include "opint.h"

namespace opt_internal {

// The count is taken from the first four bytes of the block and limits every walk over the items.
int ItemCount(const char* optptr) {
  int32_t n;
  memcpy(&n, optptr, sizeof n);
  return n >= 0 && n <= OPT_NITEMS ? n : 0;
}

bool CharSlotOk(const OPTITEM* item) {
  const CHARDESC& c = item->opinfo.cdesc;
  // The offset is checked against the block size before it is subtracted, so the remaining room
  // cannot be negative. A slot that ends exactly at the end of the block passes.
  return c.offset >= OPT_HDRSIZE && c.offset <= OPT_BLKSIZE && c.maxlen >= 0 &&
         c.maxlen <= OPT_BLKSIZE - (int32_t)c.offset && c.curlen >= 0 && c.curlen <= c.maxlen;
}

// The spelling against a name over the spelling's length and its NUL, and
// never beyond the 16 bytes of the name field: only the whole name matches.
static int CompareName(const char* spell, size_t spelllen, const OPTITEM* item) {
  // Including the NUL keeps a prefix from matching: LDAP is compared over 5 bytes, and its NUL
  // sorts before the B of LDAPBINDDN.
  size_t n = spelllen + 1 < OPT_NAMELEN ? spelllen + 1 : OPT_NAMELEN;
  int c = memcmp(spell, item->name, n);
  if (c == 0 && n < spelllen + 1) c = 1;  // a spelling longer than any name
  return c;
}

// Binary search by exact name (no "NO" prefix handling); null when absent.
static OPTITEM* FindExact(char* optptr, const char* name) {
  OPTITEM* items = Items(optptr);
  size_t len = strlen(name);
  int lo = 0, hi = ItemCount(optptr) - 1;
  // If the name is present it lies between lo and hi. This holds only while the items are in the
  // byte order that CheckTable verifies.
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareName(name, len, &items[mid]);
    if (c == 0) return &items[mid];
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

}  // namespace opt_internal

using namespace opt_internal;

namespace {

// Any value other than 1 counts as no, so its inverse is 1.
uint32_t Inverse(uint32_t v) { return v != 1 ? 1 : 0; }

bool IsSet(const OPTITEM* item) { return (item->flags & (OPT_SETPARM | OPT_SETSERV)) != 0; }

// Both bits are cleared first, so the listing shows whoever set the option last.
void MarkSet(OPTITEM* item, int is_parm) {
  item->flags &= ~(uint32_t)(OPT_SETPARM | OPT_SETSERV);
  item->flags |= is_parm ? OPT_SETPARM : OPT_SETSERV;
}

// Looks the spelling up and refuses a "NO" spelling of an option that is not
// yes/no (-1).
int32_t FindForValue(char* optptr, const char* spell, OPTITEM** item, int* negop) {
  // Callers must pass a real negop, as it is read here after a successful lookup.
  int32_t rc = opt_find(optptr, spell, item, negop);
  if (rc != OP_OK) return rc;
  if (*negop && !((*item)->flags & OPT_BIN)) return OP_UNKNOWN;
  return OP_OK;
}

// The setters answer OP_OK after this warning and store nothing, so settings that still name an
// obsolete option do not fail.
bool Obsolete(const OPTITEM* item, const char* spell) {
  if (!(item->flags & OPT_OBSOLETE)) return false;
  hsprint("WARNING Option %s is OBSOLETE and will be ignored\n", spell);
  return true;
}

}  // namespace

extern "C" {

// The results are cleared before the checks, so found is null on every failure.
int32_t opt_find(char* optptr, const char* spell, OPTITEM** found, int* negop) {
  if (found) *found = nullptr;
  if (negop) *negop = 0;
  if (!optptr) return OP_NOBLOCK;
  if (!spell) return OP_UNKNOWN;
  int neg = 0;
  OPTITEM* item = FindExact(optptr, spell);
  // The exact name is tried first, so an option whose own name began with NO would be found as
  // itself. Only NO and no count as the prefix, and the rest must match the table's case: noLDAP
  // is found, noldap is not.
  if (!item && (strncmp(spell, "NO", 2) == 0 || strncmp(spell, "no", 2) == 0)) {
    item = FindExact(optptr, spell + 2);
    neg = 1;
  }
  if (!item) return OP_UNKNOWN;
  if (found) *found = item;
  if (negop) *negop = neg;
  return OP_OK;
}

// Copies the value out only after checking valcap, so a refused call leaves the caller's buffer as
// it was. vallen is written for character options alone.
int32_t opgetop(char* optptr, const char* spell, void* value, int32_t* vallen, int32_t valcap) {
  OPTITEM* item;
  int neg;
  int32_t rc = FindForValue(optptr, spell, &item, &neg);
  if (rc != OP_OK) return rc;
  if (!IsSet(item)) return OP_NOTSET;
  uint32_t kind = item->flags & OPT_KINDS;
  if (kind & (OPT_BIN | OPT_INT)) {
    if (valcap < 4) return OP_TOOLONG;
    uint32_t v = item->opinfo.idesc.ival;
    // Only a yes/no option gets here with neg set, because FindForValue refuses the other kinds.
    if (neg) v = Inverse(v);
    memcpy(value, &v, 4);
  } else if (kind & OPT_DBL) {
    if (valcap < 8) return OP_TOOLONG;
    memcpy(value, &item->opinfo.ddesc.dval, 8);
  } else if (kind & OPT_CHAR) {
    if (!CharSlotOk(item)) return OP_NOTSET;
    const CHARDESC& c = item->opinfo.cdesc;
    if (valcap < c.curlen) return OP_TOOLONG;
    // No NUL is added; the caller has to use the returned length.
    memcpy(value, optptr + c.offset, (size_t)c.curlen);
    if (vallen) *vallen = c.curlen;
  } else {
    return OP_NOTSET;
  }
  return OP_OK;
}

// Reports the kind along with the number, for callers that do not know it beforehand. The kind is
// stored before the value is read, so it is known even when the answer is OP_NOTSET; a character
// option is refused with OP_TOOLONG.
int32_t opgetnum(char* optptr, const char* spell, uint32_t* kind, int32_t* ival, double* dval) {
  OPTITEM* item;
  int neg;
  int32_t rc = FindForValue(optptr, spell, &item, &neg);
  if (rc != OP_OK) return rc;
  const uint32_t k = item->flags & OPT_KINDS;
  if (k & OPT_CHAR) return OP_TOOLONG;
  if (k & (OPT_BIN | OPT_INT)) {
    *kind = k & OPT_BIN ? OPT_BIN : OPT_INT;
    return opgetop(optptr, spell, ival, nullptr, 4);
  }
  *kind = OPT_DBL;
  return opgetop(optptr, spell, dval, nullptr, 8);
}

// Returns the answer itself, 1 or 0, in the same word as the error codes, so a caller must not
// treat every nonzero result as yes.
int32_t opbingt(char* optptr, const char* spell) {
  OPTITEM* item;
  int neg;
  int32_t rc = opt_find(optptr, spell, &item, &neg);
  if (rc != OP_OK) return rc;
  if (!(item->flags & OPT_BIN)) return OP_UNKNOWN;
  if (!IsSet(item)) return OP_NOTSET;
  uint32_t v = item->opinfo.idesc.ival;
  return (int32_t)(neg ? Inverse(v) : (v == 1 ? 1 : 0));
}

// Returns the kind bits whether or not the option is set, and accepts a NO spelling for any kind.
int32_t opqopt(char* optptr, const char* spell) {
  OPTITEM* item;
  int32_t rc = opt_find(optptr, spell, &item, nullptr);
  if (rc != OP_OK) return rc;
  return (int32_t)(item->flags & OPT_KINDS);
}

int32_t opsetop(char* optptr, const char* spell, const void* value, int32_t vallen) {
  return opsetop1(optptr, spell, value, vallen, 0);
}

// Nothing is changed until the value has passed its checks, so a refused call keeps both the old
// value and the old set-by mark.
int32_t opsetop1(char* optptr, const char* spell, const void* value, int32_t vallen, int is_parm) {
  OPTITEM* item;
  int neg;
  int32_t rc = FindForValue(optptr, spell, &item, &neg);
  if (rc != OP_OK) return rc;
  if (Obsolete(item, spell)) return OP_OK;
  uint32_t kind = item->flags & OPT_KINDS;
  if (kind & OPT_CHAR) {
    if (!CharSlotOk(item) || vallen < 0 || vallen > item->opinfo.cdesc.maxlen) return OP_TOOLONG;
    if (vallen > 0 && !value) return OP_RANGE;
    CHARDESC& c = item->opinfo.cdesc;
    // memmove allows the source to overlap the slot, as when the value was taken from this same
    // block.
    if (vallen > 0) memmove(optptr + c.offset, value, (size_t)vallen);
    c.curlen = vallen;
  } else if (kind & (OPT_BIN | OPT_INT)) {
    // The value is a 4-byte word; a shorter one cannot be read.
    if (!value || vallen < 4) return OP_RANGE;
    int32_t v;
    memcpy(&v, value, 4);
    if (kind & OPT_BIN) {
      if (v != 0 && v != 1) return OP_RANGE;
      // Setting NOLDAP to 1 stores 0 in LDAP, and setting it to 0 stores 1.
      if (neg) v = (int32_t)Inverse((uint32_t)v);
    } else if (v < 0 || (uint32_t)v > item->opinfo.idesc.imax) {
      return OP_RANGE;
    }
    item->opinfo.idesc.ival = (uint32_t)v;
  } else if (kind & OPT_DBL) {
    if (!value || vallen < 8) return OP_RANGE;
    double d;
    memcpy(&d, value, 8);
    // A bound of 0 means that no upper limit applies; this differs from integers, where an imax of
    // 0 admits only the value 0.
    double dmax = item->opinfo.ddesc.dmax;
    // NaN needs its own test because it compares false with everything and would pass the range
    // checks.
    if (std::isnan(d) || d < 0 || (dmax > 0 && d > dmax)) return OP_RANGE;
    item->opinfo.ddesc.dval = d;
  } else {
    return OP_UNKNOWN;
  }
  MarkSet(item, is_parm);
  return OP_OK;
}

int32_t opbinst(char* optptr, const char* spell) { return opbinst1(optptr, spell, 0); }

// Takes the value from the spelling alone, so NOLDAP stores 0 and LDAP stores 1.
int32_t opbinst1(char* optptr, const char* spell, int is_parm) {
  OPTITEM* item;
  int neg;
  int32_t rc = opt_find(optptr, spell, &item, &neg);
  if (rc != OP_OK) return rc;
  if (!(item->flags & OPT_BIN)) return OP_UNKNOWN;
  if (Obsolete(item, spell)) return OP_OK;
  item->opinfo.idesc.ival = neg ? 0 : 1;
  MarkSet(item, is_parm);
  return OP_OK;
}

}  // extern "C"
