/*
 * Checks the parser for lists of directories and the records it fills. Parse hands daparsp the
 * count and array of a Paths object, so successive calls on one object add to the same list. A
 * record carries the path with a closing slash, a status and file system facts, which is why the
 * tests make real directories. A failed lookup still leaves its record with the reason in status,
 * while broken syntax adds none.
 */
#include "sdatest.h"

namespace path_test {

using namespace sdatest;

class PathList : public FileLayer {};

hs_int32_t Parse(const std::string& text, int32_t refuse, Paths& p) {
  return daparsp((int32_t)text.size(), text.c_str(), refuse, &p.n, &p.v);
}

TEST_F(PathList, DuplicatesAreSkipped) {
  testkit::TempDir a, b;
  Paths p;
  // Three paths give two records: the first two differ only in the closing slash, which is added
  // before comparing.
  ASSERT_EQ(Parse("('" + a.path() + "' '" + a.path() + "/' \"" + b.path() + "\")", 0, p), 0);
  ASSERT_EQ(p.n, 2);
  EXPECT_EQ(std::string(p.v[0].path), a.path() + "/");
  EXPECT_EQ(p.v[0].pathlen, (int32_t)a.path().size() + 1);
  EXPECT_EQ(std::string(p.v[1].path), b.path() + "/");
  struct stat sb;
  stat(a.path().c_str(), &sb);
  EXPECT_EQ(p.v[0].perms, (int32_t)(sb.st_mode & 0777));
  EXPECT_EQ(p.v[0].status, 0);
  EXPECT_GE(p.v[0].freespace, 0);
  EXPECT_EQ(p.v[0].properties, 0);
  // Naming a directory already present adds nothing, even when refusing.
  ASSERT_EQ(Parse("'" + b.path() + "//'", 1, p), 0);
  EXPECT_EQ(p.n, 2);
}

TEST_F(PathList, RefuseAdditions) {
  testkit::TempDir a, b;
  Paths p;
  ASSERT_EQ(Parse(a.path(), 0, p), 0);
  ASSERT_EQ(p.n, 1);
  DA_PATHINFO* before = p.v;
  // The first path is known and the second is new, so the call is refused; the unchanged pointer
  // shows the array was not touched.
  EXPECT_EQ(Parse("('" + a.path() + "' '" + b.path() + "')", 1, p), DA_RC_REFUSED);
  EXPECT_EQ(p.n, 1);
  EXPECT_EQ(p.v, before);
}

TEST_F(PathList, SyntaxAndLookups) {
  testkit::TempDir a;
  std::string file = a.Write("plain", "x");
  struct Case {
    std::string text;
    hs_int32_t rc;
    int32_t count;
  };
  const Case cases[] = {
      {"('" + a.path() + "' '/b", DA_RC_PATHSYN, 0},
      {"('" + file + "')", DA_RC_NOTDIR, 1},
      {"('" + a.path() + "/missing')", DA_RC_NOTFOUND, 1},
      {"()", 0, 0},
      {"( '' \"\" )", 0, 0},
      {a.path(), 0, 1},
      {"('" + a.path() + "') trailing", 0, 1},
  };
  for (const Case& c : cases) {
    Paths p;
    EXPECT_EQ(Parse(c.text, 0, p), c.rc) << c.text;
    EXPECT_EQ(p.n, c.count) << c.text;
  }
  Paths p;
  ASSERT_EQ(Parse("('" + a.path() + "/missing')", 0, p), DA_RC_NOTFOUND);
  EXPECT_EQ(p.v[0].status, DA_RC_NOTFOUND);
  EXPECT_EQ(p.v[0].freespace, -1);
}

TEST_F(PathList, UnquotedPathRunsToTheEnd) {
  testkit::TempDir a;
  std::string spaced = a.path() + "/with blank";
  ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
  Paths p;
  ASSERT_EQ(Parse(spaced, 0, p), 0);
  ASSERT_EQ(p.n, 1);
  EXPECT_EQ(std::string(p.v[0].path), spaced + "/");
}

TEST_F(PathList, AppendedInBatchesOf25) {
  testkit::TempDir a;
  std::string text = "(";
  for (int i = 0; i < 30; i++) {
    std::string d = a.path() + "/d" + std::to_string(i);
    // Batches hold d0 to d24 and d25 to d29, so the gap at d27 falls in the middle of the second
    // one.
    if (i != 27) mkdir(d.c_str(), 0700);
    text += " '" + d + "'";
  }
  text += ")";
  Paths p;
  EXPECT_EQ(Parse(text, 0, p), DA_RC_NOTFOUND);
  // The second batch (5 records) was appended whole; it stopped at the
  // missing directory and left the records after it empty.
  ASSERT_EQ(p.n, 30);
  EXPECT_EQ(p.v[26].status, 0);
  EXPECT_EQ(p.v[27].status, DA_RC_NOTFOUND);
  EXPECT_EQ(p.v[28].path, nullptr);
  EXPECT_EQ(p.v[29].path, nullptr);

  mkdir((a.path() + "/d27").c_str(), 0700);
  Paths q;
  // A fresh list is used because p already holds 30 records.
  EXPECT_EQ(Parse(text, 0, q), 0);
  EXPECT_EQ(q.n, 30);
}

TEST_F(PathList, OverLongPaths) {
  std::string big = "/" + std::string(1100, 'a');
  Paths p;
  EXPECT_EQ(Parse("('" + big + "')", 0, p), DA_RC_INVALID);
  EXPECT_EQ(p.n, 0);
  DA_PATHINFO pi = {};
  EXPECT_EQ(dasavpi(&pi, big.c_str(), (int32_t)big.size()), DA_RC_INVALID);
  EXPECT_EQ(pi.path, nullptr);
}

TEST_F(PathList, AddAndCopyRecords) {
  testkit::TempDir a;
  std::string file = a.Write("f", "");
  Paths p;
  // The added 8 is the length of "/missing". A missing directory is accepted and noted in status,
  // whereas a plain file returns an error but is still recorded.
  EXPECT_EQ(daaddpv((a.path() + "/missing").c_str(), (int32_t)a.path().size() + 8, &p.n, &p.v), 0);
  EXPECT_EQ(p.v[0].status, DA_RC_NOTFOUND);
  EXPECT_EQ(daaddpv(file.c_str(), (int32_t)file.size(), &p.n, &p.v), DA_RC_NOTDIR);
  EXPECT_EQ(p.n, 2);
  DA_PATHINFO copy;
  ASSERT_EQ(daduppi(&p.v[0], &copy), 0);
  // The copy has its own path string and must be freed separately.
  EXPECT_NE(copy.path, p.v[0].path);
  EXPECT_STREQ(copy.path, p.v[0].path);
  free(copy.path);
}

}  // namespace path_test
