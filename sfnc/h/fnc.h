// The call contract of the built-in functions: the parameter block of a call
// site, the handler shapes and statuses, the missing-value convention, the
// argument helpers and the per-thread function work area, and the handlers
// themselves.
//
// Missing values: a double is missing exactly when its top 16 bits are all
// ones; bits 40..47 carry its code (0xFF "._", 0xFE ".", 0xFD ".A" down to
// 0xE4 ".Z") and the low 40 bits are zero.  Other NaNs and infinities are not
// missing values.  Tests go by the bits, never by floating-point compares
// (an ordered compare of a NaN raises the invalid-operation trap).  Handlers
// treat every missing value alike and give only "." (fncmissing()).
//
// Statuses (rctype): 0 success; 1 a required argument is missing (or no
// argument has a value); 2 a result too large or too small to compute, or
// memory exhausted; 256 + k argument k is invalid (256 alone: argument 1).
// A failing handler still leaves a usable result: "." or an empty string,
// unless its function says otherwise.
//
// Locking: none.  A parameter block serves one thread at a time; handlers
// change only their block (state, argument flags) and their result; the
// work area is per thread (control-block slot 12); ADDR's setting and key
// are atomics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hswstr.h"
#include "xffmt.h"

typedef int rctype;

#define FNC_OK 0
#define FNC_MISSING 1
#define FNC_NOCOMPUTE 2
#define FNC_BADARG 256  // + the argument's number

// Argument types of FNCARG.type.
#define FNC_TNUM 1  // numeric: loc.floc
#define FNC_TCHR 2  // character: loc.tloc
#define FNC_TREF 5  // numeric passed by reference and written back: loc.floc

// The missing value "." and the test for any missing value.
#define FNC_MISS_DOT 0xFFFFFE0000000000ull

