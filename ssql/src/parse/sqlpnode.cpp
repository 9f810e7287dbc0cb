// Node makers of the grammar actions: nodes and leaves from token texts,
// child slots with their extension blocks, formats, table options, missing
// values and dictionary table names.
#include <cctype>
#include <cstring>

#include "sqlpint.h"
#include "sqlstr.h"
#include "ztrans.h"

namespace {

// Child argn lives argn / SQL_NARG extension blocks down the ext chain, in slot argn % SQL_NARG;
// so child SQL_NARG is slot 0 of the first extension. With make false a missing block gives null,
// which lets a caller test a child number without growing the node.
SQLOP* Block(SQLOP* par, int argn, bool make) {
  SQLOP* b = par;
  for (int i = argn / SQL_NARG; i > 0; --i) {
    SQLOP* next = b->u.node.ext;
    if (!next) {
      if (!make) return nullptr;
      next = SQLPmakenode(0);
      b->u.node.ext = next;
    }
    b = next;
  }
  return b;
}

// Fills the whole field with blanks first, so short text ends up padded; text longer than room is
// cut without notice. No terminator is written.
void BlankCopy(char* dst, size_t room, const char* src, size_t len) {
  memset(dst, ' ', room);
  memcpy(dst, src, len < room ? len : room);
}

}  // namespace

// Names are never longer than their 48-byte buffer (longer ones are
// refused); other texts over 48 bytes are behind ptr.
const char* sqlp_text(const SQLPSTR* s) { return s->len > 48 && s->ptr ? s->ptr : s->buf; }

// Up to 48 bytes stay in buf and ptr is null; 49 or more go to parser memory. Neither form is
// terminated, so readers must go by len.
void sqlp_settext(SQLPSTR* s, const char* p, int len) {
  s->len = len;
  s->ptr = nullptr;
  if (len <= 48) {
    memcpy(s->buf, p, (size_t)len);
    return;
  }
  // The spare byte is not set here; SQLPsettblopts writes its terminating zero into it.
  char* big = static_cast<char*>(sqlp_mem((size_t)len + 1));
  memcpy(big, p, (size_t)len);
  s->ptr = big;
}

void sqlp_rawtext(SQLPSTR* s) { sqlp_settext(s, sqlpgcb.raw, sqlpgcb.rawlen); }

SQLOP* SQLPmakenode(int code) {
  SQLOP* n = sqlp_newnode();
  n->code = (int16_t)code;
  return n;
}

// An argn of -1 appends after the last child. A filled slot is never overwritten, and the last
// child cannot be cleared, so narg does not end up counting an empty last slot through a clear.
void SQLPsetnode(SQLOP* par, int argn, SQLOP* child) {
  if (!par) SQLPabort(SQLP_RC_FAULT, "SQLPsetnode: NULL parent node");
  int narg = par->u.node.narg;
  if (!child && (argn == -1 || argn >= narg - 1))
    SQLPabort(SQLP_RC_FAULT, "SQLPsetnode: attempt to NULL last child");
  if (argn == -1) argn = narg;
  // Only a real child may grow the extension chain; clearing one just walks the blocks that exist.
  SQLOP* b = Block(par, argn, child != nullptr);
  if (!b) SQLPabort(SQLP_RC_FAULT, "SQLPsetnode: attempt to NULL past narg");
  SQLOP** slot = &b->u.node.arg[argn % SQL_NARG];
  if (child && *slot) SQLPabort(SQLP_RC_FAULT, "SQLPsetnode: child already set");
  *slot = child;
  // Setting past the end widens narg to cover the new child: with narg 1, setting child 3 makes it
  // 4 and leaves 1 and 2 unset.
  if (argn >= narg) par->u.node.narg = argn + 1;
}

// Two kinds of out of range: a number whose extension block does not exist is refused, while one
// at or past narg inside an existing block gives null.
SQLOP* SQLPgetnode(SQLOP* par, int childnum) {
  SQLOP* b = par && childnum >= 0 ? Block(par, childnum, false) : nullptr;
  if (!b) SQLPabort(SQLP_RC_FAULT, "SQLPgetnode: asked for child beyond parent's range");
  if (childnum >= par->u.node.narg) return nullptr;
  return b->u.node.arg[childnum % SQL_NARG];
}

