// The tree node shared by the SQL engine and the WHERE planner.
//
// Every SQL statement and every WHERE clause is a tree of SQLOP nodes.
// Codes 0 to 35 are leaves and carry their value in the union `u`; every
// code above 35 is an inner node whose children sit in `u.node`: the first
// 13 in `arg`, the next 13 in an extension block (a node of code 0) that
// `ext` points to, and so on; only the head node's `narg` counts them.
//
// This header holds the fields the WHERE planner reads and writes; the SQL
// engine adds its own as it comes.  Nodes are plain records: they are
// zeroed when handed out and released by whoever owns the tree (the WHERE
// node pool for WHERE trees).  A tree is not locked: one thread at a time
// owns it.
#pragma once

#include <cstddef>
#include <cstdint>

struct SQLOP;
struct FNCPAR;

// Node codes of WHERE trees.
enum : int16_t {
  SQL_NULL = 0,
  SQL_NAME = 1,
  SQL_LITN = 2,
  SQL_LITC = 3,
  SQL_FNAM = 4,
  SQL_STAR = 5,
  SQL_USER = 6,
  SQL_TABL = 7,
  SQL_WNAM = 8,
  SQL_ANAM = 9,
  SQL_LABL = 10,
  SQL_HNAM = 11,
  SQL_SUBQ = 12,
  SQL_SUBP = 13,
  SQL_SYM = 14,
  SQL_BYNM = 15,
  SQL_JTAG = 16,
  SQL_UNDO = 17,
  SQL_CLR = 18,
  SQL_FMT = 19,
  SQL_NTGR = 20,
  SQL_FUNC = 21,
  SQL_DREF = 22,
  SQL_SOBT = 23,
  SQL_SAY = 24,
  SQL_EXTL = 25,
  SQL_XNAM = 26,
  SQL_EXTQ = 27,
  SQL_SETN = 30,
  SQL_SETC = 31,
  SQL_LFHI = 35,  // the last leaf code
  SQL_SAME = 70,
  SQL_LOR = 220,
  SQL_LAND = 221,
  SQL_LNOT = 222,
  SQL_INOT = 240,
  SQL_IN = 241,
  SQL_NIN = 242,
  SQL_BETW = 243,
  SQL_NBTW = 244,
  SQL_LIKE = 245,
  SQL_NLKE = 246,
  SQL_CONT = 247,
  SQL_NCON = 248,
  SQL_ISNL = 249,
  SQL_NTNL = 250,
  SQL_TIN = 251,
  SQL_TNIN = 252,
  SQL_SDX = 255,
  SQL_NSDX = 256,
  SQL_CEQ = 260,
  SQL_CNE = 261,
  SQL_CLT = 262,
  SQL_CLE = 263,
  SQL_CGT = 264,
  SQL_CGE = 265,
  SQL_CTEQ = 270,
  SQL_CTNE = 271,
  SQL_CTLT = 272,
  SQL_CTLE = 273,
  SQL_CTGT = 274,
  SQL_CTGE = 275,
  SQL_AADD = 280,
  SQL_ASUB = 281,
  SQL_AMUL = 282,
  SQL_ADIV = 283,
  SQL_ANEG = 284,
  SQL_APOW = 285,
  SQL_APOS = 286,
  SQL_CONC = 300,
  SQL_MIN = 305,
  SQL_MAX = 306,
  SQL_FLST = 320,
  SQL_FTRN = 324,
  SQL_RANB = 360,
  SQL_RANL = 361,
  SQL_RANH = 362,
  SQL_RANN = 363,
  SQL_SET = 380,
  SQL_STNX = 383,
};

#define SQL_NARG 13  // child slots per block

// Inner node: children and the link to the next block of 13.
struct SQLNODELF {
  int32_t narg;
  SQLOP* arg[SQL_NARG];
  SQLOP* ext;
};

// Name leaf (NAME and the other leaves that carry a name).
struct SQLOP_VLEAF {
  char name[32];  // not terminated
  int16_t namelen;
  int32_t var;
  int16_t leng;   // column length
  int32_t nvar0;  // column number, from 1
  int64_t offset; // column offset in the row
};

// Numeric literal.
struct SQLOP_NLEAF {
  double nbr;
  unsigned char nbr_collatable[8];  // the number in byte-comparable form
  int32_t datetype;                 // 0 number, 1 date, 2 time, 3 datetime
  char ntoken[8];
};

struct SQLOP_TLEAF {
  void* ds;
  char lib[8];
  char mem[32];
  int16_t memlen;
  int16_t optlen;
  char owner[8];
  char group[8];
  char* pw;
  char* opt;
};

struct SQLOP_LLEAF {
  int32_t leng;
  char* c;
};

struct SQLOP_JTAG {
  int32_t jds;
  int16_t flags;
  int32_t tagfrom;
};

struct SQLOP_SOB {
  char mem[8];
  int16_t memlen;
  char alias[32];
  int16_t aliaslen;
  int32_t table;
  int32_t dsnum;
};

// Character literal (LITC, LABL): `c` points at `string` when the text fits.
struct SQLOP_CLEAF {
  char* c;
  int32_t leng;
  char string[48];
};

struct SQLOP_FMT {
  char name[32];
  int16_t namelen;
  int16_t wid;
  int16_t ndec;
};

struct SQLOP_FUNC {
  char name[32];
  int16_t namelen;
  FNCPAR* par;  // call block
  void* mem;
  void* str;    // work string and result buffer
  int64_t code; // function or format handle
  int32_t type; // result kind
  void* fptr;
};

// Set of values (SETN: doubles; SETC: `num` strings of `len` + 1 bytes).
struct SQLOP_SETLEAF {
  int32_t len;
  int32_t num;
  void* p;
};

struct SQLOP {
  int16_t code;
  int16_t type;       // < 0 numeric of -type bytes, else character of type bytes
  uint64_t tag;
  uint16_t nodeflags; // bit 0: a substituted symbolic literal or its parent
  void* nodeinfo;     // the WHERE planning record of the node
  SQLOP* next;
  void* tmpptr;
  union {
    SQLNODELF node;
    SQLOP_VLEAF vleaf;
    SQLOP_NLEAF nleaf;
    SQLOP_CLEAF cleaf;
    SQLOP_FMT fmt;
    SQLOP_FUNC func;
    SQLOP_SETLEAF setleaf;
    SQLOP_TLEAF tleaf;
    SQLOP_LLEAF lleaf;
    SQLOP_JTAG jtag;
    SQLOP_SOB sob;
  } u;
};
static_assert(sizeof(((SQLOP*)nullptr)->u.cleaf.string) == 48);
static_assert(offsetof(SQLOP, u) % 8 == 0);

typedef SQLOP sqlop;
typedef SQLOP* sqlopptr;

// Bit 0 of nodeflags.
#define SQL_NF_SYMBOL 0x1
