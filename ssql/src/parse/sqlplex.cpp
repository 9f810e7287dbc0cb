// The SQL lexer: the statement text into tokens, longest match first.
//
// The text is read in place and never written.  Outside single-quoted
// texts every control byte (1 to 31) is dropped before recognition, so tabs
// and newlines separate nothing and a word split by one reads as one word;
// inside single quotes they are kept.  The lexer never reads past the NUL
// that ends the statement text.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "sqlpint.h"
#include "znum.h"

namespace {

struct KwRow {
  const char* str;
  int code;
  int seterrflag;
  int exclusionbits;
};

// Grouped by first letter, each group in ascending order of the rest.
const KwRow kKeywords[] = {
    {"--", 0, 0, 0},
    {"add", SQLPT_ADD, 0, 0},
    {"all", SQLPT_ALL, 0, 0},
    {"alter", SQLPT_ALTER, 0, 0},
    {"and", SQLPT_AND, 0, 0},
    {"any", SQLPT_ANY, 0, 0},
    {"append", SQLPT_APPEND, 0, 3},
    {"as", SQLPT_AS, 0, 0},
    {"asc", SQLPT_ASC, 0, 0},
    {"ascending", SQLPT_ASC, 0, 3},
    {"ascformatted", SQLPT_ASCFORMATTED, 0, 3},
    {"async", SQLPT_ASYNC, 0, 0},
    {"begin", SQLPT_BEGIN, 0, 0},
    {"between", SQLPT_BETWEEN, 0, 0},
    {"both", SQLPT_BOTH, 0, 0},
    {"by", SQLPT_BY, 0, 0},
    {"calculated", SQLPT_CALCULATED, 0, 0},
    {"cascade", SQLPT_CASCADE, 0, 0},
    {"case", SQLPT_CASE, 0, 0},
    {"char", SQLPT_CHAR, 0, 0},
    {"character", SQLPT_CHAR, 0, 0},
    {"class", SQLPT_CLASS, 0, 3},
    {"clear", SQLPT_CLEAR, 0, 0},
    {"column", SQLPT_COLUMN, 0, 0},
    {"connect", SQLPT_CONNECT, 0, 0},
    {"connection", SQLPT_CONNECTION, 0, 0},
    {"contains", SQLPT_CONTAINS, 0, 0},
    {"contents", SQLPT_CONTENTS, 0, 0},
    {"copy", SQLPT_COPY, 0, 0},
    {"corr", SQLPT_CORR, 0, 0},
    {"corresponding", SQLPT_CORR, 0, 0},
    {"create", SQLPT_CREATE, 0, 0},
    {"cross", SQLPT_CROSS, 1, 0},
    {"data", SQLPT_DATA, 0, 3},
    {"date", SQLPT_DATE, 0, 0},
    {"dec", SQLPT_DEC, 0, 0},
    {"decimal", SQLPT_DEC, 0, 0},
    {"default", SQLPT_DEFAULT, 0, 0},
    {"delete", SQLPT_DELETE, 0, 0},
    {"desc", SQLPT_DESC, 0, 0},
    {"descending", SQLPT_DESC, 0, 3},
    {"describe", SQLPT_DESCRIBE, 0, 0},
    {"desformatted", SQLPT_DESFORMATTED, 0, 3},
    {"dictionary", SQLPT_DICTIONARY, 0, 0},
    {"dimension", SQLPT_DIMENSION, 0, 3},
    {"disconnect", SQLPT_DISCONNECT, 0, 0},
    {"display", SQLPT_DISPLAY, 0, 3},
    {"distinct", SQLPT_DISTINCT, 0, 0},
    {"double", SQLPT_DOUBLE, 0, 0},
    {"drop", SQLPT_DROP, 0, 0},
    {"dsorder", SQLPT_DSORDER, 0, 3},
    {"else", SQLPT_ELSE, 0, 0},
    {"end", SQLPT_ENDKW, 0, 0},
    {"engname", SQLPT_ENGNAME, 0, 0},
    {"engopt", SQLPT_ENGOPT, 0, 0},
    {"eq", SQLPT_EQ, 0, 0},
    {"except", SQLPT_EXCEPT, 0, 0},
    {"execute", SQLPT_EXECUTE, 0, 0},
    {"exists", SQLPT_EXISTS, 0, 0},
    {"false", SQLPT_FALSE, 0, 0},
    {"fileopts", SQLPT_FILEOPTS, 0, 0},
    {"fileref", SQLPT_FILEREF, 0, 0},
    {"float", SQLPT_DEC, 0, 0},
    {"for", SQLPT_FOR, 0, 0},
    {"format", SQLPT_FORMAT, 0, 0},
    {"formatted", SQLPT_FORMATTED, 0, 0},
    {"from", SQLPT_FROM, 0, 0},
    {"full", SQLPT_FULL, 0, 0},
    {"ge", SQLPT_GE, 0, 0},
    {"grant", SQLPT_GRANT, 0, 0},
    {"group", SQLPT_GROUP, 0, 0},
    {"gt", SQLPT_GT, 0, 0},
    {"having", SQLPT_HAVING, 0, 0},
    {"in", SQLPT_IN, 0, 0},
    {"index", SQLPT_INDEX, 0, 0},
    {"indexes", SQLPT_INDEXES, 0, 0},
    {"informat", SQLPT_INFORMAT, 0, 0},
    {"inner", SQLPT_INNER, 0, 0},
    {"input", SQLPT_INPUT, 0, 3},
    {"insert", SQLPT_INSERT, 0, 0},
    {"int", SQLPT_INT, 0, 0},
    {"integer", SQLPT_INT, 0, 0},
    {"intersect", SQLPT_INTERSECT, 0, 0},
    {"into", SQLPT_INTO, 0, 0},
    {"is", SQLPT_IS, 0, 0},
    {"join", SQLPT_JOIN, 0, 0},
    {"label", SQLPT_LABEL, 0, 0},
    {"le", SQLPT_LE, 0, 0},
    {"leading", SQLPT_LEADING, 0, 0},
    {"left", SQLPT_LEFT, 0, 0},
    {"lib", SQLPT_LIB, 0, 0},
    {"libref", SQLPT_LIBREF, 0, 0},
    {"like", SQLPT_LIKE, 0, 0},
    {"load", SQLPT_LOAD, 0, 0},
    {"lower", SQLPT_LOWER, 0, 0},
    {"lt", SQLPT_LT, 0, 0},
    {"match", SQLPT_MATCH, 1, 0},
    {"materialized", SQLPT_MATERIALIZED, 0, 0},
    {"missing", SQLPT_MISSING, 0, 0},
    {"modify", SQLPT_MODIFY, 0, 0},
    {"natural", SQLPT_NATURAL, 1, 0},
    {"ne", SQLPT_NE, 0, 0},
    {"no", SQLPT_FALSE, 0, 0},
    {"not", SQLPT_NOT, 0, 0},
    {"notin", SQLPT_NOTIN, 0, 0},
    {"null", SQLPT_NULL, 0, 0},
    {"num", SQLPT_DEC, 0, 0},
    {"numeric", SQLPT_DEC, 0, 0},
    {"on", SQLPT_ON, 0, 0},
    {"operation", SQLPT_OPERATION, 0, 0},
    {"option", SQLPT_OPTION, 0, 0},
    {"or", SQLPT_OR, 0, 0},
    {"order", SQLPT_ORDER, 0, 0},
    {"outer", SQLPT_OUTER, 0, 0},
    {"output", SQLPT_OUTPUT, 0, 3},
    {"overlaps", SQLPT_OVERLAPS, 1, 0},
    {"partial", SQLPT_PARTIAL, 1, 0},
    {"pgm", SQLPT_PGM, 0, 3},
    {"precision", SQLPT_PRECISION, 0, 0},
    {"privileges", SQLPT_PRIVILEGES, 0, 0},
    {"public", SQLPT_PUBLIC, 0, 0},
    {"real", SQLPT_REAL, 0, 0},
    {"redirect", SQLPT_REDIRECT, 0, 3},
    {"references", SQLPT_REFERENCES, 0, 0},
    {"reset", SQLPT_RESET, 0, 0},
    {"restrict", SQLPT_RESTRICT, 0, 0},
    {"revoke", SQLPT_REVOKE, 0, 0},
    {"right", SQLPT_RIGHT, 0, 0},
    {"select", SQLPT_SELECT, 0, 0},
    {"set", SQLPT_SET, 0, 0},
    {"smallint", SQLPT_INT, 0, 0},
    {"some", SQLPT_SOME, 0, 0},
    {"table", SQLPT_TABLE, 0, 0},
    {"tesk", SQLPT_TESK, 0, 3},
    {"then", SQLPT_THEN, 0, 0},
    {"to", SQLPT_TO, 0, 0},
    {"trailing", SQLPT_TRAILING, 0, 0},
    {"trim", SQLPT_TRIM, 0, 3},
    {"true", SQLPT_TRUE, 0, 0},
    {"union", SQLPT_UNION, 0, 0},
    {"unique", SQLPT_UNIQUE, 0, 0},
    {"unknown", SQLPT_UNKNOWN, 0, 0},
    {"update", SQLPT_UPDATE, 0, 0},
    {"upper", SQLPT_UPPER, 0, 0},
    {"using", SQLPT_USING, 0, 0},
    {"validate", SQLPT_VALIDATE, 0, 0},
    {"values", SQLPT_VALUES, 0, 0},
    {"var", SQLPT_VAR, 0, 3},
    {"varchar", SQLPT_CHAR, 0, 0},
    {"verbose", SQLPT_VERBOSE, 0, 0},
    {"view", SQLPT_VIEW, 0, 0},
    {"weight", SQLPT_WEIGHT, 0, 3},
    {"when", SQLPT_WHEN, 0, 0},
    {"where", SQLPT_WHERE, 0, 0},
    {"with", SQLPT_WITH, 0, 0},
    {"without", SQLPT_WITHOUT, 0, 0},
    {"yes", SQLPT_TRUE, 0, 0},
};
constexpr int kKeywordRows = (int)(sizeof(kKeywords) / sizeof(kKeywords[0]));
static_assert(kKeywordRows == 157);

// First and last row of each first letter; built once at start-up (before
// any thread parses), so lookups only read it.
struct Bucket {
  int start;
  int end;
};
struct Buckets {
  Bucket b[128] = {};
  Buckets() {
    for (int i = 1; i < kKeywordRows; ++i) {
      int c = (unsigned char)kKeywords[i].str[0] & 0x7f;
      if (b[c].start == 0) b[c].start = i;
      b[c].end = i;
    }
  }
};
const Buckets kBuckets;

inline bool IsAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsIdStart(int c) { return IsAlpha(c) || c == '_'; }
inline bool IsIdChar(int c) { return IsAlpha(c) || IsDigit(c) || c == '_'; }
inline int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Compares `a` (NUL-terminated) with the keyword row text `b`, ignoring case.
int KwCmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = Lower((unsigned char)*a), cb = (unsigned char)*b;
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// The filtered reader over the statement text.  `pos` is the next byte;
// outside single quotes a run of control bytes (tabs, line ends) reads as
// one blank, so that a statement written over several lines separates its
// words there ("a\nfrom" is two words, not "afrom").
struct Reader {
  const char* pos;
  static bool Control(char c) { return c >= 1 && c <= 31; }
  // The next byte, not consumed; 0 at the end.
  int Peek(bool raw = false) const {
    if (!raw && Control(*pos)) return ' ';
    return (unsigned char)*pos;
  }
  // The next byte, consumed; 0 at the end (the end is never passed).
  int Get(bool raw = false) {
    if (!raw && Control(*pos)) {
      while (Control(*pos)) ++pos;
      return ' ';
    }
    int c = (unsigned char)*pos;
    if (c) ++pos;
    return c;
  }
};

SQLPGCB& G() { return sqlpgcb; }

void Refuse(int status, const char* msg) { SQLPabort(status, msg); }

// Appends one byte to the token text; a token beyond the longest allowed is
// refused.
inline void Put(int c) {
  SQLPGCB& g = G();
  if (g.textlen >= SQLP_MAXTOKEN) {
    if (g.aborting) return;  // draining: the rest of the token is dropped
    Refuse(SQLP_RC_TOOLONG, "input string too long, limit 32770");
  }
  g.text[g.textlen++] = (char)c;
}

// A name text into a blank-filled 48-byte buffer (cut at 48).
void SetName(SQLPSTR* s, const char* p, int len) {
  memset(s->buf, ' ', sizeof s->buf);
  memcpy(s->buf, p, (size_t)(len < 48 ? len : 48));
  s->len = len;
  s->ptr = nullptr;
}

bool StartsWithCi(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (Lower((unsigned char)*s) != Lower((unsigned char)*prefix)) return false;
  return true;
}

int Finish(int code) {
  G().previous_token = code;
  G().tokcode = code;
  return code;
}

// Rule 35/36 numbers; `r` stands at the first digit or at the dot.
int LexNumber(Reader& r) {
  SQLPGCB& g = G();
  bool real = false;
  while (IsDigit(r.Peek())) Put(r.Get());
  if (r.Peek() == '.') {
    real = true;
    Put(r.Get());
    while (IsDigit(r.Peek())) Put(r.Get());
  }
  // An exponent only when digits follow it.
  int c = r.Peek();
  if (c == 'e' || c == 'E') {
    Reader save = r;
    int elen = g.textlen;
    Put(r.Get());
    c = r.Peek();
    if (c == '+' || c == '-') Put(r.Get());
    if (IsDigit(r.Peek())) {
      real = true;
      while (IsDigit(r.Peek())) Put(r.Get());
    } else {
      r = save;
      g.textlen = elen;
    }
  }
  g.text[g.textlen] = 0;
  if (!real) {
    errno = 0;
    unsigned long long v = strtoull(g.text, nullptr, 10);
    if (errno == ERANGE) v = ULLONG_MAX;
    if ((v & 0xffffffffu) != 0xffffffffu) {
      g.lval.u = v;
      return Finish(SQLPT_INTEGER);
    }
  }
  // Read with the traps masked: a number below the normal range is a
  // subnormal double (exact or rounded), not an error; only an overflow
  // and an underflow to zero are.
  double d = 0;
  int range = 0;
  const unsigned csr = zfpmask();
  errno = 0;
  d = strtod(g.text, nullptr);
  range = errno == ERANGE && (d == 0 || std::isinf(d));
  zfprest(csr);
  if (range && !g.aborting) Refuse(SQLP_RC_BADNUM, "invalid real number");
  g.lval.d = d;
  return Finish(SQLPT_REALNUM);
}

// A quoted text after its opening quote `q` (already read from `r`): false,
// with `r` untouched, when it is not closed; else the whole text, quotes and
// doubled quotes included, goes to the token text and `r` moves past it.
bool LexQuoted(Reader& r, int q) {
  const bool raw = q == '\'';
  Reader scan = r;
  for (;;) {
    int c = scan.Get(raw);
    if (c == 0) return false;
    if (c == q) {
      if (scan.Peek(raw) == q) {
        scan.Get(raw);
        continue;
      }
      break;
    }
  }
  // Second pass: copy into the token text.
  Put(q);
  for (;;) {
    int c = r.Get(raw);
    Put(c);
    if (c == q) {
      if (r.Peek(raw) == q) {
        Put(r.Get(raw));
        continue;
      }
      return true;
    }
  }
}

// The STRING value of the quoted token text: outer quotes dropped, doubled
// quotes undoubled.
void StringValue() {
  SQLPGCB& g = G();
  const char* t = g.text;
  int n = g.textlen;
  char q = t[0];
  SQLPSTR* s = &g.lval.str;
  s->len = 0;
  s->ptr = nullptr;
  char* out = s->buf;
  for (int i = 1; i < n - 1; ++i) {
    if (t[i] == q) ++i;  // the first of a doubled pair
    if (s->len == 48) {
      char* big = static_cast<char*>(sqlp_mem((size_t)n + 1));
      memcpy(big, s->buf, 48);
      s->ptr = big;
      out = big;
    }
    out[s->len++] = t[i];
  }
}

// The token text from `from` for `len` bytes as the value of a literal.
void TextValue(int from, int len) { sqlp_settext(&G().lval.str, G().text + from, len); }

// The word's classification and its checks (rule 27).
int LexWord(Reader& r, bool backslash) {
  SQLPGCB& g = G();
  const char* word = g.text + (backslash ? 1 : 0);
  int wlen = g.textlen - (backslash ? 1 : 0);
  g.text[g.textlen] = 0;
  bool fixed = g.tokstart == g.fixlabel || g.tokstart == g.fixformat;
  int code = keyword(word, backslash || fixed ? 1 : 0);
  SQLPSTR* s = &g.lval.str;
  SetName(s, word, wlen);
  if (code == SQLPT_DICTIONARY) {
    // One-part dictionary word: the member is what follows "dictionary".
    int rest = wlen > 10 ? wlen - 10 : 0;
    SetName(&g.lval.str2[1], word + 10, rest);
    SetName(&g.lval.str2[0], word, wlen);
  }
  if (code == SQLPT_LEFT) {
    const char* p = r.pos;
    while (*p == ' ' || Reader::Control(*p)) ++p;
    if (*p == '(') code = SQLPT_NAME;
  }
  if (code == SQLPT_NULL && g.select_clause > 0 && !g.aborting) {
    switch (g.previous_token) {
      case SQLPT_PLUS:
      case SQLPT_MINUS:
      case SQLPT_STAR:
      case SQLPT_COMMA:
      case SQLPT_DISTINCT:
      case SQLPT_SELECT:
      case SQLPT_UNIQUE:
      case SQLPT_LPAREN:
        Refuse(SQLP_RC_SYNTAX, "NULL not allowed as column name");
      default:
        break;
    }
  }
  if (code == SQLPT_NAME && wlen > 32 && !g.allowlongids && !g.aborting)
    Refuse(SQLP_RC_NAMELONG, "identifier name too long");
  if (code == SQLPT_SELECT) ++g.select_clause;
  if (code == SQLPT_FROM) --g.select_clause;
  return Finish(code);
}

// Two-part words (rule 28): the token text holds first.second or first.*.
int LexTwoPart(int dot) {
  SQLPGCB& g = G();
  char* t = g.text;
  t[dot] = 0;
  t[g.textlen] = 0;
  const char* first = t[0] == '\\' ? t + 1 : t;
  const char* second = t + dot + 1;
  if (*second == '\\') ++second;
  int flen = (int)strlen(first), slen = (int)strlen(second);
  int code = keyword(first, 1);
  bool dict = code == SQLPT_DICTIONARY;
  if (!dict && flen > 32 && !g.allowlongids && !g.aborting)
    Refuse(SQLP_RC_NAMELONG, "first name too long in two-part identifier");
  SQLPSTR a, b;
  SetName(&a, first, flen);
  SetName(&b, "", 0);
  int tok;
  if (strcmp(second, "*") == 0) {
    if (dict && !g.aborting) Refuse(SQLP_RC_SYNTAX, "dictionary.* not allowed");
    tok = SQLPT_NAMESTAR;
  } else {
    keyword(second, 1);
    SetName(&b, second, slen);
    if (!dict && slen > 32 && !g.allowlongids && !g.aborting)
      Refuse(SQLP_RC_NAMELONG, "second name too long in two-part identifier");
    tok = SQLPT_TWOPARTNAME;
  }
  g.lval.str2[0] = a;
  g.lval.str2[1] = b;
  return Finish(dict ? SQLPT_DICTIONARY : tok);
}

// Rule 26: a dot and a word.  The token text holds it.
int LexDotName() {
  SQLPGCB& g = G();
  const char* st = g.start;
  bool dotname = false;
  if (StartsWithCi(st, "CREATE MATERIALIZED TABLE") && strlen(st) > 26 && st[26] == '.') {
    dotname = true;
  } else if (StartsWithCi(st, "CREATE UNIQUE INDEX ") || StartsWithCi(st, "CREATE INDEX ")) {
    // The word before the token must be ON, one blank before it.
    const char* p = g.tokstart;
    while (p > st && *p != ' ') --p;
    if (p > st) {
      --p;
      while (p > st && *p != ' ') --p;
      if (*p == ' ' && Lower((unsigned char)p[1]) == 'o' && Lower((unsigned char)p[2]) == 'n' && p[3] == ' ')
        dotname = true;
    }
  }
  if (dotname) {
    if (g.textlen > 48 && !g.aborting) Refuse(SQLP_RC_NAMELONG, "identifier too long");
    SetName(&g.lval.str, g.text, g.textlen);
    return Finish(SQLPT_DOTNAME);
  }
  if (g.textlen == 2) {
    g.lval.u = (unsigned char)g.text[1];
    return Finish(SQLPT_MISSINGVAL);
  }
  if (!g.aborting) Refuse(SQLP_RC_SYNTAX, ".alpha not allowed");
  g.lval.u = 0;
  return Finish(SQLPT_MISSINGVAL);
}

// Length of a FORMATSPEC at `r` (first byte $, " or a letter), or 0.
int FormatSpecLen(Reader r) {
  int n = 0;
  int c = r.Peek();
  if (!(c == '$' || c == '"' || IsAlpha(c))) return 0;
  while (c == '$' || c == '"' || IsIdChar(c)) {
    r.Get();
    ++n;
    c = r.Peek();
  }
  if (c != '.') return 0;
  r.Get();
  ++n;
  while (IsDigit(r.Peek())) {
    r.Get();
    ++n;
  }
  return n;
}

// Length of an identifier (optional backslash) at `r`, or 0.
int IdLen(Reader r) {
  int n = 0;
  if (r.Peek() == '\\') {
    r.Get();
    ++n;
  }
  if (!IsIdStart(r.Peek())) return 0;
  while (IsIdChar(r.Peek())) {
    r.Get();
    ++n;
  }
  return n;
}

// An operator of one character, or of two when `second` follows.
int Pair(Reader& r, int second, int two, int one) {
  if (r.Peek() == second) {
    r.Get();
    return Finish(two);
  }
  return Finish(one);
}

void Take(Reader& r, int n) {
  for (int i = 0; i < n; ++i) Put(r.Get());
}

}  // namespace

