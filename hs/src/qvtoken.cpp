// The token tracker (see qvtoken.h).
#include "qvtoken.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "op.h"

namespace {

// The calling thread's current tracker.  Kept per thread: a process-wide
// pointer would hand one thread's tracker to another and lose it when
// either freed its own.
thread_local TOKSTR* track = nullptr;

// The input of a tracker that has none.
const char str[1] = "";

bool IsDelim(int c) { return c == '\t' || c == ' ' || c == ',' || c == ';' || c == '\n'; }

const char* Text(const TOKSTR* t) { return t->p ? t->p : str; }

// Steps over the character at the input position, counting lines and
// columns.
void Advance(TOKSTR* t) {
  char c = Text(t)[t->curpos];
  t->curpos++;
  if (c == '\n') {
    t->lineno++;
    t->colno = 0;
  } else {
    t->colno++;
  }
}

// A token that already holds 1023 characters takes no more.
bool Full(const TOKEN* k) { return k->curlen >= TOK_MAXLEN - 1; }

void Store(TOKEN* k, char c) {
  k->spell[k->curlen++] = c;
  k->spell[k->curlen] = '\0';
}

void InitToken(TOKEN* k) {
  memset(k, 0, sizeof *k);
  k->maxlen = TOK_MAXLEN;
  k->lineno = 1;
}

// Swaps the two token records and starts the new current token at the
// reading position.
TOKEN* Begin(TOKSTR* t, char** curptr) {
  TOKEN* k = t->prevtok;
  t->prevtok = t->curtok;
  t->curtok = k;
  k->lineno = t->lineno;
  k->colno = t->colno + 1;
  k->curlen = 0;
  k->spell[0] = '\0';
  k->error = 0;
  if (curptr) *curptr = k->spell;
  return k;
}

void SetSingle(TOKSTR* t, TOKEN* k, char c) {
  k->spell[0] = c;
  k->spell[1] = '\0';
  k->curlen = 1;
  k->lng = 1;
  k->type = TOK_SINGLE;
  k->lineno = t->lineno;
  k->colno = t->colno;
}

// Types a scanned word: an integer keeps its case, a word is upper-cased.
void TypeWord(TOKEN* k) {
  int32_t v = 0;
  if (isint(k->spell, &v) == OP_OK) {
    k->type = TOK_INT;
    return;
  }
  for (int32_t i = 0; i < k->curlen; i++) k->spell[i] = (char)toupper((unsigned char)k->spell[i]);
  k->type = TOK_WORD;
}

// Scans from c's end (c null: the input position); consumes the token when
// `consume`, else puts the reading position back.
TOKEN* Scan(TOKSTR* t, TOKEN* c, bool consume) {
  int32_t pos = t->curpos, line = t->lineno, col = t->colno;
  if (c) t->curpos = c->curpos;
  char* ptr = nullptr;
  int32_t r = tokenc(t, &ptr);
  // "=", "." and the end make no token in the scan; they get a record of
  // their own here all the same, so that the token before them stays
  // readable (a parser that peeked at a name keeps it while it looks at
  // the "=" after it).
  if (r == TOK_SCAN_EQUALS || r == TOK_SCAN_DOT || r == TOK_SCAN_END) Begin(t, nullptr);
  TOKEN* k = t->curtok;
  switch (r) {
    case TOK_SCAN_EQUALS:
      SetSingle(t, k, '=');
      break;
    case TOK_SCAN_DOT:
      SetSingle(t, k, '.');
      break;
    case TOK_SCAN_END:
      k->spell[0] = '\0';
      k->curlen = 0;
      k->type = TOK_END;
      break;
    case TOK_SCAN_QUOTED:
      k->type = TOK_QUOTED;
      break;
    case TOK_SCAN_LONG:
      // The first 1023 characters, marked: a parser that reads `error`
      // can refuse the token.
      if (k->spell[0] == '\'' || k->spell[0] == '"')
        k->type = TOK_QUOTED;
      else
        TypeWord(k);
      break;
    default:
      TypeWord(k);
      break;
  }
  if (r != TOK_SCAN_EQUALS && r != TOK_SCAN_DOT) k->lng = k->curlen;
  k->curpos = t->curpos;
  k->ident = 0;
  k->subtype = 0;
  k->error = r == TOK_SCAN_LONG ? TOK_SCAN_LONG : 0;
  if (!consume) {
    t->curpos = pos;
    t->lineno = line;
    t->colno = col;
  }
  return k;
}

// One escape of an unquoted or quoted token at the backslash: "\n" stores a
// new line; otherwise the backslash itself is stored and the character
// after it is read as usual.  False when the token is full.
bool Escape(TOKSTR* t, TOKEN* k) {
  if (Full(k)) return false;
  const char* p = Text(t);
  if (p[t->curpos + 1] == 'n') {
    Advance(t);
    Advance(t);
    Store(k, '\n');
  } else {
    Advance(t);
    Store(k, '\\');
  }
  return true;
}

// The file variant's reading: a character, counting lines and columns.
int FileGet(TOKSTR* t) {
  int c = getc(t->infile);
  if (c == EOF) return EOF;
  if (c == '\n') {
    t->lineno++;
    t->colno = 0;
  } else {
    t->colno++;
  }
  return c;
}

void FileUnget(TOKSTR* t, int c) {
  if (c == EOF) return;
  ungetc(c, t->infile);
  if (c == '\n')
    t->lineno--;
  else
    t->colno--;
}

// Skips a "/*" comment (the "/*" read); false when the file ends in it.
bool FileComment(TOKSTR* t) {
  int prev = 0;
  for (;;) {
    int c = FileGet(t);
    if (c == EOF) return false;
    if (prev == '*' && c == '/') return true;
    prev = c;
  }
}

}  // namespace

