// The SQL grammar: statements, queries and values, by recursive descent
// over the lexer's tokens, building the statement tree.  The statements of
// the tesk and vorp variants begin with words that are keywords only there;
// elsewhere those words are names, and the statements syntax errors.
//
// The lexer is called lazily: a token is read only when the grammar looks
// at it, so a switch set after a word (keyword recognition off after AS and
// in ORDER BY keys, the raw-text readers after "(" and "[") takes effect
// on the very next word.  Nesting is capped at SQLP_MAXNEST levels: the
// passes after the parser walk the tree recursively.  No frame here holds
// an object with a destructor (the abandon jump may pass them).
#include <cctype>
#include <cmath>
#include <cstring>

#include "sqlpint.h"
#include "sqlstr.h"
#include "zdate.h"

namespace {

// What a value or condition turned out to be.
enum Kind { K_COND, K_VALUE, K_LITERAL, K_COLUMN, K_FUNC };
// A parse result and what the text proved to be. The kind lets a caller refuse a bare value where
// a condition is needed: Connective checks both sides of AND for K_COND without knowing the node
// codes.
struct Res {
  SQLOP* n;
  int kind;
};
// The kinds a SELECT's WHERE takes besides a condition. WHERE x passes; WHERE x + 1 is K_VALUE and
// WHERE f(x) is K_FUNC, so both end as syntax errors.
inline bool IsSimple(const Res& r) { return r.kind == K_LITERAL || r.kind == K_COLUMN; }

SQLPGCB& G() { return sqlpgcb; }

// One token of lookahead. A negative sqlpchar means that none is held, and the lexer runs only
// then, so repeated peeks give the same token. The read replaces the token's value in lval, so a
// value still needed must be copied out before the next Peek.
int Peek() {
  SQLPGCB& g = G();
  if (g.sqlpchar < 0) g.sqlpchar = sqlplex();
  return g.sqlpchar;
}
// Drops the held token without reading its successor, so lval keeps the dropped token's value
// until the next Peek.
void Consume() { G().sqlpchar = -1; }

// Peeks first so that a token is held when sqlperror runs, even if the caller has just consumed
// one. Functions with a result end in this call, which relies on sqlperror not returning.
[[noreturn]] void SyntaxError() {
  Peek();
  sqlperror();
}
// On a mismatch the wrong token stays held, so the error is raised at that token and not at the
// one after it.
void Expect(int t) {
  if (Peek() != t) SyntaxError();
  Consume();
}
bool Accept(int t) {
  if (Peek() != t) return false;
  Consume();
  return true;
}
// Counts before testing, so SQLP_MAXNEST levels pass and the next aborts. The matching Leave is
// often in another function: Subquery enters and SubqueryRest leaves. A new path out of a nested
// construct must keep the two paired, or the count drifts through the rest of the statement.
void Enter() {
  if (++G().nest > SQLP_MAXNEST) SQLPabort(SQLP_RC_SYNTAX, "statement nested too deeply");
}
void Leave() { --G().nest; }

SQLOP* Node(int code) { return SQLPmakenode(code); }
SQLOP* Node2(int code, SQLOP* a, SQLOP* b) {
  SQLOP* n = SQLPmakenode(code);
  SQLPsetnode(n, 0, a);
  SQLPsetnode(n, 1, b);
  return n;
}
void Append(SQLOP* par, SQLOP* child) { SQLPsetnode(par, -1, child); }

// Appends to a list node built here from empty, keeping the block that
// takes the next child: a list of any length is built in one walk (Append
// walks the blocks from the first each time).
class ListTail {
 public:
  // The list must still be empty, and must grow through Add alone while this object is in use. The
  // tail starts at the head block, so with overflow blocks already present the next child would
  // overwrite a slot in the wrong block.
  explicit ListTail(SQLOP* list) : list_(list), tail_(list) {}
  // If SQL_NARG were 4, children 0 to 3 would fill the head block; the fifth finds n = 4, a
  // multiple, so a new block is linked and takes it in slot 0. The test n > 0 keeps the first
  // child in the head. The total count stands in the head's narg alone.
  void Add(SQLOP* child) {
    if (!child) SQLPabort(SQLP_RC_FAULT, "SQLPsetnode: attempt to NULL last child");
    const int32_t n = list_->u.node.narg;
    if (n > 0 && n % SQL_NARG == 0) {
      SQLOP* more = SQLPmakenode(0);
      tail_->u.node.ext = more;
      tail_ = more;
    }
    tail_->u.node.arg[n % SQL_NARG] = child;
    list_->u.node.narg = n + 1;
  }
  int32_t Count() const { return list_->u.node.narg; }

