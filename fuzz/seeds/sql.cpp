// Seeds of the SQL parser: the statements of its tests, each behind the
// byte that picks the grammar variant.
#include "seeds.h"

namespace fuzzseeds {

void SeedsSql() {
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
  };
  int i = 0;
  for (const char* s : kStatements) {
    Bytes b;
    b.push_back((uint8_t)(i % 4));
    Bytes t = FromText(s);
    b.insert(b.end(), t.begin(), t.end());
    Seed("sqlparse", "stmt" + std::to_string(i), b);
    ++i;
  }
}

}  // namespace fuzzseeds
