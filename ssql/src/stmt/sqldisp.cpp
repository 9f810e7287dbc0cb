// Statement dispatch (sqldisp.h).
#include "sqldisp.h"
#include "sqpcopy.h"
#include "sqpload.h"

#include <csetjmp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "hs.h"
#include "sqlddl.h"
#include "sqlgcb.h"
#include "sqlstmt.h"
#include "sqp.h"
#include "sqpdrv.h"
#include "sqpnat.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"

namespace {

// One open parenthesis of preparse_string's stack.
struct paren_stack_entry_t {
  char* loc;
  int32_t was_blanked;
};

constexpr int kParenStep = 64;

bool IsSpace(char c) { return isspace((unsigned char)c) != 0; }

// 1 when the keyword SELECT starts at p (in any case, wholly inside the
// text, not followed by a name character, not preceded by a backslash).
bool SelectAt(const char* text, const char* p) {
  for (int i = 0; i < 6; ++i) {
    if (p[i] == '\0' || tolower((unsigned char)p[i]) != "select"[i]) return false;
  }
  unsigned char after = (unsigned char)p[6];
  if (after == '_' || isalnum(after)) return false;
  return !(p > text && p[-1] == '\\');
}

// The character behind the quoted text that starts at p ('...' or "...",
// a doubled quote stands for one); an unclosed quote runs to the NUL.
char* SkipQuoted(char* p) {
  char q = *p++;
  while (*p) {
    if (*p == q) {
      if (p[1] != q) return p + 1;
      ++p;
    }
    ++p;
  }
  return p;
}

}  // namespace

void preparse_string(char* text, int execute) {
  if (!text) return;
  char* p = text;
  int testit = 0;
  if (execute) {
    while (IsSpace(*p)) ++p;
    testit = strncasecmp(p, "create", 6) == 0 ? 0 : 1;
  }
  int cap = kParenStep;
  auto* stack = static_cast<paren_stack_entry_t*>(malloc(sizeof(paren_stack_entry_t) * cap));
  if (!stack) return;
  int depth = 0;
  int old_stack_cnt = 0;
  int is_subq = 0;
  while (*p) {
    if (*p == '(') {
      old_stack_cnt = depth;
      bool full = false;
      while (*p == '(' || IsSpace(*p)) {
        if (*p == '(') {
          if (depth == cap) {
            auto* more = static_cast<paren_stack_entry_t*>(
                realloc(stack, sizeof(paren_stack_entry_t) * (cap + kParenStep)));
            if (!more) {
              full = true;
              break;
            }
            stack = more;
            cap += kParenStep;
          }
          stack[depth++] = {p, 0};
        }
        ++p;
      }
      if (full) break;
      is_subq = 1;
      continue;
    }
    if (SelectAt(text, p)) {
      if (is_subq) {
        int n = depth - old_stack_cnt - testit;
        for (int i = 0; i < n; ++i) {
          paren_stack_entry_t& e = stack[old_stack_cnt + i];
          *e.loc = ' ';
          e.was_blanked = 1;
        }
      }
      testit = 1;
      is_subq = 0;
      p += 6;
      continue;
    }
    if (*p == ')') {
      if (depth == 0) break;
      if (stack[--depth].was_blanked) *p = ' ';
      ++p;
    } else if (*p == '\'' || *p == '"') {
      // Quoted text is data: a parenthesis or the word select inside it
      // is not the statement's.
      p = SkipQuoted(p);
    } else {
      ++p;
    }
    is_subq = 0;
  }
  free(stack);
}

// ------------------------------------------------------------ dispatch

namespace {

// The compile outcome is a failure: preprc 2 or more, the rewrite engine's
// marker (replacement statements made) not counted.
bool Failed(const SQL_GCB* gcb) { return (gcb->preprc & ~SQL_PRE_REWRITE) >= 2; }

// A data change (or VALIDATE): compiled and planned, then run to its end
// unless NOEXEC.  A negative executor result is passed on: a status as it
// stands, a step's own failure code (already reported) as a statement
// error.
int32_t DataChange(SQL_GCB* gcb, bool validate) {
  sqlpreprw(gcb, 0);
  // An interrupt during the compile leaves no whole plan to run.
  if (sqlintrstop(gcb)) return SQL_RC_STMTERR;
  if (gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP)) return 0;
  if (gcb->opt.dbg & SQL_DBG_TREE) {
    xpmlog(3, 15);
    sqltrep(gcb, gcb->sqltree);
  }
  if (Failed(gcb)) return 0;
  if (validate) {
    xpmlog(3, 13);
    return 0;
  }
  if (gcb->opt.opt & SQL_OPT_NOEXEC) return 0;
  int32_t rc = sqxexec(gcb, 3, 0);
  // Stopped by an interrupt: the change is not whole, which is no success.
  if (gcb->intstop) return SQL_RC_STMTERR;
  if (rc >= 0) return 0;
  return rc >= SQX_RC_STOP ? SQL_RC_STMTERR : rc;
}

// LIBREF: assigned with the connection's default engine and option text,
// then recorded on the connection for its end to deassign (a failure to
// record is not reported).
int32_t Libref(SQL_GCB* gcb, SQPCONNECT* con) {
  char libref[8];
  const char* defeng = con ? con->defeng : nullptr;
  const char* opts = con ? con->deflibopts.txt : nullptr;
  int32_t optl = con && con->deflibopts.txt ? con->deflibopts.len : 0;
  int32_t rc = sqplibr(gcb, defeng, opts, optl, libref);
  if (rc == 0 && con) SaveLibref(con, libref);
  return rc;
}

