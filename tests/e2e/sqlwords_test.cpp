// Statements that kill a worker or answer a bare number: each is refused in
// words through the real worker, and the worker goes on to serve the next
// statement of the same client.  Result columns the rows cannot carry, a
// missing value as a GROUP BY or ORDER BY position, and chains of terms
// deeper than the statement's walks may go.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlwords_test {

class SqlWords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {}, {}, &port_));
    ASSERT_EQ(Client({"assign", "shop", data_.path()}).code, 0);
    e2ekit::Ran r = Client({"sql", "shop", "--stop-on-error", "-c",
                            "create table f1 (a num); insert into f1 values (1); insert into f1 values (2);"});
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  e2ekit::Ran Client(std::vector<std::string> args) { return e2ekit::RunClient(port_, state_.path(), std::move(args)); }

  testkit::TempDir state_, data_;
  testkit::Process parent_;
  int port_ = 0;
};

std::string Chain(const char* op, int terms) {
  std::string s = "select a";
  for (int i = 1; i < terms; ++i) s += std::string(" ") + op + " a";
  return s + " from f1;";
}

TEST_F(SqlWords, RefusalsHaveWordsAndTheWorkerServesOn) {
  const struct {
    std::string text;
    const char* words;  // in the client's error output
  } cases[] = {
      {"select distinct '' from f1;", "is empty or too long for its rows to be sent"},
      {"select '" + std::string(32768, 'z') + "' from f1;", "is empty or too long for its rows to be sent"},
      {"select a from f1 group by .;", "position must be a whole number greater than 0"},
      {"select a from f1 group by ._;", "position must be a whole number greater than 0"},
      {"select a from f1 order by .;", "An ORDER BY position must be a whole number greater than 0"},
      {Chain("+", 2000), "statement nested too deeply"},
      {Chain("-", 1500), "statement nested too deeply"},
      // Just within the limit: answered (or refused), the worker alive.
      {Chain("-", 1000), ""},
      {Chain("*", 1000), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // Each refused statement, then one that must still be answered.
    e2ekit::Ran r = Client({"sql", "shop", "--csv", "-c", c.text + " select count(*) as n from f1;"});
    EXPECT_EQ(r.err.find("the server gave no text"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n2\n"), std::string::npos) << r.out << r.err << parent_.Log();
    EXPECT_EQ(parent_.Log().find("signal"), std::string::npos) << parent_.Log();
  }
}

}  // namespace sqlwords_test