// Names are cut to 32 bytes and blank-padded; namelen holds the length after the cut, and a
// negative length counts as zero.
SQLOP* SQLPnamenode(int code, const SQLPSTR* str) {
  SQLOP* n = SQLPmakenode(code);
  int len = str->len > 32 ? 32 : str->len;
  if (len < 0) len = 0;
  BlankCopy(n->u.vleaf.name, sizeof n->u.vleaf.name, sqlp_text(str), (size_t)len);
  n->u.vleaf.namelen = (int16_t)len;
  return n;
}

// Short text is copied into the node and c points at that copy, so a bytewise copy of the node
// would still point into the first one. Longer text is shared with the token, not copied.
SQLOP* SQLPcleafnode(int code, const SQLPSTR* str) {
  SQLOP* n = SQLPmakenode(code);
  n->u.cleaf.leng = str->len;
  if (str->len <= 48) {
    memcpy(n->u.cleaf.string, str->buf, (size_t)(str->len > 0 ? str->len : 0));
    n->u.cleaf.c = n->u.cleaf.string;
  } else {
    n->u.cleaf.c = str->ptr;
  }
  return n;
}

SQLOP* SQLPlleafnode(int code, const SQLPSTR* str) {
  SQLOP* n = SQLPmakenode(code);
  n->u.lleaf.leng = str->len;
  if (str->len <= 48) {
    // Asks for at least one byte, so an empty text does not turn into a request for zero bytes.
    char* c = static_cast<char*>(sqlp_mem((size_t)(str->len > 0 ? str->len : 1)));
    memcpy(c, str->buf, (size_t)(str->len > 0 ? str->len : 0));
    n->u.lleaf.c = c;
  } else {
    n->u.lleaf.c = str->ptr;
  }
  return n;
}

// Reads the text from its right end: decimals, dot, width, and what is left is the name.
// "dollar12.2" gives ndec 2, wid 12 and name DOLLAR; "8." gives ndec 0, wid 8 and an empty name;
// ".2" is refused because nothing stands before the dot.
void SQLPmakeformat(SQLOP** node, const SQLPSTR* str) {
  const char* t = sqlp_text(str);
  int n = str->len;
  int e = n;  // one past the part still to read
  bool ok = n > 0;
  long ndec = 0, wid = 0;
  if (ok && t[e - 1] != '.') {
    int d = e;
    while (d > 0 && isdigit((unsigned char)t[d - 1])) --d;
    if (d == e) ok = false;
    // Stops adding digits once the value passes 32767, so it peaks at 327679 and cannot overflow;
    // the range check below then refuses it.
    for (int i = d; ok && i < e && ndec <= 32767; ++i) ndec = ndec * 10 + (t[i] - '0');
    e = d;
  }
  // The dot, with at least one byte before it.
  if (ok && !(e >= 2 && t[e - 1] == '.')) ok = false;
  if (ok) {
    --e;
    int w = e;
    while (w > 0 && isdigit((unsigned char)t[w - 1])) --w;
    for (int i = w; i < e && wid <= 32767; ++i) wid = wid * 10 + (t[i] - '0');
    e = w;
  }
  if (ok && (wid > 32767 || ndec > 32767 || e > 32)) ok = false;
  if (!ok) {
    // SQLPabort sets errloc only while it is -1, so setting it here marks the current token
    // whatever was there before.
    sqlpgcb.errloc = sqlp_tokoff();
    SQLPabort(SQLP_RC_SYNTAX, "invalid format specification");
  }
  SQLOP* f = SQLPmakenode(SQL_FMT);
  memset(f->u.fmt.name, ' ', sizeof f->u.fmt.name);
  for (int i = 0; i < e; ++i) f->u.fmt.name[i] = (char)toupper((unsigned char)t[i]);
  f->u.fmt.namelen = (int16_t)e;
  f->u.fmt.wid = (int16_t)wid;
  f->u.fmt.ndec = (int16_t)ndec;
  *node = f;
}