// The root's code decides who runs the statement: the definitions, the
// data changes (compiled and run here), DESCRIBE, the options statement,
// the pass-through statements, LIBREF, FILEREF, LOAD and COPY; the
// multidimensional statements are not supported; GRANT, SET, COMMIT and ROLLBACK are statement errors; any
// other kind (a query among them) is reported with its tree.  No frame
// here holds an object with a destructor: an abort may jump over it.
int32_t Dispatch(SQL_GCB* gcb, SQPCONNECT* con) {
  SQLOP* root = gcb->sqltree;
  if (!root) return 0;
  switch (root->code) {
    case SQL_SDRP:
      sqldrop(gcb);
      return 0;
    case SQL_SALT:
    case SQL_SCRE:
      if (sqlcrea(gcb) == 2) return DataChange(gcb, false);
      return 0;
    case SQL_SDES:
      sqldesc(gcb);
      return 0;
    case SQL_SUPD:
    case SQL_SDEL:
    case SQL_SINS:
      return DataChange(gcb, false);
    case SQL_SVAL:
      return DataChange(gcb, true);
    case SQL_SGRT:
    case SQL_SSET:
    case SQL_SCMT:
    case SQL_SRBK:
      return SQL_RC_STMTERR;
    case SQL_SOPT:
      sqpopt(gcb);
      return 0;
    case SQL_FILR:
      return sqxfilr(gcb);
    case SQL_VORP:
      return sqxvorp(gcb);
    case SQL_LTBL:
      return sqpload(gcb);
    case SQL_CPTB:
      sqpcopy(gcb);
      return 0;
    case SQL_SCON:
      sqpcon(gcb);
      return 0;
    case SQL_SDIS:
      sqpdis(gcb);
      return 0;
    case SQL_SEXE:
      sqpexe(gcb);
      return 0;
    case SQL_LIBR:
      return Libref(gcb, con);
    // The multidimensional statements are never run.
    case SQL_TEBC:
    case SQL_TEBD:
    case SQL_TEBI:
      return SQL_RC_NOTSUPP;
    default:
      xpmlog(3, 18, (int)root->code, 4, sqlcode(gcb, root->code));
      sqltrep(gcb, root);
      return SQL_RC_STMTERR;
  }
}

}  // namespace

bool sqlintrstop(SQL_GCB* gcb) {
  if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) != SQX_INT_ASKED) return false;
  xpprn();
  xpmlog(3, 341);
  __atomic_store_n(&gcb->interrupt, SQX_INT_STOPPED, __ATOMIC_RELAXED);
  gcb->intstop = 1;
  return true;
}

int32_t exectail(SQL_GCB* gcb, ESPSTMT*, SQPCONNECT* con) {
  gcb->srcrc = 0;
  gcb->preprc = 0;
  jmp_buf jb;
  jmp_buf* old = nullptr;
  int32_t rc = hssetabort(&jb, &old);
  if (rc != 0) return rc;
  int e = setjmp(jb);
  if (e != 0) {
    xpslog("%1zExecute aborted by SQL run-time exception.");
    xprlog(e);
    hssetabort(old, nullptr);
    return e;
  }
  rc = Dispatch(gcb, con);
  hssetabort(old, nullptr);
  if (Failed(gcb)) rc = gcb->srcrc != 0 ? gcb->srcrc : SQL_RC_STMTERR;
  return rc;
}

int32_t SaveLibref(SQPCONNECT* con, const char* libref) {
  auto* l = static_cast<SQPLIBREF*>(xmalloc(XM_SUPV_POOL, sizeof(SQPLIBREF), XM_ZERO));
  if (!l) return SQL_RC_NOMEMORY;
  // Blank padded: a shorter name ends at its NUL.
  size_t n = strnlen(libref, sizeof l->libref);
  memset(l->libref, ' ', sizeof l->libref);
  memcpy(l->libref, libref, n);
  l->next = con->liblist;
  con->liblist = l;
  return 0;
}

int32_t sqldexec(SQL_GCB* refgcb, char* text, int32_t, int64_t* rows) {
  auto* con = static_cast<SQPCONNECT*>(refgcb->sqpcon);
  // The text runs on the connection of the statement in progress: one
  // that is not on a connection (an internal caller's) has none.
  if (!con || !con->engine) return SQL_RC_NOTSUPP;
  auto* ec = static_cast<ESPCON*>(con->engine);
  ESPSTMT* st = espnewst(con);
  if (!st) return SQL_RC_NOMEMORY;
  SQL_GCB* gcb = &st->gcb;
  int32_t rc = sqlinit(gcb);
  if (rc == 0) {
    gcb->opt = refgcb->opt;
    rc = sqlsti(gcb);
  }
  st->doneinit = 1;
  if (rc == 0) {
    int32_t more = 0, synerr = 0;
    sqlstmt(gcb, text, &more, &synerr, nullptr);
    if (synerr != 0) {
      rc = SQL_RC_STMTERR;
    } else if (gcb->yow.tree) {
      gcb->sqltree = gcb->yow.tree;
      gcb->passthru = ec->sqpstr;
      rc = exectail(gcb, st, con);
      ec->sqpstr = gcb->passthru;
      gcb->passthru = nullptr;
      if (rows) *rows = gcb->nobs;
    }
  }
  cleanst(st, 1);
  return rc;
}
