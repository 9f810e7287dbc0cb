// A view whose query reads a library that the connection has not
// assigned is refused by that library's name, as a statement naming the
// library is: a plain view and a materialized view alike, read alone, in
// a join and in a subquery.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace viewlib_test {

using e2ekit::Has;
using e2ekit::Ran;

class ViewLib : public e2ekit::LibraryTest {};

TEST_F(ViewLib, AViewOverALibraryNotAssignedNamesThatLibrary) {
  testkit::TempDir other;
  Ran r = Client({"sql", "shop", "other=" + other.path(), "--stop-on-error", "-c",
                  "create table other.t (id num); insert into other.t values (1) values (2);"
                  "create table own (id num); insert into own values (2);"
                  "create view v as select id from other.t;"
                  "create materialized view mv as select id from other.t;"});
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  // Now without OTHER.
  for (const char* text : {"select id from v;", "select id from mv;", "select count(*) from mv;",
                           "select own.id from own, mv where own.id = mv.id;",
                           "select id from own where id in (select id from mv);"}) {
    SCOPED_TRACE(text);
    r = Sql(text);
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.err, "Library OTHER is not assigned.")) << r.err;
    EXPECT_FALSE(Has(r.err, "thread service")) << r.err;
    EXPECT_FALSE(Has(r.err, "Library SHOP")) << r.err;
  }
  // With it the views answer again.
  r = Client({"sql", "shop", "other=" + other.path(), "--csv", "-c", "select count(*) as n from mv;"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "n\n2\n") << r.err;
}

}  // namespace viewlib_test