 private:
  SQLOP* list_;
  SQLOP* tail_;
};

// A copy of the current token's name text (lval is overwritten by the next
// token read).
SQLPSTR Str() { return G().lval.str; }

// ------------------------------------------------------------ set expressions

SQLOP* SetExpr(int minprec, bool* topunion);
SQLOP* SetExprRest(SQLOP* left, int minprec, bool* topunion);
SQLOP* QuerySpec();
Res Cond(bool allow_value);
Res ValueExpr();
SQLOP* SortSpecs();

int CorrOpt() { return Accept(SQLPT_CORR) ? 1 : 0; }
int AllOpt() { return Accept(SQLPT_ALL) ? 1 : 0; }

// The operands are paired under a FROM node in slot 1, the shape JoinRest gives a join. CORR
// becomes a BYNM node in slot 3; slots 0 and 2 stay unset.
SQLOP* SetNode(int code, SQLOP* left, SQLOP* right, int corr) {
  SQLOP* from = Node2(SQL_FROM, left, right);
  SQLOP* op = Node(code);
  SQLPsetnode(op, 1, from);
  if (corr) SQLPsetnode(op, 3, Node(SQL_BYNM));
  return op;
}

// Whatever is neither UNION nor EXCEPT is taken for INTERSECT, so only those three tokens may be
// passed. SetExprRest deals with OUTER before it gets here.
int SetCode(int tok, int all) {
  switch (tok) {
    case SQLPT_UNION: return all ? SQL_UALL : SQL_UNIO;
    case SQLPT_EXCEPT: return all ? SQL_XALL : SQL_XCPT;
    default: return all ? SQL_NALL : SQL_NSCT;
  }
}

// INTERSECT binds tighter than the others, and 0 marks a token that ends the expression. In a
// UNION b INTERSECT c, the UNION reads its right operand with a minimum of 2, which takes b
// INTERSECT c as a whole.
int SetPrec(int tok) {
  switch (tok) {
    case SQLPT_INTERSECT: return 2;
    case SQLPT_UNION:
    case SQLPT_EXCEPT:
    case SQLPT_OUTER: return 1;
    default: return 0;
  }
}

// After "(" "UNION" of a parenthesised pair: the pair (already read, its
// closing parenthesis too) joined with the operand that follows.
SQLOP* PairUnion(SQLOP* pair) {
  Expect(SQLPT_UNION);
  int corr = CorrOpt();
  int all = AllOpt();
  // Level 2 lets the operand take a following INTERSECT but leaves a further UNION or EXCEPT to
  // the caller's loop.
  SQLOP* right = SetExpr(2, nullptr);
  return SetNode(SetCode(SQLPT_UNION, all), pair, right, corr);
}

// A set-expression operand: one SELECT block, or a parenthesised
// UNION pair followed by UNION and one more operand.
SQLOP* SetPrimary() {
  if (Peek() == SQLPT_SELECT) return QuerySpec();
  if (Peek() != SQLPT_LPAREN) SyntaxError();
  Consume();
  Enter();
  // SetExpr sets this when the last operator at its own level was a UNION that counts as a pair. A
  // lone (SELECT ...) or one ending in EXCEPT leaves it false and is a syntax error here.
  bool tu = false;
  SQLOP* inner = SetExpr(0, &tu);
  if (!tu) SyntaxError();
  Expect(SQLPT_RPAREN);
  Leave();
  return PairUnion(inner);
}

SQLOP* SetExpr(int minprec, bool* topunion) { return SetExprRest(SetPrimary(), minprec, topunion); }

// Precedence climbing: takes operators of at least minprec and folds them to the left, reading
// each right operand one level tighter. For a EXCEPT b UNION c, the operand of EXCEPT stops at
// UNION, and the next turn of the loop builds (a EXCEPT b) UNION c.
SQLOP* SetExprRest(SQLOP* left, int minprec, bool* topunion) {
  bool tu = false;
  for (;;) {
    int t = Peek();
    int prec = SetPrec(t);
    if (prec == 0 || prec < minprec) break;
    Consume();
    // OUTER UNION takes CORR but not ALL: an ALL here would reach SetPrimary and fail there. It
    // does not count as a UNION pair, so tu is cleared.
    if (t == SQLPT_OUTER) {
      Expect(SQLPT_UNION);
      int corr = CorrOpt();
      left = SetNode(SQL_OTRU, left, SetExpr(prec + 1, nullptr), corr);
      tu = false;
      continue;
    }
    int corr = CorrOpt();
    int all = AllOpt();
    int code = SetCode(t, all);
    // Only UNION looks for the parenthesis itself, which lets a UNION (SELECT ...) take a single
    // block. After EXCEPT or INTERSECT the parenthesis goes to SetPrimary, which insists on a
    // UNION pair and a further operand.
    if (t == SQLPT_UNION && Peek() == SQLPT_LPAREN) {
      // A parenthesised right operand; a UNION pair in it must be followed
      // by UNION and a further operand.
      Consume();
      Enter();
      bool itu = false;
      SQLOP* inner = SetExpr(0, &itu);
      Expect(SQLPT_RPAREN);
      Leave();
      // In a UNION (b UNION c) UNION d, PairUnion takes the second UNION along with d, so the
      // result is a UNION ((b UNION c) UNION d). Without that second UNION it raises a syntax
      // error.
      if (itu) {
        left = SetNode(code, left, PairUnion(inner), corr);
        tu = true;
      } else {
        left = SetNode(code, left, inner, corr);
        tu = false;
      }
      continue;
    }
    left = SetNode(code, left, SetExpr(prec + 1, nullptr), corr);
    tu = t == SQLPT_UNION;
  }
  if (topunion) *topunion = tu;
  return left;
}

// The rest of a subquery after its "(": a set expression, an optional
// ORDER BY and ")".
SQLOP* SubqueryRest(SQLOP* first) {
  // `first` is an operand the caller has already read, which set operators may still follow; null
  // means that nothing has been read. The caller must have called Enter, as the Leave for its
  // parenthesis is made here.
  SQLOP* q = first ? SetExprRest(first, 0, nullptr) : SetExpr(0, nullptr);
  if (Peek() == SQLPT_ORDER) {
    // ORDER BY wraps the query instead of joining it: the query goes to slot 1 of the SORT node
    // and the keys to slot 3, as in QueryExpr.
    SQLOP* s = Node(SQL_SORT);
    SQLPsetnode(s, 1, q);
    SQLPsetnode(s, 3, SortSpecs());
    q = s;
  }
  Expect(SQLPT_RPAREN);
  Leave();
  return q;
}

SQLOP* Subquery() {
  Expect(SQLPT_LPAREN);
  Enter();
  return SubqueryRest(nullptr);
}

// ------------------------------------------------------------ query parts

// An alias: a plain name, or AS and any word.  Empty when none.
SQLPSTR AliasOpt() {
  SQLPSTR a{};
  if (Peek() == SQLPT_NAME) {
    a = Str();
    Consume();
  } else if (Peek() == SQLPT_AS) {
    Consume();
    // With the switch on, AS order gives a NAME. Without AS, the same word is lexed as a keyword
    // and is no alias.
    G().bypasskw = 1;
    if (Peek() != SQLPT_NAME) SyntaxError();
    a = Str();
    Consume();
    // Cleared once the name is consumed and before another token is read, so the word after the
    // alias is lexed with keywords again.
    G().bypasskw = 0;
  }
  return a;
}

SQLOP* FormatValue() {
  SQLPGCB& g = G();
  SQLOP* f = nullptr;
  int t = Peek();
  if (t == SQLPT_FORMATSPEC || t == SQLPT_STRING) {
    SQLPSTR s = Str();
    Consume();
    SQLPmakeformat(&f, &s);
  } else if (t == SQLPT_REALNUM) {
    // A format such as 8.2 arrives as a real number, so it is rebuilt from the token's characters
    // and not from its double. Text of 49 characters or more is refused before the copy into the
    // name buffer.
    if (g.textlen >= 49) SQLPabort(SQLP_RC_SYNTAX, "numeric format too long");
    SQLPSTR s{};
    s.len = g.textlen;
    memcpy(s.buf, g.text, (size_t)g.textlen);
    Consume();
    SQLPmakeformat(&f, &s);
  } else {
    SyntaxError();
  }
  return f;
}

// Column attributes: format, informat, label; the last of each wins.
void ColumnAttrs(SQLOP* nodes[3]) {
  // Slot 0 of the array is the format, 1 the informat and 2 the label. An attribute that is not
  // given leaves its entry untouched, so the caller must pass the array cleared.
  for (;;) {
    int t = Peek();
    if (t != SQLPT_FORMAT && t != SQLPT_INFORMAT && t != SQLPT_LABEL) return;
    Consume();
    Expect(SQLPT_EQ);
    if (t == SQLPT_LABEL) {
      if (Peek() != SQLPT_STRING) SyntaxError();
      SQLPSTR s = Str();
      Consume();
      nodes[2] = SQLPcleafnode(SQL_LABL, &s);
    } else {
      nodes[t == SQLPT_FORMAT ? 0 : 1] = FormatValue();
    }
  }
}

SQLOP* SelectItem() {
  SQLPGCB& g = G();
  // The name and its star come as one token and become a VDOT node with a STAR on the right. The
  // length is capped at 48 before the name leaf is made.
  if (Peek() == SQLPT_NAMESTAR) {
    SQLPSTR first = g.lval.str2[0];
    first.len = first.len > 48 ? 48 : first.len;
    Consume();
    return Node2(SQL_VDOT, SQLPnamenode(SQL_NAME, &first), Node(SQL_STAR));
  }
  if (Accept(SQLPT_STAR)) return Node(SQL_STAR);
  // Read as a condition that may be a bare value, so a comparison can be projected too, as in
  // SELECT a > b AS c.
  Res v = Cond(true);
  SQLPSTR alias = AliasOpt();
  SQLOP* attrs[3] = {nullptr, nullptr, nullptr};
  ColumnAttrs(attrs);
  if (attrs[1]) SQLPabort(SQLP_RC_UNSUPPORTED, "INFORMATs are not supported in select projections");
  // With no alias, format or label the value is returned bare. Otherwise an ASGN node carries the
  // alias in slot 0, the value in 1, the label in 2 and the format in 3, with unused slots left
  // unset.
  if (alias.len < 1 && !attrs[0] && !attrs[2]) return v.n;
  SQLOP* a = Node(SQL_ASGN);
  if (alias.len >= 1) SQLPsetnode(a, 0, SQLPnamenode(SQL_ANAM, &alias));
  SQLPsetnode(a, 1, v.n);
  if (attrs[2]) SQLPsetnode(a, 2, attrs[2]);
  if (attrs[0]) SQLPsetnode(a, 3, attrs[0]);
  return a;
}

SQLOP* TableRef();

// The bracketed option text after a table name, attached to its leaf.
SQLOP* TableOptions(SQLOP* t) {
  SQLPSTR opts{};
  // Accept consumes the bracket without reading on, so the raw reader starts right behind it. A
  // Peek in between would already have turned the start of the option text into a token.
  if (Accept(SQLPT_LBRACKET)) {
    lex_rawstring('[', ']');
    sqlp_rawtext(&opts);
    Expect(SQLPT_RBRACKET);
  }
  SQLPsettblopts(t, &opts);
  return t;
}

// Table name with its bracketed options.
SQLOP* TableName() {
  SQLPGCB& g = G();
  SQLOP* t = nullptr;
  switch (Peek()) {
    case SQLPT_NAME: {
      SQLPSTR lib{};
      SQLPSTR mem = Str();
      Consume();
      t = sqlp_tablenode(&lib, &mem);
      break;
    }
    case SQLPT_TWOPARTNAME: {
      SQLPSTR lib = g.lval.str2[0], mem = g.lval.str2[1];
      Consume();
      t = sqlp_tablenode(&lib, &mem);
      break;
    }
    // A dictionary member is checked by name and returned at once, so no bracketed options are
    // read after it.
    case SQLPT_DICTIONARY: {
      SQLPSTR mem = g.lval.str2[1];
      Consume();
      if (SQLPchkdict(&mem) != 0) SQLPabort(SQLP_RC_SYNTAX, "invalid dictionary member");
      return sqlp_dictnode(&mem);
    }
    default:
      SyntaxError();
  }
  return TableOptions(t);
}

// CONNECTION TO name (raw query).
SQLOP* ConnectionQuery() {
  Expect(SQLPT_CONNECTION);
  Expect(SQLPT_TO);
  if (Peek() != SQLPT_NAME) SyntaxError();
  SQLPSTR name = Str();
  Consume();
  Expect(SQLPT_LPAREN);
  lex_rawstring('(', ')');
  SQLPSTR text{};
  sqlp_rawtext(&text);
  Expect(SQLPT_RPAREN);
  // The connection name is slot 0 and the unparsed text slot 1. TablePrimary puts an alias in slot
  // 3.
  return Node2(SQL_EXTR, SQLPnamenode(SQL_NAME, &name), SQLPlleafnode(SQL_EXTQ, &text));
}

// An inline view from its subquery: alias and column names.
SQLOP* InlineView(SQLOP* q) {
  SQLOP* v = Node(SQL_ILVW);
  SQLPsetnode(v, 1, q);
  SQLPSTR alias = AliasOpt();
  if (alias.len >= 1) SQLPsetnode(v, 3, SQLPnamenode(SQL_WNAM, &alias));
  if (Accept(SQLPT_LPAREN)) {
    // The names in parentheses become a COLL list in slot 4 of the view. At least one is required
    // once the parenthesis is open, and unlike NameList this loop demands the commas.
    SQLOP* cols = SQLPmakenode(-1);
    for (;;) {
      if (Peek() != SQLPT_NAME) SyntaxError();
      SQLPSTR c = Str();
      Consume();
      Append(cols, SQLPnamenode(SQL_ANAM, &c));
      if (!Accept(SQLPT_COMMA)) break;
    }
    Expect(SQLPT_RPAREN);
    cols->code = SQL_COLL;
    SQLPsetnode(v, 4, cols);
  }
  return v;
}

SQLOP* JoinRest(SQLOP* left, bool* joined);

// A table reference before any join.
SQLOP* TablePrimary() {
  int t = Peek();
  if (t == SQLPT_CONNECTION) {
    SQLOP* e = ConnectionQuery();
    SQLPSTR alias = AliasOpt();
    if (alias.len >= 1) SQLPsetnode(e, 3, SQLPnamenode(SQL_WNAM, &alias));
    return e;
  }
  // A table's alias wraps it in an ALIA node, whereas a CONNECTION query and an inline view hold
  // theirs in slot 3. A table without an alias is returned as it is.
  if (t != SQLPT_LPAREN) {
    SQLOP* n = TableName();
    SQLPSTR alias = AliasOpt();
    if (alias.len < 1) return n;
    return Node2(SQL_ALIA, n, SQLPnamenode(SQL_WNAM, &alias));
  }
  Consume();
  Enter();
  if (Peek() == SQLPT_SELECT) return InlineView(SubqueryRest(nullptr));
  if (Peek() == SQLPT_LPAREN) {
    // A parenthesised query first: a UNION of two subqueries, a UNION pair
    // inside a subquery, or the first table of a parenthesised join.
    Consume();
    Enter();
    bool tu = false;
    SQLOP* inner = SetExpr(0, &tu);
    SQLOP* order = nullptr;
    if (Peek() == SQLPT_ORDER) order = SortSpecs();
    Expect(SQLPT_RPAREN);
    Leave();
    // For ((a UNION b) UNION c) the inner pair is the first operand of the outer subquery, and
    // SubqueryRest closes the outer parenthesis and its level. An ORDER BY inside the inner
    // parentheses rules this reading out.
    if (Peek() == SQLPT_UNION && tu && !order) {
      // (pair) UNION ... inside the outer subquery.
      return InlineView(SubqueryRest(PairUnion(inner)));
    }
    if (order) {
      SQLOP* s = Node(SQL_SORT);
      SQLPsetnode(s, 1, inner);
      SQLPsetnode(s, 3, order);
      inner = s;
    }
    // Here both sides stand in parentheses of their own, as in ((SELECT ...) UNION (SELECT ...)),
    // and each may have its own ORDER BY. Subquery balances its own level; the Leave below is for
    // the outer parenthesis.
    if (Accept(SQLPT_UNION)) {
      int corr = CorrOpt();
      int all = AllOpt();
      SQLOP* right = Subquery();
      Expect(SQLPT_RPAREN);
      Leave();
      return SetNode(SetCode(SQLPT_UNION, all), inner, right, corr);
    }
    // No UNION follows, so the query can only be the first table of a join, as in ((SELECT ...) AS
    // a JOIN b ON ...). Without a join the double parentheses are a syntax error.
    bool joined = false;
    SQLOP* j = JoinRest(InlineView(inner), &joined);
    if (!joined) SyntaxError();
    Expect(SQLPT_RPAREN);
    Leave();
    return j;
  }
  SQLOP* j = TableRef();
  // Parentheses may enclose a join but not a single table, so (a) is refused while (a JOIN b ON
  // ...) passes.
  if (j->code != SQL_JOIN && j->code != SQL_OTRJ) SyntaxError();
  Expect(SQLPT_RPAREN);
  Leave();
  return j;
}

SQLOP* JoinCondition() {
  if (Accept(SQLPT_ON)) return Cond(false).n;
  if (Peek() == SQLPT_USING) {
    // The clause is read to its end before it is refused, so a malformed USING list is reported as
    // a syntax error and a well-formed one as unsupported. The other refused constructs follow the
    // same pattern.
    Consume();
    G().errloc = sqlp_tokoff();
    Expect(SQLPT_LPAREN);
    for (;;) {
      Expect(SQLPT_NAME);
      if (!Accept(SQLPT_COMMA)) break;
    }
    Expect(SQLPT_RPAREN);
    SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the USING clause");
  }
  SyntaxError();
}

// Each finished join becomes the left side of the next. In a JOIN b ON x JOIN c ON y, the
// recursive TableRef stops at the first ON, giving (a JOIN b) JOIN c. In a JOIN b JOIN c ON y ON
// x, it takes b JOIN c ON y as the right side. `joined` is only ever set to true here, so the
// caller must start it at false.
SQLOP* JoinRest(SQLOP* left, bool* joined) {
  for (;;) {
    int t = Peek();
    int jt = -1;
    if (t == SQLPT_CROSS) {
      Consume();
      Expect(SQLPT_JOIN);
      TableRef();
      SQLPabort(SQLP_RC_UNSUPPORTED, "CROSS joins not supported by ZUL");
    }
    if (t == SQLPT_NATURAL) {
      Consume();
      // The short circuit matters: OUTER is looked for only after LEFT, RIGHT or FULL has been
      // taken, not after INNER or after NATURAL alone.
      if (!Accept(SQLPT_INNER) && (Accept(SQLPT_LEFT) || Accept(SQLPT_RIGHT) || Accept(SQLPT_FULL)))
        Accept(SQLPT_OUTER);
      Expect(SQLPT_JOIN);
      TableRef();
      SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support NATURAL joins");
    }
    switch (t) {
      case SQLPT_JOIN: jt = 0; break;
      case SQLPT_INNER: jt = 0; break;
      case SQLPT_LEFT: jt = 1; break;
      case SQLPT_RIGHT: jt = 2; break;
      case SQLPT_FULL: jt = 3; break;
      default: return left;
    }
    Consume();
    if (t != SQLPT_JOIN) {
      if (jt > 0) Accept(SQLPT_OUTER);
      Expect(SQLPT_JOIN);
    }
    // Joins nest without parentheses when the ON clauses are stacked at the end, so each right
    // side counts as a level.
    Enter();
    SQLOP* right = TableRef();
    SQLOP* on = JoinCondition();
    Leave();
    // jt is 0 for an inner join and 1, 2 or 3 for left, right and full. An inner join is a JOIN
    // node without a tag; the outer ones share OTRJ and differ in the tag node in slot 3. The
    // condition is required in both cases.
    SQLOP* j = Node(jt ? SQL_OTRJ : SQL_JOIN);
    SQLPsetnode(j, 1, Node2(SQL_FROM, left, right));
    SQLPsetnode(j, 2, on);
    if (jt) SQLPsetnode(j, 3, sqlp_jtagnode(jt));
    left = j;
    *joined = true;
  }
}

SQLOP* TableRef() {
  bool joined = false;
  return JoinRest(TablePrimary(), &joined);
}

// A single table is returned bare. The second makes a FROM node of both and later ones are
// appended to it, and QuerySpec tells the two results apart by that code.
SQLOP* FromList() {
  SQLOP* f = TableRef();
  while (Accept(SQLPT_COMMA)) {
    SQLOP* t = TableRef();
    if (f->code == SQL_FROM)
      Append(f, t);
    else
      f = Node2(SQL_FROM, f, t);
  }
  return f;
}

// An ORDER BY key: a column or a constant.
Res SimpleValue();

SQLOP* SortSpecs() {
  Expect(SQLPT_ORDER);
  Expect(SQLPT_BY);
  SQLOP* list = Node(SQL_ORDR);
  for (;;) {
    // Set anew for each key, before its word is lexed. SimpleValue clears it once the key is
    // consumed, so a following ASC or DESC is still seen as a keyword.
    G().bypasskw = 1;
    Res v = SimpleValue();
    int code = SQL_ASC;
    if (Accept(SQLPT_DESC))
      code = SQL_DESC;
    else
      Accept(SQLPT_ASC);
    SQLOP* k = Node(code);
    SQLPsetnode(k, 0, v.n);
    Append(list, k);
    if (!Accept(SQLPT_COMMA)) return list;
  }
}

SQLOP* QuerySpec() {
  Expect(SQLPT_SELECT);
  // The push and the pop below frame the clauses of this block. A nested subquery pushes and pops
  // its own pair in between, so each path that returns must do both.
  sqlp_helppush(SQLH_SELECT);
  int selu = 0;
  if (Accept(SQLPT_DISTINCT) || Accept(SQLPT_UNIQUE)) {
    selu = 1;
  } else if (Peek() == SQLPT_ALL) {
    Consume();
    SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the ALL set quantifier");
  }
  SQLOP* list = Node(SQL_OBJ);
  ListTail items(list);
  for (;;) {
    items.Add(SelectItem());
    if (!Accept(SQLPT_COMMA)) break;
  }
  Expect(SQLPT_FROM);
  SQLOP* from = FromList();
  // A comma list becomes a JOIN node with no condition, so slot 1 of the query holds one node
  // whatever the number of tables.
  if (from->code == SQL_FROM) {
    SQLOP* j = Node(SQL_JOIN);
    SQLPsetnode(j, 1, from);
    from = j;
  }
  SQLOP* where = nullptr;
  if (Accept(SQLPT_WHERE)) {
    Res w = Cond(true);
    if (w.kind != K_COND && !IsSimple(w)) SyntaxError();
    where = w.n;
  }
  SQLOP* group = nullptr;
  bool formatted = Accept(SQLPT_FORMATTED);
  // FORMATTED is valid only in front of GROUP BY, so once it is taken the Expect below turns its
  // absence into a syntax error. It is kept as flag 4 on the GRP node.
  if (formatted || Peek() == SQLPT_GROUP) {
    Expect(SQLPT_GROUP);
    Expect(SQLPT_BY);
    group = SQLPmakenode(-1);
    for (;;) {
      // Keys here may be expressions, as in GROUP BY a + b, unlike those of ORDER BY, which are
      // read by SimpleValue.
      Append(group, ValueExpr().n);
      if (!Accept(SQLPT_COMMA)) break;
    }
    group->code = SQL_GRP;
    if (formatted) group->nodeflags |= 4;
  }
  SQLOP* having = nullptr;
  if (Accept(SQLPT_HAVING)) having = Cond(false).n;
  sqlp_helppop(SQLH_SELECT);
  // Slots are 0 select list, 1 tables, 2 WHERE, 3 GROUP BY and 4 HAVING. A clause that is not
  // given leaves its slot unset. INSERT, UPDATE and DELETE build their SLCT node on the same plan
  // for slots 0 to 2.
  SQLOP* q = Node(selu ? SQL_SELU : SQL_SLCT);
  SQLPsetnode(q, 0, list);
  SQLPsetnode(q, 1, from);
  if (where) SQLPsetnode(q, 2, where);
  if (group) SQLPsetnode(q, 3, group);
  if (having) SQLPsetnode(q, 4, having);
  return q;
}

// ------------------------------------------------------------ values

Res Make(SQLOP* n, int kind) { return Res{n, kind}; }

// Reads exactly one literal token, without a sign: Unary and LiteralList handle signs. The value
// is taken out of lval before a further token can be read.
Res Literal() {
  SQLPGCB& g = G();
  int t = Peek();
  switch (t) {
    case SQLPT_REALNUM: {
      double d = g.lval.d;
      SQLOP* n = sqlp_litnnode(d, 0, g.text, g.textlen);
      Consume();
      return Make(n, K_LITERAL);
    }
    case SQLPT_INTEGER: {
      SQLOP* n = sqlp_litnnode((double)g.lval.u, 0, nullptr, 0);
      Consume();
      return Make(n, K_LITERAL);
    }
    // The character of the missing value is the low byte of lval.u. It is lower-cased first, so
    // both cases of a letter give the same value.
    case SQLPT_MISSINGVAL: {
      double d = 0;
      SQLPmakemiss(&d, tolower((int)(g.lval.u & 0xff)));
      Consume();
      return Make(sqlp_litnnode(d, 0, nullptr, 0), K_LITERAL);
    }
    case SQLPT_STRING:
    case SQLPT_REFSTRING: {
      SQLPSTR s = Str();
      Consume();
      SQLOP* n = SQLPcleafnode(SQL_LITC, &s);
      n->nodeflags = t == SQLPT_REFSTRING ? 1 : 0;
      return Make(n, K_LITERAL);
    }
    case SQLPT_DATELIT:
    case SQLPT_TIMELIT:
    case SQLPT_DATETIMELIT: {
      SQLPSTR s = Str();
      Consume();
      // The kind, 1 date, 2 time and 3 datetime, chooses the conversion mode and is also stored
      // with the literal. A string that does not convert stops the parse here, so the leaf holds a
      // converted number.
      int kind = t == SQLPT_DATELIT ? 1 : t == SQLPT_TIMELIT ? 2 : 3;
      int mode = kind == 1 ? Z_STR2DT_DATE : kind == 2 ? Z_STR2DT_TIME : Z_STR2DT_DATE | Z_STR2DT_TIME;
      double v = 0;
      if (zstr2dt(sqlp_text(&s), s.len, mode, &v) != 0)
        SQLPabort(SQLP_RC_SYNTAX, kind == 1   ? "invalid DATE string"
                                  : kind == 2 ? "invalid TIME string"
                                              : "invalid DATETIME string");
      return Make(sqlp_litnnode(v, kind, nullptr, 0), K_LITERAL);
    }
    // NULL counts as a literal, so it is accepted wherever a bare value is, WHERE NULL included.
    case SQLPT_NULL:
      Consume();
      return Make(Node(SQL_NULL), K_LITERAL);
    default:
      SyntaxError();
  }
}

// Must list the same tokens as the switch in Literal. One missing here would never reach Literal
// from Primary or SimpleValue, and one missing there would end in a syntax error.
bool IsLiteralToken(int t) {
  switch (t) {
    case SQLPT_REALNUM:
    case SQLPT_INTEGER:
    case SQLPT_MISSINGVAL:
    case SQLPT_STRING:
    case SQLPT_REFSTRING:
    case SQLPT_DATELIT:
    case SQLPT_TIMELIT:
    case SQLPT_DATETIMELIT:
    case SQLPT_NULL:
      return true;
    default:
      return false;
  }
}

// A plain name, CALCULATED name or two-part name. CALCULATED gives an XNAM leaf, so later code can
// tell it from an ordinary column; a.b gives a VDOT node of two NAME leaves.
Res ColumnRef() {
  SQLPGCB& g = G();
  int t = Peek();
  if (t == SQLPT_NAME) {
    SQLPSTR s = Str();
    Consume();
    return Make(SQLPnamenode(SQL_NAME, &s), K_COLUMN);
  }
  if (t == SQLPT_CALCULATED) {
    Consume();
    if (Peek() != SQLPT_NAME) SyntaxError();
    SQLPSTR s = Str();
    Consume();
    return Make(SQLPnamenode(SQL_XNAM, &s), K_COLUMN);
  }
  if (t == SQLPT_TWOPARTNAME) {
    SQLPSTR a = g.lval.str2[0], b = g.lval.str2[1];
    Consume();
    return Make(Node2(SQL_VDOT, SQLPnamenode(SQL_NAME, &a), SQLPnamenode(SQL_NAME, &b)), K_COLUMN);
  }
  SyntaxError();
}

Res SimpleValue() {
  Res r = IsLiteralToken(Peek()) ? Literal() : ColumnRef();
  // The key is consumed but its successor is not yet read, which makes this the point to turn
  // keywords back on for SortSpecs.
  G().bypasskw = 0;
  return r;
}

// name ( arguments ): the name token is read and `name` holds it.
Res FunctionCall(SQLPSTR name) {
  // Upper-cased in this function's own copy, so sum and SUM give the same FNAM leaf. The second
  // bound keeps the loop inside the name buffer if the length is larger.
  for (int i = 0; i < name.len && i < 48; ++i) name.buf[i] = (char)toupper((unsigned char)name.buf[i]);
  Expect(SQLPT_LPAREN);
  Enter();
  SQLOP* fnam = SQLPnamenode(SQL_FNAM, &name);
  SQLOP* list = nullptr;
  // DISTINCT takes one argument or a star, wrapped in an FDIS node. A comma after it is not
  // accepted, as the closing parenthesis is expected next.
  if (Accept(SQLPT_DISTINCT)) {
    SQLOP* d = Node(SQL_FDIS);
    SQLPsetnode(d, 0, Accept(SQLPT_STAR) ? Node(SQL_STAR) : ValueExpr().n);
    list = Node(SQL_FLST);
    SQLPsetnode(list, 1, d);
  } else if (Accept(SQLPT_STAR)) {
    list = Node(SQL_FLST);
    SQLPsetnode(list, 1, Node(SQL_STAR));
  } else {
    auto argument = []() -> SQLOP* {
      if (Peek() == SQLPT_FORMATSPEC) {
        SQLPSTR s = Str();
        Consume();
        SQLOP* f = nullptr;
        SQLPmakeformat(&f, &s);
        return f;
      }
      return Cond(true).n;
    };
    if (Peek() != SQLPT_RPAREN && Peek() != SQLPT_COMMA) {
      // The first argument is put in slot 1 by number, which keeps slot 0 free for the function
      // name set at the end. For f(x, y) the result is name, x, y; f() gives an FLST with the name
      // alone.
      list = SQLPmakenode(-1);
      SQLPsetnode(list, 1, argument());
    }
    while (Accept(SQLPT_COMMA)) SQLPsetnode(list, -1, argument());
    if (list)
      list->code = SQL_FLST;
    else
      list = Node(SQL_FLST);
  }
  Expect(SQLPT_RPAREN);
  Leave();
  SQLPsetnode(list, 0, fnam);
  return Make(list, K_FUNC);
}

Res CaseExpr() {
  Expect(SQLPT_CASE);
  Enter();
  SQLOP* c = Node(SQL_CASE);
  // Each WHEN takes the next slot. CASE a WHEN 1 THEN b WHEN 2 THEN c END has a in slot 0 and the
  // two WHEN nodes in slots 1 and 2; the searched form leaves slot 0 unset.
  int slot = 1;  // slot 0: the operand of the simple form, or nothing
  if (Peek() == SQLPT_WHEN) {
    while (Accept(SQLPT_WHEN)) {
      SQLOP* cond = Cond(false).n;
      Expect(SQLPT_THEN);
      SQLPsetnode(c, slot++, Node2(SQL_WHEN, cond, ValueExpr().n));
    }
  } else {
    SQLPsetnode(c, 0, ValueExpr().n);
    if (Peek() != SQLPT_WHEN) SyntaxError();
    while (Accept(SQLPT_WHEN)) {
      Res w = ValueExpr();
      // In the simple form a WHEN holds a value to compare, but IS NULL is accepted after a column
      // or a function call and turns the value into an ISNL condition. Other tests are not read
      // here.
      if (Peek() == SQLPT_IS) {
        if (w.kind != K_COLUMN && w.kind != K_FUNC) SyntaxError();
        Consume();
        Expect(SQLPT_NULL);
        SQLOP* isnl = Node(SQL_ISNL);
        SQLPsetnode(isnl, 0, w.n);
        w.n = isnl;
      }
      Expect(SQLPT_THEN);
      SQLPsetnode(c, slot++, Node2(SQL_WHEN, w.n, ValueExpr().n));
    }
  }
  if (Accept(SQLPT_ELSE)) {
    // ELSE is a WHEN node whose condition slot is unset, placed after the last real WHEN. Without
    // ELSE there is no such node.
    SQLOP* e = Node(SQL_WHEN);
    SQLPsetnode(e, 1, ValueExpr().n);
    SQLPsetnode(c, -1, e);
  }
  Expect(SQLPT_ENDKW);
  Leave();
  return Make(c, K_VALUE);
}

// "(" value ")" after its "(" has been read; a second value after a comma
// is a row value, which is refused.
Res ParenValueRest() {
  Res v = ValueExpr();
  if (Accept(SQLPT_COMMA)) {
    ValueExpr();
    SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the \"rowval\" construct");
  }
  Expect(SQLPT_RPAREN);
  Leave();
  // Parentheses turn a column or literal into a plain value. So (x) IS NULL is refused in a simple
  // CASE, where x IS NULL is accepted.
  return Make(v.n, K_VALUE);
}

