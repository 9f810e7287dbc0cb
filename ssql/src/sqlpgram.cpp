// The grammar of queries and values: recursive descent over the lexer's
// tokens, building the statement tree.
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
// One routine parses conditions and values alike, so the kind travels with the node and the caller
// decides whether it fits.
struct Res {
  SQLOP* n;
  int kind;
};
// The bare values that QuerySpec lets stand as a whole WHERE clause. Parentheses turn a column
// into K_VALUE, so WHERE x passes and WHERE (x) does not.
inline bool IsSimple(const Res& r) { return r.kind == K_LITERAL || r.kind == K_COLUMN; }

SQLPGCB& G() { return sqlpgcb; }

// A negative sqlpchar means that no token is held. The token is read once and then kept, so
// repeated looks are free and do not move the lexer.
int Peek() {
  SQLPGCB& g = G();
  if (g.sqlpchar < 0) g.sqlpchar = sqlplex();
  return g.sqlpchar;
}
// Only drops the token and reads nothing. Its value in lval stays intact until the next Peek, so
// copy it before looking further.
void Consume() { G().sqlpchar = -1; }
}  // namespace

[[noreturn]] void sqlperror();

namespace {

// The Peek makes sure a current token is held when the error is raised; after a Consume there
// would be none.
[[noreturn]] void SyntaxError() {
  Peek();
  sqlperror();
}
void Expect(int t) {
  if (Peek() != t) SyntaxError();
  Consume();
}
// On a mismatch the token stays in place, so several alternatives can be tried in turn.
bool Accept(int t) {
  if (Peek() != t) return false;
  Consume();
  return true;
}
// Each Enter needs one Leave on the normal path, though at times in another routine: SubqueryRest
// and ParenValueRest leave the level their caller entered.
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
// Index -1 puts the child behind the present ones.
void Append(SQLOP* par, SQLOP* child) { SQLPsetnode(par, -1, child); }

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

// Both operands hang under one FROM node in child 1, the place where a SELECT keeps its input.
// CORR is marked by a node in child 3.
SQLOP* SetNode(int code, SQLOP* left, SQLOP* right, int corr) {
  SQLOP* from = Node2(SQL_FROM, left, right);
  SQLOP* op = Node(code);
  SQLPsetnode(op, 1, from);
  if (corr) SQLPsetnode(op, 3, Node(SQL_BYNM));
  return op;
}

// INTERSECT is the default case. OUTER UNION does not come here, as SetExprRest builds it
// directly.
int SetCode(int tok, int all) {
  switch (tok) {
    case SQLPT_UNION: return all ? SQL_UALL : SQL_UNIO;
    case SQLPT_EXCEPT: return all ? SQL_XALL : SQL_XCPT;
    default: return all ? SQL_NALL : SQL_NSCT;
  }
}

// INTERSECT binds tighter: A UNION B INTERSECT C is A UNION (B INTERSECT C). A 0 means the token
// is no set operator and ends the expression.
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
  // Level 2 lets the right operand take in an INTERSECT but leaves a following UNION to the
  // caller's loop.
  SQLOP* right = SetExpr(2, nullptr);
  return SetNode(SetCode(SQLPT_UNION, all), pair, right, corr);
}

// A set-expression operand: a query specification, or a parenthesised
// UNION pair followed by UNION and one more operand.
SQLOP* SetPrimary() {
  if (Peek() == SQLPT_SELECT) return QuerySpec();
  if (Peek() != SQLPT_LPAREN) SyntaxError();
  Consume();
  Enter();
  bool tu = false;
  SQLOP* inner = SetExpr(0, &tu);
  // The brackets must hold an expression whose last operator is UNION; a single query in brackets
  // is a syntax error here.
  if (!tu) SyntaxError();
  Expect(SQLPT_RPAREN);
  Leave();
  return PairUnion(inner);
}

SQLOP* SetExpr(int minprec, bool* topunion) { return SetExprRest(SetPrimary(), minprec, topunion); }

