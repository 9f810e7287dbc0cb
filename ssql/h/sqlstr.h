// The tree node of the SQL engine, shared with the WHERE planner.
//
// Every SQL statement and every WHERE clause is a tree of SQLOP nodes.
// Codes 0 to 35 are leaves and carry their value in the union `u`; every
// code above 35 is an inner node whose children sit in `u.node`: the first
// 13 in `arg`, the next 13 in an extension block (a node of code 0) that
// `ext` points to, and so on; only the head node's `narg` counts them.
// Children from the 14th on are read with sqwget (sqxstr.h).
//
// Nodes are plain records: zeroed when handed out and released by whoever
// owns the tree (the statement's node pool of sqlgcb.h, or the WHERE
// node pool for WHERE trees).  A tree is not locked: one thread at a time
// owns it.  The statement control block and the tree operations are in
// sqlgcb.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct SQLOP;
struct SQLDS;
struct SQLSYM;
struct FNCPAR;

// Node codes: every row of the node-name table (range marks included).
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
  SQL_LFLO = 0,  // range mark
  SQL_LFHI = 35,  // range mark
  SQL_TDOT = 50,
  SQL_VDOT = 51,
  SQL_ALIA = 52,
  SQL_SAME = 70,
  SQL_VIEW = 95,
  SQL_ILVW = 96,
  SQL_EXTR = 97,
  SQL_UNIO = 100,
  SQL_UALL = 101,
  SQL_XCPT = 102,
  SQL_XALL = 103,
  SQL_NSCT = 104,
  SQL_NALL = 105,
  SQL_OTRU = 106,
  SQL_SETL = 100,  // range mark
  SQL_SETH = 106,  // range mark
  SQL_SRC = 122,
  SQL_FIL = 123,
  SQL_JOIN = 124,
  SQL_UNIQ = 125,
  SQL_AGGR = 126,
  SQL_SORT = 127,
  SQL_OTRJ = 128,
  SQL_STJ = 129,
  SQL_SOB = 130,
  SQL_SLCT = 150,
  SQL_SELU = 151,
  SQL_FCAT = 161,
  SQL_REPS = 162,
  SQL_XPGB = 163,
  SQL_XSTJ = 164,
  SQL_XPJN = 165,
  SQL_STLO = 95,  // range mark
  SQL_STHI = 165,  // range mark
  SQL_OBJ = 180,
  SQL_FROM = 181,
  SQL_GRP = 182,
  SQL_INTO = 183,
  SQL_SALL = 184,
  SQL_SANY = 185,
  SQL_EXST = 200,
  SQL_NEXS = 201,
  SQL_LOR = 220,
  SQL_LAND = 221,
  SQL_LNOT = 222,
  SQL_LGLO = 220,  // range mark
  SQL_LGHI = 222,  // range mark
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
  SQL_INX = 253,
  SQL_NINX = 254,
  SQL_SDX = 255,
  SQL_NSDX = 256,
  SQL_INXM = 257,
  SQL_NIXM = 258,
  SQL_ISLO = 240,  // range mark
  SQL_ISHI = 258,  // range mark
  SQL_CEQ = 260,
  SQL_CNE = 261,
  SQL_CLT = 262,
  SQL_CLE = 263,
  SQL_CGT = 264,
  SQL_CGE = 265,
  SQL_CLO = 260,  // range mark
  SQL_CHI = 265,  // range mark
  SQL_CTEQ = 270,
  SQL_CTNE = 271,
  SQL_CTLT = 272,
  SQL_CTLE = 273,
  SQL_CTGT = 274,
  SQL_CTGE = 275,
  SQL_CTLO = 270,  // range mark
  SQL_CTHI = 275,  // range mark
  SQL_BOLO = 200,  // range mark
  SQL_BOHI = 275,  // range mark
  SQL_AADD = 280,
  SQL_ASUB = 281,
  SQL_AMUL = 282,
  SQL_ADIV = 283,
  SQL_ANEG = 284,
  SQL_APOW = 285,
  SQL_APOS = 286,
  SQL_ARLO = 280,  // range mark
  SQL_ARHI = 286,  // range mark
  SQL_CONC = 300,
  SQL_MIN = 305,
  SQL_MAX = 306,
  SQL_SWIT = 310,
  SQL_CASE = 312,
  SQL_WHEN = 313,
  SQL_FLST = 320,
  SQL_FALL = 321,
  SQL_FDIS = 322,
  SQL_FCOA = 323,
  SQL_FTRN = 324,
  SQL_LTON = 340,
  SQL_XTOC = 341,
  SQL_XTOL = 342,
  SQL_XLO = 340,  // range mark
  SQL_XHI = 342,  // range mark
  SQL_RANB = 360,
  SQL_RANL = 361,
  SQL_RANH = 362,
  SQL_RANN = 363,
  SQL_SET = 380,
  SQL_CMPS = 381,
  SQL_SPRD = 382,
  SQL_EXLO = 200,  // range mark
  SQL_EXHI = 382,  // range mark
  SQL_CLST = 500,
  SQL_ASGN = 501,
  SQL_SUBC = 502,
  SQL_ALST = 503,
  SQL_ERLY = 504,
  SQL_OBJE = 505,
  SQL_ORDR = 506,
  SQL_SUBA = 507,
  SQL_LKUP = 508,
  SQL_CGEN = 509,
  SQL_TLST = 520,
  SQL_SLST = 521,
  SQL_DLST = 522,
  SQL_ASC = 540,
  SQL_DESC = 541,
  SQL_COLN = 560,
  SQL_COLL = 561,
  SQL_OPLO = 100,  // range mark
  SQL_OPHI = 561,  // range mark
  SQL_SSEL = 600,
  SQL_SDRP = 601,
  SQL_SALT = 602,
  SQL_SCRE = 603,
  SQL_SDES = 604,
  SQL_SUPD = 605,
  SQL_SDEL = 606,
  SQL_SINS = 607,
  SQL_SVW = 608,
  SQL_SVAL = 609,
  SQL_SGRT = 610,
  SQL_SSET = 611,
  SQL_SCMT = 612,
  SQL_SRBK = 613,
  SQL_SCON = 614,
  SQL_SDIS = 615,
  SQL_SEXE = 616,
  SQL_SOPT = 617,
  SQL_STML = 600,  // range mark
  SQL_STMH = 617,  // range mark
  SQL_BPAR = 618,
  SQL_EPAR = 619,
  SQL_LIBR = 620,
  SQL_FILR = 621,
  SQL_VORP = 622,
  SQL_TEBC = 623,
  SQL_TEBS = 624,
  SQL_TEBD = 625,
  SQL_TEBI = 626,
  SQL_TEHA = 627,
  SQL_TEHD = 628,
  SQL_TEXD = 629,
  SQL_TEXA = 630,
  SQL_TEAP = 631,
  SQL_DTBL = 650,
  SQL_DVEW = 651,
  SQL_DIND = 652,
  SQL_CDEF = 653,
  SQL_CDCH = 654,
  SQL_CDIN = 655,
  SQL_CDDE = 656,
  SQL_CTBL = 657,
  SQL_CVEW = 658,
  SQL_CUNI = 659,
  SQL_CNNL = 660,
  SQL_CDRL = 661,
  SQL_CLKE = 662,
  SQL_CAS = 663,
  SQL_USET = 666,
  SQL_ICOL = 667,
  SQL_IVAL = 668,
  SQL_CUNX = 669,
  SQL_CIND = 670,
  SQL_CDDT = 671,
  SQL_ALTA = 672,
  SQL_ALTD = 673,
  SQL_CONS = 674,
  SQL_LTBL = 675,
  SQL_CPTB = 676,
  SQL_CNTB = 677,
  SQL_VWAL = 700,
  SQL_VWDT = 701,
  SQL_VEND = 998,
  SQL_SETN = 30,  // WHERE planner: a value set of numbers
  SQL_SETC = 31,  // WHERE planner: a value set of texts
  SQL_STNX = 383, // WHERE planner: the next element of a value-set print
  SQL_ENDCODE = 999,  // the code of the table's end row
};

