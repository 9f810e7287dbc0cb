// Object-id maps, socket wrappers, temporary files, date-time, the
// case-blind compare and the system's fmin and fmax.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hs.h"
#include "hsutil.h"
#include "testkit.h"
#include "tkbits.h"

namespace hsutil_test {

// ------------------------------------------------------------ object ids
class ObjectIds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(osminit(&osm_), 0); }
  void TearDown() override { osmterm(osm_); }
  // A distinct non-null pointer per number.
  static void* Obj(int n) { return reinterpret_cast<void*>((intptr_t)n * 16 + 8); }
  int Add(int n) {
    int id = -99;
    EXPECT_EQ(osmadd(osm_, Obj(n), kKind, &id), 0);
    return id;
  }
  static constexpr int32_t kKind = 1;
  OSM* osm_ = nullptr;
};

TEST_F(ObjectIds, LowestFreeIdFirst) {
  EXPECT_EQ(osm_->first_free, -1);
  EXPECT_EQ(osm_->maxobj, 0);
  EXPECT_EQ(Add(1), 1);
  EXPECT_EQ(Add(2), 2);
  EXPECT_EQ(Add(3), 3);
  EXPECT_EQ(osmdel(osm_, 2), 0);
  EXPECT_EQ(osmobj(osm_, 2, kKind), nullptr);
  EXPECT_EQ(osm_->inuse, 2);
  EXPECT_EQ(Add(4), 2);
  EXPECT_EQ(osmobj(osm_, 2, kKind), Obj(4));
  EXPECT_EQ(osmobj(osm_, 3, kKind), Obj(3));
  // Removing an id twice, or 0, changes nothing.
  EXPECT_EQ(osmdel(osm_, 3), 0);
  EXPECT_EQ(osmdel(osm_, 3), 0);
  EXPECT_EQ(osmdel(osm_, 0), 0);
  EXPECT_EQ(osmdel(osm_, -4), 0);
  EXPECT_EQ(osm_->inuse, 2);
  EXPECT_EQ(osm_->first_free, 3);
  EXPECT_EQ(osm_->seglist[0]->inuse, 2);
}

TEST_F(ObjectIds, SegmentsOf1024) {
  for (int i = 1; i <= 1024; ++i) ASSERT_EQ(Add(i), i);
  EXPECT_EQ(osm_->first_free, -1);  // full
  EXPECT_EQ(osm_->maxseg, 1);
  // Id 17 removed from the full segment is reused without a new segment.
  EXPECT_EQ(osmdel(osm_, 17), 0);
  EXPECT_EQ(Add(5000), 17);
  EXPECT_EQ(osm_->maxseg, 1);
  EXPECT_EQ(osm_->first_free, -1);
  // The next object opens a second segment.
  EXPECT_EQ(Add(1025), 1025);
  EXPECT_EQ(osm_->maxseg, 2);
  EXPECT_EQ(osm_->maxobj, 2048);
  EXPECT_EQ(osm_->first_free, 1026);
  EXPECT_EQ(osmobj(osm_, 1025, kKind), Obj(1025));
  EXPECT_EQ(osm_->segalloc, 10);
  // A free id in the first segment is found past the full one.
  EXPECT_EQ(osmdel(osm_, 1000), 0);
  EXPECT_EQ(Add(7), 1000);
  EXPECT_EQ(osm_->first_free, 1026);
}

TEST_F(ObjectIds, SegmentListGrowsByTen) {
  for (int i = 1; i <= 10 * 1024 + 1; ++i) ASSERT_EQ(Add(i), i);
  EXPECT_EQ(osm_->maxseg, 11);
  EXPECT_EQ(osm_->segalloc, 20);
  EXPECT_EQ(osmobj(osm_, 10 * 1024 + 1, kKind), Obj(10 * 1024 + 1));
  EXPECT_EQ(osm_->inuse, 10 * 1024 + 1);
}

