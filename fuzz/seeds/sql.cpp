// Seeds of the SQL parser: the statements of its tests, each behind the
// byte that picks the grammar variant.
#include "seeds.h"

namespace fuzzseeds {

// Turns a fixed table of SQL statements into one input file each for the sqlparse target. A single
// counter drives the loop: its remainder by 4 becomes the first byte of the input, and its full
// value becomes the number in the file name. The statement's text follows as plain bytes, and Seed
// writes the result to disk, ending the program if it cannot. Position in the table therefore
// matters: moving an entry changes the file it lands in and can change the grammar it is parsed
// with.
void SeedsSql() {
  // Entries count from 0 and the first insert statement is entry 36, so 36 % 4 = 0 starts the turn
  // of grammars there. Adding or removing entries above it shifts that turn for the ones that
  // follow, unless it is done in groups of four. Where a statement spans two literals the compiler
  // joins them, and the parentheses mark this as intended; a comma left out between two entries
  // would join them just as silently.
  static const char* const kStatements[] = {
      "select a.b, t.* from lib.t;",
      "select 'it''s', '', \"&ref\", 4294967295, 4294967296, 1.5e3, .5, ., .a, ._ from t;",
      "select '01jan2000'd, '10:00't, '01jan2000:10:00'dt, comma10.2, a=*b from t;",
      "select left(x, 2), class, data from t left join u on t.a = u.a;",
      "select a from t union select b from u intersect select c from v;",
      "select a from t except select b from u union select c from v;",
      "(select a from t union select b from u) union corr all select c from v;",
      "select a from t union (select b from u intersect select c from v); select 1 from x;",
      "select a from t outer union corr select b from u;",
      "select * from a join b on x = 1 join c on y = 2;",
      "select * from a, b left join c on d = 1, (x full outer join y on p = q);",
      ("select distinct t.a as x label='L' format=comma10.2, count(*) from lib.t t where a "
       "group by a having count(*) > 1 order by 1, desc desc;"),
      "select x as from, y format=8.2 from t[where=(x>1)] as u;",
      "select * from (select a from t) v (c), connection to db (select ')' from x) w;",
      "select * from dictionary.tables, dictionarycolumns;",
      "select a from t, u formatted group by a;",
      "select * from t where x = 2 ** 3 ** 2 and y = -2 ** 2 or z = a + b || c;",
      "select * from t where a < b < c and x between 1 and 2 and x in (1, -2, .a);",
      "select * from t where x = any (select a from t) and exists (select b from u order by b);",
      "select * from t where x is null and y is not missing and z like 'a%' and w ? 'x';",
      "select * from t where (a = 1) is not true and not (b = 2);",
      "select case when a = 1 then 2 else 3 end, case a when 1 then 2 when f(b) is null then 4 end from t;",
      "select f(), g(distinct a), h(1, b = 2, date9.), count(distinct *) from t;",
      "select all a from t;",
      "select * from a cross join b;",
      "select * from a natural left join b;",
      "select * from a join b using (c);",
      "select * from t where (a = 1) is unknown or (a, b) = (1, 2);",
      "select * from t where a match unique (select b from u) or a overlaps b;",
      "select * from t where x in (-'a');",
      "select a informat=date9. from t;",
      "select * from dictionary.x;",
      "select a, length as nullable, label , format from t;",
      "select a from t",
      ";",
      "",
      // Statements other than queries; the position picks the grammar
      // (ryxo, odbc, tesk, vorp in turn from here).
      "insert into t values (1, 'a') values (2, 'b');",
      "insert into t (a b) set a = 1, b = 2 set a = 3;",
      ("create tesk m label='L' from t var x, y / n weight=w class a dsorder class c var z "
       "dimension = a / display = yes;"),
      "data pgm = p redirect input a = x b = y redirect output c = z;",
      "update t set a = a + 1 where b = 2; delete from t x where a = 1;",
      "create table t (a char(8) format=$8. label='A' not null, b dec(5,2), c double precision, d date);",
      "tesk select a from t; modify tesk m add dimension 'd' = a b / display = no;",
      "modify tesk m drop indexes on dimension 'd'; create tesk lib.m from t class a var x;",
      "alter table t add a num modify b char(4) drop column c d; create materialized table .mt like u;",
      ("load table t with unique index i on (a), index j on (b, c) as select a from u; "
       "copy table t from u without indexes order by a desc, select;"),
      "create unique index i on .mt (a); drop index i j from t; create view v (x, y) as select a from t;",
      "reset noexec inobs=10 details='x' b=yes c=abc d=default undopolicy=unknown;",
      "libref mylib engname=eng engopt='x'; fileref f clear; fileref g '/p' lib=l fileopts='o';",
      "connect to dbms as c (user=u pw=(x) ')'); execute (create table x (a int)) by c; disconnect from c;",
      "begin async operation; validate select a from t; contents t verbose; end async operation;",
      ("grant select, update (a) on table t to public with grant option; "
       "revoke grant option for all privileges on t from u cascade;"),
      "create table t (a int not null not null); create tesk m from t class a var x;",
  };
  int i = 0;
  for (const char* s : kStatements) {
    Bytes b;
    // The byte runs 0, 1, 2, 3 and starts over: entry 37, the insert with two set clauses, gets 37
    // % 4 = 1.
    b.push_back((uint8_t)(i % 4));
    // The conversion to a string stops at the terminating NUL and leaves it out, so the empty
    // statement, entry 35, gives an input of the single byte 3.
    Bytes t = FromText(s);
    b.insert(b.end(), t.begin(), t.end());
    // Seed overwrites by name but deletes nothing, so after the table is shortened the
    // highest-numbered files of an earlier run remain.
    Seed("sqlparse", "stmt" + std::to_string(i), b);
    ++i;
  }
}

}  // namespace fuzzseeds