#define SQL_NARG 13  // child slots per block

// Inner node: children and the link to the next block of 13.
struct SQLNODELF {
  int32_t narg;
  SQLOP* arg[SQL_NARG];
  SQLOP* ext;
};

// Name leaf (NAME, ANAM and the other leaves that carry a name).
struct SQLOP_VLEAF {
  SQLDS* ds;      // the table of a resolved column
  char name[32];  // not terminated
  int16_t namelen;
  int32_t var;
  int16_t leng;   // column length
  int32_t nvar0;  // column number, from 1
  int64_t offset; // column offset in the row
};

// Table reference (TABL).
struct SQLOP_TLEAF {
  SQLDS* ds;
  char lib[8];
  char mem[32];
  int16_t memlen;
  int16_t optlen;
  char owner[8];
  char group[8];
  char* pw;   // password text: never printed
  char* opt;  // data-set options, optlen characters
};

// Numeric literal.
struct SQLOP_NLEAF {
  double nbr;
  unsigned char nbr_collatable[8];  // the number in byte-comparable form
  int32_t datetype;                 // 0 number, 1 date, 2 time, 3 datetime
  char ntoken[8];
};

// Character literal (LITC, LABL): `c` points at `string` when the text fits.
struct SQLOP_CLEAF {
  char* c;
  int32_t leng;
  char string[48];
};