TEST_F(ObjectIds, IdsFromClientsOutsideTheMapHoldNothing) {
  EXPECT_EQ(osmobj(osm_, 1, kKind), nullptr);  // no segment yet
  Add(1);
  for (int id : {0, -5, 1025, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(osmobj(osm_, id, kKind), nullptr) << id;
    EXPECT_EQ(osmdel(osm_, id), 0) << id;
  }
  EXPECT_EQ(osmobj(osm_, 2, kKind), nullptr);     // free slot
  EXPECT_EQ(osmobj(nullptr, 1, kKind), nullptr);
  int id = 0;
  EXPECT_EQ(osmadd(osm_, nullptr, kKind, &id), (int32_t)0x80000407);  // would read as free
  EXPECT_EQ(osm_->inuse, 1);
  osmterm(nullptr);
}

// An id names its object only under the kind it was stored with: a client
// that passes one kind's id where another kind is expected gets nothing.
TEST_F(ObjectIds, AnIdOfAnotherKindHoldsNothing) {
  int a = 0, b = 0;
  ASSERT_EQ(osmadd(osm_, Obj(1), 1, &a), 0);
  ASSERT_EQ(osmadd(osm_, Obj(2), 2, &b), 0);
  EXPECT_EQ(osmobj(osm_, a, 1), Obj(1));
  EXPECT_EQ(osmobj(osm_, a, 2), nullptr);
  EXPECT_EQ(osmobj(osm_, b, 1), nullptr);
  EXPECT_EQ(osmobj(osm_, b, 2), Obj(2));
  EXPECT_EQ(osmobj(osm_, a, 0), nullptr);
  // A reused slot takes the new object's kind.
  EXPECT_EQ(osmdel(osm_, a), 0);
  int c = 0;
  ASSERT_EQ(osmadd(osm_, Obj(3), 3, &c), 0);
  EXPECT_EQ(c, a);
  EXPECT_EQ(osmobj(osm_, c, 1), nullptr);
  EXPECT_EQ(osmobj(osm_, c, 3), Obj(3));
  // Kinds of 0 and below are refused.
  EXPECT_EQ(osmadd(osm_, Obj(4), 0, &c), (int32_t)0x80000407);
  EXPECT_EQ(osmadd(osm_, Obj(4), -1, &c), (int32_t)0x80000407);
}

// -------------------------------------------------------------- sockets
TEST(Sockets, ReadWriteShutdownClose) {
  int lis = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lis, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ASSERT_EQ(bind(lis, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lis, 1), 0);
  socklen_t alen = sizeof addr;
  ASSERT_EQ(getsockname(lis, reinterpret_cast<sockaddr*>(&addr), &alen), 0);
  int cli = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(cli, 0);
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int srv = accept(lis, nullptr, nullptr);
  ASSERT_GE(srv, 0);

  int err = -1;
  EXPECT_EQ(SocketWrite(cli, "hello", 5, &err), 5);
  EXPECT_EQ(err, 0);
  char buf[16];
  std::string got;
  while (got.size() < 5) {
    int n = SocketRead(srv, buf, sizeof buf, &err);
    ASSERT_GT(n, 0);
    EXPECT_EQ(err, 0);
    got.append(buf, (size_t)n);
  }
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(SocketShutdown(cli, SHUT_WR), 0);
  EXPECT_EQ(SocketRead(srv, buf, sizeof buf, &err), 0);  // end of stream
  EXPECT_EQ(err, 0);
  EXPECT_EQ(SocketClose(cli), 0);
  EXPECT_EQ(SocketClose(srv), 0);
  EXPECT_EQ(SocketClose(lis), 0);
  // A descriptor that is no longer open.
  EXPECT_LT(SocketRead(srv, buf, sizeof buf, &err), 0);
  EXPECT_EQ(err, EBADF);
  EXPECT_LT(SocketWrite(srv, "x", 1, &err), 0);
  EXPECT_EQ(err, EBADF);
  EXPECT_LT(SocketRead(srv, buf, -1, &err), 0);
  EXPECT_EQ(err, EINVAL);
}

TEST(Sockets, DescriptorSet) {
  auto* set = new HS_SOCKSET;
  memset(set, 0xFF, sizeof *set);
  EXPECT_EQ(SocketFDZero(set), 0);
  for (uint64_t w : set->bits) ASSERT_EQ(w, 0u);
  for (int d : {0, 63, 64, 130, 65535}) EXPECT_EQ(SocketFDSet(d, set), 0);
  EXPECT_EQ(set->bits[0], 0x8000000000000001ull);
  EXPECT_EQ(set->bits[1], 0x1ull);
  EXPECT_EQ(set->bits[2], 0x4ull);
  EXPECT_EQ(set->bits[1023], 0x8000000000000000ull);
  EXPECT_EQ(SocketFDClear(63, set), 0);
  EXPECT_EQ(set->bits[0], 0x1ull);
  // Descriptors the set cannot hold change nothing.
  for (int d : {-1, 65536, 1 << 30}) {
    EXPECT_EQ(SocketFDSet(d, set), -1);
    EXPECT_EQ(SocketFDClear(d, set), -1);
  }
  EXPECT_EQ(set->bits[0], 0x1ull);
  delete set;

  const int arr[] = {5, 7, 5};
  EXPECT_EQ(SocketFDIsSet(5, arr, 3), 2);
  EXPECT_EQ(SocketFDIsSet(7, arr, 3), 1);
  EXPECT_EQ(SocketFDIsSet(9, arr, 3), -1);
  EXPECT_EQ(SocketFDIsSet(5, arr, 0), -1);
  EXPECT_EQ(SocketFDIsSet(5, arr, -3), -1);
}

// ------------------------------------------------------- temporary files
TEST(TempFiles, LoadWholeFile) {
  testkit::TempDir dir;
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)('a' + i % 26);
  FILE* f = fopen(dir.Write("log", data).c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, 1000, SEEK_SET), 0);  // read from the start whatever the position
  char* buf = nullptr;
  long n = -1;
  ASSERT_EQ(LoadTempFile(f, &buf, &n), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(n, (long)data.size() + 1);
  EXPECT_EQ(std::string(buf, data.size()), data);
  EXPECT_EQ(buf[data.size()], '\0');
  free(buf);
  fclose(f);
}