Res Primary() {
  int t = Peek();
  if (IsLiteralToken(t)) return Literal();
  switch (t) {
    case SQLPT_NAME: {
      SQLPSTR s = Str();
      Consume();
      // A name alone does not say whether it is a column or a function; the next token does. The
      // name is copied before this Peek, which replaces lval.
      if (Peek() == SQLPT_LPAREN) return FunctionCall(s);
      return Make(SQLPnamenode(SQL_NAME, &s), K_COLUMN);
    }
    case SQLPT_CALCULATED:
    case SQLPT_TWOPARTNAME:
      return ColumnRef();
    case SQLPT_CASE:
      return CaseExpr();
    case SQLPT_LPAREN:
      Consume();
      Enter();
      // Both continuations read the closing parenthesis and make the Leave that matches the Enter
      // above.
      if (Peek() == SQLPT_SELECT) return Make(SubqueryRest(nullptr), K_VALUE);
      return ParenValueRest();
    default:
      SyntaxError();
  }
}

// A sign belongs to the operand, so it binds tighter than any binary operator: -a + b is (-a) + b,
// and a sign before a power applies to the base. Chains such as - - x recurse, hence the nesting
// count.
Res Unary() {
  int t = Peek();
  if (t != SQLPT_PLUS && t != SQLPT_MINUS) return Primary();
  Consume();
  Enter();
  Res v = Unary();
  Leave();
  // Plus adds no node, but the result is no longer a bare column or literal: WHERE +x is refused.
  if (t == SQLPT_PLUS) return Make(v.n, K_VALUE);
  SQLOP* n = Node(SQL_ANEG);
  SQLPsetnode(n, 0, v.n);
  return Make(n, K_VALUE);
}

