// The parser's shell: SQLPparse, the refusals, the help hints and the error
// text.
//
// The parser's control block (sqlpgcb) is one per process: every field of
// it, the statement's control block it allocates from (sql_gcb) included,
// is read and written only under `parselock`, by SQLPinit as by a parse.
// One parse runs at a time.  A refusal (SQLPabort, a
// syntax error) drains the statement to its semicolon and comes back here
// as an SqlpRefusal exception; a statement whose memory runs out is
// abandoned through the thread's abort jump, which SQLPparse catches on its
// way so that the lock is released, and then passes on.  The frames in
// between hold no object with a destructor.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqldepth.h"
#include "sqlgcb.h"
#include "sqlpint.h"
#include "yp.h"

SQLPGCB sqlpgcb;

namespace {

SQLPGCB& G() { return sqlpgcb; }

struct HelpRow {
  const char* hint;
  int msg;
};
const HelpRow kHelp[] = {
    {"select expression", 709},      {"insert statement", 710},      {"update statement", 711},
    {"delete statement", 712},       {"create table statement", 713}, {"drop table statement", 714},
    {"create index statement", 715}, {"drop index statement", 716},  {"load table statement", 717},
    {"copy table statement", 718},   {"libref statement", 719},      {"contents statement", 720},
    {"set option statement", 721},   {nullptr, 0},                   {nullptr, 722},
};

// Reads tokens to the end of the refused statement.
void Drain() {
  SQLPGCB& g = G();
  g.aborting = 1;
  for (;;) {
    int t = sqlplex();
    if (t == SQLPT_SEMICOLON || t == SQLPT_END) break;
  }
  g.sqlpchar = -1;
}

// Where the catalogue query's words "label" and "format" stand, when the
// text holds the phrase outside quotes: they are read as plain names.
void FindCatalogueFix(const char* text) {
  static const char kPhrase[] = ", length as nullable, label , format";
  SQLPGCB& g = G();
  const size_t n = sizeof kPhrase - 1;
  int quote = 0;
  for (const char* p = text; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
      continue;
    }
    if (*p == '\'' || *p == '"') {
      quote = *p;
      continue;
    }
    if (*p == ',' && strncmp(p, kPhrase, n) == 0) {
      g.fixlabel = p + (strstr(kPhrase, "label") - kPhrase);
      g.fixformat = p + (strstr(kPhrase, "format") - kPhrase);
      return;
    }
  }
}

// The parse proper; 0, or the status of a refusal.
int RunParse() {
  SQLPGCB& g = G();
  try {
    g.ptree = sqlp_statement();
    if (sqltoodeep(g.ptree, SQLP_MAXDEPTH)) {
      g.ptree = nullptr;
      g.errloc = 0;
      xpmlog(3, 707, "statement nested too deeply");
      return SQLP_RC_SYNTAX;
    }
    return 0;
  } catch (const SqlpRefusal& r) {
    g.ptree = nullptr;
    return r.errnum;
  }
}

}  // namespace

int sqlp_tokoff() { return (int)(G().tokstart - G().start); }

void sqlp_helppush(int verb) {
  SQLPGCB& g = G();
  if (g.helpcnt >= SQLP_HELPMAX) {
    g.helpcnt = SQLP_HELPMAX;
    g.helpstack[SQLP_HELPMAX - 1] = SQLH_TOODEEP;
    ++g.helpover;
    return;
  }
  if (g.helpcnt == 0) g.firstcode = verb;
  g.helpstack[g.helpcnt++] = verb;
}

void sqlp_helppop(int verb) {
  SQLPGCB& g = G();
  // The pushes the full stack did not take, and the entry the marker of a
  // too deep statement took the place of, are popped without a word.
  if (g.helpover > 0) {
    --g.helpover;
    return;
  }
  if (g.helpcnt >= 1 && g.helpcnt <= SQLP_HELPMAX &&
      (g.helpstack[g.helpcnt - 1] == verb || g.helpstack[g.helpcnt - 1] == SQLH_TOODEEP)) {
    --g.helpcnt;
    return;
  }
  fputs("SQLPARSE: H_POP ERROR\n", stderr);
}

void SQLPchk4help() {
  SQLPGCB& g = G();
  if (g.helpcnt == 0 && g.firstcode != 0) {
    g.helpstack[0] = g.firstcode;
    g.helpcnt = 1;
  }
  for (int i = g.helpcnt - 1; i >= 0; --i) {
    int v = g.helpstack[i];
    bool seen = false;
    for (int j = i + 1; j < g.helpcnt; ++j) seen |= g.helpstack[j] == v;
    if (seen || v < 0 || v > SQLH_TOODEEP) continue;
    if (kHelp[v].hint) {
      xpmlog(3, 708, kHelp[v].hint);
      xpmlog(3, kHelp[v].msg);
    } else if (kHelp[v].msg) {
      xpmlog(3, kHelp[v].msg);
    }
  }
}

