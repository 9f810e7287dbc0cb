// The option block: the server's table of 85 named settings.  The parent
// builds it in System V shared memory (optini2, optini3, then its own
// settings); a worker attaches it and makes it the process-global block
// (opstgbl), a per-client worker replacing it at once with a private copy
// (opclonegbl).  Options are looked up by exact, case-sensitive name; a
// yes/no option also by its name with a "NO" (or "no") prefix, which reads
// inverted.
//
// Results: 0 done, -1 unknown name (also a "NO" spelling of an option that
// is not yes/no, or a yes/no operation on another kind), -2 never set, -3 out
// of range, -11 too long (a character value longer than the slot, or a
// caller's buffer shorter than the value), -12 table check failed, -24 no
// block.  A reader applies its own default on -1 or -2.
//
// A block handed over by the parent is checked before use: a count of items
// above 85 finds nothing, and a character item whose slot does not lie
// inside the block reads as never set and refuses to be set (-11).
//
// Locking: none.  The block is written by the parent before the worker
// starts and afterwards only by the connection's own client thread through
// its private copy; the global pointer is set once at start-up.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>

#define OP_OK 0
#define OP_UNKNOWN (-1)
#define OP_NOTSET (-2)
#define OP_RANGE (-3)
#define OP_TOOLONG (-11)
#define OP_BADTABLE (-12)
#define OP_NOBLOCK (-24)

// Results of isint and isdbl.
#define OP_NUM_BAD (-6)      // null text; isint: an unreadable text
#define OP_NUM_BADDBL (-7)   // isdbl: unreadable text
#define OP_NUM_TOOBIG (-8)   // too many characters, or a value too large

// Kind and state bits of an item's flags.
#define OPT_BIN 0x1          // yes/no
#define OPT_INT 0x2          // integer
#define OPT_DBL 0x4          // double
#define OPT_CHAR 0x8         // character
#define OPT_KINDS 0xF
#define OPT_SETPARM 0x10000  // set by a user setting
#define OPT_DOC 0x20000      // documented
#define OPT_SETSERV 0x40000  // set by the server (start-up default or its configuration)
#define OPT_OBSOLETE 0x80000 // accepted by name, never stored

#define OPT_NAMELEN 16        // name field, NUL-terminated inside
#define OPT_NITEMS 85         // items of the template
#define OPT_HDRSIZE 3408      // count and items
#define OPT_BLKSIZE 10448     // the whole block built from the template

// Block layout: host byte order, the same in the parent and every worker.
struct INTDESC {
  uint32_t ival;  // value (yes/no: 1 yes, 0 no)
  uint32_t imax;  // largest value accepted (integer options)
};

struct DOUBLEDESC {
  double dval;
  double dmax;  // largest value accepted; no upper bound when 0 or less
};

struct CHARDESC {
  uint32_t offset;        // slot offset from the start of the block
  int32_t curlen;         // current length in bytes (no terminator)
  int32_t maxlen;         // slot size
  int32_t needed_filler;  // unused
};

union OPINFO {
  INTDESC idesc;
  DOUBLEDESC ddesc;
  CHARDESC cdesc;
};

struct OPTITEM {
  char name[OPT_NAMELEN];
  uint32_t flags;
  uint32_t pad;
  OPINFO opinfo;
};

struct OPTS {
  int32_t opcount;
  int32_t pad;
  OPTITEM optitem[OPT_NITEMS];
};

static_assert(sizeof(INTDESC) == 8);
static_assert(sizeof(DOUBLEDESC) == 16);
static_assert(sizeof(CHARDESC) == 16);
static_assert(sizeof(OPINFO) == 16);
static_assert(sizeof(OPTITEM) == 40);
static_assert(offsetof(OPTITEM, name) == 0);
static_assert(offsetof(OPTITEM, flags) == 16);
static_assert(offsetof(OPTITEM, opinfo) == 24);
static_assert(offsetof(OPTITEM, opinfo.idesc.ival) == 24);
static_assert(offsetof(OPTITEM, opinfo.idesc.imax) == 28);
static_assert(offsetof(OPTITEM, opinfo.ddesc.dval) == 24);
static_assert(offsetof(OPTITEM, opinfo.ddesc.dmax) == 32);
static_assert(offsetof(OPTITEM, opinfo.cdesc.offset) == 24);
static_assert(offsetof(OPTITEM, opinfo.cdesc.curlen) == 28);
static_assert(offsetof(OPTITEM, opinfo.cdesc.maxlen) == 32);
static_assert(offsetof(OPTITEM, opinfo.cdesc.needed_filler) == 36);
static_assert(offsetof(OPTS, opcount) == 0);
static_assert(offsetof(OPTS, optitem) == 8);
static_assert(sizeof(OPTS) == OPT_HDRSIZE);

