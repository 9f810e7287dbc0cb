// Handler errors and messages: the error-reply texts of qvmkerr and their
// per-thread buffer, the member-lock statuses of qvlkerr, the fixed log
// lines, the system-error line and the end of a connection.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "../hs/hstest.h"
#include "darc.h"
#include "qvlib.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "testkit.h"
#include "yp.h"

namespace qverr_test {

// Runs f on a thread of its own, so that it starts without an error-text
// buffer.
void OnThread(const std::function<void()>& f) {
  pthread_t t;
  auto* fp = new std::function<void()>(f);
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void* a) -> void* {
                  std::unique_ptr<std::function<void()>> g(static_cast<std::function<void()>*>(a));
                  (*g)();
                  return nullptr;
                },
                fp),
            0);
  pthread_join(t, nullptr);
}

struct Text {
  std::string text;
  int ret;  // qvmkerr's result: the length with the NUL
};

Text MkErr(int32_t rc, int32_t aux) {
  char* p = nullptr;
  int n = qvmkerr(&p, rc, aux);
  return {p ? std::string(p) : "<null>", n};
}

std::string Rep(char c, size_t n) { return std::string(n, c); }

// A catalog of the test's own: group 0 texts of chosen lengths, and a
// group message with a substitution.
class ErrText : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ryxomsg.m", "# 1 " + Rep('a', 100) + "\n" +   //
                                "# 2 " + Rep('b', 410) + "\n" +  // with 1: 510 characters
                                "# 3 " + Rep('c', 411) + "\n" +  // with 1: 511
                                "# 4 " + Rep('d', 300) + "\n! " + Rep('e', 210) + "\n" +  // 511
                                "# 5 short\n");
    dir_.Write("sqlmsg.m", "#12 Table %s not found.\n");
    swap_ = std::make_unique<CatalogSwap>(dir_.path());
    LoadCatalog();
  }
  void TearDown() override { swap_.reset(); }

  static constexpr int32_t kT1 = (int32_t)0x80000001;
  static constexpr int32_t kT2 = (int32_t)0x80000002;
  static constexpr int32_t kT3 = (int32_t)0x80000003;
  static constexpr int32_t kT4 = (int32_t)0x80000004;
  static constexpr int32_t kShort = (int32_t)0x80000005;
  static constexpr int32_t kGroup = (int32_t)0x8003000C;  // group 3, number 12

  testkit::TempDir dir_;
  std::unique_ptr<CatalogSwap> swap_;
};

TEST_F(ErrText, Group0WithoutAuxIsTheCatalogTextInPlace) {
  OnThread([] {
    Text t = MkErr(kT1, 0);
    EXPECT_EQ(t.text, Rep('a', 100));
    EXPECT_EQ(t.ret, 101);
    EXPECT_EQ(qverrbuf(), nullptr);  // untouched: no buffer was made
    char* p = nullptr;
    qvmkerr(&p, kShort, 0);
    EXPECT_EQ(p, hsstrer(kShort));  // the catalog's own text
    // A code without catalog text.
    t = MkErr((int32_t)0x80000099, 0);
    EXPECT_EQ(t.text, "No error text. Code=-2147483495(0x80000099)\n");
    EXPECT_EQ(qverrbuf(), nullptr);
  });
}