int BinPrec(int t) {
  switch (t) {
    case SQLPT_CONCAT: return 1;
    case SQLPT_PLUS:
    case SQLPT_MINUS: return 2;
    case SQLPT_STAR:
    case SQLPT_SLASH: return 3;
    case SQLPT_POWER: return 4;
    default: return 0;
  }
}

// Precedence climbing like SetExprRest. In a - b * c, the operand b is followed by a tighter
// operator, so b * c is built first and then subtracted. In a - b - c the second minus is no
// tighter, so the outer loop builds (a - b) - c.
Res BinaryRest(Res lhs, int minprec) {
  for (;;) {
    int op = Peek();
    int p = BinPrec(op);
    if (p == 0 || p < minprec) return lhs;
    Consume();
    Res rhs = Unary();
    for (;;) {
      int p2 = BinPrec(Peek());
      // A tighter operator takes the operand just read. Level 4, the power operator, also does so
      // at equal level and thus groups to the right: a power b power c is a power (b power c).
      if (!(p2 > p || (p2 == p && p2 == 4))) break;
      Enter();
      rhs = BinaryRest(rhs, p2);
      Leave();
    }
    SQLOP* n;
    switch (op) {
      case SQLPT_CONCAT:
        // A chain of concatenations stays flat: the first operator makes CONC(a, b) and the next
        // appends c to it. This keeps long chains from growing a deep tree.
        if (lhs.n->code == SQL_CONC) {
          Append(lhs.n, rhs.n);
          n = lhs.n;
        } else {
          n = Node2(SQL_CONC, lhs.n, rhs.n);
        }
        break;
      case SQLPT_PLUS: n = Node2(SQL_AADD, lhs.n, rhs.n); break;
      case SQLPT_MINUS: n = Node2(SQL_ASUB, lhs.n, rhs.n); break;
      case SQLPT_STAR: n = Node2(SQL_AMUL, lhs.n, rhs.n); break;
      case SQLPT_SLASH: n = Node2(SQL_ADIV, lhs.n, rhs.n); break;
      default: n = Node2(SQL_APOW, lhs.n, rhs.n); break;
    }
    lhs = Make(n, K_VALUE);
  }
}

Res ValueExpr() { return BinaryRest(Unary(), 1); }

// ------------------------------------------------------------ conditions

int CompCode(int t) {
  switch (t) {
    case SQLPT_EQ: return SQL_CEQ;
    case SQLPT_NE: return SQL_CNE;
    case SQLPT_LT: return SQL_CLT;
    case SQLPT_GT: return SQL_CGT;
    case SQLPT_LE: return SQL_CLE;
    case SQLPT_GE: return SQL_CGE;
    default: return 0;
  }
}

// Signed literals separated by commas, as a LIST node the caller names.
SQLOP* LiteralList() {
  SQLOP* list = SQLPmakenode(-1);
  ListTail values(list);
  for (;;) {
    // The sign is folded into the literal, so -5 is one LITN leaf and no ANEG node. A plus is
    // accepted before any literal and changes nothing.
    int sign = 0;
    if (Accept(SQLPT_PLUS))
      sign = 1;
    else if (Accept(SQLPT_MINUS))
      sign = -1;
    SQLOP* lit = Literal().n;
    if (sign < 0) {
      if (lit->code != SQL_LITN) SQLPabort(SQLP_RC_SYNTAX, "only NUMERIC constants may be negated");
      // A missing value stays what it is.
      if (!std::isnan(lit->u.nleaf.nbr)) lit->u.nleaf.nbr = -lit->u.nleaf.nbr;
    }
    // Tested before the value is added, so exactly SQLP_MAXINLIST values pass and the next aborts.
    // INSERT reads its VALUES rows through this function too, so the limit also holds for the
    // values of one row.
    if (values.Count() >= SQLP_MAXINLIST)
      SQLPabort(SQLP_RC_SYNTAX,
                "IN list has more than " SQLP_MAXINLIST_TEXT " values; put the values in a table and use IN (SELECT ...)");
    values.Add(lit);
    if (!Accept(SQLPT_COMMA)) return list;
  }
}

// A row value on the right of a comparison.
SQLOP* RowValue() { return ValueExpr().n; }

// An IN list: signed literals only.
SQLOP* InValues() {
  Expect(SQLPT_LPAREN);
  Enter();
  if (Peek() == SQLPT_SELECT) return SubqueryRest(nullptr);
  // List values take no parentheses of their own, so a second one can only open a set expression,
  // as in IN ((a UNION b) UNION c). SubqueryRest makes the Leave in both subquery cases.
  if (Peek() == SQLPT_LPAREN) return SubqueryRest(nullptr);
  SQLOP* set = LiteralList();
  Expect(SQLPT_RPAREN);
  Leave();
  set->code = SQL_SET;
  return set;
}

// The predicate that follows the value `v`, or `v` itself.
Res PredicateRest(Res v) {
  int t = Peek();
  if (int code = CompCode(t)) {
    Consume();
    SQLOP* op = Node(code);
    SQLPsetnode(op, 0, v.n);
    int q = Peek();
    if (q == SQLPT_ALL || q == SQLPT_SOME || q == SQLPT_ANY) {
      Consume();
      SQLOP* quant = Node(q == SQLPT_ALL ? SQL_SALL : SQL_SANY);
      SQLPsetnode(quant, 0, Subquery());
      SQLPsetnode(op, 1, quant);
      return Make(op, K_COND);
    }
    SQLPsetnode(op, 1, RowValue());
    // A chain stays in one node. For a < b < c, the node holds a and b in slots 0 and 1, and slot
    // 2 gets a further CLT node with just c in its slot 0, its left side being the operand before
    // it.
    while (int c2 = CompCode(Peek())) {
      Consume();
      SQLOP* next = Node(c2);
      SQLPsetnode(next, 0, RowValue());
      Append(op, next);
    }
    return Make(op, K_COND);
  }
  bool neg = false;
  if (t == SQLPT_NOT) {
    Consume();
    neg = true;
    t = Peek();
    // NOT after a value belongs to the predicate, as in x NOT LIKE y, so only these three may
    // follow. A NOT in front of a whole condition is read by NotExpr.
    if (t != SQLPT_BETWEEN && t != SQLPT_IN && t != SQLPT_LIKE) SyntaxError();
  }
  switch (t) {
    case SQLPT_BETWEEN: {
      Consume();
      // ValueExpr stops at AND, so the first AND belongs to BETWEEN: x BETWEEN 1 AND 2 AND y = 3
      // leaves the second one to Connective.
      SQLOP* lo = ValueExpr().n;
      Expect(SQLPT_AND);
      SQLOP* hi = ValueExpr().n;
      SQLOP* op = Node(neg ? SQL_NBTW : SQL_BETW);
      SQLPsetnode(op, 0, v.n);
      SQLPsetnode(op, 1, lo);
      SQLPsetnode(op, 2, hi);
      return Make(op, K_COND);
    }
    case SQLPT_IN:
    case SQLPT_NOTIN: {
      Consume();
      SQLOP* op = Node(neg || t == SQLPT_NOTIN ? SQL_NIN : SQL_IN);
      SQLPsetnode(op, 0, v.n);
      SQLPsetnode(op, 1, InValues());
      return Make(op, K_COND);
    }
    case SQLPT_LIKE: {
      Consume();
      SQLOP* op = Node(neg ? SQL_NLKE : SQL_LIKE);
      SQLPsetnode(op, 0, v.n);
      SQLPsetnode(op, 1, ValueExpr().n);
      return Make(op, K_COND);
    }
    case SQLPT_IS: {
      Consume();
      bool isnot = Accept(SQLPT_NOT);
      // NULL and MISSING give the same node.
      if (!Accept(SQLPT_NULL) && !Accept(SQLPT_MISSING)) SyntaxError();
      SQLOP* op = Node(isnot ? SQL_NTNL : SQL_ISNL);
      SQLPsetnode(op, 0, v.n);
      return Make(op, K_COND);
    }
    // The construct is parsed and then refused. SQLPabort does not return, so control does not run
    // on into the next case; the same holds for OVERLAPS.
    case SQLPT_MATCH:
      Consume();
      Accept(SQLPT_UNIQUE);
      if (!Accept(SQLPT_PARTIAL)) Accept(SQLPT_FULL);
      Subquery();
      SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the MATCH predicate");
    case SQLPT_OVERLAPS:
      Consume();
      RowValue();
      SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the OVERLAPS predicate");
    case SQLPT_CONTAINS:
    case SQLPT_SOUNDSLIKE: {
      Consume();
      SQLOP* op = Node(t == SQLPT_CONTAINS ? SQL_CONT : SQL_SDX);
      SQLPsetnode(op, 0, v.n);
      SQLPsetnode(op, 1, ValueExpr().n);
      return Make(op, K_COND);
    }
    default:
      // No predicate follows. The value goes back with its kind unchanged, and the caller decides
      // whether a bare value will do.
      return v;
  }
}