// Long text (EXTQ).
struct SQLOP_LLEAF {
  int32_t leng;
  char* c;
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

// Data reference (DREF).
struct SQLOP_DREF {
  int16_t type;
  int16_t leng;
  void* data;
};

// Join tag (JTAG): jds 0 inner, 1 left, 2 right, 3 full (10 to 13 nomiss);
// flags 1 first, 2 anti, 4 only one; tagfrom the preserved input's tags.
struct SQLOP_JTAG {
  int32_t jds;
  int16_t flags;
  int32_t tagfrom;
};

// Where a value lies at run time, with its type and length.
struct SQLOC {
  int64_t offset;
  int16_t source;
  int16_t leng;
  int16_t type;
};

// Symbol leaf (SYM).  flags bit 2: a reference to an enclosing query.
struct SQLSYMLF {
  SQLSYM* sym;
  SQLOC d;
  int32_t flags;
  int16_t stat_arg;
  int16_t stat_dist;
};

// Dictionary table (SOBT).
struct SQLOP_SOB {
  char mem[8];
  int16_t memlen;
  char alias[32];
  int16_t aliaslen;
  int32_t table;
  int32_t dsnum;
};

// Pass-through table reference (EXTL).
struct SQLOP_EXT {
  char* dbms;
  char* alias;
  int16_t dbmslen;
  int16_t aliaslen;
  char* opt_txt;
  int32_t opt_len;
  char* qry_txt;
  int32_t qry_len;
  void* con;
  void* table;
  char* tname;
  int16_t tnamelen;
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
  uint64_t tag;       // the sources the value depends on
  uint16_t extra;     // sub-kind or modifier, per code
  uint16_t attr;      // attribute bits, per code
  uint16_t nodeflags; // bit 0: a substituted symbolic literal or its parent
  void* nodeinfo;     // a plan step's record; the WHERE planning record
  void* cg;           // the code generator's hook
  SQLOP* next;
  void* tmpptr;
  union {
    SQLNODELF node;
    SQLOP_VLEAF vleaf;
    SQLOP_TLEAF tleaf;
    SQLOP_NLEAF nleaf;
    SQLOP_CLEAF cleaf;
    SQLOP_LLEAF lleaf;
    SQLOP_FMT fmt;
    SQLOP_FUNC func;
    SQLOP_DREF dref;
    SQLOP_JTAG jtag;
    SQLSYMLF symleaf;
    int16_t subparm;
    SQLOP_SOB sob;
    SQLOP_EXT ext;
    SQLOP_SETLEAF setleaf;
  } u;
};
static_assert(sizeof(((SQLOP*)nullptr)->u.cleaf.string) == 48);
static_assert(offsetof(SQLOP, u) % 8 == 0);

typedef SQLOP sqlop;
typedef SQLOP* sqlopptr;

// Bit 0 of nodeflags.
#define SQL_NF_SYMBOL 0x1

// Families of codes.
inline bool sqlisleaf(int code) { return code <= SQL_LFHI; }
inline bool sqlisstep(int code) { return code >= SQL_STLO && code <= SQL_STHI; }
