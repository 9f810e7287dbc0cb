// The undo of an INSERT or UPDATE (UNDOPOLICY REQUIRED or OPTIONAL) lives
// only in the worker: a statement that will be taken back on failure says
// in its warning that a crash or a kill is not undone, and the statement
// still answers success.  Without undo there is no such warning.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlundo_test {

constexpr const char* kCrashWarning = "but not when the server ends abruptly";

class SqlUndo : public e2ekit::LibraryTest {
 protected:
  static size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

TEST_F(SqlUndo, AnUndoableChangeWarnsThatACrashIsNotUndone) {
  const struct {
    const char* policy;
    size_t warnings;  // one for the INSERT, one for the UPDATE
  } cases[] = {{"required", 2}, {"optional", 2}, {"none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    e2ekit::Ran r = Sql(std::string("reset undopolicy=") + c.policy +
                        "; create table u (i num); insert into u values (1) values (2); update u set i = i + 1;"
                        " drop table u;");
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
    EXPECT_EQ(Count(r.err, kCrashWarning), c.warnings) << r.err;
    if (c.warnings) {
      EXPECT_NE(r.err.find("The INSERT statement is taken back when it fails"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("The UPDATE statement is taken back when it fails"), std::string::npos) << r.err;
    }
  }
}

}  // namespace sqlundo_test
