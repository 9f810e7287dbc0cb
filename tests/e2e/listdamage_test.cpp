// `ryxoclient list` over a library with a member whose own file is damaged:
// the member is listed, marked unreadable with the server's reason, the
// other members are listed as before, and the run fails.
// threads: these tests start the server's programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace listdamage_test {

using e2ekit::Ran;

using e2ekit::Has;

class ListDamage : public e2ekit::LibraryTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start({}, {})); }
};

TEST_F(ListDamage, AMemberWithADamagedMetadataFileIsListedAndTheRunFails) {
  for (const char* t : {"shop.a", "shop.b"}) {
    Ran r = Client({"create", t, "id:num:8"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  Ran r = Client({"list", "shop"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(Has(r.out, "\nB,DATA,0,0\n")) << r.out;

  // The metadata file of B zeroed from its start.
  const std::vector<std::string> mdf = Files("b.mdf.");
  ASSERT_EQ(mdf.size(), 1u);
  int fd = open(mdf[0].c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string zeros(512, '\0');
  ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), (ssize_t)zeros.size());
  close(fd);

  r = Client({"list", "shop"});
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "\nA,DATA,0,0\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\nB,DATA,unreadable,\n")) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "SHOP.B")) << r.err;
}

}  // namespace listdamage_test