int sqlpkeyword(const char* name, int len) {
  if (len < 1 || len > 48) return 0;
  char w[49];
  memcpy(w, name, (size_t)len);
  w[len] = 0;
  const Bucket& b = kBuckets.b[Lower((unsigned char)w[0]) & 0x7f];
  for (int lo = b.start, hi = b.end; b.start && lo <= hi;) {
    int mid = (lo + hi) / 2;
    int cmp = KwCmp(w + 1, kKeywords[mid].str + 1);
    if (cmp == 0) return 1;
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return 0;
}

int sqlpdictname(const char* name, int len) {
  static const char kDict[] = "dictionary";
  if (len < 10) return 0;
  for (int i = 0; i < 10; ++i)
    if (Lower((unsigned char)name[i]) != kDict[i]) return 0;
  return 1;
}

void sqlplex_reset() {
  SQLPGCB& g = G();
  g.previous_token = -1;
  g.select_clause = 0;
  g.tokstart = g.inputbuf;
  g.tokcode = -1;
  g.textlen = 0;
}

int keyword(const char* str, int bypasskeyword) {
  SQLPGCB& g = G();
  int result = SQLPT_NAME;
  if (!bypasskeyword && !g.bypasskw && str[0]) {
    const Bucket& b = kBuckets.b[Lower((unsigned char)str[0]) & 0x7f];
    int lo = b.start, hi = b.end;
    while (b.start && lo <= hi) {
      int mid = (lo + hi) / 2;
      int cmp = KwCmp(str + 1, kKeywords[mid].str + 1);
      if (cmp == 0) {
        const KwRow& k = kKeywords[mid];
        if (!(k.exclusionbits & g.grammar)) result = k.code;
        if (k.seterrflag && !g.aborting) g.errloc = sqlp_tokoff();
        break;
      }
      if (cmp < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
  }
  if (result == SQLPT_NAME) {
    if (strlen(str) > 48 && !g.aborting) SQLPabort(SQLP_RC_NAMELONG, "identifier too long");
    if (StartsWithCi(str, "DICTIONARY")) result = SQLPT_DICTIONARY;
  }
  return result;
}

namespace {

// One token from `r`.
int LexOne(Reader& r) {
  SQLPGCB& g = G();
  // Blanks separate tokens (a run of control bytes reads as one).
  while (r.Peek() == ' ') r.Get();
  g.tokstart = r.pos;
  g.textlen = 0;
  int c = r.Peek();
  if (c == 0) return Finish(SQLPT_END);
  if (c == '\'' || c == '"') {
    // Quoted texts, possibly a format or a reference string.
    int flen = c == '"' ? FormatSpecLen(r) : 0;
    Reader q = r;
    q.Get();
    int qlen = 0;
    bool closed;
    {
      int save = g.textlen;
      closed = LexQuoted(q, c);
      qlen = g.textlen - save;
      g.textlen = save;
    }
    // Suffix letters of date, time and datetime literals.
    int sfx = 0;
    if (closed) {
      Reader s = q;
      int a = Lower(s.Peek());
      if (a == 't') {
        sfx = 1;
      } else if (a == 'd') {
        s.Get();
        sfx = Lower(s.Peek()) == 't' ? 3 : 2;
      }
    }
    int slen = sfx == 3 ? 2 : (sfx ? 1 : 0);
    if (!closed && flen == 0) {
      Put(r.Get());
      return Finish(SQLPT_BADCHAR);
    }
    if (flen > qlen + slen) {
      Take(r, flen);
      TextValue(0, g.textlen);
      return Finish(SQLPT_FORMATSPEC);
    }
    r.Get();
    LexQuoted(r, c);
    // A reference string is a double-quoted text that starts with & or @
    // and has no doubled quote.
    int n = g.textlen;
    bool ref = c == '"' && n >= 4 && (g.text[1] == '&' || g.text[1] == '@') && memchr(g.text + 1, '"', (size_t)n - 2) == nullptr;
    if (ref && slen == 0) {
      TextValue(1, n - 2);
      return Finish(SQLPT_REFSTRING);
    }
    if (slen) {
      Take(r, slen);
      TextValue(1, n - 2);
      return Finish(sfx == 1 ? SQLPT_TIMELIT : sfx == 2 ? SQLPT_DATELIT : SQLPT_DATETIMELIT);
    }
    StringValue();
    return Finish(SQLPT_STRING);
  }
  if (IsDigit(c)) return LexNumber(r);
  if (c == '.') {
    Reader d = r;
    d.Get();
    int n = d.Peek();
    if (IsDigit(n)) return LexNumber(r);
    int il = IdLen(d);
    if (il > 0) {
      Take(r, 1 + il);
      return LexDotName();
    }
    Put(r.Get());
    g.lval.u = 0;
    return Finish(SQLPT_MISSINGVAL);
  }
  if (IsIdStart(c) || c == '\\' || c == '$') {
    int l27 = IdLen(r);
    int l28 = 0;
    if (l27 > 0) {
      Reader t = r;
      for (int i = 0; i < l27; ++i) t.Get();
      if (t.Peek() == '.') {
        t.Get();
        if (t.Peek() == '*')
          l28 = l27 + 2;
        else if (int l2 = IdLen(t); l2 > 0)
          l28 = l27 + 1 + l2;
      }
    }
    int l29 = FormatSpecLen(r);
    if (l27 == 0 && l29 == 0) {
      Put(r.Get());
      return Finish(SQLPT_BADCHAR);
    }
    if (l29 > l27 && l29 > l28) {
      Take(r, l29);
      TextValue(0, g.textlen);
      return Finish(SQLPT_FORMATSPEC);
    }
    if (l28 > l27) {
      Take(r, l28);
      return LexTwoPart(l27);
    }
    Take(r, l27);
    return LexWord(r, c == '\\');
  }
  r.Get();
  switch (c) {
    case ';': return Finish(SQLPT_SEMICOLON);
    case ',': return Finish(SQLPT_COMMA);
    case '(': return Finish(SQLPT_LPAREN);
    case ')': return Finish(SQLPT_RPAREN);
    case '[': return Finish(SQLPT_LBRACKET);
    case ']': return Finish(SQLPT_RBRACKET);
    case '=': return Pair(r, '*', SQLPT_SOUNDSLIKE, SQLPT_EQ);
    case '>': return Pair(r, '=', SQLPT_GE, SQLPT_GT);
    case '<': return r.Peek() == '>' ? Pair(r, '>', SQLPT_NE, 0) : Pair(r, '=', SQLPT_LE, SQLPT_LT);
    case '*': return Pair(r, '*', SQLPT_POWER, SQLPT_STAR);
    case '/': return Finish(SQLPT_SLASH);
    case '+': return Finish(SQLPT_PLUS);
    case '-': return Finish(SQLPT_MINUS);
    case '|': return Pair(r, '|', SQLPT_CONCAT, SQLPT_OR);
    case '&': return Finish(SQLPT_AND);
    case '?': return Finish(SQLPT_CONTAINS);
    case '^':
    case '~':
    case '!':
      if (r.Peek() == '=') return Pair(r, '=', SQLPT_NE, 0);
      break;
    default:
      break;
  }
  // Any other character is BADCHAR, a multibyte character as a whole.
  if (c >= 0x80) {
    mbstate_t st{};
    size_t n = mbrlen(r.pos - 1, MB_CUR_MAX, &st);
    if (n != (size_t)-1 && n != (size_t)-2 && n > 1)
      for (size_t i = 1; i < n && *r.pos; ++i) r.Get(true);
  }
  return Finish(SQLPT_BADCHAR);
}

}  // namespace

int sqlplex() {
  Reader r{sqlpgcb.inputbuf};
  int tok = LexOne(r);
  sqlpgcb.inputbuf = r.pos;
  return tok;
}

void lex_rawstring(char startch, char endch) {
  SQLPGCB& g = G();
  Reader r{g.inputbuf};
  const char* begin = r.pos;
  int depth = 0, quote = 0;
  g.rawlen = 0;
  for (;;) {
    int c = r.Get(quote == '\'');
    if (c == 0) {
      g.inputbuf = r.pos;
      g.raw[g.rawlen] = 0;
      if (!g.aborting) {
        g.errloc = (int)(begin - g.start);
        SQLPabort(SQLP_RC_SYNTAX, "invalid \"raw\" string");
      }
      return;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == startch) {
      ++depth;
    } else if (c == endch) {
      if (depth == 0) {
        g.inputbuf = r.pos - 1;  // the closing character is the lexer's
        g.raw[g.rawlen] = 0;
        return;
      }
      --depth;
    }
    if (g.rawlen >= SQLP_MAXRAW) {
      g.inputbuf = r.pos;
      g.rawlen = 0;
      SQLPabort(SQLP_RC_TOOLONG, "passthru string length exceeded");
    }
    g.raw[g.rawlen++] = (char)c;
  }
}
