// The template of the option block, its start-up defaults and the table
// check that the builder of the block runs.
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "op.h"
#include "opint.h"

using namespace opt_internal;

namespace {

// One row per item, in table order: kind and flag bits, and for a character
// option the slot size, for an integer its bound; then the start-up default
// of an integer or double option (0: none).
struct OptDef {
  // opt_find looks this spelling up, so it is written without a NO prefix; NamesFit checks its
  // length at compile time.
  const char* name;
  // Exactly these bits become the item's flags in the template; no row carries a set-by bit, so an
  // option counts as unset until an initialiser or setter marks it.
  uint32_t flags;
  // MakeTemplate stores it as maxlen for a character option, and optini3 passes it on as imax for
  // an integer one. Double rows leave it 0, because optini3 gives them DBL_MAX instead.
  uint32_t bound;
  // A double holds every integer default exactly, so the cast to uint32_t in optini3 loses
  // nothing.
  double defval;
};

// Short names keep each row of the table on one line.
constexpr uint32_t B = OPT_BIN, I = OPT_INT, D = OPT_DBL, C = OPT_CHAR;
constexpr uint32_t DOC = OPT_DOC, OBS = OPT_OBSOLETE;
// The widest bound that has any effect: opsetop1 reads an integer as a signed 4-byte word and
// refuses negative values.
constexpr uint32_t IMAX = 2147483647u;

// Rows must ascend by byte value, because FindExact searches the items by halving. The underscore
// sorts after the capital letters, so SORT_ALGORITHM comes after SORTSIZE and DATASET_DEFPRIV
// before DA_CACHEGLOBAL. A new character row also enlarges the character area, and OPT_BLKSIZE
// must grow by the same amount.
constexpr OptDef kOptDefs[OPT_NITEMS] = {
    {"ACLPATH", C, 1024, 0},
    {"ALLOWLINGCMP", B | OBS, 0, 0},
    {"ALLOWMEMLOCK", B, 0, 0},
    {"ALLOWMMAP", B, 0, 0},
    {"ALTBINPATH", C, 256, 0},
    {"APPMAXSEGBIN", I, IMAX, 0},
    {"BINBUFSIZE", I | DOC, IMAX, 32768},
    {"BTREE_PAGESIZE", I, 65536, 0},
    {"BYINDEX", B | DOC, 0, 0},
    {"BYRANGEPENALTY", I, 100, 25},
    {"COMPRESS_LEVEL", I | OBS, 0, 0},
    {"CONCURRENCY", I, 4096, 0},
    {"COREFILE", B | DOC, 0, 0},
    {"DATASET_DEFPRIV", C, 256, 0},
    {"DA_CACHEGLOBAL", B | OBS, 0, 0},
    {"DA_IOSTATS", B | OBS, 0, 0},
    {"DA_LOGLEV_T", I | OBS, 0, 0},
    {"DA_TRACEIO", B, 0, 0},
    {"DEBUG", B, 0, 0},
    {"DEFCOMPRESS", C, 8, 0},
    {"DEFENCRYPT", C, 8, 0},
    {"DPFDIRECTIO", B, 0, 0},
    {"FIBSIZE", I, 65536, 0},
    {"FMTDOMAIN", C | DOC, 32, 0},
    {"FMTNAMENODE", C | DOC, 256, 0},
    {"FMTNAMEPORT", I | DOC, IMAX, 0},
    {"GRPBYROWCACHE", D | DOC, 0, 0},
    {"HIMEMENABLE", I, IMAX, 0},
    {"IDLE_TIMEOUT", I | DOC, IMAX, 0},
    {"INDEX_MAXMEMORY", I | DOC, IMAX, 10485760},
    {"INDEX_MAXVALUES", I | OBS, 0, 0},
    {"INDEX_MMAP", B | OBS, 0, 0},
    {"INDEX_READSIZE", I, IMAX, 0},
    {"INDEX_SORTSIZE", D | DOC, 0, 33554432},
    {"KEEPALLOW", B, 0, 0},
    {"LDAP", B | DOC, 0, 0},
    {"LDAPBINDDN", C | DOC, 1024, 0},
    {"LDAPBINDMETH", C | DOC, 256, 0},
    {"LDAPPORT", I | DOC, 65535, 0},
    {"LDAPSERVER", C | DOC, 256, 0},
    {"LDAPUSRDOM", C | DOC, 256, 0},
    {"LIBACLINHERIT", B | DOC, 0, 0},
    {"LOCALE", C, 32, 0},
    {"MAXGENNUM", I | DOC, 65536, 512},
    {"MAXIOBUF", I, IMAX, 0},
    {"MAXOBSBUF", I, IMAX, 1048576},
    {"MAXPORTNO", I | DOC, IMAX, 0},
    {"MAXRNGTHREADS", I, IMAX, 0},
    {"MAXSEGRATIO", I | DOC, 100, 75},
    {"MAXWHTHREADS", I | DOC, 65536, 0},
    {"MERGEBUFSIZE", D, 0, 0},
    {"MINPARTSIZE", D | DOC, 0, 16777216},
    {"MINPORTNO", I | DOC, IMAX, 0},
    {"MMAPLIMIT", I, IMAX, 0},
    {"MMAPLOWMEM", I, IMAX, 0},
    {"MTMERGE", B, 0, 0},
    {"MVREFRESHTIME", I | DOC, 86400, 30},
    {"NLSTRANSCODE", B | DOC, 0, 0},
    {"PASSPATH", C, 1024, 0},
    {"PERFFLAG", I | OBS, 0, 0},
    {"PLMTRACE", B, 0, 0},
    {"RANDOMPLACEDPF", B | DOC, 0, 0},
    {"RANIOBUFMIN", I | DOC, 16777216, 4096},
    {"RECORDFLAGS", I, IMAX, 0},
    {"RYXO_NLSPATH", C, 256, 0},
    {"SEGSIZE", I | OBS, 0, 0},
    {"SEQIOBUFMIN", I | DOC, 16777216, 65536},
    {"SORTMODE", C, 16, 0},
    {"SORTSIZE", D | DOC, 0, 0},
    {"SORT_ALGORITHM", C | OBS, 0, 0},
    {"SQLAUDLEN", I | DOC, 4096, 1024},
    {"SQLLOGSIZE", I, IMAX, 0},
    {"SQLOPTS", C | DOC, 1024, 0},
    {"TAGSORT", B, 0, 0},
    {"TMPDOMAIN", C | DOC, 32, 0},
    {"TRACELVL", I, IMAX, 0},
    {"TRANSFERFLAGS", I, IMAX, 0},
    {"TRANSFERQUANTUM", I, IMAX, 0},
    {"TRANSFERRATIO", I, IMAX, 0},
    {"TRANSFERSIZE", I, IMAX, 0},
    {"WHAUDLEN", I | DOC, 4096, 512},
    {"WHEREAUDIT", B | DOC, 0, 0},
    {"WHERECOSTING", B | DOC, 0, 0},
    {"WORKPATH", C | DOC, 1024, 0},
    {"XCI_MAXMEMORY", I, IMAX, 0},
};

// The yes/no options the server turns on or off at start-up, in this order.
constexpr const char* kBinDefaults[] = {
    "ALLOWMEMLOCK",    "ALLOWMMAP",      "NOBYINDEX",  "NOCOREFILE",     "NODPFDIRECTIO", "NOLDAP",
    "NOLIBACLINHERIT", "NONLSTRANSCODE", "NOPLMTRACE", "RANDOMPLACEDPF", "NOWHEREAUDIT",  "WHERECOSTING",
};

// Adds up the slots of the character rows: five of 1024, seven of 256, three of 32, one of 16 and
// two of 8 bytes make 7040. The obsolete SORT_ALGORITHM adds nothing.
constexpr int32_t CharAreaSize() {
  int32_t n = 0;
  for (const OptDef& d : kOptDefs)
    if (d.flags & OPT_CHAR) n += (int32_t)d.bound;
  return n;
}
// Ties the table to the block size, so that the slots handed out by optini2 end exactly at the end
// of the block.
static_assert(OPT_HDRSIZE + CharAreaSize() == OPT_BLKSIZE);

// Every name fits its field with the terminating NUL.
constexpr bool NamesFit() {
  for (const OptDef& d : kOptDefs) {
    int n = 0;
    while (d.name[n]) ++n;
    // A name as long as the field would leave no room for the NUL, so equality is refused too.
    if (n >= OPT_NAMELEN) return false;
  }
  return true;
}
static_assert(NamesFit());

// The template: count and items with the kind, documented and obsolete
// bits and the slot sizes; every value and offset zero.
OPTS MakeTemplate() {
  OPTS t;
  // Zeroing the whole structure also clears the tail of each name field, which matters because
  // CheckTable compares names over the full field, and it makes every curlen start at 0.
  memset(&t, 0, sizeof t);
  t.opcount = OPT_NITEMS;
  for (int i = 0; i < OPT_NITEMS; ++i) {
    OPTITEM& it = t.optitem[i];
    strncpy(it.name, kOptDefs[i].name, OPT_NAMELEN - 1);
    it.flags = kOptDefs[i].flags;
    // Only slot sizes are filled in here; integer and double bounds stay 0 until optini3 runs,
    // which is why CheckTable can be run only after the initialisers.
    if (it.flags & OPT_CHAR) it.opinfo.cdesc.maxlen = (int32_t)kOptDefs[i].bound;
  }
  return t;
}

// Made on first use, so that a builder running during static start-up of
// another source still gets it.
const OPTS& optstruct() {
  // The language guarantees that a local static is built once, even when several threads arrive
  // here together.
  static const OPTS t = MakeTemplate();
  return t;
}

// The item an initialiser works on: found by its exact name or its "NO"
// spelling, of the wanted kind and not obsolete; else the diagnostic.
OPTITEM* InitItem(char* optptr, const char* spell, uint32_t kind, int line, int* negop) {
  // Failure is reported through hsprint and a null result; the initialisers then return without
  // touching the block. The line number passed in tells which initialiser was refused.
  OPTITEM* item = nullptr;
  int neg = 0;
  // The lookup result is tested first, since item is null when it fails. A NO spelling is accepted
  // only for a yes/no option, as there is no opposite of a number or a text.
  if (opt_find(optptr, spell, &item, &neg) != OP_OK || !(item->flags & kind) ||
      (item->flags & OPT_OBSOLETE) || (neg && kind != OPT_BIN)) {
    hsprint("Assertion failed: %s/%d\n", "optdefi", line);
    return nullptr;
  }
  if (negop) *negop = neg;
  return item;
}

// Clears the user bit as it sets the server bit, so an item never carries both; the kind,
// documented and obsolete bits survive.
void MarkServer(OPTITEM* item) {
  item->flags = (item->flags & ~(uint32_t)(OPT_SETPARM)) | OPT_SETSERV;
}

// Stops at the first bad item, printing its name. Order is checked for obsolete items as well,
// since the binary search passes over them too.
bool CheckTable(char* optptr) {
  OPTITEM* items = Items(optptr);
  int n = ItemCount(optptr);
  for (int i = 0; i < n; ++i) {
    const OPTITEM& it = items[i];
    // The copy is one byte longer than the field so that it can be printed even if the field holds
    // no NUL.
    char name[OPT_NAMELEN + 1];
    memcpy(name, it.name, OPT_NAMELEN);
    name[OPT_NAMELEN] = '\0';
    // A result of 0 means a duplicate name, which is refused like a wrong order.
    if (i > 0 && memcmp(it.name, items[i - 1].name, OPT_NAMELEN) <= 0) {
      hsprint("ERROR: Option %s Out of Order in option table\n", name);
      return false;
    }
    // Obsolete rows have bound 0 in the table and are skipped by optini3, so the bound check would
    // reject them.
    if (it.flags & OPT_OBSOLETE) continue;
    // A yes/no option has no bound to check and passes as it is.
    bool bounded = true;
    if (it.flags & OPT_CHAR)
      bounded = it.opinfo.cdesc.maxlen != 0;
    else if (it.flags & OPT_INT)
      bounded = it.opinfo.idesc.imax != 0;
    else if (it.flags & OPT_DBL)
      bounded = it.opinfo.ddesc.dmax != 0;
    if (!bounded) {
      hsprint("ERROR: Option %s improperly initialized\n", name);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

// The number of bytes a caller must provide for the block; opclonegbl also uses it to size and
// copy its duplicate. The block is then laid out by optini2 and given its defaults by optini3, in
// that order.
int32_t optini1(void) { return OPT_BLKSIZE; }

// Copies the template over the start of the block and then gives each character option its slot.
// The slots themselves are not cleared; their curlen of 0 keeps readers from looking at old bytes.
int32_t optini2(char* shmoptr) {
  if (!shmoptr) return OP_NOBLOCK;
  memcpy(shmoptr, &optstruct(), sizeof(OPTS));
  uint32_t offset = OPT_HDRSIZE;
  for (OPTITEM& it : reinterpret_cast<OPTS*>(shmoptr)->optitem) {
    if (!(it.flags & OPT_CHAR)) continue;
    // Offsets count from the start of the block, not from an address, so they stay valid in a
    // copy. ACLPATH gets OPT_HDRSIZE, ALTBINPATH starts 1024 bytes later and DATASET_DEFPRIV 256
    // bytes after that.
    it.opinfo.cdesc.offset = offset;
    offset += (uint32_t)it.opinfo.cdesc.maxlen;
  }
  return OP_OK;
}

// Needs a block laid out by optini2, because every initialiser finds its item by name. A refused
// initialiser only prints its diagnostic; the return value comes from CheckTable alone.
int32_t optini3(char* shmoptr) {
  if (!shmoptr) return OP_NOBLOCK;
  for (const char* spell : kBinDefaults) opbininit(shmoptr, spell);
  for (const OptDef& d : kOptDefs) {
    // InitItem refuses obsolete options with a diagnostic, so they are passed over here.
    if (d.flags & OPT_OBSOLETE) continue;
    if (d.flags & OPT_INT) opintinit(shmoptr, d.name, d.bound, (uint32_t)d.defval);
    // DBL_MAX sets no practical limit, yet it is nonzero and so satisfies CheckTable.
    if (d.flags & OPT_DBL) opdblinit(shmoptr, d.name, DBL_MAX, d.defval);
  }
  int32_t zero = 0;
  // A default of 0 in the table means none and would leave the option unset. Setting it explicitly
  // makes opgetop answer 0 instead of OP_NOTSET.
  opsetop(shmoptr, "IDLE_TIMEOUT", &zero, sizeof zero);
  return CheckTable(shmoptr) ? OP_OK : OP_BADTABLE;
}

void opbininit(char* optptr, const char* spell) {
  int neg = 0;
  OPTITEM* item = InitItem(optptr, spell, OPT_BIN, __LINE__, &neg);
  if (!item) return;
  // The spelling carries the value: NOLDAP stores 0 in LDAP, while WHERECOSTING stores 1.
  item->opinfo.idesc.ival = neg ? 0 : 1;
  MarkServer(item);
}

// Always records the bound, but marks the option as set only for a nonzero default: BYRANGEPENALTY
// gets bound 100 and value 25, while CONCURRENCY gets bound 4096 and stays unset. The default is
// not compared with the bound.
void opintinit(char* optptr, const char* spell, uint32_t maxval, uint32_t defval) {
  OPTITEM* item = InitItem(optptr, spell, OPT_INT, __LINE__, nullptr);
  if (!item) return;
  item->opinfo.idesc.imax = maxval;
  if (defval != 0) {
    item->opinfo.idesc.ival = defval;
    MarkServer(item);
  }
}

// Follows the same rule as opintinit: the bound is stored in any case, and a default of 0 leaves
// the option unset.
void opdblinit(char* optptr, const char* spell, double maxval, double defval) {
  OPTITEM* item = InitItem(optptr, spell, OPT_DBL, __LINE__, nullptr);
  if (!item) return;
  item->opinfo.ddesc.dmax = maxval;
  if (defval != 0) {
    item->opinfo.ddesc.dval = defval;
    MarkServer(item);
  }
}

void opcharinit(char* optptr, const char* spell, const char* value, int32_t vallen) {
  OPTITEM* item = InitItem(optptr, spell, OPT_CHAR, __LINE__, nullptr);
  if (!item) return;
  // The slot must already have its offset from optini2. A length equal to maxlen is allowed
  // because no NUL is stored; a null value is accepted only with length 0.
  if (!CharSlotOk(item) || vallen < 0 || vallen > item->opinfo.cdesc.maxlen || (vallen > 0 && !value)) {
    hsprint("Assertion failed: %s/%d\n", "optdefi", __LINE__);
    return;
  }
  if (vallen > 0) memcpy(optptr + item->opinfo.cdesc.offset, value, (size_t)vallen);
  item->opinfo.cdesc.curlen = vallen;
  // Reached for length 0 too, so an empty text counts as set.
  MarkServer(item);
}

}  // extern "C"
