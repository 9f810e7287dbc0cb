// Test support of the executor's steps: a control block for one statement
// over the test engine's libraries, step nodes built by hand with their
// row maps, scripted inputs, the sink that drives a plan to its end and
// keeps its rows, and the run through the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxcg.h"
#include "sqxstr.h"

namespace sqxkit {

inline SQSTEP* Step(const SQLOP* op) { return static_cast<SQSTEP*>(op->nodeinfo); }

// Where a column is: {source slot, offset, length, type, row offset}.
struct Col {
  int16_t source;
  int64_t offset;
  int16_t leng, type;
  int64_t buf_off;
};

// A row of three columns: a number at 0, 4 characters at 8, a number at
// 16.
struct Row {
  double n;
  std::string c;
  double x;
};

inline std::string Pack(const Row& r) {
  std::string s(24, '\0');
  memcpy(&s[0], &r.n, 8);
  std::string c = r.c;
  c.resize(4, ' ');
  memcpy(&s[8], c.data(), 4);
  memcpy(&s[16], &r.x, 8);
  return s;
}

inline Row Unpack(const std::string& s) {
  Row r;
  memcpy(&r.n, s.data(), 8);
  r.c.assign(s.data() + 8, 4);
  memcpy(&r.x, s.data() + 16, 8);
  return r;
}

// A double from its bits (the missing values' patterns among them).
inline double Bits(uint64_t b) {
  double d;
  memcpy(&d, &b, 8);
  return d;
}

// The order every sort must give: missing values first ("._", ".", ".A"
// to ".Z"), then numbers, minus zero equal to zero.  A rank pair.
inline std::pair<int, double> Rank(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  if ((b >> 48) == 0xFFFF) return {-(int)((b >> 40) & 0xFF), 0.0};  // 0xFF "._" ... 0xE4 ".Z"
  return {1, d == 0 ? 0.0 : d};
}

// A scripted input: its rows, given in order, and what it was asked.
struct Script {
  std::vector<std::string> rows;
  size_t next = 0;
  int calls = 0;  // actions other than term
  int opens = 0;
  int reopens = 0;
  int gets = 0;                    // getrecs answered (the failing one not)
  long fail_at = -1;               // the getrec that fails with fail_rc, from 0
  int32_t fail_rc = SQX_RC_ERROR;
  std::vector<std::string> after_reopen;  // the rows from the first reopn on, when set
  std::string grow;                       // a row added at every reopn, when set
};
// The inputs that have a script of their own, by node.
inline std::map<const SQLOP*, Script> scripts;
// The script of every input made with `FeedStep`.
inline Script feed;
// Called before an input hands out its row `next` (a test's fault).
inline void (*before_get)(const SQLOP* op, size_t next) = nullptr;

// What the sink received and how it drives its input.
inline std::vector<std::string> got;
inline long reopen_at = -1;  // the sink sends reopn after this many rows
inline int reruns = 0;       // scans the sink asks for again (reopn) after the end
inline void (*at_end)(SQSTEP* in) = nullptr;  // called at the input's end
inline void (*at_row)() = nullptr;            // called after each row kept

// Everything above back to nothing.
inline void Clear() {
  scripts.clear();
  feed = Script{};
  before_get = nullptr;
  got.clear();
  reopen_at = -1;
  reruns = 0;
  at_end = nullptr;
  at_row = nullptr;
}

// The step of a scripted input over script `s`.
inline int32_t Serve(Script& s, int32_t action, SQLOP* op, int32_t lastrc) {
  if (action != SQX_TERM) ++s.calls;
  if (action == SQX_OPEN) ++s.opens;
  if (action == SQX_REOPN) {
    s.next = 0;
    ++s.reopens;
    if (!s.after_reopen.empty()) s.rows.swap(s.after_reopen);
    s.after_reopen.clear();
    if (!s.grow.empty()) s.rows.push_back(s.grow);
  }
  if (action == SQX_REWIND) s.next = 0;
  if (action != SQX_GETREC) return lastrc;
  if (s.fail_at >= 0 && (long)s.gets == s.fail_at) return s.fail_rc;
  ++s.gets;
  if (before_get) before_get(op, s.next);
  if (s.next == s.rows.size()) return SQX_RC_EOF;
  SQSTEP* u = Step(op);
  if (u->bufleng > 0) memcpy(u->buf, s.rows[s.next].data(), (size_t)u->bufleng);
  ++s.next;
  return 0;
}
// An input with a script of its own.
inline int32_t Input(int32_t action, SQLOP* op, int32_t lastrc) { return Serve(scripts[op], action, op, lastrc); }
// An input over the shared `feed`.
inline int32_t Feed(int32_t action, SQLOP* op, int32_t lastrc) { return Serve(feed, action, op, lastrc); }

// The top step: drives its input to the end and keeps every row.
inline int32_t Sink(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 0);
  SQSTEP* in = Step(t);
  switch (action) {
    case SQX_INIT:
      sqxpush(gcb, op, SQX_OPEN);
      sqxpush(gcb, t, SQX_INIT);
      break;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, t, SQX_OPEN);
      break;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      if (!in->buf) in->buf = static_cast<char*>(sqlmem(gcb, std::max<int64_t>(in->bufleng, 0) + 8, 0));
      sqxpush(gcb, op, SQX_GETREC);
      return 0;
    case -SQX_GETREC:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF && reruns > 0) {
        --reruns;
        sqxpush(gcb, op, -SQX_REOPN);
        sqxpush(gcb, t, SQX_REOPN);
        break;
      }
      if (lastrc == SQX_RC_EOF) {
        if (at_end) at_end(in);
        sqxpush(gcb, t, SQX_CLOSE);
        break;
      }
      got.push_back(in->buf ? std::string(in->buf, (size_t)in->bufleng) : std::string());
      if (at_row) at_row();
      if ((long)got.size() == reopen_at) {
        reopen_at = -1;
        sqxpush(gcb, op, SQX_GETREC);
        sqxpush(gcb, t, SQX_REOPN);
        break;
      }
      [[fallthrough]];
    case -SQX_REOPN:
      if (lastrc < 0) return lastrc;
      [[fallthrough]];
    case SQX_GETREC:
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, t, SQX_GETREC);
      break;
    default:
      break;
  }
  return lastrc;
}

