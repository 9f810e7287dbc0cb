// The parser (ssql/src/parse/): the lexer, the grammar and the node makers turn
// statement text into a tree.  It calls only the tree; nothing it does reads a
// table or runs a step.
//
// The SQL parser: one statement text in, one tree of SQLOP nodes out.
//
// SQLPparse reads exactly one statement per call, up to and including its
// semicolon, and leaves the text position behind it; a later call with a
// null text goes on from there.  The parser state is process-wide and a
// parse lock makes parses take turns; everything that decides how a
// statement is read (grammar variant, lexer switches, help stack) is reset
// at each call, so one statement, or another connection's, never decides
// how the next one is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct SQLOP;
struct SQL_GCB;

// Token codes, shared by the lexer and the grammar.
enum : int {
  SQLPT_END = 0,
  SQLPT_BADCHAR = 257,
  SQLPT_CROSS = 259,
  SQLPT_NATURAL = 260,
  SQLPT_INNER = 261,
  SQLPT_OUTER = 262,
  SQLPT_LEFT = 263,
  SQLPT_RIGHT = 264,
  SQLPT_FULL = 265,
  SQLPT_JOIN = 266,
  SQLPT_UNION = 267,
  SQLPT_EXCEPT = 268,
  SQLPT_INTERSECT = 269,
  SQLPT_OR = 270,
  SQLPT_AND = 271,
  SQLPT_NOT = 272,
  SQLPT_EQ = 273,
  SQLPT_GE = 274,
  SQLPT_GT = 275,
  SQLPT_LE = 276,
  SQLPT_LT = 277,
  SQLPT_NE = 278,
  SQLPT_CONCAT = 279,
  SQLPT_PLUS = 280,
  SQLPT_MINUS = 281,
  SQLPT_STAR = 282,
  SQLPT_SLASH = 283,
  SQLPT_POWER = 284,
  SQLPT_ADD = 286,
  SQLPT_ALL = 287,
  SQLPT_ALTER = 288,
  SQLPT_ANY = 289,
  SQLPT_APPEND = 290,
  SQLPT_AS = 291,
  SQLPT_ASC = 292,
  SQLPT_ASCFORMATTED = 293,
  SQLPT_ASYNC = 294,
  SQLPT_BEGIN = 295,
  SQLPT_BETWEEN = 296,
  SQLPT_BOTH = 297,
  SQLPT_BY = 298,
  SQLPT_CALCULATED = 299,
  SQLPT_CASCADE = 300,
  SQLPT_CASE = 301,
  SQLPT_CHAR = 302,
  SQLPT_CLASS = 303,
  SQLPT_CLEAR = 304,
  SQLPT_COLUMN = 305,
  SQLPT_COMMA = 306,
  SQLPT_CONNECT = 307,
  SQLPT_CONNECTION = 308,
  SQLPT_CONTAINS = 309,
  SQLPT_CONTENTS = 310,
  SQLPT_COPY = 311,
  SQLPT_CORR = 312,
  SQLPT_CREATE = 313,
  SQLPT_DATA = 314,
  SQLPT_DATE = 315,
  SQLPT_DEFAULT = 316,
  SQLPT_DELETE = 317,
  SQLPT_DESC = 318,
  SQLPT_DESFORMATTED = 319,
  SQLPT_DESCRIBE = 320,
  SQLPT_DIMENSION = 321,
  SQLPT_DISCONNECT = 322,
  SQLPT_DISPLAY = 323,
  SQLPT_DISTINCT = 324,
  SQLPT_DOUBLE = 325,
  SQLPT_DROP = 326,
  SQLPT_DSORDER = 327,
  SQLPT_ELSE = 328,
  SQLPT_ENDKW = 329,  // the keyword END
  SQLPT_ENGNAME = 330,
  SQLPT_ENGOPT = 331,
  SQLPT_EXECUTE = 332,
  SQLPT_EXISTS = 333,
  SQLPT_FALSE = 334,
  SQLPT_FILEOPTS = 335,
  SQLPT_FILEREF = 336,
  SQLPT_FOR = 337,
  SQLPT_FORMAT = 338,
  SQLPT_FROM = 339,
  SQLPT_GRANT = 340,
  SQLPT_GROUP = 341,
  SQLPT_FORMATTED = 342,
  SQLPT_HAVING = 343,
  SQLPT_IN = 344,
  SQLPT_INDEXES = 345,
  SQLPT_INDEX = 346,
  SQLPT_INFORMAT = 347,
  SQLPT_INPUT = 348,
  SQLPT_INSERT = 349,
  SQLPT_INT = 350,
  SQLPT_INTO = 351,
  SQLPT_IS = 352,
  SQLPT_LABEL = 353,
  SQLPT_LEADING = 354,
  SQLPT_LIB = 355,
  SQLPT_LIBREF = 356,
  SQLPT_LIKE = 357,
  SQLPT_LOAD = 358,
  SQLPT_LOWER = 359,
  SQLPT_MATCH = 360,
  SQLPT_MATERIALIZED = 361,
  SQLPT_DOTNAME = 362,
  SQLPT_TESK = 363,
  SQLPT_MISSING = 364,
  SQLPT_MODIFY = 365,
  SQLPT_NOTIN = 366,
  SQLPT_NULL = 367,
  SQLPT_DEC = 368,
  SQLPT_ON = 369,
  SQLPT_OPERATION = 370,
  SQLPT_OPTION = 371,
  SQLPT_ORDER = 372,
  SQLPT_OUTPUT = 373,
  SQLPT_OVERLAPS = 374,
  SQLPT_PARTIAL = 375,
  SQLPT_PGM = 376,
  SQLPT_PRECISION = 377,
  SQLPT_PRIVILEGES = 378,
  SQLPT_PUBLIC = 379,
  SQLPT_REAL = 380,
  SQLPT_REDIRECT = 381,
  SQLPT_REFERENCES = 382,
  SQLPT_RESET = 383,
  SQLPT_RESTRICT = 384,
  SQLPT_REVOKE = 385,
  SQLPT_SELECT = 386,
  SQLPT_SEMICOLON = 387,
  SQLPT_SET = 388,
  SQLPT_SOME = 389,
  SQLPT_SOUNDSLIKE = 390,
  SQLPT_TABLE = 392,
  SQLPT_THEN = 393,
  SQLPT_TO = 394,
  SQLPT_TRAILING = 395,
  SQLPT_TRIM = 396,
  SQLPT_TRUE = 397,
  SQLPT_UNIQUE = 398,
  SQLPT_UNKNOWN = 399,
  SQLPT_INTEGER = 400,
  SQLPT_UPDATE = 401,
  SQLPT_UPPER = 402,
  SQLPT_USING = 403,
  SQLPT_VALIDATE = 404,
  SQLPT_VALUES = 405,
  SQLPT_VAR = 406,
  SQLPT_VERBOSE = 407,
  SQLPT_VIEW = 408,
  SQLPT_WEIGHT = 409,
  SQLPT_WHEN = 410,
  SQLPT_WHERE = 411,
  SQLPT_WITH = 412,
  SQLPT_WITHOUT = 413,
  SQLPT_DATELIT = 414,
  SQLPT_TIMELIT = 415,
  SQLPT_DATETIMELIT = 416,
  SQLPT_NAME = 417,
  SQLPT_LPAREN = 419,
  SQLPT_RPAREN = 420,
  SQLPT_LBRACKET = 421,
  SQLPT_RBRACKET = 422,
  SQLPT_MISSINGVAL = 423,
  SQLPT_FORMATSPEC = 424,
  SQLPT_REALNUM = 425,
  SQLPT_STRING = 426,
  SQLPT_REFSTRING = 427,
  SQLPT_DICTIONARY = 428,
  SQLPT_TWOPARTNAME = 429,
  SQLPT_NAMESTAR = 430,
};