inline double fncmissing() {
  const uint64_t b = FNC_MISS_DOT;
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

inline int fncismiss(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return (b >> 48) == 0xFFFF;
}

// Any NaN or infinity (missing values included): a value no ordered compare
// may see.
inline int fncnotfinite(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return ((b >> 52) & 0x7FF) == 0x7FF;
}

// Where an argument is: the count slot holds `argc`; a numeric argument
// `floc`, a character one `tloc`.  A null location means left out.
union FNCLOC {
  long argc;
  double* floc;
  W_STRING* tloc;
  long lval;
  char* cloc;
  void* uloc;
};

struct FNCARG {
  char type;   // FNC_T*; in the count slot a type byte that LENGTH reads
  char flags;  // bit 0: the handler rejected this argument
  FNCLOC loc;
};
static_assert(sizeof(FNCARG) == 16);

// State of one call site, zero when the block is made.
struct FNCSTATE {
  int fflags;
  union {
    double dval;
    long lval;
    void* pval;
    int ival;
  } u;
};
static_assert(sizeof(FNCSTATE) == 16);

// The parameter block of one call site.  The caller allocates it with n + 1
// argument slots (FNCPAR_SIZE(n)), sets `access`, `xfenv`, the count slot
// (par[0].loc.argc = n) and the types once, zeroes `fstate`, and before each
// call points every `loc` at the current argument.
struct FNCPAR {
  char access;      // 1 a function; any other value the call-routine form
  XF_ENV* xfenv;    // the statement's NLS environments, or null
  FNCSTATE fstate;
  FNCARG par[1];    // [0] the count slot, [1..n] the arguments
};
static_assert(offsetof(FNCPAR, xfenv) == 8);
static_assert(offsetof(FNCPAR, fstate) == 16);
static_assert(offsetof(FNCPAR, par) == 32);

#define FNCPAR_SIZE(n) (offsetof(FNCPAR, par) + ((size_t)(n) + 1) * sizeof(FNCARG))

// The handler shapes; the registry picks one from the row's fdesc.
typedef rctype (*fnc_scalar_t)(double d1, double* r);       // fdesc 0x800
typedef rctype (*fnc_num_t)(FNCPAR* p, double* r);          // no 0x2
typedef rctype (*fnc_chr_t)(FNCPAR* p, W_STRING* r);        // 0x2
typedef rctype (*fnc_loc_t)(void* loc1, W_STRING* r);       // 0x2 with 0x1000

// --------------------------------------------------- per-thread work area
typedef unsigned char u_scntab[256];

struct ZRANBIN {
  double psave, mean, sd, omega, b, c;
  long nsave;
};
struct ZRANPOI {
  double lambdasave, test, savea, omega, qm, pm, m;
  int flag;
};
struct ZRANGAM {
  double alphasave, a, b, c, d, dm1, dinv, p;
  int k;
};

// The thread's function work area (control-block slot 12), made by fnzinit.
struct FNCGCBSTR {
  char inited;
  long uniseed;
  ZRANBIN* bin;
  ZRANPOI* poi;
  ZRANGAM* gam;
  double trih;
  double* tblp;
  long tblsize;
  u_scntab* scntab;    // 1 at the 17 characters of " .<(+&!$*);^-/,%|"
  double yrcutoff;
  u_scntab* scnzeros;  // 256 zeros
  char zulversion[8];
  short zulverlen;
  int abjmpflags;
  u_igfptr abjmpfnc;
  void* macfncext;
};

// "No parameters saved yet" in the generator blocks.
#define FNC_NOSAVE_BITS 0xC00921FB54442D18ull  // -pi
#define FNC_NOSAVE_N ((long)0xFFE0000000000000ull)  // -2^53

extern "C" {

// The number of the first missing argument among i, i - 1, ..., 1 of the
// block (a left-out argument counts as missing), or 0 when none is.
int fnzmiss(FNCPAR* p, int i);
// For arguments i1 to i2 in order: stops at the first whose magnitude is
// above 32767 (or that is no number) and otherwise stores it, truncated, in
// j[i - 1]; gives the argument where it stopped, or i2 + 1.  Callers test
// missing arguments first.
int fnzbig(FNCPAR* p, int i1, int i2, int* j);
// Makes the calling thread's work area (zero-filled, from the thread's
// pool) with its generator blocks and tables, and stores it in slot 12 of
// the thread's control block.  0, or 2 (memory exhausted) with nothing
// stored and nothing kept: the caller gives its result "." and status 2,
// and the thread goes on.  RANUNI asks for the area this way.
int fnzinit(void);

// The codes n, n + 1, ... into r, up to code m, or with m -1 up to
// n + l - 1 (255 with l also -1); never beyond 255.  Gives the number of
// codes written (0 when none).
int zcollat(char* r, int n, int m, int l);
// A double quote, the `srclen` bytes of `src` with each double quote
// doubled, and a closing double quote into at most `destlen` bytes of
// `dest`.  Gives the bytes written, or, when not everything fits, a negative
// number (-destlen - bytes of src not copied - 1) with the partial text
// left in dest.
int zquote(const char* src, int srclen, char* dest, int destlen);

// The common sums of the derivative statistics over the (d, x) pairs among
// arguments 1 to k: the pairs used (*nn), the mean of their x, the sum of
// their d, the standard deviation of their x and 2 * sum(d * x); "." for
// the statistics that need more pairs.  0, or 1 for an x or d of magnitude
// 1.3407807929942597e152 or more (or no number).  A missing d ends the walk
// with nothing counted.
int zfncdss(FNCPAR* p, int k, long* nn, double* mean, double* dersum, double* std, double* deruss);
// The 0-based position among the n doubles of `array` of the ord-th
// smallest (ord from 1) in the sort order of zcomoff (missing values lowest;
// no other NaN may be among them): -1 for ord outside 1 to n, -2 when the
// thread's pool has no memory for the index array.  Expected linear time,
// also with many equal values.
int zselect(const double* array, int n, int ord);

// What ADDR shows: FNC_ADDR_RAW, the default, the address itself;
// FNC_ADDR_MASKED the address combined with a key drawn once per process
// (stable within the process and distinct for distinct addresses, without
// handing out where memory lies).  fnzaddrset gives the previous mode, or
// -1 for an unknown mode (nothing changed); both may be called from any
// thread.
#define FNC_ADDR_RAW 0
#define FNC_ADDR_MASKED 1
int fnzaddrset(int mode);
int fnzaddrget(void);

// ------------------------------------------------------------- handlers
// One per built-in function (the rows of fnc_table, xf.h); called only
// through xfxfn or the entry point from xfxfp.  RANUNI keeps its seed in the
// call site's fstate and asks for the thread's work area with fnzinit; when
// that fails it gives "." and status 2 and the thread goes on.
// The numeric handlers take a NaN or an infinity that is not a missing value
// for an invalid argument, never give one as their result, and may be called
// with floating-point traps on (they mask them where they compute).
// ORDINAL selects with 32-bit positions, so lists of any length the caller
// can build are served.
// Character functions
rctype fncbyte(FNCPAR* p, W_STRING* r);
rctype fnccmpb(FNCPAR* p, W_STRING* r);
rctype fnccmpr(FNCPAR* p, W_STRING* r);
rctype fnccoll(FNCPAR* p, W_STRING* r);
rctype fncdquo(FNCPAR* p, W_STRING* r);
rctype fncleft(FNCPAR* p, W_STRING* r);
rctype fnclng(FNCPAR* p, double* r);
rctype fnclowc(FNCPAR* p, W_STRING* r);
rctype fncndxs(FNCPAR* p, double* r);
rctype fncquo(FNCPAR* p, W_STRING* r);
rctype fncrank(FNCPAR* p, double* r);
rctype fncrep(FNCPAR* p, W_STRING* r);
rctype fncrev(FNCPAR* p, W_STRING* r);
rctype fncrght(FNCPAR* p, W_STRING* r);
rctype fncstrip(FNCPAR* p, W_STRING* r);
rctype fncsubn(FNCPAR* p, W_STRING* r);
rctype fncsubs(FNCPAR* p, W_STRING* r);
rctype fnctrim(FNCPAR* p, W_STRING* r);
rctype fnctrnw(FNCPAR* p, W_STRING* r);
rctype fncupc(FNCPAR* p, W_STRING* r);

// Arithmetic, mathematical and bitwise functions
rctype fncabs(double d1, double* r);
rctype fncacos(double d1, double* r);
rctype fncaddr(FNCPAR* p, double* r);
rctype fncasin(double d1, double* r);
rctype fncatan(double d1, double* r);
rctype fncband(FNCPAR* p, double* r);
rctype fncblsh(FNCPAR* p, double* r);
rctype fncbnot(FNCPAR* p, double* r);
rctype fncbor(FNCPAR* p, double* r);
rctype fncbrsh(FNCPAR* p, double* r);
rctype fncbxor(FNCPAR* p, double* r);
rctype fncceil(double d1, double* r);
rctype fnccos(double d1, double* r);
rctype fnccosh(double d1, double* r);
rctype fncdgam(double d1, double* r);
rctype fncerf(double d1, double* r);
rctype fncerfc(double d1, double* r);
rctype fncexp(double d1, double* r);
rctype fncflr(double d1, double* r);
rctype fncfuzz(double d1, double* r);
rctype fncgam(double d1, double* r);
rctype fncint(double d1, double* r);
rctype fncispe(FNCPAR* p, double* r);
rctype fncispl(FNCPAR* p, double* r);
rctype fnclg(double d1, double* r);
rctype fnclg10(double d1, double* r);
rctype fnclg2(double d1, double* r);
rctype fnclgam(double d1, double* r);
rctype fncmod(FNCPAR* p, double* r);
rctype fncrcp(double d1, double* r);
rctype fncrnd(FNCPAR* p, double* r);
rctype fncrnu(FNCPAR* p, double* r);
rctype fncsgnu(FNCPAR* p, double* r);
rctype fncsign(double d1, double* r);
rctype fncsin(double d1, double* r);
rctype fncsinh(double d1, double* r);
rctype fncsqrt(double d1, double* r);
rctype fnctan(double d1, double* r);
rctype fnctanh(double d1, double* r);
rctype fnctgam(double d1, double* r);

// Descriptive statistics
rctype fnccss(FNCPAR* p, double* r);
rctype fnccv(FNCPAR* p, double* r);
rctype fncdcss(FNCPAR* p, double* r);
rctype fncdmax(FNCPAR* p, double* r);
rctype fncdmea(FNCPAR* p, double* r);
rctype fncdmin(FNCPAR* p, double* r);
rctype fncdrng(FNCPAR* p, double* r);
rctype fncdstd(FNCPAR* p, double* r);
rctype fncdste(FNCPAR* p, double* r);
rctype fncdsum(FNCPAR* p, double* r);
rctype fncduss(FNCPAR* p, double* r);
rctype fncdvar(FNCPAR* p, double* r);
rctype fncfnon(FNCPAR* p, double* r);
rctype fnckurt(FNCPAR* p, double* r);
rctype fncmax(FNCPAR* p, double* r);
rctype fncmean(FNCPAR* p, double* r);
rctype fncmin(FNCPAR* p, double* r);
rctype fncn(FNCPAR* p, double* r);
rctype fncnmis(FNCPAR* p, double* r);
rctype fncord(FNCPAR* p, double* r);
rctype fncrang(FNCPAR* p, double* r);
rctype fncskew(FNCPAR* p, double* r);
rctype fncstd(FNCPAR* p, double* r);
rctype fncstde(FNCPAR* p, double* r);
rctype fncsum(FNCPAR* p, double* r);
rctype fncuss(FNCPAR* p, double* r);
rctype fncvar(FNCPAR* p, double* r);

// State and ZIP codes
rctype fncfpn(FNCPAR* p, W_STRING* r);
rctype fncfpnl(FNCPAR* p, W_STRING* r);
rctype fncfps(FNCPAR* p, W_STRING* r);
rctype fncstf(FNCPAR* p, double* r);
rctype fncstn(FNCPAR* p, W_STRING* r);
rctype fncstnl(FNCPAR* p, W_STRING* r);
rctype fnczpf(FNCPAR* p, double* r);
rctype fnczpn(FNCPAR* p, W_STRING* r);
rctype fnczpnl(FNCPAR* p, W_STRING* r);
rctype fnczps(FNCPAR* p, W_STRING* r);

// Dates, times and intervals
rctype fncdat(FNCPAR* p, double* r);
rctype fncdatj(FNCPAR* p, double* r);
rctype fncdatp(FNCPAR* p, double* r);
rctype fncdatt(FNCPAR* p, double* r);
rctype fncday(FNCPAR* p, double* r);
rctype fncdhms(FNCPAR* p, double* r);
rctype fnchms(FNCPAR* p, double* r);
rctype fnchour(FNCPAR* p, double* r);
rctype fncick(FNCPAR* p, double* r);
rctype fncinx(FNCPAR* p, double* r);
rctype fncmdy(FNCPAR* p, double* r);
rctype fncminu(FNCPAR* p, double* r);
rctype fncmon(FNCPAR* p, double* r);
rctype fncqtr(FNCPAR* p, double* r);
rctype fncsec(FNCPAR* p, double* r);
rctype fnctim(FNCPAR* p, double* r);
rctype fnctimp(FNCPAR* p, double* r);
rctype fncwkdy(FNCPAR* p, double* r);
rctype fncyear(FNCPAR* p, double* r);

// Interest, cash flows and depreciation
rctype fnccomp(FNCPAR* p, double* r);
rctype fncdcb(FNCPAR* p, double* r);
rctype fncdcbs(FNCPAR* p, double* r);
rctype fncdcsl(FNCPAR* p, double* r);
rctype fncdcsy(FNCPAR* p, double* r);
rctype fncdctb(FNCPAR* p, double* r);
rctype fncdpb(FNCPAR* p, double* r);
rctype fncdpbs(FNCPAR* p, double* r);
rctype fncdpsl(FNCPAR* p, double* r);
rctype fncdpsy(FNCPAR* p, double* r);
rctype fncdptb(FNCPAR* p, double* r);
rctype fncinrr(FNCPAR* p, double* r);
rctype fncirr(FNCPAR* p, double* r);
rctype fncmort(FNCPAR* p, double* r);
rctype fncnpv(FNCPAR* p, double* r);
rctype fncntpv(FNCPAR* p, double* r);
rctype fncsav(FNCPAR* p, double* r);

// Probabilities and quantiles: they check their arguments in a fixed
// order; the first that fails is marked (bit 0 of its flags) and the status
// is 256 alone, never 256 + k.  A routine that fails behind checks passed
// gives "." and 256 with no mark.  Their loops are bounded: every call ends.
rctype fncbinv(FNCPAR* p, double* r);
rctype fnccinv(FNCPAR* p, double* r);
rctype fncfinv(FNCPAR* p, double* r);
rctype fncgami(FNCPAR* p, double* r);
rctype fncpfh(FNCPAR* p, double* r);
rctype fncpoi(FNCPAR* p, double* r);
rctype fncprb(FNCPAR* p, double* r);
rctype fncprbn(FNCPAR* p, double* r);
rctype fncprc(FNCPAR* p, double* r);
rctype fncprf(FNCPAR* p, double* r);
rctype fncprg(FNCPAR* p, double* r);
rctype fncpri(double d1, double* r);
rctype fncprne(FNCPAR* p, double* r);
rctype fncprno(double d1, double* r);
rctype fncprt(FNCPAR* p, double* r);
rctype fnctinv(FNCPAR* p, double* r);
}  // extern "C"
