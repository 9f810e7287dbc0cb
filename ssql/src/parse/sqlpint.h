// Parser internals shared by the lexer, the node makers and the grammar.
#pragma once

#include <mutex>

#include "sqlp.h"

// A refusal on its way back to SQLPparse.
struct SqlpRefusal {
  int errnum;
};

// The parser's control block: one per process, used under `parselock`.
// Everything from `grammar` on is reset at each SQLPparse.
struct SQLPGCB {
  int initialized = 0;
  int errloc = -1;          // offset from `start` of the refused token, or -1
  int errnum = 0;
  int more = 0;
  const char* inputbuf = nullptr;  // the lexer's read position
  const char* start = nullptr;     // where the statement began
  SQLOP* ptree = nullptr;
  SQL_GCB* sql_gcb = nullptr;
  std::mutex parselock;

  // Per parse.
  int grammar = SQLP_GRAM_RYXO;
  int bypasskw = 0;       // words are not looked up as keywords
  int allowlongids = 0;   // no 32-byte limit on names
  int aborting = 0;       // draining a refused statement
  int previous_token = -1;
  int select_clause = 0;  // SELECT words minus FROM words so far
  int sqlpchar = -1;      // lookahead token: -1 none read, else its code
  int nest = 0;           // nesting depth of the statement
  const char* fixlabel = nullptr;   // catalogue query: words read as names
  const char* fixformat = nullptr;
  int helpstack[SQLP_HELPMAX] = {};
  int helpcnt = 0;
  int helpover = 0;  // pushes past SQLP_HELPMAX not yet popped
  int firstcode = 0;

  // The token read last.
  const char* tokstart = nullptr;  // its first byte in the text
  int tokcode = -1;
  YYSTYPE lval = {};
  int textlen = 0;                  // the matched text, filtered
  char text[SQLP_MAXTOKEN + 2] = {};
  int rawlen = 0;                   // raw text (pass-through, options)
  char raw[SQLP_MAXRAW + 2] = {};
};

extern SQLPGCB sqlpgcb;

// Lexer.
int sqlplex();
// Reads raw text up to the `endch` that balances the `startch` just read
// into sqlpgcb.raw; the `endch` is left for the lexer.
void lex_rawstring(char startch, char endch);
// Classifies a NUL-terminated word: a keyword code, NAME or DICTIONARY.
int keyword(const char* str, int bypasskeyword);
// Resets the lexer's per-statement state.
void sqlplex_reset();

// Refusal of the statement (logs `msg` as message 707, gives the hints,
// drains the statement and returns to SQLPparse with `errnum`).
[[noreturn]] void SQLPabort(int errnum, const char* msg);
// The syntax error at the token read last (its offset, the hints; back to
// SQLPparse with SQLP_RC_SYNTAX).
[[noreturn]] void sqlperror();
// The grammar (sqlpgram.cpp): one statement, null for an empty one.
SQLOP* sqlp_statement();
// Offset of the token read last, from `start`.
int sqlp_tokoff();
void SQLPchk4help();
void sqlp_helppush(int verb);
void sqlp_helppop(int verb);

// A zeroed node from the statement's node pool (never null), and its return.
SQLOP* sqlp_newnode();
void sqlp_freenode(SQLOP* node);
// Statement memory that may fail: null then.
void* sqlp_trymem(size_t len);
// Statement memory: zero-filled, never null (a request that cannot get it
// is abandoned).
void* sqlp_mem(size_t len);
// A text of `len` bytes into a token text: inline or copied to statement
// memory.
void sqlp_settext(SQLPSTR* s, const char* p, int len);
const char* sqlp_text(const SQLPSTR* s);
// The error text block: `len` zeroed bytes from the statement pool, freed
// by the caller; null when the pool has none left.
void* sqlp_errtext(size_t len);

// Leaves that carry more than a name.
SQLOP* sqlp_tablenode(const SQLPSTR* lib, const SQLPSTR* mem);  // TABL
SQLOP* sqlp_dictnode(const SQLPSTR* mem);                        // SOBT
SQLOP* sqlp_jtagnode(int jds);                                   // JTAG
// LITN: the number, its date kind and the literal as written (or null).
SQLOP* sqlp_litnnode(double nbr, int datetype, const char* text, int len);
// A text as a token text (inline up to 48 bytes).
void sqlp_rawtext(SQLPSTR* s);