// A predicate, a parenthesised condition, or (where the caller allows) a
// bare value.
Res BoolPrimary() {
  int t = Peek();
  if (t == SQLPT_EXISTS) {
    Consume();
    SQLOP* e = Node(SQL_EXST);
    SQLPsetnode(e, 0, Subquery());
    return Make(e, K_COND);
  }
  if (t != SQLPT_LPAREN) return PredicateRest(ValueExpr());
  Consume();
  Enter();
  if (Peek() == SQLPT_SELECT) {
    // A subquery may be the first operand of a larger value, as in (SELECT ...) + 1 > x.
    // BinaryRest reads the arithmetic after it and PredicateRest then the comparison.
    Res sub = Make(SubqueryRest(nullptr), K_VALUE);
    return PredicateRest(BinaryRest(sub, 1));
  }
  // Whether the parenthesis holds a value or a condition is known only after reading it. In (a +
  // b) * c > d the kind is K_VALUE, so a + b carries on as the left operand of the multiplication;
  // (a > b) is K_COND and is complete at its closing parenthesis.
  Res inner = Cond(true);
  if (inner.kind != K_COND) {
    if (Accept(SQLPT_COMMA)) {
      ValueExpr();
      SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the \"rowval\" construct");
    }
    Expect(SQLPT_RPAREN);
    Leave();
    return PredicateRest(BinaryRest(Make(inner.n, K_VALUE), 1));
  }
  Expect(SQLPT_RPAREN);
  Leave();
  if (CompCode(Peek()))
    SQLPabort(SQLP_RC_UNSUPPORTED, "a comparison after a parenthesised condition is not supported");
  return inner;
}

Res BoolTest() {
  Res r = BoolPrimary();
  // IS after a value, as in x IS NULL, has been consumed by PredicateRest. An IS still waiting
  // after a condition is thus a truth test, as in (a > b) IS TRUE.
  if (r.kind != K_COND || Peek() != SQLPT_IS) return r;
  Consume();
  bool isnot = Accept(SQLPT_NOT);
  int t = Peek();
  if (t == SQLPT_UNKNOWN) {
    Consume();
    SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the UNKNOWN truth-value");
  }
  if (t != SQLPT_TRUE && t != SQLPT_FALSE) SyntaxError();
  Consume();
  // IS TRUE and IS NOT FALSE return the condition itself; IS FALSE and IS NOT TRUE wrap it in
  // LNOT.
  bool truth = (t == SQLPT_TRUE) != isnot;
  if (truth) return r;
  SQLOP* n = Node(SQL_LNOT);
  SQLPsetnode(n, 0, r.n);
  return Make(n, K_COND);
}

// NOT covers the whole predicate, so NOT a = b negates the comparison, and it binds tighter than
// AND. The operand comes from BoolTest, so a second NOT needs parentheses.
Res NotExpr() {
  if (!Accept(SQLPT_NOT)) return BoolTest();
  Res r = BoolTest();
  if (r.kind != K_COND) SyntaxError();
  SQLOP* n = Node(SQL_LNOT);
  SQLPsetnode(n, 0, r.n);
  return Make(n, K_COND);
}

// AND binds tighter than OR; a chain of one connective is one node.
Res Connective(int tok, int code, Res (*operand)()) {
  // With no connective the operand passes through with its own kind, which is how a bare value
  // gets up to Cond. Once a connective follows, both sides must be conditions.
  Res left = operand();
  while (Peek() == tok) {
    if (left.kind != K_COND) SyntaxError();
    Consume();
    Res right = operand();
    if (right.kind != K_COND) SyntaxError();
    // a AND b AND c makes LAND(a, b) and then appends c. A left side in parentheses with the same
    // connective is extended likewise, while a right one, as in a AND (b AND c), stays a nested
    // child.
    if (left.n->code == code) {
      Append(left.n, right.n);
    } else {
      left = Make(Node2(code, left.n, right.n), K_COND);
    }
  }
  return left;
}

Res AndExpr() { return Connective(SQLPT_AND, SQL_LAND, NotExpr); }
Res OrExpr() { return Connective(SQLPT_OR, SQL_LOR, AndExpr); }

// The caller passes false where a bare value makes no sense, such as ON, HAVING and the WHEN of a
// searched CASE, and gets a syntax error in its place.
Res Cond(bool allow_value) {
  Res r = OrExpr();
  if (!allow_value && r.kind != K_COND) SyntaxError();
  return r;
}

// ------------------------------------------------------------ statements

// A query with its optional ORDER BY.
SQLOP* QueryExpr() {
  SQLOP* q = SetExpr(0, nullptr);
  if (Peek() != SQLPT_ORDER) return q;
  SQLOP* s = Node(SQL_SORT);
  SQLPsetnode(s, 1, q);
  SQLPsetnode(s, 3, SortSpecs());
  return s;
}

SQLOP* Wrap(int code, SQLOP* child) {
  SQLOP* n = Node(code);
  SQLPsetnode(n, 0, child);
  return n;
}

SQLOP* LitNum(double v) { return sqlp_litnnode(v, 0, nullptr, 0); }

SQLOP* NameLeaf(int code) {
  if (Peek() != SQLPT_NAME) SyntaxError();
  SQLPSTR s = Str();
  Consume();
  return SQLPnamenode(code, &s);
}

// A name read upper-cased into a NAME leaf (libref, engine and index names).
SQLOP* UpperNameLeaf() {
  if (Peek() != SQLPT_NAME) SyntaxError();
  SQLPSTR s = Str();
  Consume();
  for (int i = 0; i < s.len && i < 48; ++i) s.buf[i] = (char)toupper((unsigned char)s.buf[i]);
  return SQLPnamenode(SQL_NAME, &s);
}

SQLOP* StringLeaf() {
  if (Peek() != SQLPT_STRING) SyntaxError();
  SQLPSTR s = Str();
  Consume();
  return SQLPcleafnode(SQL_LITC, &s);
}

// A table leaf from NAME or TWOPARTNAME, without options.
SQLOP* MemberName() {
  // Used where options in brackets are not part of the syntax. For a one-part name the library
  // stays empty.
  SQLPGCB& g = G();
  SQLPSTR lib{}, mem{};
  if (Peek() == SQLPT_NAME) {
    mem = Str();
  } else if (Peek() == SQLPT_TWOPARTNAME) {
    lib = g.lval.str2[0];
    mem = g.lval.str2[1];
  } else {
    SyntaxError();
  }
  Consume();
  return sqlp_tablenode(&lib, &mem);
}

// A name with a leading dot (after CREATE MATERIALIZED TABLE, and after ON
// in CREATE INDEX), with its options.
SQLOP* DotTableName() {
  if (Peek() != SQLPT_DOTNAME) SyntaxError();
  SQLPSTR lib{};
  SQLPSTR mem = Str();
  Consume();
  return TableOptions(sqlp_tablenode(&lib, &mem));
}

// Names, the commas between them optional; a LIST node the caller names.
SQLOP* NameList(SQLOP* (*item)()) {
  SQLOP* list = SQLPmakenode(-1);
  ListTail names(list);
  names.Add(item());
  // a b, c gives three names. A comma commits to another item, while without one the list ends at
  // the first token that is not a NAME, a keyword included.
  for (;;) {
    if (Accept(SQLPT_COMMA)) {
      names.Add(item());
    } else if (Peek() == SQLPT_NAME) {
      names.Add(item());
    } else {
      return list;
    }
  }
}
SQLOP* ColumnName() { return NameLeaf(SQL_NAME); }
SQLOP* ColumnNameList() { return NameList(ColumnName); }
SQLOP* IndexNameList() { return NameList(UpperNameLeaf); }

// Table names, the commas between them optional.
SQLOP* TableNameList() {
  SQLOP* list = SQLPmakenode(-1);
  Append(list, TableName());
  for (;;) {
    int t = Peek();
    // After a comma TableName is called whatever comes next, so a trailing comma is a syntax error
    // and does not end the list.
    if (t == SQLPT_COMMA) {
      Consume();
    } else if (t != SQLPT_NAME && t != SQLPT_TWOPARTNAME && t != SQLPT_DICTIONARY) {
      return list;
    }
    Append(list, TableName());
  }
}

// Gives a list its final code. The list readers serve several statements, and the caller alone
// knows whether the names are an OBJ, a COLL or an ALTD.
SQLOP* Recode(SQLOP* n, int code) {
  n->code = (int16_t)code;
  return n;
}

// Frees a node whose children went elsewhere, its extension blocks too.
void FreeShell(SQLOP* n) {
  SQLOP* ext = n->u.node.ext;
  SQLPfreenode(n);
  while (ext) {
    // The link is read out first because it lives in the block about to be freed.
    SQLOP* next = ext->u.node.ext;
    SQLPfreenode(ext);
    ext = next;
  }
}

// Puts the children of `src` into `dst` from slot `at` (-1: after its last
// child) and frees `src`.
void MoveChildren(SQLOP* dst, SQLOP* src, int at = -1) {
  // Counting from the target slot, null children are skipped without leaving a gap: a, null, b
  // moved to slot 1 land in slots 1 and 2. A source with gaps therefore loses its numbering. `src`
  // must not be used afterwards.
  int slot = at < 0 ? dst->u.node.narg : at;
  for (int i = 0; i < src->u.node.narg; ++i) {
    SQLOP* c = SQLPgetnode(src, i);
    if (c) SQLPsetnode(dst, slot++, c);
  }
  FreeShell(src);
}

// UPDATE and DELETE demand a true condition here, whereas the WHERE of a SELECT also takes a bare
// column or literal.
SQLOP* WhereOpt() {
  if (!Accept(SQLPT_WHERE)) return nullptr;
  return Cond(false).n;
}

// ---- INSERT, UPDATE, DELETE

SQLOP* SetAssign(int namecode) {
  SQLOP* col = NameLeaf(namecode);
  Expect(SQLPT_EQ);
  return Node2(SQL_ASGN, col, ValueExpr().n);
}