// Statuses of a parse.
#define SQLP_RC_FAULT ((int32_t)0x80030084)        // parser fault
#define SQLP_RC_UNSUPPORTED ((int32_t)0x80030085)  // construct not supported
#define SQLP_RC_NAMELONG ((int32_t)0x80030086)     // name too long
#define SQLP_RC_NOTINIT ((int32_t)0x80030087)      // parser not initialised
#define SQLP_RC_TOOLONG ((int32_t)0x80030088)      // text too long, or no memory
#define SQLP_RC_SYNTAX ((int32_t)0x80030089)       // syntax error
#define SQLP_RC_BADNUM ((int32_t)0x8003008A)       // bad number

// Grammar variants.
#define SQLP_GRAM_RYXO 1
#define SQLP_GRAM_ODBC 2
#define SQLP_GRAM_TESK 4
#define SQLP_GRAM_VORP 8

// The text of a token: inline when it fits in 48 bytes, else behind ptr
// (statement memory).
typedef struct SQLPSTR {
  int len;
  char buf[48];
  char* ptr;
} sqlpstr_t;

// The value of a token or grammar symbol.
typedef union YYSTYPE {
  uint64_t u;
  double d;
  SQLPSTR str;
  SQLPSTR str2[2];
  SQLOP* node;
  SQLOP* nodes[3];  // format, informat, label
  char pad_[128];
} YYSTYPE;
static_assert(sizeof(YYSTYPE) == 128);

// Help verbs: which statement was being read when a parse was refused.
enum SQLP_HelpVerbs {
  SQLH_SELECT = 0,
  SQLH_INSERT = 1,
  SQLH_UPDATE = 2,
  SQLH_DELETE = 3,
  SQLH_CRETBL = 4,
  SQLH_DRPTBL = 5,
  SQLH_CREIDX = 6,
  SQLH_DRPIDX = 7,
  SQLH_LOADTBL = 8,
  SQLH_COPYTBL = 9,
  SQLH_LIBREF = 10,
  SQLH_CONTENTS = 11,
  SQLH_OPTION = 12,
  SQLH_STARSELECT = 13,
  SQLH_TOODEEP = 14,
};
typedef SQLP_HelpVerbs SQLP_HELP;