TEST_F(ErrText, PairsFillBuffersOfMultiplesOf256) {
  struct Step {
    const char* what;
    int32_t rc, aux;
    std::string text;
    int alloc;       // capacity afterwards
    bool same;       // the buffer of the step before is kept
  };
  const std::string a = Rep('a', 100), b = Rep('b', 410), c = Rep('c', 411);
  const std::string d = Rep('d', 300) + " " + Rep('e', 210);
  const Step steps[] = {
      {"first pair: 100 + 410 + 2 = 512", kT1, kT2, a + "(" + b + ")", 512, false},
      {"a short pair reuses it", kShort, kT1, "short(" + a + ")", 512, true},
      {"511 characters replace it", kT1, kT3, a + "(" + c + ")", 768, false},
      {"511 + 100 + 2 = 613 fits", kT4, kT1, d + "(" + a + ")", 768, true},
      {"511 + 511 + 2 = 1024 stays 1024", kT4, kT4, d + "(" + d + ")", 1024, false},
      {"smaller pairs keep the larger buffer", kT1, kT2, a + "(" + b + ")", 1024, true},
  };
  OnThread([&] {
    QV_ERRBUF* before = nullptr;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      Text t = MkErr(s.rc, s.aux);
      EXPECT_EQ(t.text, s.text);
      EXPECT_EQ(t.ret, (int)s.text.size() + 1);
      QV_ERRBUF* e = qverrbuf();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->alloc, s.alloc);
      if (s.same) {
        EXPECT_EQ(e, before);
      }
      before = e;
    }
  });
}

TEST_F(ErrText, GroupMessagesUseAtLeast512Bytes) {
  OnThread([] {
    xrmksub(1, "T1", 3);
    Text t = MkErr(kGroup, 0);
    EXPECT_EQ(t.text, "RYXO_ERROR: Table T1 not found.");
    EXPECT_EQ(t.ret, (int)t.text.size() + 1);
    ASSERT_NE(qverrbuf(), nullptr);
    EXPECT_EQ(qverrbuf()->alloc, 512);
  });
  // A thread that grew its buffer beyond 512 keeps it for a group message.
  OnThread([] {
    MkErr(kT4, kT4);
    QV_ERRBUF* big = qverrbuf();
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->alloc, 1024);
    xrmksub(1, "SALES", 6);
    EXPECT_EQ(MkErr(kGroup, 7).text, "RYXO_ERROR: Table SALES not found.");
    EXPECT_EQ(qverrbuf(), big);
    EXPECT_EQ(qverrbuf()->alloc, 1024);
  });
  // A thread whose buffer is smaller than 512 gets a new one.
  OnThread([] {
    MkErr(kShort, kShort);
    ASSERT_EQ(qverrbuf()->alloc, 256);
    xrmksub(1, "X", 2);
    EXPECT_EQ(MkErr(kGroup, 0).text, "RYXO_ERROR: Table X not found.");
    EXPECT_EQ(qverrbuf()->alloc, 512);
  });
}

TEST_F(ErrText, WithoutMemory) {
  OnThread([] {
    qvtest::FailingAlloc fail(1);
    Text t = MkErr(kGroup, 0);
    EXPECT_EQ(t.text, "***UNABLE TO ALLOCATE MESSAGE BUFFER***");
    EXPECT_EQ(t.ret, 40);
    // A pair falls back to the plain text of the status.
    t = MkErr(kT1, kT2);
    EXPECT_EQ(t.text, Rep('a', 100));
    EXPECT_EQ(t.ret, 101);
    EXPECT_EQ(qverrbuf(), nullptr);
  });
  // A failed replacement frees the old buffer and falls back.
  OnThread([] {
    MkErr(kShort, kShort);
    ASSERT_NE(qverrbuf(), nullptr);
    qvtest::FailingAlloc fail(1);
    Text t = MkErr(kT1, kT2);
    EXPECT_EQ(t.text, Rep('a', 100));
    EXPECT_EQ(qverrbuf(), nullptr);
  });
}

TEST_F(ErrText, PairOfCodesWithoutCatalogText) {
  // Both texts come from host support's one per-thread buffer: the first
  // must not be overwritten by the second.
  OnThread([] {
    Text t = MkErr((int32_t)0x80000099, (int32_t)0x80000098);
    EXPECT_EQ(t.text,
              "No error text. Code=-2147483495(0x80000099)\n"
              "(No error text. Code=-2147483496(0x80000098)\n)");
  });
}

// ------------------------------------------------------------- qvlkerr

