// Seeds of the view member reader: members the server wrote for CREATE
// VIEW and CREATE MATERIALIZED VIEW (each made under the name V the target
// reads it by), from a library of its own engine.
#include <cstdlib>

#include "seeds.h"
#include "viewlib.h"

namespace fuzzseeds {

void SeedsSqlview() {
  viewlib::Start();
  if (viewlib::Run("create table fuzzvw.a (grp num, name char(8), d num format=date9.);") != 0 ||
      viewlib::Run("insert into fuzzvw.a values (1, 'one', 0) values (5, 'five', 1) values (9, 'nine', 2);") != 0)
    abort();
  static const struct {
    const char* name;
    const char* create;
  } kViews[] = {
      {"view", "create view fuzzvw.v as select grp from fuzzvw.a where grp between 3 and 9;"},
      {"viewcols", "create view fuzzvw.v (g, n) as select grp * 2, name from fuzzvw.a where name like 'f%';"},
      {"viewcase",
       "create view fuzzvw.v as select case when grp > 4 then 'big' else 'small' end as size, count(*) as n "
       "from fuzzvw.a where grp in (1, 5) or d is missing group by 1 order by 1;"},
      {"viewjoin",
       "create view fuzzvw.v as select x.grp, y.name from fuzzvw.a x, fuzzvw.a y where x.grp = y.grp and not "
       "(x.name = 'one');"},
      {"mview", "create materialized view fuzzvw.v as select grp, name from fuzzvw.a where grp > 1;"},
      {"mviewsum", "create materialized view fuzzvw.v as select sum(grp) as s, max(name) as m from fuzzvw.a;"},
  };
  for (const auto& v : kViews) {
    if (viewlib::Run(v.create) != 0) abort();
    const Bytes m = viewlib::Read("V");
    if (m.empty()) abort();
    Seed("sqlview", v.name, m);
    if (viewlib::Run("drop view fuzzvw.v;") != 0) abort();
  }
}

}  // namespace fuzzseeds