SQLOP* InsertStmt() {
  Expect(SQLPT_INSERT);
  sqlp_helppush(SQLH_INSERT);
  Expect(SQLPT_INTO);
  SQLOP* table = TableName();
  SQLOP* cols;
  // A parenthesis after the table is read as the column list. Without one, the list is a single
  // STAR.
  if (Accept(SQLPT_LPAREN)) {
    cols = Recode(ColumnNameList(), SQL_OBJ);
    Expect(SQLPT_RPAREN);
  } else {
    cols = Wrap(SQL_OBJ, Node(SQL_STAR));
  }
  SQLOP* source;
  if (Peek() == SQLPT_VALUES) {
    source = Node(SQL_IVAL);
    ListTail rows(source);
    // Each VALUES clause is one row, so VALUES (1, 2) VALUES (3, 4) gives an IVAL node with two
    // IVAL rows. The values are literals, not expressions.
    while (Accept(SQLPT_VALUES)) {
      Expect(SQLPT_LPAREN);
      SQLOP* row = Recode(LiteralList(), SQL_IVAL);
      Expect(SQLPT_RPAREN);
      rows.Add(row);
    }
  } else if (Peek() == SQLPT_SET) {
    source = Node(SQL_USET);
    ListTail rows(source);
    // Commas separate the assignments of one row and a further SET begins the next row. Unlike
    // VALUES, the right sides may be expressions.
    while (Accept(SQLPT_SET)) {
      SQLOP* row = Node(SQL_USET);
      ListTail sets(row);
      do {
        sets.Add(SetAssign(SQL_NAME));
      } while (Accept(SQLPT_COMMA));
      rows.Add(row);
    }
  } else {
    // Read without ORDER BY: an ORDER after the query would meet the semicolon check in
    // sqlp_statement.
    source = SetExpr(0, nullptr);
  }
  sqlp_helppop(SQLH_INSERT);
  SQLOP* q = Node2(SQL_SLCT, cols, table);
  SQLPsetnode(q, 2, source);
  return Wrap(SQL_SINS, q);
}

SQLOP* UpdateStmt() {
  Expect(SQLPT_UPDATE);
  sqlp_helppush(SQLH_UPDATE);
  SQLOP* table = TableName();
  Expect(SQLPT_SET);
  // Slot 0 of the list is a NULL node, so the assignments begin at slot 1. Their targets are ANAM
  // leaves, where INSERT uses NAME.
  SQLOP* list = Node2(SQL_OBJ, Node(SQL_NULL), SetAssign(SQL_ANAM));
  while (Accept(SQLPT_COMMA)) Append(list, SetAssign(SQL_ANAM));
  SQLOP* where = WhereOpt();
  sqlp_helppop(SQLH_UPDATE);
  SQLOP* q = Node2(SQL_SLCT, list, table);
  if (where) SQLPsetnode(q, 2, where);
  return Wrap(SQL_SUPD, q);
}

SQLOP* DeleteStmt() {
  Expect(SQLPT_DELETE);
  sqlp_helppush(SQLH_DELETE);
  Expect(SQLPT_FROM);
  SQLOP* table = TableName();
  // The alias here is a plain name; AS is not read.
  if (Peek() == SQLPT_NAME) table = Node2(SQL_ALIA, table, NameLeaf(SQL_WNAM));
  SQLOP* where = WhereOpt();
  sqlp_helppop(SQLH_DELETE);
  SQLOP* q = Node2(SQL_SLCT, Node(SQL_OBJ), table);
  if (where) SQLPsetnode(q, 2, where);
  return Wrap(SQL_SDEL, q);
}

// ---- table definitions

SQLOP* IntegerLeaf() {
  if (Peek() != SQLPT_INTEGER) SyntaxError();
  SQLOP* n = LitNum((double)G().lval.u);
  Consume();
  return n;
}

// A length, precision or scale that is not given leaves its slot unset. REAL and DOUBLE PRECISION
// give the same node.
SQLOP* DataType() {
  int t = Peek();
  switch (t) {
    case SQLPT_CHAR: {
      Consume();
      SQLOP* n = Node(SQL_CDCH);
      if (Accept(SQLPT_LPAREN)) {
        SQLPsetnode(n, 0, IntegerLeaf());
        Expect(SQLPT_RPAREN);
      }
      return n;
    }
    case SQLPT_INT: Consume(); return Node(SQL_CDIN);
    case SQLPT_DEC: {
      Consume();
      SQLOP* n = Node(SQL_CDDE);
      if (Accept(SQLPT_LPAREN)) {
        SQLPsetnode(n, 0, IntegerLeaf());
        if (Accept(SQLPT_COMMA)) SQLPsetnode(n, 1, IntegerLeaf());
        Expect(SQLPT_RPAREN);
      }
      return n;
    }
    case SQLPT_REAL: Consume(); return Node(SQL_CDRL);
    case SQLPT_DOUBLE:
      Consume();
      Expect(SQLPT_PRECISION);
      return Node(SQL_CDRL);
    case SQLPT_DATE: Consume(); return Node(SQL_CDDT);
    default: SyntaxError();
  }
}

SQLOP* ColumnDef() {
  SQLOP* name = ColumnName();
  SQLOP* d = Node2(SQL_CDEF, name, DataType());
  SQLOP* attrs[3] = {nullptr, nullptr, nullptr};
  ColumnAttrs(attrs);
  if (Peek() == SQLPT_NOT) {
    Consume();
    Expect(SQLPT_NULL);
    SQLPsetnode(d, 2, Node(SQL_CNNL));
    // NOT NULL given twice is well formed, so it gets a refusal of its own instead of a syntax
    // error.
    if (Peek() == SQLPT_NOT) {
      Consume();
      Expect(SQLPT_NULL);
      SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support multiple column constraints");
    }
  }
  // The definition holds the name in slot 0, the type in 1 and NOT NULL in 2; format, informat and
  // label go to 4, 5 and 6. In the text they must come before NOT NULL.
  for (int i = 0; i < 3; ++i)
    if (attrs[i]) SQLPsetnode(d, 4 + i, attrs[i]);
  return d;
}

SQLOP* ColumnDefList() {
  SQLOP* list = SQLPmakenode(-1);
  ListTail defs(list);
  do {
    defs.Add(ColumnDef());
  } while (Accept(SQLPT_COMMA));
  return list;
}

// The definition after the table name: a CTBL whose slot 0 the caller fills.
SQLOP* TableDefinition() {
  // The code in slot 1 tells the three forms apart: CAS for a query, CLKE for another table, or
  // the first column definition.
  if (Accept(SQLPT_AS)) {
    SQLOP* c = Node(SQL_CTBL);
    SQLPsetnode(c, 1, Wrap(SQL_CAS, QueryExpr()));
    return c;
  }
  if (Accept(SQLPT_LIKE)) {
    SQLOP* c = Node(SQL_CTBL);
    SQLPsetnode(c, 1, Wrap(SQL_CLKE, TableName()));
    return c;
  }
  Expect(SQLPT_LPAREN);
  SQLOP* defs = ColumnDefList();
  Expect(SQLPT_RPAREN);
  // The column definitions from slot 1: slot 0 is the table's.
  SQLOP* c = Node(SQL_CTBL);
  MoveChildren(c, defs, 1);
  return c;
}

// ON is consumed here because both callers need it, but what follows differs: CREATE INDEX names a
// table and then the columns, LOAD TABLE gives the columns at once. The columns are thus in slot 2
// for the one and slot 1 for the other.
SQLOP* IndexSpec(int code) {
  SQLOP* ix = Node(code);
  SQLPsetnode(ix, 0, UpperNameLeaf());
  Expect(SQLPT_ON);
  return ix;
}

SQLOP* ParenColumns() {
  Expect(SQLPT_LPAREN);
  SQLOP* cols = Recode(ColumnNameList(), SQL_OBJ);
  Expect(SQLPT_RPAREN);
  return cols;
}

// A view definition after CREATE [MATERIALIZED] VIEW.
SQLOP* ViewRest(bool materialized) {
  SQLOP* name = TableName();
  if (materialized) name->nodeflags |= 0x10;
  SQLOP* v = Node(SQL_CVEW);
  SQLPsetnode(v, 2, name);
  if (Accept(SQLPT_LPAREN)) {
    SQLOP* cols = Recode(ColumnNameList(), SQL_COLL);
    // The shared reader makes NAME leaves; they become ANAM, as in the column list of an inline
    // view. NameList leaves no gaps, so no child fetched here is null.
    for (int i = 0; i < cols->u.node.narg; ++i) SQLPgetnode(cols, i)->code = SQL_ANAM;
    Expect(SQLPT_RPAREN);
    SQLPsetnode(v, 4, cols);
  }
  Expect(SQLPT_AS);
  SQLPsetnode(v, 1, QueryExpr());
  return Wrap(SQL_SCRE, v);
}

SQLOP* CreateStmt() {
  Expect(SQLPT_CREATE);
  int t = Peek();
  if (t == SQLPT_TABLE || t == SQLPT_MATERIALIZED) {
    bool mat = t == SQLPT_MATERIALIZED;
    Consume();
    if (mat && Accept(SQLPT_VIEW)) return ViewRest(true);
    if (mat) Expect(SQLPT_TABLE);
    sqlp_helppush(SQLH_CRETBL);
    // After MATERIALIZED the table name must have its leading dot; a plain name is a syntax error.
    SQLOP* name = mat ? DotTableName() : TableName();
    SQLOP* c = TableDefinition();
    sqlp_helppop(SQLH_CRETBL);
    SQLPsetnode(c, 0, name);
    return Wrap(SQL_SCRE, c);
  }
  if (Accept(SQLPT_VIEW)) return ViewRest(false);
  // Only CREATE has been consumed, so CreateTeskRest starts at the word TESK itself.
  if (t == SQLPT_TESK) return nullptr;  // the caller reads CREATE TESK
  int code = Accept(SQLPT_UNIQUE) ? SQL_CUNX : SQL_CIND;
  Expect(SQLPT_INDEX);
  sqlp_helppush(SQLH_CREIDX);
  SQLOP* ix = IndexSpec(code);
  SQLPsetnode(ix, 1, Peek() == SQLPT_DOTNAME ? DotTableName() : TableName());
  SQLPsetnode(ix, 2, ParenColumns());
  sqlp_helppop(SQLH_CREIDX);
  return Wrap(SQL_SCRE, ix);
}

SQLOP* LoadStmt() {
  Expect(SQLPT_LOAD);
  Expect(SQLPT_TABLE);
  sqlp_helppush(SQLH_LOADTBL);
  SQLOP* table = TableName();
  SQLOP* indexes = nullptr;
  if (Accept(SQLPT_WITH)) {
    indexes = SQLPmakenode(-1);
    do {
      int code = Accept(SQLPT_UNIQUE) ? SQL_CUNX : SQL_CIND;
      Expect(SQLPT_INDEX);
      SQLOP* ix = IndexSpec(code);
      SQLPsetnode(ix, 1, ParenColumns());
      Append(indexes, ix);
    } while (Accept(SQLPT_COMMA));
  }
  Expect(SQLPT_AS);
  SQLOP* l = Node2(SQL_LTBL, table, Wrap(SQL_SSEL, QueryExpr()));
  sqlp_helppop(SQLH_LOADTBL);
  // The indexes stand before the query in the text but after it in the node: slot 0 is the table,
  // slot 1 the query, and the indexes follow from slot 2.
  if (indexes) MoveChildren(l, indexes);
  return l;
}

