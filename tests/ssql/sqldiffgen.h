// Generated queries for the differential check (sqldiff_test.cpp): each
// written twice, in this dialect and as the same question to SQLite under
// the rules of tests/e2e/sqlpeer.h.  SQLite holds a character value
// without its trailing blanks and a missing number as NULL; every
// comparison it is asked compares coalesce(x, -1e300), so that a missing
// value is the lowest and equal to another missing value; every character
// column is read as coalesce(c, '') (a row a left join made up is blank).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sqldiffgen {

// A column of a table: its name and kind.
struct Col {
  const char* name;
  bool num;
};
struct Table {
  const char* name;
  std::vector<Col> cols;
};

// The three tables, their rows in both dialects (missing values,
// duplicates, leading and trailing blanks), and the indexes the check adds
// for its second round.
inline const std::vector<Table>& Tables() {
  static const std::vector<Table> t = {
      {"da", {{"k", true}, {"v", true}, {"c", false}}},
      {"db", {{"k", true}, {"w", true}, {"d", false}}},
      {"dc", {{"k", true}, {"c", false}, {"z", true}}},
  };
  return t;
}

struct Script {
  std::string ours, lite;
};

inline Script Setup() {
  Script s;
  s.ours =
      "create table da (k num, v num, c char(4));"
      "insert into da values (1, 2, 'ab') values (1, 2, 'ab  ') values (2, -1.5, ' a') values (3, 10, 'b')"
      " values (., 0, '') values (2, ., 'AB') values (4, 2, 'a b') values (., ., 'b');"
      "create table db (k num, w num, d char(6));"
      "insert into db values (1, 5, 'ab') values (2, 2, 'b') values (2, 7, 'zz  z') values (., 1, ' a')"
      " values (5, ., '') values (3, 2, 'ab') values (1, -3, 'b');"
      "create table dc (k num, c char(4), z num);"
      "insert into dc values (1, 'ab', 1) values (., 'b', .) values (3, '', 2) values (3, 'ab', 2)"
      " values (6, 'zz', 0.5) values (2, ' a', .);";
  s.lite =
      "create table da (k real, v real, c text);"
      "insert into da values (1, 2, 'ab'), (1, 2, 'ab'), (2, -1.5, ' a'), (3, 10, 'b'),"
      " (null, 0, ''), (2, null, 'AB'), (4, 2, 'a b'), (null, null, 'b');"
      "create table db (k real, w real, d text);"
      "insert into db values (1, 5, 'ab'), (2, 2, 'b'), (2, 7, 'zz  z'), (null, 1, ' a'),"
      " (5, null, ''), (3, 2, 'ab'), (1, -3, 'b');"
      "create table dc (k real, c text, z real);"
      "insert into dc values (1, 'ab', 1), (null, 'b', null), (3, '', 2), (3, 'ab', 2),"
      " (6, 'zz', 0.5), (2, ' a', null);";
  return s;
}

inline std::string Indexes() {
  return "create index k on da(k); create index c on da(c); create index kw on db(k, w);"
         "create index d on db(d); create index k on dc(k); create index z on dc(z);";
}

// An expression in both dialects, and its kind.
struct Expr {
  std::string ours, lite;
  bool num = true;
  bool agg = false;  // holds an aggregate
};

// A table of a FROM clause under its alias.
struct Ref {
  const Table* t;
  std::string alias;
};

