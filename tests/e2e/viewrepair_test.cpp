// `ryxoclient repair LIB.VIEW` judges a view member as a statement that
// reads the view does: a member whose stored tree a SELECT refuses (its
// closing tag changed, another view's member put in its place) is reported
// as damaged, with the reason the SELECT gives and what to do, and a sound
// member has nothing to repair.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace viewrepair_test {

using e2ekit::Has;
using e2ekit::Ran;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class ViewRepair : public e2ekit::LibraryTest {
 protected:
  // The one member file of view `name` (lower case).
  std::string Member(const std::string& name) {
    const std::vector<std::string> f = Files(name + ".view");
    EXPECT_EQ(f.size(), 1u) << Joined(Names());
    return f.empty() ? "" : f[0];
  }
};

TEST_F(ViewRepair, AMemberAStatementRefusesIsReportedDamagedWithItsReason) {
  Ran r = Sql("create table own (id num); insert into own values (5) values (6);"
              "create view v as select id from own where id between 1 and 9;"
              "create view w as select id from own where id > 5;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  const std::string file = Member("v");
  ASSERT_FALSE(file.empty());
  const std::string sound = Read(file);
  const std::string other = Read(Member("w"));
  ASSERT_GT(sound.size(), 330u);
  std::string tag = sound;
  tag[tag.size() - 3] = '9';
  const struct {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"its closing tag changed", tag, "its stored tree has"},
      {"another view's member in its place", other, "its stored tree is that of view W"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(file, c.bytes);
    // The reason a statement gives.
    r = Sql("select id from v;");
    EXPECT_NE(r.code, 0) << r.out;
    const std::string lead = "View SHOP.V is damaged: ";
    const size_t at = r.err.find(lead), end = r.err.find("; file ", at);
    ASSERT_NE(end, std::string::npos) << r.err;
    const std::string why = r.err.substr(at + lead.size(), end - at - lead.size());
    EXPECT_TRUE(Has(why, c.says)) << why;
    // The repair's.
    r = Client({"repair", "shop.v"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(Has(r.err, "View V is damaged (" + why + "); drop it (DROP VIEW V) and create it again")) << r.err;
  }
  Write(file, sound);
  r = Client({"repair", "shop.v"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SHOP.V: nothing to repair\n");
  r = Sql("select count(*) as n from v;");
  EXPECT_EQ(r.out, "n\n2\n") << r.err;
}

}  // namespace viewrepair_test