SQLOP* CopyStmt() {
  SQLPGCB& g = G();
  Expect(SQLPT_COPY);
  Expect(SQLPT_TABLE);
  sqlp_helppush(SQLH_COPYTBL);
  SQLOP* to = TableName();
  Expect(SQLPT_FROM);
  SQLOP* from = TableName();
  // Slot 2 is filled in either case, with 1 for copying the indexes and 0 after WITHOUT INDEXES.
  int indexes = 1;
  if (Accept(SQLPT_WITHOUT)) {
    Expect(SQLPT_INDEXES);
    indexes = 0;
  }
  SQLOP* order = nullptr;
  if (Accept(SQLPT_ORDER)) {
    Expect(SQLPT_BY);
    order = Node(SQL_ORDR);
    do {
      // Each key is a plain column name, read with keyword recognition off.
      g.bypasskw = 1;
      SQLOP* col = NameLeaf(SQL_NAME);
      g.bypasskw = 0;
      int code = SQL_ASC;
      if (Accept(SQLPT_DESC))
        code = SQL_DESC;
      else
        Accept(SQLPT_ASC);
      Append(order, Wrap(code, col));
    } while (Accept(SQLPT_COMMA));
  }
  sqlp_helppop(SQLH_COPYTBL);
  SQLOP* c = Node2(SQL_CPTB, to, from);
  SQLPsetnode(c, 2, LitNum(indexes));
  if (order) SQLPsetnode(c, 3, order);
  return c;
}

SQLOP* AlterStmt() {
  Expect(SQLPT_ALTER);
  Expect(SQLPT_TABLE);
  SQLOP* a = Wrap(SQL_SALT, TableName());
  // Actions follow one another without commas until the semicolon, and at least one is required.
  // DROP gives an ALTD list of names; ADD, MODIFY and ALTER all give an ALTA list of definitions,
  // with no record of which word was used.
  do {
    int t = Peek();
    if (t == SQLPT_DROP) {
      Consume();
      Accept(SQLPT_COLUMN);
      Append(a, Recode(ColumnNameList(), SQL_ALTD));
    } else if (t == SQLPT_ADD || t == SQLPT_MODIFY || t == SQLPT_ALTER) {
      Consume();
      Accept(SQLPT_COLUMN);
      Append(a, Recode(ColumnDefList(), SQL_ALTA));
    } else {
      SyntaxError();
    }
  } while (Peek() != SQLPT_SEMICOLON);
  return a;
}

// ---- privileges, refused after they are read

void Privileges() {
  // Nothing read here is kept. GRANT and REVOKE are parsed only so that a malformed one is
  // reported as a syntax error and a well-formed one as unsupported.
  if (Accept(SQLPT_ALL)) {
    Expect(SQLPT_PRIVILEGES);
    return;
  }
  do {
    int t = Peek();
    if (t == SQLPT_SELECT || t == SQLPT_DELETE) {
      Consume();
    } else if (t == SQLPT_INSERT || t == SQLPT_UPDATE || t == SQLPT_REFERENCES) {
      Consume();
      if (Peek() == SQLPT_LPAREN) ParenColumns();
    } else {
      SyntaxError();
    }
  } while (Accept(SQLPT_COMMA));
}

void GrantObject() {
  Accept(SQLPT_TABLE);
  // A dictionary name goes through TableName so that its member is checked; other names are read
  // without options.
  if (Peek() == SQLPT_DICTIONARY) {
    TableName();
    return;
  }
  MemberName();
}

void Grantees() {
  do {
    if (!Accept(SQLPT_PUBLIC)) Expect(SQLPT_NAME);
  } while (Accept(SQLPT_COMMA));
}

[[noreturn]] void GrantStmt() {
  Expect(SQLPT_GRANT);
  G().errloc = sqlp_tokoff();
  Privileges();
  Expect(SQLPT_ON);
  GrantObject();
  Expect(SQLPT_TO);
  Grantees();
  if (Accept(SQLPT_WITH)) {
    Expect(SQLPT_GRANT);
    Expect(SQLPT_OPTION);
  }
  Peek();
  SQLPabort(SQLP_RC_UNSUPPORTED, "grant statement not supported");
}

[[noreturn]] void RevokeStmt() {
  Expect(SQLPT_REVOKE);
  G().errloc = sqlp_tokoff();
  if (Accept(SQLPT_GRANT)) {
    Expect(SQLPT_OPTION);
    Expect(SQLPT_FOR);
  }
  Privileges();
  Expect(SQLPT_ON);
  GrantObject();
  Expect(SQLPT_FROM);
  Grantees();
  if (Accept(SQLPT_CASCADE)) SQLPabort(SQLP_RC_UNSUPPORTED, "drop behavior CASCADE not supported");
  if (Accept(SQLPT_RESTRICT)) SQLPabort(SQLP_RC_UNSUPPORTED, "drop behavior RESTRICT not supported");
  Peek();
  SQLPabort(SQLP_RC_UNSUPPORTED, "revoke statement not supported");
}

// ---- options, libraries, files, blocks, pass-through

// TRUE (yes) or FALSE (no): 1 or 0.
int TruthValue() {
  int t = Peek();
  if (t == SQLPT_UNKNOWN) {
    Consume();
    SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the UNKNOWN truth-value");
  }
  if (t != SQLPT_TRUE && t != SQLPT_FALSE) SyntaxError();
  Consume();
  return t == SQLPT_TRUE ? 1 : 0;
}

SQLOP* OptionStmt() {
  SQLPGCB& g = G();
  if (Accept(SQLPT_SET))
    Expect(SQLPT_OPTION);
  else
    Expect(SQLPT_RESET);
  // Option names and value words may be longer than other names.
  g.allowlongids = 1;
  sqlp_helppush(SQLH_OPTION);
  SQLOP* list = Node(SQL_SOPT);
  do {
    if (Peek() != SQLPT_NAME) SyntaxError();
    SQLPSTR name = Str();
    Consume();
    SQLOP* n = SQLPcleafnode(SQL_LITC, &name);
    // A name without "=" and one with "= DEFAULT" both leave a bare leaf, while a value makes an
    // ASGN pair. The continue goes to the loop's test, so a name right before the semicolon ends
    // the statement.
    if (!Accept(SQLPT_EQ)) {
      Append(list, n);
      continue;
    }
    int t = Peek();
    if (t == SQLPT_DEFAULT) {
      Consume();
      Append(list, n);
    } else if (t == SQLPT_NAME) {
      SQLPSTR v = Str();
      Consume();
      Append(list, Node2(SQL_ASGN, n, SQLPcleafnode(SQL_LITC, &v)));
    } else if (t == SQLPT_TRUE || t == SQLPT_FALSE || t == SQLPT_UNKNOWN) {
      Append(list, Node2(SQL_ASGN, n, LitNum(TruthValue())));
    } else {
      Append(list, Node2(SQL_ASGN, n, Literal().n));
    }
  } while (Peek() != SQLPT_SEMICOLON);
  g.allowlongids = 0;
  sqlp_helppop(SQLH_OPTION);
  return list;
}

SQLOP* LibrefStmt() {
  Expect(SQLPT_LIBREF);
  sqlp_helppush(SQLH_LIBREF);
  SQLOP* l = Wrap(SQL_LIBR, UpperNameLeaf());
  // Engine name and engine options are each optional but must come in this order, and they fill
  // slots 1 and 2.
  if (Accept(SQLPT_ENGNAME)) {
    Expect(SQLPT_EQ);
    SQLPsetnode(l, 1, UpperNameLeaf());
  }
  if (Accept(SQLPT_ENGOPT)) {
    Expect(SQLPT_EQ);
    SQLPsetnode(l, 2, StringLeaf());
  }
  sqlp_helppop(SQLH_LIBREF);
  return l;
}

SQLOP* FilerefStmt() {
  Expect(SQLPT_FILEREF);
  SQLOP* f = Wrap(SQL_FILR, NameLeaf(SQL_NAME));
  // CLEAR is stored as a NAME leaf and a path as a LITC leaf, so the leaf code in slot 1 tells
  // them apart.
  if (Peek() == SQLPT_CLEAR) {
    SQLPSTR s = Str();
    Consume();
    SQLPsetnode(f, 1, SQLPnamenode(SQL_NAME, &s));
  } else {
    SQLPsetnode(f, 1, StringLeaf());
  }
  if (Accept(SQLPT_LIB)) {
    Expect(SQLPT_EQ);
    SQLPsetnode(f, 2, NameLeaf(SQL_NAME));
  }
  if (Accept(SQLPT_FILEOPTS)) {
    Expect(SQLPT_EQ);
    SQLPsetnode(f, 3, StringLeaf());
  }
  return f;
}

// The caller has only peeked at BEGIN or END, so that word is dropped here.
SQLOP* AsyncStmt(int code) {
  Consume();
  Expect(SQLPT_ASYNC);
  Expect(SQLPT_OPERATION);
  return Node(code);
}

// The raw text between the parenthesis just read and its partner, which is
// read too; length 0 when empty.
SQLPSTR RawParen() {
  // The opening parenthesis must have been consumed with no Peek since, or the start of the text
  // is already lost to a token.
  lex_rawstring('(', ')');
  SQLPSTR text{};
  sqlp_rawtext(&text);
  Expect(SQLPT_RPAREN);
  return text;
}

SQLOP* ConnectStmt() {
  Expect(SQLPT_CONNECT);
  Expect(SQLPT_TO);
  SQLOP* c = Wrap(SQL_SCON, NameLeaf(SQL_NAME));
  SQLPSTR alias = AliasOpt();
  if (alias.len >= 1) SQLPsetnode(c, 1, SQLPnamenode(SQL_NAME, &alias));
  // The connection text may hold user names and passwords: it is kept
  // unparsed and never echoed by the parser.
  if (Accept(SQLPT_LPAREN)) {
    SQLPSTR text = RawParen();
    // Empty parentheses count as none given. ExecuteStmt, by contrast, keeps its text leaf even
    // when the text is empty.
    if (text.len > 0) SQLPsetnode(c, 2, SQLPlleafnode(SQL_EXTQ, &text));
  }
  return c;
}

SQLOP* ExecuteStmt() {
  Expect(SQLPT_EXECUTE);
  Expect(SQLPT_LPAREN);
  SQLPSTR text = RawParen();
  Expect(SQLPT_BY);
  SQLOP* e = Wrap(SQL_SEXE, SQLPlleafnode(SQL_EXTQ, &text));
  SQLPsetnode(e, 1, NameLeaf(SQL_NAME));
  return e;
}

// ---- program and multidimensional statements (tesk and vorp grammars)

SQLOP* VorpStmt() {
  Expect(SQLPT_DATA);
  Expect(SQLPT_PGM);
  Expect(SQLPT_EQ);
  SQLOP* prog = MemberName();
  SQLOP* v = Node(SQL_VORP);
  while (Accept(SQLPT_REDIRECT)) {
    int kind = 0;
    if (Accept(SQLPT_INPUT))
      kind = 1;
    else if (Accept(SQLPT_OUTPUT))
      kind = 2;
    else
      SyntaxError();
    // The pairs are stored flat: INPUT a = b c = d gives a, b, c, d, so the children must be read
    // two at a time.
    SQLOP* pairs = Node(SQL_OBJ);
    do {
      Append(pairs, MemberName());
      Expect(SQLPT_EQ);
      Append(pairs, MemberName());
    } while (Peek() == SQLPT_NAME || Peek() == SQLPT_TWOPARTNAME);
    pairs->type = kind;
    // The kind doubles as the slot number, 1 for input and 2 for output. A second REDIRECT of the
    // same kind adds its pairs to the first and does not replace it.
    SQLOP* have = SQLPgetnode(v, kind);
    if (have)
      MoveChildren(have, pairs);
    else
      SQLPsetnode(v, kind, pairs);
  }
  SQLPsetnode(v, 0, prog);
  return v;
}

// Gives 0 when the clause is absent, so the display slot of a dimension is always filled.
SQLOP* DisplayOpt() {
  if (!Accept(SQLPT_SLASH)) return LitNum(0);
  Expect(SQLPT_DISPLAY);
  Expect(SQLPT_EQ);
  return LitNum(TruthValue());
}