class LkErr : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    holder_ = Master();
    holder_->zultid = 424242;
    memcpy(holder_->user, "ALICE   ", 9);
    strcpy(holder_->osuser, "bob");
  }
  QVDGCB* holder_ = nullptr;
};

TEST_F(LkErr, StatusesAndTexts) {
  struct Case {
    uint32_t lockrc;
    int32_t ownpid;
    uint32_t rc;
    std::string text;
  } cases[] = {
      {0x80000230, 1234, 0x80000340, "1234"},
      {0x8000023d, 77, 0x80000340, "77"},
      {0x80000379, -1, 0x80000340, "-1"},
      {0x80000231, 1234, 0x8000033f, "1234"},
      {0x8000023e, -2147483647 - 1, 0x8000033f, "-2147483648"},
      {0x80000247, 424242, 0x8000037e, "bob(ALICE) connection ID 424242"},
      {0x80000248, 424242, 0x8000037e, "bob(ALICE) connection ID 424242"},
      {0x80000248, 99, 0x8000037e, "********(********) connection ID 99"},
      {0x80000225, 1234, 0x80000225, hsstrer((int32_t)0x80000225)},
      {0x80000099, 1234, 0x80000099, "No error text. Code=-2147483495(0x80000099)\n"},
  };
  for (const Case& c : cases) {
    char* text = (char*)"untouched";
    int32_t rc = qvlkerr(nullptr, nullptr, 0, (int32_t)c.lockrc, c.ownpid, &text);
    EXPECT_EQ((uint32_t)rc, c.rc) << std::hex << c.lockrc;
    ASSERT_NE(text, nullptr) << std::hex << c.lockrc;
    EXPECT_EQ(std::string(text), c.text) << std::hex << c.lockrc;
    free(text);
  }
}

TEST_F(LkErr, WithoutMemory) {
  for (uint32_t lockrc : {0x80000230u, 0x80000231u, 0x80000248u}) {
    qvtest::FailingAlloc fail(1);
    char* text = (char*)"untouched";
    EXPECT_EQ(qvlkerr(nullptr, nullptr, 0, (int32_t)lockrc, 5, &text), QV_RC_NOMEM);
    EXPECT_EQ(text, nullptr);
  }
  qvtest::FailingAlloc fail(1);
  char* text = (char*)"untouched";
  EXPECT_EQ(qvlkerr(nullptr, nullptr, 0, (int32_t)0x80000225, 5, &text), (int32_t)0x80000225);
  EXPECT_EQ(text, nullptr);
}

// A damaged table's status goes to the client with the table named and
// the catalog's words, which say "damaged".
TEST(DamagedTable, TextNamesTheTable) {
  U_SNAME name;
  memset(name.name, ' ', sizeof name.name);
  memcpy(name.name, "CLASS", 5);
  name.len = 5;
  char* text = nullptr;
  EXPECT_EQ(qvdmgerr(&name, DA_RC_DAMAGED, &text), DA_RC_DAMAGED);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), std::string("Table CLASS: ") + hsstrer(DA_RC_DAMAGED));
  EXPECT_NE(std::string(text).find("damaged"), std::string::npos) << text;
  free(text);
  qvtest::FailingAlloc fail(1);
  EXPECT_EQ(qvdmgerr(&name, DA_RC_DAMAGED, &text), QV_RC_NOMEM);
  EXPECT_EQ(text, nullptr);
}

TEST_F(LkErr, OwnerNames) {
  QV_OWNINFO own;
  EXPECT_EQ(qvownid(424242, &own), 1);
  EXPECT_STREQ(own.ryxouser, "ALICE");
  EXPECT_STREQ(own.osuser, "bob");
  EXPECT_EQ(qvownid(1, &own), 0);
  EXPECT_STREQ(own.ryxouser, "********");
  EXPECT_STREQ(own.osuser, "********");
}

// ----------------------------------------------------------- log lines