// One generated query: both texts, the kinds of its result columns and the
// columns (0-based) its ORDER BY orders by.
struct Query {
  std::string ours, lite;
  std::vector<bool> kinds;
  std::vector<size_t> keys;
};

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  // Query number `n` (its first column is named q<n>, which finds its
  // answer among the others of a run).
  Query Next(int n) {
    name_ = "q" + std::to_string(n);
    Query q;
    switch (Pick(10)) {
      case 0:
      case 1:
      case 2:
        q = Plain();
        break;
      case 3:
      case 4:
        q = Grouped();
        break;
      case 5:
        q = Ungrouped();
        break;
      case 6:
      case 7:
        q = SetOp();
        break;
      default:
        q = JoinOn();
        break;
    }
    return q;
  }

 private:
  int Pick(int n) { return (int)(rng_() % (uint64_t)n); }
  bool Chance(int pct) { return Pick(100) < pct; }

  // ------------------------------------------------------------ values
  Expr NumLit() {
    static const char* const lits[] = {"0", "1", "2", "3", "-1.5", "10", "5", "2.5"};
    const char* l = lits[Pick(8)];
    return {l, l, true};
  }
  // An empty literal is left out of select lists (`selected`): a result
  // column of no length is refused by design (message 769), where SQLite
  // answers ''.
  Expr CharLit(bool selected = false) {
    static const char* const lits[] = {"ab", "b", "", " a", "AB", "zz", "a b", "ab  "};
    std::string l = lits[Pick(8)];
    if (selected && l.empty()) l = "b";
    std::string lite = l;
    while (!lite.empty() && lite.back() == ' ') lite.pop_back();
    return {"'" + l + "'", "'" + lite + "'", false};
  }
  Expr ColOf(const Ref& r, bool num) {
    std::vector<const Col*> fit;
    for (const Col& c : r.t->cols)
      if (c.num == num) fit.push_back(&c);
    const Col* c = fit[(size_t)Pick((int)fit.size())];
    const std::string q = r.alias + "." + c->name;
    return {q, num ? q : "coalesce(" + q + ", '')", num};
  }
  Expr Column(const std::vector<Ref>& from, bool num) { return ColOf(from[(size_t)Pick((int)from.size())], num); }

  Expr Num(const std::vector<Ref>& from, int depth) {
    const int p = Pick(depth > 0 ? 6 : 3);
    if (p == 0) return NumLit();
    if (p <= 2) return Column(from, true);
    Expr a = Num(from, depth - 1), b = Num(from, depth - 1);
    if (p == 5) return {"abs(" + a.ours + ")", "abs(" + a.lite + ")", true};
    static const char* const ops[] = {" + ", " - ", " * "};
    const char* op = ops[Pick(3)];
    return {"(" + a.ours + op + b.ours + ")", "(" + a.lite + op + b.lite + ")", true};
  }
  Expr Chr(const std::vector<Ref>& from, bool selected = false) {
    if (Chance(70)) return Column(from, false);
    if (Chance(50)) return CharLit(selected);
    Expr c = Column(from, false);
    return {"upcase(" + c.ours + ")", "upper(" + c.lite + ")", false};
  }

  // ------------------------------------------------------------ predicates
  static std::string Coal(const Expr& e) { return e.num ? "coalesce(" + e.lite + ", -1e300)" : e.lite; }
  Expr Cmp(const Expr& a, const Expr& b) {
    static const char* const ops[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    const char* op = ops[Pick(6)];
    return {a.ours + op + b.ours, Coal(a) + op + Coal(b), true};
  }
  Expr Pred(const std::vector<Ref>& from, int depth) {
    const int p = Pick(depth > 0 ? 12 : 8);
    switch (p) {
      case 0:
      case 1:
        return Cmp(Num(from, 1), Chance(50) ? NumLit() : Num(from, 1));
      case 2:
        return Cmp(Chr(from), Chance(60) ? CharLit() : Chr(from));
      case 3: {
        Expr e = Num(from, 1);
        std::vector<std::string> lits;
        std::string o, l;
        const int n = 1 + Pick(4);
        for (int i = 0; i < n; ++i) {
          const bool miss = Chance(15);
          Expr x = NumLit();
          o += (i ? ", " : "") + (miss ? std::string(".") : x.ours);
          l += (i ? ", " : "") + (miss ? std::string("-1e300") : x.lite);
        }
        const bool neg = Chance(30);
        return {e.ours + (neg ? " not in (" : " in (") + o + ")", Coal(e) + (neg ? " not in (" : " in (") + l + ")",
                true};
      }
      case 4: {
        Expr e = Chance(70) ? Column(from, true) : Num(from, 1);
        int a = Pick(6) - 1, b = a + Pick(6);
        const bool neg = Chance(25);
        const std::string bw = std::string(neg ? " not between " : " between ") + std::to_string(a) + " and " +
                               std::to_string(b);
        return {e.ours + bw, Coal(e) + bw, true};
      }
      case 5: {
        Expr e = Chance(70) ? Column(from, true) : Chr(from);
        const bool neg = Chance(40);
        if (e.num) return {e.ours + (neg ? " is not missing" : " is missing"), e.lite + (neg ? " is not null" : " is null"), true};
        return {e.ours + (neg ? " is not missing" : " is missing"), e.lite + (neg ? " <> ''" : " = ''"), true};
      }
      case 6:
        return Subquery(from);
      case 7:
        return Cmp(Column(from, true), Column(from, true));
      case 8:
      case 9: {
        Expr a = Pred(from, depth - 1), b = Pred(from, depth - 1);
        const bool conj = p == 8;
        return {"(" + a.ours + (conj ? " and " : " or ") + b.ours + ")",
                "(" + a.lite + (conj ? " and " : " or ") + b.lite + ")", true};
      }
      default: {
        Expr a = Pred(from, depth - 1);
        return {"not (" + a.ours + ")", "not (" + a.lite + ")", true};
      }
    }
  }

  // A subquery predicate: IN, EXISTS (correlated or not), or a comparison
  // with a scalar aggregate.
  Expr Subquery(const std::vector<Ref>& from) {
    const Table& t = Tables()[(size_t)Pick(3)];
    Ref inner{&t, "s" + std::to_string(++sub_)};
    const std::vector<Ref> in{inner};
    const int p = Pick(4);
    const std::string fr = " from " + std::string(t.name) + " " + inner.alias;
    if (p == 0) {
      Expr e = Column(from, true);
      Expr s = ColOf(inner, true);
      std::string w, wl;
      if (Chance(50)) {
        Expr c = Pred(in, 0);
        w = " where " + c.ours;
        wl = " where " + c.lite;
      }
      const bool neg = Chance(30);
      const char* kw = neg ? " not in " : " in ";
      return {e.ours + kw + "(select " + s.ours + fr + w + ")", Coal(e) + kw + "(select " + Coal(s) + fr + wl + ")",
              true};
    }
    if (p == 1) {
      Expr e = Column(from, false);
      Expr s = ColOf(inner, false);
      return {e.ours + " in (select " + s.ours + fr + ")", e.lite + " in (select " + s.lite + fr + ")", true};
    }
    if (p == 2) {
      // Correlated EXISTS on the key.
      Expr o = Column(from, true);
      Expr s = ColOf(inner, true);
      Expr c = Pred(in, 0);
      const bool neg = Chance(30);
      const char* kw = neg ? "not exists " : "exists ";
      return {std::string(kw) + "(select *" + fr + " where " + s.ours + " = " + o.ours + " and " + c.ours + ")",
              std::string(kw) + "(select *" + fr + " where " + Coal(s) + " = " + Coal(o) + " and " + c.lite + ")",
              true};
    }
    static const char* const aggs[] = {"min", "max", "avg", "sum"};
    const char* a = aggs[Pick(4)];
    Expr s = ColOf(inner, true);
    Expr e = Column(from, true);
    Expr sub{std::string("(select ") + a + "(" + s.ours + ")" + fr + ")",
             std::string("(select ") + a + "(" + s.lite + ")" + fr + ")", true};
    return Cmp(e, sub);
  }

  // ------------------------------------------------------------ FROM
  std::vector<Ref> From(int most) {
    const int n = 1 + Pick(most);
    std::vector<Ref> refs;
    for (int i = 0; i < n; ++i) refs.push_back({&Tables()[(size_t)Pick(3)], std::string(1, (char)('a' + i))});
    return refs;
  }
  static std::string FromText(const std::vector<Ref>& refs) {
    std::string s;
    for (size_t i = 0; i < refs.size(); ++i) s += (i ? ", " : "") + std::string(refs[i].t->name) + " " + refs[i].alias;
    return s;
  }
  // The WHERE of a comma join: mostly equalities on the keys, then more.
  Expr Where(const std::vector<Ref>& refs) {
    std::vector<Expr> parts;
    for (size_t i = 1; i < refs.size(); ++i)
      if (Chance(85)) {
        const Ref& a = refs[(size_t)Pick((int)i)];
        Expr x = Chance(80) ? Expr{a.alias + ".k", a.alias + ".k", true} : ColOf(a, true);
        Expr y = Chance(80) ? Expr{refs[i].alias + ".k", refs[i].alias + ".k", true} : ColOf(refs[i], true);
        if (Chance(10)) {
          x = ColOf(a, false);
          y = ColOf(refs[i], false);
        }
        parts.push_back({x.ours + " = " + y.ours, Coal(x) + " = " + Coal(y), true});
      }
    if (Chance(75)) parts.push_back(Pred(refs, 2));
    Expr w{"", "", true};
    for (size_t i = 0; i < parts.size(); ++i) {
      w.ours += (i ? " and " : "") + parts[i].ours;
      w.lite += (i ? " and " : "") + parts[i].lite;
    }
    return w;
  }
  static std::string WhereText(const std::string& w) { return w.empty() ? "" : " where " + w; }

  // An ORDER BY over some of the `n` result columns, by position.
  void OrderBy(Query* q, size_t n) {
    if (!Chance(40)) return;
    const size_t k = 1 + (size_t)Pick((int)std::min<size_t>(n, 2));
    std::string s = " order by ";
    std::vector<size_t> used;
    for (size_t i = 0; i < k; ++i) {
      size_t c = (size_t)Pick((int)n);
      if (std::find(used.begin(), used.end(), c) != used.end()) continue;
      used.push_back(c);
      s += (used.size() > 1 ? ", " : "") + std::to_string(c + 1) + (Chance(30) ? " desc" : "");
    }
    q->keys = used;
    q->ours += s;
    q->lite += s;
  }

  // The select list: `n` expressions named q<n>, c1, c2 ...
  std::string Name(size_t i) const { return i == 0 ? name_ : "c" + std::to_string(i); }
  void SelectList(Query* q, const std::vector<Expr>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      q->ours += (i ? ", " : "") + items[i].ours + " as " + Name(i);
      q->lite += (i ? ", " : "") + items[i].lite + " as " + Name(i);
      q->kinds.push_back(items[i].num);
    }
  }
  Expr Item(const std::vector<Ref>& from) {
    if (Chance(25)) return Chr(from, true);
    return Chance(60) ? Column(from, true) : Num(from, 1);
  }

  // ------------------------------------------------------------ shapes
  // A select of one to three items made by `item` over a comma join of
  // up to `most` tables and its WHERE.
  template <class Item>
  Query CommaJoin(const char* select, int most, Item item) {
    std::vector<Ref> from = From(most);
    Query q;
    q.ours = q.lite = select;
    std::vector<Expr> items;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) items.push_back(item(from));
    SelectList(&q, items);
    Expr w = Where(from);
    q.ours += " from " + FromText(from) + WhereText(w.ours);
    q.lite += " from " + FromText(from) + WhereText(w.lite);
    return q;
  }

  Query Plain() {
    Query q = CommaJoin(Chance(30) ? "select distinct " : "select ", 3, [&](const std::vector<Ref>& f) { return Item(f); });
    OrderBy(&q, q.kinds.size());
    return q;
  }

  Expr Agg(const std::vector<Ref>& from) {
    const int p = Pick(7);
    if (p == 0) return {"count(*)", "count(*)", true, true};
    Expr e = Chance(70) ? Column(from, true) : Num(from, 1);
    static const char* const fn[] = {"count", "sum", "avg", "min", "max", "count"};
    if (p == 6) return {"count(distinct " + e.ours + ")", "count(distinct " + e.lite + ")", true, true};
    return {std::string(fn[p - 1]) + "(" + e.ours + ")", std::string(fn[p - 1]) + "(" + e.lite + ")", true, true};
  }

  Query Grouped() {
    std::vector<Ref> from = From(2);
    Query q;
    q.ours = q.lite = "select ";
    std::vector<Expr> keys;
    const int nk = 1 + Pick(2);
    for (int i = 0; i < nk; ++i) keys.push_back(Chance(30) ? Column(from, false) : Column(from, true));
    std::vector<Expr> items = keys;
    const int na = 1 + Pick(2);
    for (int i = 0; i < na; ++i) items.push_back(Agg(from));
    SelectList(&q, items);
    Expr w = Where(from);
    q.ours += " from " + FromText(from) + WhereText(w.ours) + " group by ";
    q.lite += " from " + FromText(from) + WhereText(w.lite) + " group by ";
    for (size_t i = 0; i < keys.size(); ++i) {
      q.ours += (i ? ", " : "") + keys[i].ours;
      q.lite += (i ? ", " : "") + keys[i].lite;
    }
    if (Chance(40)) {
      Expr h = Cmp(Agg(from), NumLit());
      q.ours += " having " + h.ours;
      q.lite += " having " + h.lite;
    }
    OrderBy(&q, items.size());
    return q;
  }

  Query Ungrouped() {
    return CommaJoin("select ", 2, [&](const std::vector<Ref>& f) { return Agg(f); });
  }

  // Two single-table selects of the same kinds joined by a set operator.
  Query SetOp() {
    const int n = 1 + Pick(2);
    std::vector<bool> kinds;
    for (int i = 0; i < n; ++i) kinds.push_back(Chance(70));
    Query q;
    static const char* const ops[] = {" union ", " union all ", " except ", " intersect "};
    const char* op = ops[Pick(4)];
    for (int side = 0; side < 2; ++side) {
      std::vector<Ref> from{{&Tables()[(size_t)Pick(3)], side ? "y" : "x"}};
      std::vector<Expr> items;
      for (bool k : kinds) items.push_back(k && Chance(30) ? Num(from, 1) : Column(from, k));
      Query part;
      part.ours = part.lite = "select ";
      SelectList(&part, items);
      Expr w = Chance(70) ? Pred(from, 1) : Expr{"", "", true};
      q.ours += (side ? op : "") + part.ours + " from " + FromText(from) + WhereText(w.ours);
      q.lite += (side ? op : "") + part.lite + " from " + FromText(from) + WhereText(w.lite);
      q.kinds = part.kinds;
    }
    OrderBy(&q, (size_t)n);
    return q;
  }

  // Inner and left joins written with ON, the last join sometimes a comma
  // join whose condition goes to the WHERE (a left join followed by a
  // comma join, the WHERE comparing their tables).
  Query JoinOn() {
    std::vector<Ref> from = From(3);
    if (from.size() < 2) from.push_back({&Tables()[(size_t)Pick(3)], "b"});
    Query q;
    q.ours = q.lite = "select ";
    std::vector<Expr> items;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) items.push_back(Item(from));
    SelectList(&q, items);
    std::string fo = std::string(from[0].t->name) + " " + from[0].alias, fl = fo;
    std::vector<Expr> where;
    for (size_t i = 1; i < from.size(); ++i) {
      const bool left = Chance(50);
      // Only the last: an ON after a comma may name only the tables after it.
      const bool comma = !left && i + 1 == from.size() && Chance(40);
      const Ref& a = from[(size_t)Pick((int)i)];
      Expr x = Chance(85) ? Expr{a.alias + ".k", a.alias + ".k", true} : ColOf(a, true);
      Expr y{from[i].alias + ".k", from[i].alias + ".k", true};
      std::string on = x.ours + " = " + y.ours, onl = Coal(x) + " = " + Coal(y);
      if (Chance(30)) {
        Expr c = Pred({from[i]}, 0);
        on += " and " + c.ours;
        onl += " and " + c.lite;
      }
      const std::string kw = left ? " left join " : " inner join ";
      const std::string t = std::string(from[i].t->name) + " " + from[i].alias;
      if (comma) {
        fo += ", " + t;
        fl += ", " + t;
        where.push_back({on, onl, true});
        // A second comparison with the same column: with the first it
        // implies a comparison of two columns of the earlier tables, which
        // the planner places by itself.
        if (Chance(50)) where.push_back(Cmp(Column({from.begin(), from.begin() + (long)i}, true), y));
        continue;
      }
      fo += kw + t + " on " + on;
      fl += kw + t + " on " + onl;
    }
    q.ours += " from " + fo;
    q.lite += " from " + fl;
    if (Chance(50)) where.push_back(Pred(from, 1));
    for (size_t i = 0; i < where.size(); ++i) {
      q.ours += (i ? " and " : " where ") + where[i].ours;
      q.lite += (i ? " and " : " where ") + where[i].lite;
    }
    OrderBy(&q, items.size());
    return q;
  }

  std::mt19937_64 rng_;
  std::string name_;
  int sub_ = 0;
};

}  // namespace sqldiffgen