[[noreturn]] void sqlperror() {
  SQLPGCB& g = G();
  g.errloc = sqlp_tokoff();
  g.errnum = SQLP_RC_SYNTAX;
  SQLPchk4help();
  if (g.sqlpchar == SQLPT_END) {
    g.errloc = (int)(g.inputbuf - g.start) + 1;
    xpmlog(3, 707, "query must be terminated with a SEMICOLON");
  } else if (g.sqlpchar != SQLPT_SEMICOLON) {
    Drain();
  }
  throw SqlpRefusal{SQLP_RC_SYNTAX};
}

void SQLPabort(int errnum, const char* msg) {
  SQLPGCB& g = G();
  xpmlog(3, 707, msg);
  if (g.errloc == -1 && errnum != 0) g.errloc = sqlp_tokoff();
  SQLPchk4help();
  if (g.sqlpchar != SQLPT_END && g.sqlpchar != SQLPT_SEMICOLON) Drain();
  g.errnum = errnum;
  throw SqlpRefusal{errnum};
}

int SQLPinit(SQL_GCB* sql_gcb) {
  SQLPGCB& g = G();
  g.parselock.lock();
  g.sql_gcb = sql_gcb;
  g.initialized = 1;
  g.parselock.unlock();
  return 0;
}

int SQLPsetgrammar(const char* gram, int* bit) {
  static const struct {
    const char* name;
    int bit;
  } kNames[] = {{"ryxo", SQLP_GRAM_RYXO}, {"odbc", SQLP_GRAM_ODBC}, {"vorp", SQLP_GRAM_VORP}, {"tesk", SQLP_GRAM_TESK}};
  if (!gram) return 1;
  for (const auto& k : kNames) {
    if (strcasecmp(gram, k.name) == 0) {
      if (bit) *bit = k.bit;
      return 0;
    }
  }
  return 1;
}

int SQLPparse(SQL_GCB* sql_gcb, char* query, SQLOP** treep, int* more, char** qptr, int* errloc, int grammar) {
  SQLPGCB& g = G();
  g.parselock.lock();
  if (!g.initialized || (!sql_gcb && !g.sql_gcb)) {
    g.parselock.unlock();
    return SQLP_RC_NOTINIT;
  }
  if (query) {
    g.inputbuf = query;
    g.fixlabel = g.fixformat = nullptr;
  }
  if (!g.inputbuf) g.inputbuf = "";
  if (sql_gcb) g.sql_gcb = sql_gcb;
  g.start = g.inputbuf;
  g.ptree = nullptr;
  g.errnum = 0;
  g.errloc = -1;
  g.more = 1;
  g.allowlongids = g.aborting = g.bypasskw = 0;
  g.firstcode = 0;
  g.helpcnt = g.helpover = 0;
  switch (grammar) {
    case SQLP_GRAM_ODBC:
    case SQLP_GRAM_TESK:
    case SQLP_GRAM_VORP:
      g.grammar = grammar;
      break;
    default:
      g.grammar = SQLP_GRAM_RYXO;
  }
  g.sqlpchar = -1;
  g.nest = 0;
  sqlplex_reset();
  if (query) FindCatalogueFix(query);

  // Running out of statement memory abandons the request: come back here
  // first to release the lock, then pass the abandon on.
  jmp_buf jb;
  jmp_buf* oldjb = nullptr;
  bool ownjump = hssetabort(&jb, &oldjb) == 0;
  if (ownjump) {
    int32_t jumped = setjmp(jb);
    if (jumped != 0) {
      hssetabort(oldjb, nullptr);
      g.ptree = nullptr;
      g.parselock.unlock();
      hsabort(jumped);
    }
  }
  g.errnum = RunParse();
  if (ownjump) hssetabort(oldjb, nullptr);

  char* text = nullptr;
  int loc = g.errloc;
  if (loc >= 0) {
    size_t n = strlen(g.start);
    if ((size_t)loc > n) loc = (int)n;
    text = static_cast<char*>(sqlp_errtext(n + 2));
    if (!text) {
      g.parselock.unlock();
      return HS_RC_NOCAT;
    }
    memcpy(text, g.start, (size_t)loc);
    text[loc] = '#';
    memcpy(text + loc + 1, g.start + loc, n - (size_t)loc + 1);
    loc += 1;
  }
  if (treep) *treep = g.ptree;
  if (more) *more = g.more;
  if (qptr) *qptr = text;
  if (errloc) *errloc = loc;
  int rc = g.errnum;
  g.parselock.unlock();
  return rc;
}