void SQLPsettblopts(SQLOP* node, const SQLPSTR* str) {
  int len = str->len;
  node->u.tleaf.optlen = (int16_t)len;
  char* opt;
  if (len <= 0) {
    // The memory call that may fail is used, so running out here ends in a refusal with its own
    // message instead of the abort jump.
    opt = static_cast<char*>(sqlp_trymem(1));
    if (!opt) SQLPabort(SQLP_RC_TOOLONG, "table options 1-byte memory allocation failed");
    len = 0;
  } else if (len <= 48) {
    opt = static_cast<char*>(sqlp_trymem((size_t)len + 1));
    if (!opt) SQLPabort(SQLP_RC_TOOLONG, "table options memory allocation failed");
    memcpy(opt, str->buf, (size_t)len);
  } else {
    opt = str->ptr;
  }
  // For text over 48 bytes this writes into the token's own buffer, which sqlp_settext made one
  // byte longer than the text.
  opt[len] = 0;
  node->u.tleaf.opt = opt;
}

// Only lower-case letters and the underscore select their own missing value; any other character,
// upper-case letters included, selects the one for '.'.
void SQLPmakemiss(double* d, int ch) {
  int c = (ch >= 'a' && ch <= 'z') || ch == '_' ? ch : '.';
  *d = missing_tbl.value[c];
}

// Returns 0 for a dictionary name and 1 otherwise. The blanks in the table take part in the
// comparison, so buf must be blank-padded to eight bytes.
int SQLPchkdict(const SQLPSTR* str) {
  static const char kNames[8][9] = {"MEMBERS ", "TABLES  ", "VIEWS   ", "COLUMNS ",
                                    "INDEXES ", "TESKS   ", "ACLS    ", "PWDB    "};
  for (const char* name : kNames)
    if (strncasecmp(str->buf, name, 8) == 0) return 0;
  return 1;
}

void SQLPfreenode(SQLOP* node) { sqlp_freenode(node); }

SQLOP* sqlp_tablenode(const SQLPSTR* lib, const SQLPSTR* mem) {
  SQLOP* n = SQLPmakenode(SQL_TABL);
  int ll = lib->len > 8 ? 8 : lib->len;
  int ml = mem->len > 32 ? 32 : mem->len;
  BlankCopy(n->u.tleaf.lib, sizeof n->u.tleaf.lib, lib->buf, (size_t)(ll > 0 ? ll : 0));
  BlankCopy(n->u.tleaf.mem, sizeof n->u.tleaf.mem, mem->buf, (size_t)(ml > 0 ? ml : 0));
  for (char& c : n->u.tleaf.lib) c = (char)toupper((unsigned char)c);
  for (char& c : n->u.tleaf.mem) c = (char)toupper((unsigned char)c);
  n->u.tleaf.memlen = (int16_t)(ml > 0 ? ml : 0);
  return n;
}

SQLOP* sqlp_dictnode(const SQLPSTR* mem) {
  SQLOP* n = SQLPmakenode(SQL_SOBT);
  // Takes eight bytes whatever len says, so mem needs the same blank padding as in SQLPchkdict;
  // "TABLES  " then gets memlen 6.
  BlankCopy(n->u.sob.mem, sizeof n->u.sob.mem, mem->buf, 8);
  int len = 8;
  while (len > 0 && n->u.sob.mem[len - 1] == ' ') --len;
  n->u.sob.memlen = (int16_t)len;
  return n;
}

SQLOP* sqlp_jtagnode(int jds) {
  SQLOP* n = SQLPmakenode(SQL_JTAG);
  n->u.jtag.jds = jds;
  return n;
}

SQLOP* sqlp_litnnode(double nbr, int datetype, const char* text, int len) {
  SQLOP* n = SQLPmakenode(SQL_LITN);
  n->u.nleaf.nbr = nbr;
  n->u.nleaf.datetype = datetype;
  if (text) BlankCopy(n->u.nleaf.ntoken, sizeof n->u.nleaf.ntoken, text, (size_t)len);
  return n;
}