// Climbs by precedence: it takes operators of level minprec or higher and folds them into `left`.
// *topunion tells whether the operator at the top of the result is a plain UNION.
SQLOP* SetExprRest(SQLOP* left, int minprec, bool* topunion) {
  bool tu = false;
  for (;;) {
    int t = Peek();
    int prec = SetPrec(t);
    if (prec == 0 || prec < minprec) break;
    Consume();
    if (t == SQLPT_OUTER) {
      Expect(SQLPT_UNION);
      int corr = CorrOpt();
      // Reading the right side one level higher groups equal operators to the left: A UNION B
      // EXCEPT C is (A UNION B) EXCEPT C.
      left = SetNode(SQL_OTRU, left, SetExpr(prec + 1, nullptr), corr);
      tu = false;
      continue;
    }
    int corr = CorrOpt();
    int all = AllOpt();
    int code = SetCode(t, all);
    if (t == SQLPT_UNION && Peek() == SQLPT_LPAREN) {
      // A parenthesised right operand; a UNION pair in it must be followed
      // by UNION and a further operand.
      Consume();
      Enter();
      bool itu = false;
      SQLOP* inner = SetExpr(0, &itu);
      Expect(SQLPT_RPAREN);
      Leave();
      if (itu) {
        // In A UNION (B UNION C) UNION D the pair is first joined with D, and that result becomes
        // the right operand of A.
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
  // Callers that do not care about the top operator pass null.
  if (topunion) *topunion = tu;
  return left;
}

// The rest of a subquery after its "(": a set expression, an optional
// ORDER BY and ")".
SQLOP* SubqueryRest(SQLOP* first) {
  // `first` is an operand the caller has already read, and the set expression goes on from it;
  // null means nothing has been read yet.
  SQLOP* q = first ? SetExprRest(first, 0, nullptr) : SetExpr(0, nullptr);
  if (Peek() == SQLPT_ORDER) {
    // ORDER BY wraps the query: the SORT node holds it in child 1 and the keys in child 3.
    SQLOP* s = Node(SQL_SORT);
    SQLPsetnode(s, 1, q);
    SQLPsetnode(s, 3, SortSpecs());
    q = s;
  }
  Expect(SQLPT_RPAREN);
  // Closes the level that the caller entered with the opening parenthesis.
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
    // Must be set after AS is consumed and before the next Peek, because that Peek reads the word.
    // Set later, a keyword used as alias would be refused.
    G().bypasskw = 1;
    if (Peek() != SQLPT_NAME) SyntaxError();
    a = Str();
    Consume();
    // Reset before another token is read, so the word behind the alias is a keyword again.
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
    // The length is checked before the copy into the fixed buffer. The token's text is used, not
    // its value, so a format such as 8.2 keeps its spelling.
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
  if (Peek() == SQLPT_NAMESTAR) {
    SQLPSTR first = g.lval.str2[0];
    // The qualifier is cut to 48 characters before the name node is made.
    first.len = first.len > 48 ? 48 : first.len;
    Consume();
    return Node2(SQL_VDOT, SQLPnamenode(SQL_NAME, &first), Node(SQL_STAR));
  }
  if (Accept(SQLPT_STAR)) return Node(SQL_STAR);
  // A select item may be a condition as well as a value.
  Res v = Cond(true);
  SQLPSTR alias = AliasOpt();
  SQLOP* attrs[3] = {nullptr, nullptr, nullptr};
  ColumnAttrs(attrs);
  if (attrs[1]) SQLPabort(SQLP_RC_UNSUPPORTED, "INFORMATs are not supported in select projections");
  // An item without alias, label and format is returned bare. Otherwise an ASGN node wraps it:
  // alias in child 0, expression in 1, label in 2, format in 3.
  if (alias.len < 1 && !attrs[0] && !attrs[2]) return v.n;
  SQLOP* a = Node(SQL_ASGN);
  if (alias.len >= 1) SQLPsetnode(a, 0, SQLPnamenode(SQL_ANAM, &alias));
  SQLPsetnode(a, 1, v.n);
  if (attrs[2]) SQLPsetnode(a, 2, attrs[2]);
  if (attrs[0]) SQLPsetnode(a, 3, attrs[0]);
  return a;
}

SQLOP* TableRef();

// Table name with its bracketed options.
SQLOP* TableName() {
  SQLPGCB& g = G();
  SQLOP* t = nullptr;
  switch (Peek()) {
    case SQLPT_NAME: {
      // A one-part name is passed on with an empty library name.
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
    case SQLPT_DICTIONARY: {
      SQLPSTR mem = g.lval.str2[1];
      Consume();
      if (SQLPchkdict(&mem) != 0) SQLPabort(SQLP_RC_SYNTAX, "invalid dictionary member");
      // Returns at once, so a dictionary table takes no bracketed options.
      return sqlp_dictnode(&mem);
    }
    default:
      SyntaxError();
  }
  SQLPSTR opts{};
  if (Accept(SQLPT_LBRACKET)) {
    // Accept consumed the bracket without reading ahead, so the raw reader starts right behind it.
    // A Peek in between would split the options into tokens.
    lex_rawstring('[', ']');
    sqlp_rawtext(&opts);
    Expect(SQLPT_RBRACKET);
  }
  // Called without brackets too, with an empty text.
  SQLPsettblopts(t, &opts);
  return t;
}

// CONNECTION TO name (raw query).
SQLOP* ConnectionQuery() {
  Expect(SQLPT_CONNECTION);
  Expect(SQLPT_TO);
  if (Peek() != SQLPT_NAME) SyntaxError();
  SQLPSTR name = Str();
  Consume();
  Expect(SQLPT_LPAREN);
  // As with table options, raw reading has to be switched on before any token behind the
  // parenthesis is read.
  lex_rawstring('(', ')');
  SQLPSTR text{};
  sqlp_rawtext(&text);
  Expect(SQLPT_RPAREN);
  return Node2(SQL_EXTR, SQLPnamenode(SQL_NAME, &name), SQLPlleafnode(SQL_EXTQ, &text));
}

// An inline view from its subquery: alias and column names.
SQLOP* InlineView(SQLOP* q) {
  // The view keeps its query in child 1, the alias in child 3 and the column names in child 4; the
  // last two stay empty when not given.
  SQLOP* v = Node(SQL_ILVW);
  SQLPsetnode(v, 1, q);
  SQLPSTR alias = AliasOpt();
  if (alias.len >= 1) SQLPsetnode(v, 3, SQLPnamenode(SQL_WNAM, &alias));
  if (Accept(SQLPT_LPAREN)) {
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
  // Sorts out what a table reference starts with: a connection query, a named table, or a
  // parenthesis that may open a subquery, a query in double parentheses or a join.
  int t = Peek();
  if (t == SQLPT_CONNECTION) {
    SQLOP* e = ConnectionQuery();
    SQLPSTR alias = AliasOpt();
    if (alias.len >= 1) SQLPsetnode(e, 3, SQLPnamenode(SQL_WNAM, &alias));
    return e;
  }
  if (t != SQLPT_LPAREN) {
    SQLOP* n = TableName();
    SQLPSTR alias = AliasOpt();
    if (alias.len < 1) return n;
    return Node2(SQL_ALIA, n, SQLPnamenode(SQL_WNAM, &alias));
  }
  Consume();
  Enter();
  // SubqueryRest takes the closing parenthesis and leaves the level.
  if (Peek() == SQLPT_SELECT) return InlineView(SubqueryRest(nullptr));
  if (Peek() == SQLPT_LPAREN) {
    // A parenthesised query first: a UNION of two subqueries, a UNION pair
    // inside a subquery, or the first table of a parenthesised join.
    Consume();
    Enter();
    bool tu = false;
    SQLOP* inner = SetExpr(0, &tu);
    SQLOP* order = nullptr;
    // The ORDER BY is kept apart for now, because a sorted query may not be the pair of the next
    // case.
    if (Peek() == SQLPT_ORDER) order = SortSpecs();
    Expect(SQLPT_RPAREN);
    Leave();
    // For example ((A UNION B) UNION C): the inner parentheses held a pair, and the rest of the
    // outer subquery is read on from it.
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
    // Two parenthesised subqueries, ((A) UNION (B)). The result is the set node itself, not an
    // inline view.
    if (Accept(SQLPT_UNION)) {
      int corr = CorrOpt();
      int all = AllOpt();
      SQLOP* right = Subquery();
      Expect(SQLPT_RPAREN);
      Leave();
      return SetNode(SetCode(SQLPT_UNION, all), inner, right, corr);
    }
    bool joined = false;
    SQLOP* j = JoinRest(InlineView(inner), &joined);
    // What remains must be a join that starts with a view, such as ((SELECT ...) a JOIN t ON ...).
    // A lone query in double parentheses ends here as a syntax error.
    if (!joined) SyntaxError();
    Expect(SQLPT_RPAREN);
    Leave();
    return j;
  }
  SQLOP* j = TableRef();
  // Parentheses around a table reference are accepted only when it is a join.
  if (j->code != SQL_JOIN && j->code != SQL_OTRJ) SyntaxError();
  Expect(SQLPT_RPAREN);
  Leave();
  return j;
}

SQLOP* JoinSpec() {
  if (Accept(SQLPT_ON)) return Cond(false).n;
  if (Peek() == SQLPT_USING) {
    Consume();
    // The list is read to its end before the clause is refused, so a malformed list is reported as
    // a syntax error instead. The position noted here is that of the token after USING.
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

// Folds joins to the left: a JOIN b ON p JOIN c ON q joins the result of a and b with c. *joined
// is set once a join has been read and is not cleared here.
SQLOP* JoinRest(SQLOP* left, bool* joined) {
  for (;;) {
    int t = Peek();
    int jt = -1;
    if (t == SQLPT_CROSS) {
      Consume();
      Expect(SQLPT_JOIN);
      // The operand is parsed although the join will be refused, so that a syntax error in it is
      // reported first.
      TableRef();
      SQLPabort(SQLP_RC_UNSUPPORTED, "CROSS joins not supported by ZUL");
    }
    if (t == SQLPT_NATURAL) {
      Consume();
      // OUTER is tried only after LEFT, RIGHT or FULL, not after INNER or a bare NATURAL.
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
    // A bare JOIN has just been consumed itself; the other words still need theirs, with an
    // optional OUTER for 1 to 3.
    if (t != SQLPT_JOIN) {
      if (jt > 0) Accept(SQLPT_OUTER);
      Expect(SQLPT_JOIN);
    }
    // Joins can nest without parentheses, so the level is counted here too.
    Enter();
    // The right side may hold joins of its own: in a JOIN b JOIN c ON p ON q, p belongs to b and
    // c, and q to the outer join.
    SQLOP* right = TableRef();
    SQLOP* spec = JoinSpec();
    Leave();
    // Type 0 is the inner join. The outer ones share a single node code, and child 3 tells left,
    // right and full apart.
    SQLOP* j = Node(jt ? SQL_OTRJ : SQL_JOIN);
    SQLPsetnode(j, 1, Node2(SQL_FROM, left, right));
    SQLPsetnode(j, 2, spec);
    if (jt) SQLPsetnode(j, 3, sqlp_jtagnode(jt));
    left = j;
    *joined = true;
  }
}

SQLOP* TableRef() {
  bool joined = false;
  return JoinRest(TablePrimary(), &joined);
}

// A single table is returned as it is; a, b, c become one FROM node with three children.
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
    // Set anew for each key before its first token is read, so a column named like a keyword can
    // be a key. SimpleValue clears it again in time for ASC, DESC or a comma.
    G().bypasskw = 1;
    Res v = SimpleValue();
    // Ascending unless DESC follows; a written ASC is merely skipped.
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
  sqlp_helppush(SQLH_SELECT);
  int selu = 0;
  if (Accept(SQLPT_DISTINCT) || Accept(SQLPT_UNIQUE)) {
    selu = 1;
  } else if (Peek() == SQLPT_ALL) {
    Consume();
    SQLPabort(SQLP_RC_UNSUPPORTED, "ZUL does not support the ALL set quantifier");
  }
  SQLOP* list = Node(SQL_OBJ);
  for (;;) {
    Append(list, SelectItem());
    if (!Accept(SQLPT_COMMA)) break;
  }
  Expect(SQLPT_FROM);
  SQLOP* from = FromList();
  // A comma list becomes a join without a condition, so the steps above find one input node in
  // child 1.
  if (from->code == SQL_FROM) {
    SQLOP* j = Node(SQL_JOIN);
    SQLPsetnode(j, 1, from);
    from = j;
  }
  SQLOP* where = nullptr;
  if (Accept(SQLPT_WHERE)) {
    Res w = Cond(true);
    // Besides a condition, only a bare literal or column may stand here; a function call or a
    // computed value is a syntax error.
    if (w.kind != K_COND && !IsSimple(w)) SyntaxError();
    where = w.n;
  }
  SQLOP* group = nullptr;
  // FORMATTED must be followed by GROUP BY, and it is kept as bit 4 in the flags of the group
  // list.
  bool formatted = Accept(SQLPT_FORMATTED);
  if (formatted || Peek() == SQLPT_GROUP) {
    Expect(SQLPT_GROUP);
    Expect(SQLPT_BY);
    group = SQLPmakenode(-1);
    for (;;) {
      Append(group, ValueExpr().n);
      if (!Accept(SQLPT_COMMA)) break;
    }
    group->code = SQL_GRP;
    if (formatted) group->nodeflags |= 4;
  }
  SQLOP* having = nullptr;
  if (Accept(SQLPT_HAVING)) having = Cond(false).n;
  sqlp_helppop(SQLH_SELECT);
  SQLOP* q = Node(selu ? SQL_SELU : SQL_SLCT);
  // The slots are fixed: output list 0, input 1, WHERE 2, GROUP BY 3, HAVING 4. The type pass
  // reads them by these numbers, so an absent clause leaves its slot empty.
  SQLPsetnode(q, 0, list);
  SQLPsetnode(q, 1, from);
  if (where) SQLPsetnode(q, 2, where);
  if (group) SQLPsetnode(q, 3, group);
  if (having) SQLPsetnode(q, 4, having);
  return q;
}

// ------------------------------------------------------------ values

Res Make(SQLOP* n, int kind) { return Res{n, kind}; }

Res Literal() {
  SQLPGCB& g = G();
  int t = Peek();
  switch (t) {
    case SQLPT_REALNUM: {
      double d = g.lval.d;
      // Built before the token is consumed, because g.text belongs to the current token.
      SQLOP* n = sqlp_litnnode(d, 0, g.text, g.textlen);
      Consume();
      return Make(n, K_LITERAL);
    }
    case SQLPT_INTEGER: {
      SQLOP* n = sqlp_litnnode((double)g.lval.u, 0, nullptr, 0);
      Consume();
      return Make(n, K_LITERAL);
    }
    case SQLPT_MISSINGVAL: {
      double d = 0;
      // The low byte of the token's value is the letter of the missing value, passed on in lower
      // case.
      SQLPmakemiss(&d, tolower((int)(g.lval.u & 0xff)));
      Consume();
      return Make(sqlp_litnnode(d, 0, nullptr, 0), K_LITERAL);
    }
    case SQLPT_STRING:
    case SQLPT_REFSTRING: {
      SQLPSTR s = Str();
      Consume();
      SQLOP* n = SQLPcleafnode(SQL_LITC, &s);
      // Flag 1 keeps a REFSTRING apart from an ordinary string.
      n->nodeflags = t == SQLPT_REFSTRING ? 1 : 0;
      return Make(n, K_LITERAL);
    }
    case SQLPT_DATELIT:
    case SQLPT_TIMELIT:
    case SQLPT_DATETIMELIT: {
      SQLPSTR s = Str();
      Consume();
      // The kind (1 date, 2 time, 3 datetime) selects the conversion mode and the error text, and
      // is stored with the numeric value.
      int kind = t == SQLPT_DATELIT ? 1 : t == SQLPT_TIMELIT ? 2 : 3;
      int mode = kind == 1 ? Z_STR2DT_DATE : kind == 2 ? Z_STR2DT_TIME : Z_STR2DT_DATE | Z_STR2DT_TIME;
      double v = 0;
      if (zstr2dt(sqlp_text(&s), s.len, mode, &v) != 0)
        SQLPabort(SQLP_RC_SYNTAX, kind == 1   ? "invalid DATE string"
                                  : kind == 2 ? "invalid TIME string"
                                              : "invalid DATETIME string");
      return Make(sqlp_litnnode(v, kind, nullptr, 0), K_LITERAL);
    }
    case SQLPT_NULL:
      Consume();
      return Make(Node(SQL_NULL), K_LITERAL);
    default:
      SyntaxError();
  }
}

// Must list the same tokens as the cases of Literal: Primary and SimpleValue call it only when
// this answers true, and otherwise try something else.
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

// A plain name gives NAME, one behind CALCULATED gives XNAM, and a two-part name gives a VDOT node
// over two NAMEs.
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
  // Cleared once the value's last token is consumed and before the next one is read, so the word
  // after the key is seen as a keyword.
  G().bypasskw = 0;
  return r;
}

// name ( arguments ): the name token is read and `name` holds it.
Res FunctionCall(SQLPSTR name) {
  // Function names are stored in upper case, so their spelling in the statement does not matter;
  // at most 48 characters are changed.
  for (int i = 0; i < name.len && i < 48; ++i) name.buf[i] = (char)toupper((unsigned char)name.buf[i]);
  Expect(SQLPT_LPAREN);
  Enter();
  SQLOP* fnam = SQLPnamenode(SQL_FNAM, &name);
  SQLOP* list = nullptr;
  if (Accept(SQLPT_DISTINCT)) {
    SQLOP* d = Node(SQL_FDIS);
    // DISTINCT takes one operand, a star or a value, wrapped in an FDIS node that stands as the
    // only argument.
    SQLPsetnode(d, 0, Accept(SQLPT_STAR) ? Node(SQL_STAR) : ValueExpr().n);
    list = Node(SQL_FLST);
    SQLPsetnode(list, 1, d);
  } else if (Accept(SQLPT_STAR)) {
    list = Node(SQL_FLST);
    SQLPsetnode(list, 1, Node(SQL_STAR));
  } else {
    // An argument may be a bare format as well as a condition or value.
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
      list = SQLPmakenode(-1);
      // The first argument goes to index 1, which keeps child 0 free for the function name set at
      // the end; later ones are appended.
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
  int slot = 1;  // slot 0: the operand of the simple form, or nothing
  // A WHEN right behind CASE means the searched form with conditions; anything else is the operand
  // of the simple form, whose WHENs hold values.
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
      if (Peek() == SQLPT_IS) {
        // In the simple form a WHEN may also test a column or function call for NULL; other values
        // may not be tested so.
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
    // ELSE is a WHEN node with child 0 left empty, which is how type_case recognises it.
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
  // The kind becomes K_VALUE even for a column or literal, so a parenthesised one no longer counts
  // as simple.
  return Make(v.n, K_VALUE);
}

Res Primary() {
  int t = Peek();
  if (IsLiteralToken(t)) return Literal();
  switch (t) {
    case SQLPT_NAME: {
      SQLPSTR s = Str();
      Consume();
      // Only the next token tells a function call from a column. Looking at it overwrites lval,
      // hence the copy in `s`.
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
      if (Peek() == SQLPT_SELECT) return Make(SubqueryRest(nullptr), K_VALUE);
      return ParenValueRest();
    default:
      SyntaxError();
  }
}

// Signs bind tighter than any binary operator, because BinaryRest takes its operands from here: -a
// ** 2 is (-a) ** 2.
Res Unary() {
  int t = Peek();
  if (t != SQLPT_PLUS && t != SQLPT_MINUS) return Primary();
  Consume();
  // Counts each sign as a level, so a long run of signs cannot recurse without limit.
  Enter();
  Res v = Unary();
  Leave();
  // A plus sign leaves no node, but the result no longer counts as a literal or column.
  if (t == SQLPT_PLUS) return Make(v.n, K_VALUE);
  SQLOP* n = Node(SQL_ANEG);
  SQLPsetnode(n, 0, v.n);
  return Make(n, K_VALUE);
}

// Concatenation binds loosest, so a || b + c concatenates a with the sum. A 0 ends the expression.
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

// Goes on from an operand already read, which lets BoolPrimary resume after a closing parenthesis.
Res BinaryRest(Res lhs, int minprec) {
  for (;;) {
    int op = Peek();
    int p = BinPrec(op);
    if (p == 0 || p < minprec) return lhs;
    Consume();
    Res rhs = Unary();
    for (;;) {
      int p2 = BinPrec(Peek());
      // A tighter operator takes the right operand first: in a + b * c, b joins c. Equal operators
      // group left, so a - b - c is (a - b) - c, but powers group right: 2 ** 3 ** 2 is 2 ** 9.
      if (!(p2 > p || (p2 == p && p2 == 4))) break;
      Enter();
      rhs = BinaryRest(rhs, p2);
      Leave();
    }
    SQLOP* n;
    switch (op) {
      case SQLPT_CONCAT:
        // A chain is kept flat: a || b || c is one node with three children.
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

// A row value on the right of a comparison.
SQLOP* RowValue() { return ValueExpr().n; }

// An IN list: signed literals only.
SQLOP* InValues() {
  Expect(SQLPT_LPAREN);
  Enter();
  // Both subquery branches return at once, since SubqueryRest takes the closing parenthesis and
  // leaves the level.
  if (Peek() == SQLPT_SELECT) return SubqueryRest(nullptr);
  if (Peek() == SQLPT_LPAREN) return SubqueryRest(nullptr);
  SQLOP* set = SQLPmakenode(-1);
  for (;;) {
    int sign = 0;
    if (Accept(SQLPT_PLUS))
      sign = 1;
    else if (Accept(SQLPT_MINUS))
      sign = -1;
    // Literal refuses any other token, so an IN list cannot hold columns or expressions.
    SQLOP* lit = Literal().n;
    if (sign < 0) {
      if (lit->code != SQL_LITN) SQLPabort(SQLP_RC_SYNTAX, "only NUMERIC constants may be negated");
      // A missing value stays what it is.
      if (!std::isnan(lit->u.nleaf.nbr)) lit->u.nleaf.nbr = -lit->u.nleaf.nbr;
    }
    Append(set, lit);
    if (!Accept(SQLPT_COMMA)) break;
  }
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
    // A quantifier needs a subquery and ends the predicate; no chained comparison is read after
    // it.
    if (q == SQLPT_ALL || q == SQLPT_SOME || q == SQLPT_ANY) {
      Consume();
      SQLOP* quant = Node(q == SQLPT_ALL ? SQL_SALL : SQL_SANY);
      SQLPsetnode(quant, 0, Subquery());
      SQLPsetnode(op, 1, quant);
      return Make(op, K_COND);
    }
    SQLPsetnode(op, 1, RowValue());
    // In a < b <= c the first node holds a and b, and child 2 is a <= node whose only child is c.
    // More comparisons are appended the same way.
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
    // After a value, NOT is allowed only before these three words.
    if (t != SQLPT_BETWEEN && t != SQLPT_IN && t != SQLPT_LIKE) SyntaxError();
  }
  switch (t) {
    case SQLPT_BETWEEN: {
      Consume();
      SQLOP* lo = ValueExpr().n;
      // This AND belongs to BETWEEN. ValueExpr stops in front of it, so the connective loop does
      // not see it.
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
      if (!Accept(SQLPT_NULL) && !Accept(SQLPT_MISSING)) SyntaxError();
      SQLOP* op = Node(isnot ? SQL_NTNL : SQL_ISNL);
      SQLPsetnode(op, 0, v.n);
      return Make(op, K_COND);
    }
    case SQLPT_MATCH:
      Consume();
      Accept(SQLPT_UNIQUE);
      if (!Accept(SQLPT_PARTIAL)) Accept(SQLPT_FULL);
      // The subquery is parsed before the refusal, so a syntax error in it is reported first.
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
    Res sub = Make(SubqueryRest(nullptr), K_VALUE);
    // A subquery may be the first operand of a longer value, as in (SELECT ...) + 1 > x, so the
    // operators and then the predicate are read on from it.
    return PredicateRest(BinaryRest(sub, 1));
  }
  // The parenthesis may hold a condition or a value, and this is known only afterwards by the
  // kind. For (a + b) * c > 5 the value path below goes on with the multiplication.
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
  // For a plain value there is nothing to do: PredicateRest has already dealt with an IS behind
  // it.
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
  // IS TRUE and IS NOT FALSE leave the condition as it is; IS FALSE and IS NOT TRUE wrap it in a
  // NOT node.
  bool truth = (t == SQLPT_TRUE) != isnot;
  if (truth) return r;
  SQLOP* n = Node(SQL_LNOT);
  SQLPsetnode(n, 0, r.n);
  return Make(n, K_COND);
}

Res NotExpr() {
  if (!Accept(SQLPT_NOT)) return BoolTest();
  // NOT covers a single test, not a whole AND chain: NOT a = b AND c = d negates the first
  // comparison only. The operand must be a condition.
  Res r = BoolTest();
  if (r.kind != K_COND) SyntaxError();
  SQLOP* n = Node(SQL_LNOT);
  SQLPsetnode(n, 0, r.n);
  return Make(n, K_COND);
}

// AND binds tighter than OR; a chain of one connective is one node.
Res Connective(int tok, int code, Res (*operand)()) {
  Res left = operand();
  while (Peek() == tok) {
    // Checked only when a connective follows, so a lone value passes through to callers that
    // accept one.
    if (left.kind != K_COND) SyntaxError();
    Consume();
    Res right = operand();
    if (right.kind != K_COND) SyntaxError();
    // The chain grows in place: a AND b AND c is one node with three children. A parenthesised
    // left side of the same connective is extended likewise.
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

Res Cond(bool allow_value) {
  Res r = OrExpr();
  // Callers that need a truth value, such as ON and HAVING, pass false and get a syntax error for
  // a bare value.
  if (!allow_value && r.kind != K_COND) SyntaxError();
  return r;
}

}  // namespace

// One statement: an empty one, a lone semicolon, or a query and its
// semicolon (not read past).
SQLOP* sqlp_statement() {
  SQLPGCB& g = G();
  int t = Peek();
  if (t == SQLPT_END) {
    // Tells the caller that the text is used up. A lone semicolon also returns null but leaves
    // `more` as it is.
    g.more = 0;
    return nullptr;
  }
  if (t == SQLPT_SEMICOLON) {
    Consume();
    return nullptr;
  }
  if (t != SQLPT_SELECT && t != SQLPT_LPAREN) {
    // Cleared before the error leaves this routine, because SyntaxError does not return.
    g.more = 0;
    SyntaxError();
  }
  SQLOP* q = SetExpr(0, nullptr);
  if (Peek() == SQLPT_ORDER) {
    SQLOP* s = Node(SQL_SORT);
    SQLPsetnode(s, 1, q);
    SQLPsetnode(s, 3, SortSpecs());
    q = s;
  }
  SQLOP* stmt = Node(SQL_SSEL);
  SQLPsetnode(stmt, 0, q);
  // Consumes the semicolon without looking at what follows, so the next statement's first token is
  // still unread.
  Expect(SQLPT_SEMICOLON);
  return stmt;
}