// DIMENSION ['name' =] columns [/ DISPLAY = truth]; DIMENSION is read.
SQLOP* DimensionDecl() {
  SQLOP* d = Node(SQL_OBJ);
  SQLOP* cols;
  if (Peek() == SQLPT_STRING || Peek() == SQLPT_EQ) {
    if (Peek() == SQLPT_STRING) SQLPsetnode(d, 0, StringLeaf());
    Expect(SQLPT_EQ);
  }
  cols = ColumnNameList();
  // Set before the columns are moved, because MoveChildren appends after the last child. Slot 0 is
  // the optional name, slot 1 the display value, and the columns start at slot 2.
  SQLPsetnode(d, 1, DisplayOpt());
  MoveChildren(d, cols);
  d->type = 4;
  return d;
}

// Returns 0 and consumes nothing when no order word is present, which lets TeskDecl try again
// after a slash.
int ClassOrder() {
  switch (Peek()) {
    case SQLPT_ASC: Consume(); return 1;
    case SQLPT_DESC: Consume(); return 2;
    case SQLPT_ASCFORMATTED: Consume(); return 3;
    case SQLPT_DESFORMATTED: Consume(); return 4;
    case SQLPT_DSORDER: Consume(); return 5;
    default: return 0;
  }
}

SQLOP* TeskDecl() {
  int t = Peek();
  if (t == SQLPT_CLASS) {
    Consume();
    SQLOP* list = Node(SQL_OBJ);
    do {
      SQLOP* col = NameLeaf(SQL_NAME);
      int order = ClassOrder();
      // The order word may follow the column directly or after a slash, but once the slash is read
      // the word is required.
      if (!order && Accept(SQLPT_SLASH)) {
        order = ClassOrder();
        if (!order) SyntaxError();
      }
      Append(list, Node2(SQL_OBJ, col, LitNum(order)));
    } while (Peek() == SQLPT_NAME);
    list->type = 3;
    return list;
  }
  if (t == SQLPT_DIMENSION) {
    Consume();
    return DimensionDecl();
  }
  Expect(SQLPT_VAR);
  SQLOP* a = Wrap(SQL_OBJ, Recode(ColumnNameList(), SQL_OBJ));
  // WEIGHT is accepted only after a list of statistics. Slots are 0 columns, 1 statistics and 2
  // weight column.
  if (Accept(SQLPT_SLASH)) {
    SQLOP* stats = SQLPmakenode(-1);
    Append(stats, NameLeaf(SQL_FNAM));
    for (;;) {
      if (Accept(SQLPT_COMMA))
        Append(stats, NameLeaf(SQL_FNAM));
      else if (Peek() == SQLPT_NAME)
        Append(stats, NameLeaf(SQL_FNAM));
      else
        break;
    }
    SQLPsetnode(a, 1, Recode(stats, SQL_OBJ));
    if (Accept(SQLPT_WEIGHT)) {
      Expect(SQLPT_EQ);
      SQLPsetnode(a, 2, NameLeaf(SQL_NAME));
    }
  }
  a->type = 5;
  return a;
}

SQLOP* CreateTeskRest() {
  Expect(SQLPT_TESK);
  SQLOP* store = MemberName();
  SQLOP* label = nullptr;
  if (Accept(SQLPT_LABEL)) {
    Expect(SQLPT_EQ);
    label = StringLeaf();
  }
  Expect(SQLPT_FROM);
  SQLOP* source = MemberName();
  // The first declaration stands in its kind's slot itself; a kind first
  // met later gets an OBJ there holding its declarations.  Class lists
  // merge into one.
  SQLOP* decls = Node(SQL_OBJ);
  SQLOP* first = TeskDecl();
  // TeskDecl leaves the slot number in the node's type: 3 for class, 4 for dimension and 5 for
  // analysis variables.
  SQLPsetnode(decls, first->type, first);
  while (Peek() == SQLPT_CLASS || Peek() == SQLPT_DIMENSION || Peek() == SQLPT_VAR) {
    SQLOP* d = TeskDecl();
    int kind = d->type;
    SQLOP* have = SQLPgetnode(decls, kind);
    if (kind == 3) {
      if (have)
        MoveChildren(have, d);
      else
        SQLPsetnode(decls, 3, d);
      continue;
    }
    if (!have) {
      have = Node(SQL_OBJ);
      SQLPsetnode(decls, kind, have);
    }
    Append(have, d);
  }
  // Checked before the refusals below, so a malformed statement is reported as such first.
  if (Peek() != SQLPT_SEMICOLON) SyntaxError();
  // The library field of a one-part name begins with a blank, so another first character means
  // that a library was given.
  if (store->u.tleaf.lib[0] != ' ' || source->u.tleaf.lib[0] != ' ')
    SQLPabort(SQLP_RC_UNSUPPORTED, "two-part tablenames not yet supported in CREATE TESK statements");
  if (!SQLPgetnode(decls, 3)) SQLPabort(SQLP_RC_UNSUPPORTED, "CREATE TESK: no class variables declared");
  if (!SQLPgetnode(decls, 5)) SQLPabort(SQLP_RC_UNSUPPORTED, "CREATE TESK: no analysis variables declared");
  // The remaining slots are filled last: 0 the store, 1 the label if any, 2 the source, in front
  // of the declarations in 3 to 5.
  SQLPsetnode(decls, 0, store);
  if (label) SQLPsetnode(decls, 1, label);
  SQLPsetnode(decls, 2, source);
  return Recode(decls, SQL_TEBC);
}

SQLOP* ModifyTeskStmt() {
  Expect(SQLPT_MODIFY);
  Expect(SQLPT_TESK);
  SQLOP* store = MemberName();
  if (Accept(SQLPT_ADD)) {
    Expect(SQLPT_DIMENSION);
    return Node2(SQL_TEHA, store, DimensionDecl());
  }
  if (Accept(SQLPT_APPEND)) return Node2(SQL_TEAP, store, MemberName());
  int code;
  // DROP DIMENSION gives TEHD, DROP INDEXES ON DIMENSION gives TEXD and CREATE INDEXES ON
  // DIMENSION gives TEXA. The three share the ending read below, DIMENSION and a quoted name.
  if (Accept(SQLPT_DROP)) {
    code = SQL_TEHD;
    if (Accept(SQLPT_INDEXES)) {
      Expect(SQLPT_ON);
      code = SQL_TEXD;
    }
  } else {
    Expect(SQLPT_CREATE);
    Expect(SQLPT_INDEXES);
    Expect(SQLPT_ON);
    code = SQL_TEXA;
  }
  Expect(SQLPT_DIMENSION);
  return Node2(code, store, StringLeaf());
}

// DROP TABLE, DROP INDEX, DROP VIEW, DROP TESK.
SQLOP* DropStmt() {
  Expect(SQLPT_DROP);
  switch (Peek()) {
    case SQLPT_TABLE: {
      Consume();
      sqlp_helppush(SQLH_DRPTBL);
      SQLOP* list = Recode(TableNameList(), SQL_DTBL);
      sqlp_helppop(SQLH_DRPTBL);
      return Wrap(SQL_SDRP, list);
    }
    case SQLPT_INDEX: {
      Consume();
      sqlp_helppush(SQLH_DRPIDX);
      SQLOP* names = Recode(IndexNameList(), SQL_OBJ);
      // Several indexes may be named, but they all come from the one table after FROM.
      Expect(SQLPT_FROM);
      SQLOP* d = Node2(SQL_DIND, names, TableName());
      sqlp_helppop(SQLH_DRPIDX);
      return Wrap(SQL_SDRP, d);
    }
    case SQLPT_VIEW:
      Consume();
      return Wrap(SQL_SDRP, Recode(TableNameList(), SQL_DVEW));
    case SQLPT_TESK:
      Consume();
      return Wrap(SQL_TEBD, MemberName());
    default:
      SyntaxError();
  }
}

// DESCRIBE TABLE, DESCRIBE VIEW, DESCRIBE TESK.
SQLOP* DescribeStmt() {
  Expect(SQLPT_DESCRIBE);
  switch (Peek()) {
    case SQLPT_TABLE:
      Consume();
      return Wrap(SQL_SDES, Recode(TableNameList(), SQL_DTBL));
    case SQLPT_VIEW:
      Consume();
      return Wrap(SQL_SDES, Recode(TableNameList(), SQL_DVEW));
    case SQLPT_TESK:
      Consume();
      return Wrap(SQL_TEBI, MemberName());
    default:
      SyntaxError();
  }
}

SQLOP* ContentsStmt() {
  Expect(SQLPT_CONTENTS);
  sqlp_helppush(SQLH_CONTENTS);
  SQLOP* table = TableName();
  int verbose = Accept(SQLPT_VERBOSE) ? 1 : 0;
  sqlp_helppop(SQLH_CONTENTS);
  return Node2(SQL_CNTB, table, LitNum(verbose));
}

// A statement without its semicolon; null when its first token can begin
// none.
SQLOP* Statement() {
  switch (Peek()) {
    case SQLPT_SELECT:
    case SQLPT_LPAREN: return Wrap(SQL_SSEL, QueryExpr());
    case SQLPT_INSERT: return InsertStmt();
    case SQLPT_UPDATE: return UpdateStmt();
    case SQLPT_DELETE: return DeleteStmt();
    case SQLPT_CREATE: {
      // A null result means CREATE TESK and not a failure, since errors do not return.
      SQLOP* s = CreateStmt();
      return s ? s : CreateTeskRest();
    }
    case SQLPT_DROP: return DropStmt();
    case SQLPT_ALTER: return AlterStmt();
    case SQLPT_DESCRIBE: return DescribeStmt();
    case SQLPT_LOAD: return LoadStmt();
    case SQLPT_COPY: return CopyStmt();
    case SQLPT_VALIDATE: Consume(); return Wrap(SQL_SVAL, QueryExpr());
    case SQLPT_CONTENTS: return ContentsStmt();
    case SQLPT_LIBREF: return LibrefStmt();
    case SQLPT_FILEREF: return FilerefStmt();
    case SQLPT_BEGIN: return AsyncStmt(SQL_BPAR);
    case SQLPT_ENDKW: return AsyncStmt(SQL_EPAR);
    case SQLPT_CONNECT: return ConnectStmt();
    case SQLPT_DISCONNECT:
      Consume();
      Expect(SQLPT_FROM);
      return Wrap(SQL_SDIS, NameLeaf(SQL_NAME));
    case SQLPT_EXECUTE: return ExecuteStmt();
    // Neither GrantStmt nor RevokeStmt returns, so these cases need no break.
    case SQLPT_GRANT: GrantStmt();
    case SQLPT_REVOKE: RevokeStmt();
    case SQLPT_SET:
    case SQLPT_RESET: return OptionStmt();
    case SQLPT_DATA: return VorpStmt();
    case SQLPT_MODIFY: return ModifyTeskStmt();
    case SQLPT_TESK: {
      Consume();
      // Checked here so that the word can only introduce a query. The node is built as for a plain
      // SELECT and then given the code TEBS.
      if (Peek() != SQLPT_SELECT && Peek() != SQLPT_LPAREN) SyntaxError();
      SQLOP* s = Wrap(SQL_SSEL, QueryExpr());
      return Recode(s, SQL_TEBS);
    }
    default: return nullptr;
  }
}

}  // namespace

// One statement: an empty one, a lone semicolon, or a statement and its
// semicolon (not read past).
SQLOP* sqlp_statement() {
  SQLPGCB& g = G();
  int t = Peek();
  // End of input also returns null, as an empty statement does; clearing `more` is what lets the
  // caller tell them apart.
  if (t == SQLPT_END) {
    g.more = 0;
    return nullptr;
  }
  if (t == SQLPT_SEMICOLON) {
    Consume();
    return nullptr;
  }
  SQLOP* stmt = Statement();
  if (!stmt) {
    // Cleared before the jump, because SyntaxError does not come back here.
    g.more = 0;
    SyntaxError();
  }
  Expect(SQLPT_SEMICOLON);
  return stmt;
}