#define SQLP_HELPMAX 20
// Deepest nesting of parentheses, subqueries, function calls, CASE and
// signs that a statement may have: the passes after the parser walk the
// tree recursively, so a deeper client statement would overflow a thread's
// stack there.
#define SQLP_MAXNEST 256
// Deepest tree a statement may make.  Operators the grammar reads in a
// loop (a chain of "+", "-", "*", AND or OR terms) deepen the tree without
// nesting; every later walk of the tree (resolution, typing, the passes,
// the rewrites, the planner, code generation, the text writer, copies and
// frees) recurses along it, so a deeper tree is refused as too deeply
// nested before any of them runs.
#define SQLP_MAXDEPTH (4 * SQLP_MAXNEST + 64)
// Most values an IN list may hold (the README's SQL section says so too):
// a longer list is refused in words.  The list is sorted once when the
// statement is prepared and each row finds its value by binary search.
#define SQLP_MAXINLIST 200000
#define SQLP_MAXINLIST_TEXT "200,000"
// Longest token and longest raw text.
#define SQLP_MAXTOKEN 32770
#define SQLP_MAXRAW 16384

// Makes the parser usable and records the control block of later parses.
int SQLPinit(SQL_GCB* sql_gcb);

// The bit of the grammar variant named `gram` ("ryxo", "odbc", "vorp",
// "tesk", any case) into *bit (when bit is not null); 0, or 1 for an
// unknown name (bit not written).  The variant is the caller's to keep and
// pass to SQLPparse: nothing process-wide changes.
int SQLPsetgrammar(const char* gram, int* bit);

// Parses one statement of `query` (NUL-terminated; null: go on after the
// statement parsed last) under grammar variant `grammar` (0 is ryxo).
// Outputs (each written when its pointer is not null): the tree (null for
// an empty statement or on error), the `more` flag (0 when the text held
// no further statement), the error text with "#" at the error location
// (allocated from the statement pool, null when there is no location) and
// the 1-based position of that marker (-1 when none).  Returns 0 or one of
// the SQLP_RC_ statuses (0x80010003 when the error text cannot be made).
int SQLPparse(SQL_GCB* sql_gcb, char* query, SQLOP** treep, int* more, char** qptr, int* errloc,
              int grammar = SQLP_GRAM_RYXO);

// Node makers of the grammar actions.  They run inside a parse: a fault is
// a refusal of the statement (SQLPabort).  Nodes come from the statement's
// node pool, texts from its memory.
SQLOP* SQLPmakenode(int code);
void SQLPfreenode(SQLOP* node);
// A name leaf: the text blank-padded to 32 bytes, namelen cut to 32.
SQLOP* SQLPnamenode(int code, const SQLPSTR* str);
// A character constant: inline up to 48 bytes, else the token's block.
SQLOP* SQLPcleafnode(int code, const SQLPSTR* str);
// A long text: always outside the node.
SQLOP* SQLPlleafnode(int code, const SQLPSTR* str);
// Sets child `argn` (-1: the next free slot) of `par`; a null child clears
// a slot below the last one.
void SQLPsetnode(SQLOP* par, int argn, SQLOP* child);
SQLOP* SQLPgetnode(SQLOP* par, int childnum);
// A format node (FMT) from a text NAME[WIDTH].[DECIMALS].
void SQLPmakeformat(SQLOP** node, const SQLPSTR* str);
// Attaches a data-set option text to a table leaf.
void SQLPsettblopts(SQLOP* node, const SQLPSTR* str);
// The missing value of a lower-case letter (.A to .Z) or "_" (._), else ".".
void SQLPmakemiss(double* d, int ch);
// 0 when the text names a dictionary table, else 1.
int SQLPchkdict(const SQLPSTR* str);
// 1 when the word (`len` bytes, any case) is a keyword of some grammar
// variant: as a name it must be written behind a backslash.
int sqlpkeyword(const char* name, int len);
// 1 when the word begins "DICTIONARY" (any case): the lexer reads it as a
// dictionary table, so it cannot be written as a name.
int sqlpdictname(const char* name, int len);

// Debug print of a tree to `fp`, indented 3 blanks a level, headed by
// "SQLPtreeprt[msg]:" when msg is not empty.
void SQLPtreeprt(FILE* fp, const char* msg, const SQLOP* tree, int level);
// The name of a node code ("UNKN" for a code without one).
const char* SQLPcodeprt(int code);
// At most `len` bytes of `s` (to a NUL) without trailing blanks, in a
// static buffer of 64 bytes (n: the buffer, only 0).
const char* prtstr(int n, const char* s, int len);