TEST(TempFiles, EmptyAndUnseekableStreams) {
  testkit::TempDir dir;
  FILE* f = fopen(dir.Write("empty", "").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char* buf = reinterpret_cast<char*>(1);
  long n = -1;
  EXPECT_EQ(LoadTempFile(f, &buf, &n), 0);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(n, 0);
  fclose(f);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* p = fdopen(fds[0], "r");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LoadTempFile(p, &buf, &n), (int32_t)0x80000408);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(n, 0);
  fclose(p);
  close(fds[1]);
}

TEST(TempFiles, DefaultDirectory) {
  testkit::ScopedEnv unset("TMPDIR", nullptr);
  struct Case {
    int bsiz;
    const char* text;
    int count;
    bool terminated;
  };
  const Case cases[] = {
      {100, "/var/tmp", 8, true}, {9, "/var/tmp", 8, true}, {8, "/var/tmp", 8, false},
      {5, "/var", 4, true},       {3, "/va", 3, false},     {1, "", 0, true},
  };
  for (const Case& c : cases) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(hstmpdir(c.bsiz, buf), c.count) << c.bsiz;
    EXPECT_EQ(std::string(buf, (size_t)c.count), c.text) << c.bsiz;
    EXPECT_EQ(buf[c.count], c.terminated ? '\0' : '#') << c.bsiz;
  }
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(hstmpdir(0, buf), 0);
  EXPECT_EQ(buf[0], '#');
}

// A directory below `base` whose path is exactly `len` characters long
// (nested, each name at most 200 characters); empty when it cannot be made.
std::string DirOfLength(const std::string& base, size_t len) {
  std::string p = base;
  while (p.size() < len) {
    size_t room = len - p.size() - 1;  // after the "/"
    if (room < 1) return "";
    size_t take = room > 200 ? 200 : room;
    if (room > 200 && room - take < 2) take = room - 2;  // leave a name of one or more
    p += "/" + std::string(take, 'd');
    if (mkdir(p.c_str(), 0700) != 0) return "";
  }
  return p.size() == len ? p : "";
}

// TMPDIR, when it names an absolute directory the process can write in and
// fits whole, is the temporary directory; anything else leaves "/var/tmp".
TEST(TempFiles, TmpdirWhenUsable) {
  testkit::TempDir t;
  const std::string blanks = t.path() + "/with blanks (and more)";
  const std::string ctl = t.path() + "/a\nb";
  ASSERT_EQ(mkdir(blanks.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(ctl.c_str(), 0700), 0);
  const std::string file = t.Write("file", "");
  testkit::TempDir l1, l2;
  const std::string longest = DirOfLength(l1.path(), 512);
  const std::string too_long = DirOfLength(l2.path(), 513);
  ASSERT_FALSE(longest.empty());
  ASSERT_FALSE(too_long.empty());
  const int fit = (int)t.path().size() + 1;
  struct Case {
    std::string tmpdir;
    int bsiz;
    std::string want;
  } const cases[] = {
      {t.path(), 1025, t.path()},
      {t.path() + "/", 1025, t.path()},
      {t.path() + "//", 1025, t.path()},
      {blanks, 1025, blanks},
      {t.path(), fit, t.path()},       // exactly room for the NUL
      {t.path(), fit - 1, "/var/tmp"},  // no room for the NUL
      {t.path(), 5, "/var"},
      {"", 1025, "/var/tmp"},
      {t.path().substr(1), 1025, "/var/tmp"},  // relative
      {t.path() + "/missing", 1025, "/var/tmp"},
      {file, 1025, "/var/tmp"},
      {ctl, 1025, "/var/tmp"},
      {longest, 1025, longest},
      {too_long, 1025, "/var/tmp"},
  };
  for (const Case& c : cases) {
    testkit::ScopedEnv set("TMPDIR", c.tmpdir.c_str());
    std::vector<char> buf((size_t)c.bsiz + 1, '#');
    const int n = hstmpdir(c.bsiz, buf.data());
    ASSERT_EQ(n, (int)c.want.size()) << c.tmpdir;
    EXPECT_EQ(std::string(buf.data(), (size_t)n), c.want) << c.tmpdir;
    if (n < c.bsiz) {
      EXPECT_EQ(buf[(size_t)n], '\0') << c.tmpdir;
    }
  }
}

// ------------------------------------------------------------ date-time
class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool had_ = false;
  std::string old_;
};