// The text of the one log line in out, after its stamp and tag.
std::string LineText(const std::string& out) {
  size_t at = out.find("- ");
  return at == std::string::npos ? out : out.substr(at + 2);
}

TEST(LogLines, IndexFailure) {
  QV_YOEHDL yoe{};
  yoe.memname = {5, "SALES"};
  QV_IXHDL ix{};
  ix.name = {3, "IX1"};
  ix.rc = (int32_t)0x80000225;
  testkit::CaptureStdout cap;
  qvixmsg(&yoe, &ix, "qvopixs", "IXADD");
  std::string out = cap.Finish();
  EXPECT_EQ(LineText(out), std::string("qvopixs:IXADD failed: Member=SALES Index=IX1 Reason=") +
                               hsstrer((int32_t)0x80000225) + "\n");
  // Counted lengths outside the name are kept within it.
  yoe.memname.len = 200;
  ix.name.len = -4;
  testkit::CaptureStdout cap2;
  qvixmsg(&yoe, &ix, "qvfrixs", "IXABORT");
  out = cap2.Finish();
  EXPECT_NE(out.find("qvfrixs:IXABORT failed: Member=SALES Index= Reason="), std::string::npos) << out;
}

TEST(LogLines, MethodError) {
  DS_HDR_METHOD hdr = {8, 40, {'Y', 'O', 'E', 'O'}};
  testkit::CaptureStdout cap;
  qverror(nullptr, &hdr, (int32_t)0x80000225);
  qverror(nullptr, &hdr, (int32_t)0x80000099);
  std::string out = cap.Finish();
  EXPECT_NE(out.find(std::string("- Method error: MethID=8 Type=YOEO Detail=") +
                     hsstrer((int32_t)0x80000225) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("- Method error: MethID=8 Type=YOEO Detail=Unknown error code: "
                     "-2147483495(0x80000099)\n\n"),
            std::string::npos)
      << out;
}

TEST(LogLines, AssertionLine) {
  testkit::CaptureStdout cap;
  EXPECT_EQ(qvassert("/a/b/qvobs.cpp", 17), QV_RC_ASSERT);
  EXPECT_EQ(LineText(cap.Finish()), "Assertion failed: qvobs/17\n");
}

TEST(LogLines, SystemErrorLine) {
  QVDGCB g{};
  strcpy(g.title, "RYXOBASE");
  testkit::CaptureStderr cap;
  errno = ENOENT;
  qvperrn(&g, "Fatal ZUL client send error in qvsnerr");
  EXPECT_EQ(cap.Finish(), std::string("RYXOBASE - Fatal ZUL client send error in qvsnerr: ") +
                              strerror(ENOENT) + "\n");
  // The prefix is at most 255 characters.
  std::string long_text(400, 'x');
  testkit::CaptureStderr cap2;
  errno = EPIPE;
  qvperrn(&g, long_text.c_str());
  EXPECT_EQ(cap2.Finish(),
            "RYXOBASE - " + std::string(255 - 11, 'x') + ": " + strerror(EPIPE) + "\n");
}

TEST(LogLines, DisconnectEndsTheThreadAndWakesTheClientThread) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  QVDGCB g{};
  g.cs_zul = sv[0];
  g.zultid = 1;  // not the thread that ends
  testkit::CaptureStdout cap;
  pthread_t t;
  static bool after;
  after = false;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void* a) -> void* {
                  qvdscon(static_cast<QVDGCB*>(a));
                  after = true;
                  return nullptr;
                },
                &g),
            0);
  pthread_join(t, nullptr);
  EXPECT_FALSE(after);
  EXPECT_EQ(LineText(cap.Finish()), "ZUL client connection is terminated\n");
  char c;
  EXPECT_EQ(read(sv[1], &c, 1), 0);  // the request socket was shut down
  close(sv[0]);
  close(sv[1]);
}

}  // namespace qverr_test