extern "C" {

int32_t tokini(TOKSTR** tokstr, FILE* infile) {
  if (!tokstr) return 1;
  TOKSTR* t = (TOKSTR*)calloc(1, sizeof(TOKSTR));
  char* s1 = (char*)calloc(1, TOK_MAXLEN);
  char* s2 = (char*)calloc(1, TOK_MAXLEN);
  if (!t || !s1 || !s2) {
    free(t);
    free(s1);
    free(s2);
    return 1;
  }
  InitToken(&t->tok1);
  InitToken(&t->tok2);
  t->tok1.spell = s1;
  t->tok2.spell = s2;
  t->prevtok = &t->tok1;
  t->curtok = &t->tok2;
  t->lineno = 1;
  t->infile = infile;
  *tokstr = t;
  return 0;
}

int32_t toktrm(TOKSTR* tokstr) {
  if (!tokstr) return 0;
  free(tokstr->tok1.spell);
  free(tokstr->tok2.spell);
  free(tokstr);
  return 0;
}

TOKSTR* ytrakcp(void) {
  TOKSTR* t = nullptr;
  if (tokini(&t, nullptr) != 0) return nullptr;
  track = t;
  return t;
}

TOKSTR* ytanch(void) { return track; }

void ytrakdp(TOKSTR* t) {
  if (!t) return;
  if (track == t) track = nullptr;
  toktrm(t);
}

int32_t yttpshb(TOKSTR* t, const char* p) {
  if (!t) return 1;
  t->p = p ? p : str;
  t->curpos = 0;
  return 0;
}

int32_t yttpshi(TOKSTR* t) { return yttpshb(t, str); }

void yttpshe(TOKSTR* t) { yttpshb(t, str); }

TOKEN* yttkpk(TOKSTR* t, TOKEN* c, int32_t) {
  if (!t) return nullptr;
  return Scan(t, c, false);
}

TOKEN* yttknx(TOKSTR* t, int32_t i, void*, int32_t) {
  if (!t) return nullptr;
  return Scan(t, nullptr, i == 0);
}

int32_t tokenc(TOKSTR* t, char** curptr) {
  const char* p = Text(t);
  while (IsDelim(p[t->curpos])) Advance(t);
  char c = p[t->curpos];
  if (c == '\0') return TOK_SCAN_END;
  if (c == '=' || c == '.') {
    Advance(t);
    return c == '=' ? TOK_SCAN_EQUALS : TOK_SCAN_DOT;
  }
  TOKEN* k = Begin(t, curptr);
  if (c == '(' || c == ')') {
    Advance(t);
    Store(k, c);
    return TOK_SCAN_TOKEN;
  }
  if (c == '\'' || c == '"') {
    Advance(t);
    Store(k, c);
    for (;;) {
      char ch = p[t->curpos];
      if (ch == '\0') return TOK_SCAN_QUOTED;
      if (Full(k)) {
        k->error = TOK_SCAN_LONG;
        return TOK_SCAN_LONG;
      }
      if (ch == '\\' && p[t->curpos + 1] == c) {
        // The closing quote ends the token; the backslash is dropped.
        Advance(t);
        Advance(t);
        Store(k, c);
        return TOK_SCAN_QUOTED;
      }
      if (ch == '\\') {
        Escape(t, k);
        continue;
      }
      Advance(t);
      Store(k, ch);
      if (ch == c) return TOK_SCAN_QUOTED;
    }
  }
  for (;;) {
    char ch = p[t->curpos];
    if (ch == '\0') return TOK_SCAN_TOKEN;
    if (IsDelim(ch)) {
      Advance(t);
      return TOK_SCAN_TOKEN;
    }
    if (ch == '(' || ch == ')' || ch == '=' || ch == '.') return TOK_SCAN_TOKEN;
    if (Full(k)) {
      k->error = TOK_SCAN_LONG;
      return TOK_SCAN_LONG;
    }
    if (ch == '\\') {
      Escape(t, k);
      continue;
    }
    Advance(t);
    Store(k, ch);
  }
}

int32_t token(TOKSTR* t, char** curptr) {
  if (!t || !t->infile) return TOK_SCAN_END;
  int c;
  for (;;) {
    bool linestart = t->colno == 0;
    c = FileGet(t);
    if (c == EOF) return TOK_SCAN_END;
    if (IsDelim(c)) continue;
    if (c == '#' && linestart) {
      while ((c = FileGet(t)) != EOF && c != '\n') {
      }
      if (c == EOF) return TOK_SCAN_END;
      continue;
    }
    if (c == '/') {
      int d = FileGet(t);
      if (d == '*') {
        if (!FileComment(t)) {
          hsprint("WARNING: End of file encountered in a comment block\n");
          return TOK_SCAN_END;
        }
        continue;
      }
      FileUnget(t, d);
    }
    break;
  }
  if (c == '=') return TOK_SCAN_EQUALS;
  TOKEN* k = Begin(t, curptr);
  k->colno = t->colno;
  if (c == '\'' || c == '"') {
    int q = c;
    for (;;) {
      int ch = FileGet(t);
      if (ch == EOF || ch == q) return TOK_SCAN_TOKEN;
      if (Full(k)) {
        FileUnget(t, ch);
        k->error = TOK_SCAN_LONG;
        return TOK_SCAN_LONG;
      }
      if (ch == '\\') {
        int d = FileGet(t);
        if (d == q) return TOK_SCAN_TOKEN;
        if (d == 'n') {
          Store(k, '\n');
          continue;
        }
        FileUnget(t, d);
        Store(k, '\\');
        continue;
      }
      Store(k, (char)ch);
    }
  }
  // The first character is in hand ('/' may have pushed one back already).
  bool first = true;
  for (;;) {
    int ch = first ? c : FileGet(t);
    first = false;
    if (ch == EOF || IsDelim(ch)) return TOK_SCAN_TOKEN;
    if (ch == '=') {
      FileUnget(t, ch);
      return TOK_SCAN_TOKEN;
    }
    if (Full(k)) {
      FileUnget(t, ch);
      k->error = TOK_SCAN_LONG;
      return TOK_SCAN_LONG;
    }
    if (ch == '\\') {
      int d = FileGet(t);
      if (d == 'n') {
        Store(k, '\n');
        continue;
      }
      FileUnget(t, d);
      Store(k, '\\');
      continue;
    }
    Store(k, (char)ch);
  }
}

}  // extern "C"