// A scalar subquery node over record `sub`, whose value is the number at
// `row`, with no rows yet.
inline SQLOP* SubqOver(SQL_GCB* gcb, SQSTEP* sub, char* row) {
  memset(sub, 0, sizeof *sub);
  sub->gcb = gcb;
  sub->source[0] = row;
  sub->xsym = static_cast<SQXSYM*>(sqlmem(gcb, sizeof(SQXSYM), 0));
  sub->xsymn = 1;
  sub->xsym[0].l = SQLOC{0, 0, 8, 1};
  SQLOP* subc = sqlaloc(gcb, SQL_SUBC);
  sqlset(gcb, subc, -1, sqlaloc(gcb, SQL_NULL));
  subc->nodeinfo = sub;
  return subc;
}

// Whether a line of `log` holds `part`.
inline bool Said(const std::vector<std::string>& log, const std::string& part) {
  for (const std::string& l : log)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// A control block in sqlinit's hands over the test engine's libraries,
// one statement started; the scripts and the sink empty.
class Steps : public xdskit::XdsEnv {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    ASSERT_NO_FATAL_FAILURE(xdskit::XdsEnv::SetUp());
    xhdeflib("LIBA    ");
    gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb), 0);
    Clear();
    ASSERT_NO_FATAL_FAILURE(Begin());
  }
  void TearDown() override {
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
    Clear();
    xdskit::XdsEnv::TearDown();
    vvterm();
  }
  // A statement started, without row limits; what a test keeps of its own
  // made fresh.
  void Begin() {
    ASSERT_EQ(sqlsti(gcb), 0);
    gcb->opt.restriction.outobs = -1;
    gcb->opt.restriction.loops = -1;
    gcb->opt.restriction.inobs = -1;
    Fresh();
  }
  // A new statement: the scripts and the sink emptied, the feed's rows
  // kept and read again from the first.
  void Again() {
    sqlstt(gcb);
    std::vector<std::string> rows = std::move(feed.rows);
    Clear();
    feed.rows = std::move(rows);
    ASSERT_NO_FATAL_FAILURE(Begin());
  }
  // What a test keeps of its own, made fresh for each statement.
  virtual void Fresh() {}

  static SQSTEP* U(const SQLOP* op) { return Step(op); }
  // An inner node with the given children appended.
  SQLOP* Node(int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* n = sqlaloc(gcb, code);
    for (SQLOP* k : kids) sqlset(gcb, n, -1, k);
    return n;
  }
  // A numeric literal.
  SQLOP* Num(double v) { return sqltest::NumLit(gcb, v); }
  // A variable of the given type and length, named by a letter.
  SQLSYM* Sym(int16_t type = 1, int16_t leng = 8) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = SQL_SYM_VAR;
    s->namelen = 1;
    s->name[0] = (char)('A' + nsym++ % 26);
    s->type = type;
    s->leng = leng;
    return s;
  }
  // A column of row `source` of the step that evaluates it.
  SQLOP* ColAt(int16_t source, int64_t off, int16_t leng = 8, int16_t type = 1) {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = Sym(type, leng);
    n->u.symleaf.d = SQLOC{off, source, leng, type};
    return n;
  }
  // Parent links inside an expression, as the plan's finishing pass
  // leaves them (a subquery's parent is its step's svparent).
  static SQLOP* Link(SQLOP* t, SQLOP* parent = nullptr) {
    if (t->code == SQL_SUBC || t->code == SQL_SUBA) {
      static_cast<SQSTEP*>(t->nodeinfo)->svparent = parent;
      return t;
    }
    t->nodeinfo = parent;
    if (sqlisleaf(t->code)) return t;
    for (int i = 0; i < t->u.node.narg; ++i)
      if (SQLOP* k = sqwget(t, i)) Link(k, t);
    return t;
  }
  // A step node of `code` with the row `cols` (row length `len` when
  // given), its record linked.
  SQLOP* MapStep(int code, const std::vector<Col>& cols, int64_t len = 0) {
    SQLOP* op = sqlaloc(gcb, code);
    SQSTEP* u = sqxstep(gcb, op);
    u->xsymn = (int32_t)cols.size();
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)cols.size() * (int64_t)sizeof(SQXSYM) + 1, 0));
    for (size_t i = 0; i < cols.size(); ++i) {
      const Col& c = cols[i];
      u->xsym[i].sym = Sym(c.type, c.leng);
      u->xsym[i].l = SQLOC{c.offset, c.source, c.leng, c.type};
      u->xsym[i].buf_off = c.buf_off;
      u->bufleng = std::max<int64_t>(u->bufleng, c.buf_off + c.leng);
    }
    if (len) u->bufleng = len;
    return op;
  }
  // The sink over `below`, as the statement's tree.
  SQLOP* Top(SQLOP* below) {
    SQLOP* top = sqlaloc(gcb, SQL_SSEL);
    sqxstep(gcb, top)->fun = Sink;
    sqlset(gcb, top, 0, below);
    gcb->sqltree = top;
    return top;
  }
  SQLOP* SubqOver(SQSTEP* sub, char* row) { return sqxkit::SubqOver(gcb, sub, row); }
  // Compiles the row moves and runs the plan to its end: its result, the
  // log lines in `log` and in `lastlog`.
  int32_t Run(std::vector<std::string>* log = nullptr) {
    EXPECT_EQ(sqlcg(gcb), 0);
    HookLines hook;
    const int32_t rc = sqxexec(gcb, 3, 0);
    lastlog.clear();
    for (const std::string& l : hook.Texts()) lastlog += l + "\n";
    if (log) *log = hook.Texts();
    sqxcgcl(gcb);
    return rc;
  }

  SQL_GCB* gcb = nullptr;
  int nsym = 0;
  std::string lastlog;  // the log of the last run
};

}  // namespace sqxkit