// New York's rule written out, so that no zone files are needed.
const char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";

TEST_F(FixedZone, SecondsSince1960LocalTime) {
  Zone("UTC0");
  EXPECT_EQ(hsdttmeat(0, 0), 315619200.0);
  EXPECT_EQ(hsdttmeat(0, 500000), 315619200.5);
  EXPECT_EQ(hsdttmeat(-315619200, 0), 0.0);
  Zone(kNewYork);
  EXPECT_EQ(hsdttmeat(5 * 3600, 0), 315619200.0);  // 1970-01-01 00:00 local, standard time
  // 2020-07-01 04:00:00 UTC is midnight in New York under daylight saving time.
  EXPECT_EQ(hsdttmeat(1593576000, 250000), 1593576000.0 - 4 * 3600 + 315619200.0 + 0.25);
  Zone("JST-9");
  EXPECT_EQ(hsdttmeat(0, 0), 315619200.0 + 9 * 3600);
}

TEST_F(FixedZone, NowAgreesWithDate) {
  Zone(kNewYork);
  double before = hsdttme();
  FILE* p = popen("date +'%s %z'", "r");
  ASSERT_NE(p, nullptr);
  long long secs = 0;
  char zone[8] = "";
  ASSERT_EQ(fscanf(p, "%lld %7s", &secs, zone), 2);
  pclose(p);
  double after = hsdttme();
  ASSERT_EQ(strlen(zone), 5u);
  int sign = zone[0] == '-' ? -1 : 1;
  long off = sign * (((zone[1] - '0') * 10 + (zone[2] - '0')) * 3600 + ((zone[3] - '0') * 10 + (zone[4] - '0')) * 60);
  double fromdate = (double)(secs + off) + 315619200.0;
  EXPECT_LE(std::floor(before), fromdate);
  EXPECT_LE(fromdate, after);
}

// ------------------------------------------------------------ compares
TEST(Compare, CaseBlind) {
  EXPECT_LT(hscasecmp("abc", "ABD", 3), 0);
  EXPECT_EQ(hscasecmp("abc", "ABD", 3), 'C' - 'D');
  EXPECT_EQ(hscasecmp("abc", "ABD", 2), 0);
  EXPECT_EQ(hscasecmp("abc", "xyz", 0), 0);
  EXPECT_EQ(hscasecmp("Member_1", "mEMBER_1", 8), 0);
  EXPECT_GT(hscasecmp("\xE9", "a", 1), 0);  // unsigned bytes
  EXPECT_EQ(hscasecmp("a\0x", "A\0y", 2), 0);
  EXPECT_NE(hscasecmp("a\0x", "A\0y", 3), 0);  // NULs do not end the compare
}

using testkit::BitsOf;
using testkit::DoubleOf;

TEST(Compare, MinMaxWithMissingValues) {
  const double dot = DoubleOf(0xFFFFFE0000000000ull), dotz = DoubleOf(0xFFFFE40000000000ull);
  EXPECT_EQ(hs::fmin(1.0, 2.0), 1.0);
  EXPECT_EQ(hs::fmax(1.0, 2.0), 2.0);
  EXPECT_EQ(BitsOf(hs::fmin(-0.0, 0.0)), BitsOf(-0.0));  // equal: the first
  EXPECT_EQ(BitsOf(hs::fmin(0.0, -0.0)), BitsOf(0.0));
  // A missing value second is the result; first, the other argument is.
  EXPECT_EQ(BitsOf(hs::fmin(1.0, dot)), BitsOf(dot));
  EXPECT_EQ(hs::fmin(dot, 1.0), 1.0);
  EXPECT_EQ(BitsOf(hs::fmax(1.0, dotz)), BitsOf(dotz));
  EXPECT_EQ(hs::fmax(dotz, 1.0), 1.0);
  EXPECT_EQ(BitsOf(hs::fmin(dot, dotz)), BitsOf(dotz));
  EXPECT_EQ(BitsOf(hsfmax(dotz, dot)), BitsOf(dot));
  // The C library keeps its own rule: a NaN is ignored.
  EXPECT_EQ(std::fmin(1.0, dot), 1.0);
  EXPECT_EQ(::fmax(1.0, dot), 1.0);
}

}  // namespace hsutil_test
