// Password masking of statement texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hspwmask.h"

namespace hspwmask_test {

std::string Mask(const std::string& in) {
  int64_t n = 0;
  char* p = hspwmaskdup(in.data(), (int64_t)in.size(), &n);
  EXPECT_NE(p, nullptr);
  std::string out(p, (size_t)n);
  free(p);
  return out;
}

struct MaskCase {
  const char* in;
  const char* out;
};

TEST(PasswordMask, Table) {
  const MaskCase cases[] = {
      {"connect to odbc (dsn=sales user=bob password=s3cret)",
       "connect to odbc (dsn=sales user=bob password=xxxxxxxx)"},
      {"connect to ora (USER=bob PW='it''s a secret' PATH=x)", "connect to ora (USER=bob PW=xxxxxxxx PATH=x)"},
      {"connect to ora (pwd = \"two words\")", "connect to ora (pwd = xxxxxxxx)"},
      {"CONNECT TO X (Passwd=a,PassWord=b;pass=c)", "CONNECT TO X (Passwd=xxxxxxxx,PassWord=xxxxxxxx;pass=xxxxxxxx)"},
      {"select * from lib.t(read=r1 write=w2 alter=a3 encryptkey=k4)",
       "select * from lib.t(read=xxxxxxxx write=xxxxxxxx alter=xxxxxxxx encryptkey=xxxxxxxx)"},
      // A connection string in quotes keeps its other options.
      {"connect to odbc (complete='DSN=s;UID=u;PWD=p9;')", "connect to odbc (complete='DSN=s;UID=u;PWD=xxxxxxxx;')"},
      {"connect to odbc (noprompt=\"DSN=s;PWD=p9\")", "connect to odbc (noprompt=\"DSN=s;PWD=xxxxxxxx\")"},
      // An unclosed quote runs to the end.
      {"connect to x (pw='abc def", "connect to x (pw=xxxxxxxx"},
      // Not options: a name inside a longer word, no '=', a comparison.
      {"select password, pw from t where pwx=1 and mypw=2", "select password, pw from t where pwx=1 and mypw=2"},
      {"select * from t where pw ='' ", "select * from t where pw =xxxxxxxx "},
      {"pw=", "pw="},
      {"", ""},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(Mask(c.in), c.out) << c.in;
}

TEST(PasswordMask, BoundedOutput) {
  const char* in = "a pw=longsecretvalue b";
  int64_t full = hspwmask(in, (int64_t)strlen(in), nullptr, 0);
  EXPECT_EQ(full, (int64_t)strlen("a pw=xxxxxxxx b"));
  char small[8];
  memset(small, '#', sizeof small);
  EXPECT_EQ(hspwmask(in, (int64_t)strlen(in), small, sizeof small), full);
  EXPECT_STREQ(small, "a pw=xx");  // cut, terminated, never the secret
  // A negative length is an empty text.
  char out[4] = "zz";
  EXPECT_EQ(hspwmask(in, -5, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace hspwmask_test