extern "C" {

// Lookup, get and set (every operation takes the block first; -24 when null).
int32_t opt_find(char* optptr, const char* spell, OPTITEM** found, int* negop);
// Copies the value into `value`, a buffer of `valcap` bytes: 4 bytes for a
// yes/no or integer option, 8 for a double, `curlen` for a character option
// (whose length then goes to *vallen when vallen is not null; the value is
// not terminated).  A buffer shorter than the value gives -11.
int32_t opgetop(char* optptr, const char* spell, void* value, int32_t* vallen, int32_t valcap);
// A yes/no, integer or double option's value and kind: OPT_BIN or OPT_INT
// with its 32 bits in *ival, OPT_DBL with *dval; OP_TOOLONG for a character
// option; otherwise as opgetop.
int32_t opgetnum(char* optptr, const char* spell, uint32_t* kind, int32_t* ival, double* dval);
int32_t opbingt(char* optptr, const char* spell);
int32_t opqopt(char* optptr, const char* spell);
int32_t opsetop(char* optptr, const char* spell, const void* value, int32_t vallen);
int32_t opsetop1(char* optptr, const char* spell, const void* value, int32_t vallen, int is_parm);
int32_t opbinst(char* optptr, const char* spell);
int32_t opbinst1(char* optptr, const char* spell, int is_parm);

// The process-global block.  opclonegbl copies optini1() bytes of it into a
// new heap block (never freed), makes the copy global and returns it; null
// when no block is set or memory runs out.
void opstgbl(char* tableptr);
char* opgtgbl(void);
char* opclonegbl(void);

// Listing of the documented and user-set options: on standard output, or in
// a new heap buffer (NUL-terminated; *len excludes the NUL; free with free()).
void opt_dump(char* optptr);
void opt_dumpf(char* optptr, char** msg, int* len);

// Builders (the parent's side): size of a block, the template with its slot
// offsets, the start-up defaults with the table check, and the initialisers.
int32_t optini1(void);
int32_t optini2(char* shmoptr);
int32_t optini3(char* shmoptr);
void opbininit(char* optptr, const char* spell);
void opintinit(char* optptr, const char* spell, uint32_t maxval, uint32_t defval);
void opdblinit(char* optptr, const char* spell, double maxval, double defval);
void opcharinit(char* optptr, const char* spell, const char* value, int32_t vallen);

// Number texts of settings: 0, -6, -7 or -8.
int32_t isint(const char* string, int32_t* number);
int32_t isdbl(const char* string, double* number);

}  // extern "C"

// Reading a yes/no, integer or double option into a number variable: the
// value is converted by the option's own kind, so that an integer option
// read into a double (or a double option into an integer) gives its value,
// never its bytes taken for the other type.  A double beyond an integral
// variable's range gives the nearest value it holds; a NaN gives OP_RANGE.
// Character options need the form above.
template <class T>
  requires(std::integral<T> || std::floating_point<T>) && (sizeof(T) >= 4)
inline int32_t opgetop(char* optptr, const char* spell, T* value, int32_t* vallen) {
  (void)vallen;
  uint32_t kind = 0;
  int32_t i = 0;
  double d = 0;
  const int32_t rc = opgetnum(optptr, spell, &kind, &i, &d);
  if (rc != OP_OK) return rc;
  if (kind != OPT_DBL) {
    *value = static_cast<T>(i);
  } else if constexpr (std::floating_point<T>) {
    *value = static_cast<T>(d);
  } else {
    if (d != d) return OP_RANGE;
    constexpr T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    *value = d <= static_cast<double>(lo) ? lo : d >= static_cast<double>(hi) ? hi : static_cast<T>(d);
  }
  return OP_OK;
}
