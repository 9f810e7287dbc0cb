// A statement naming a library that is not assigned or a table that does
// not exist is refused with words that name it and say what is wrong,
// through the real worker; the worker then answers the next statement.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlnotable_test {

TEST(SqlNoTable, TheMissingLibraryOrTableIsNamed) {
  testkit::TempDir state, data;
  testkit::Process parent;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent, {}, {}, &port));
  auto client = [&](std::vector<std::string> args) { return e2ekit::RunClient(port, state.path(), std::move(args)); };
  ASSERT_EQ(client({"assign", "shop", data.path()}).code, 0);
  e2ekit::Ran made = client({"sql", "shop", "--stop-on-error", "-c", "create table f1 (a num); insert into f1 values (1) values (2);"});
  ASSERT_EQ(made.code, 0) << made.out << made.err << parent.Log();
  const struct {
    const char* text;
    const char* words;  // in the client's error output
  } cases[] = {
      {"select * from nolib.emp;", "Library NOLIB is not assigned."},
      {"select a from f1, nolib.emp;", "Library NOLIB is not assigned."},
      {"insert into nolib.emp values (1);", "Library NOLIB is not assigned."},
      {"select * from nosuch;", "Table NOSUCH does not exist."},
      {"select * from shop.nosuch;", "Table SHOP.NOSUCH does not exist."},
      {"select f1.a from f1, nosuch where f1.a = 1;", "Table NOSUCH does not exist."},
      {"select * from f1 where a in (select a from nosuch);", "Table NOSUCH does not exist."},
      {"delete from shop.nosuch;", "Table SHOP.NOSUCH does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    e2ekit::Ran r = client({"sql", "shop", "--csv", "-c", std::string(c.text) + " select count(*) as n from f1;"});
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("A thread service or queue operation failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("File not found."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n2\n"), std::string::npos) << r.out << r.err << parent.Log();
  }
  {
    // A LIBREF of the connection's own library that fails leaves it
    // unassigned: a table named without its library is then refused by the
    // default library's name (not by a blank one), one named with it too.
    e2ekit::Ran r = client({"sql", "shop", "--csv", "-c", "libref shop; select * from f1; select * from shop.f1;"});
    EXPECT_NE(r.err.find("LIBREF failed"), std::string::npos) << r.err;
    size_t at = r.err.find("Library SHOP is not assigned.");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Library SHOP is not assigned.", at + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Library  is"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("A thread service or queue operation failed"), std::string::npos) << r.err;
  }
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

}  // namespace sqlnotable_test
