// The order, index list, drop and key-range requests through the real
// worker: each is dispatched to its handler, which refuses a malformed body
// and an unknown open id with the error reply, and the connection goes on.
#include <gtest/gtest.h>

#include <string>

#include "tkworker.h"

namespace byord_test {

using testkit::Request;
using testkit::Socket;
using testkit::TestToken;
using testkit::Worker;
using testkit::WorkerOptions;

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}

void ExpectError(Socket& s, int32_t rcode, const std::string& text, const Worker& w) {
  testkit::ReplyHeader h;
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ReadErrorReply(s, &h, &e)) << w.Log();
  EXPECT_EQ(h.rcode, rcode);
  EXPECT_EQ(h.rclass, 2);
  EXPECT_EQ(e.text, text);
}

TEST(IndexAndOrderRequests, ReachTheirHandlersOverTheWire) {
  Worker w;
  WorkerOptions opt;
  std::string err;
  ASSERT_TRUE(w.Start(opt, &err)) << err;
  int oport = 0, rlport = 0;
  ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err << w.Log();
  ASSERT_TRUE(w.SendInit(TestToken("tester", "staff"), "tester"));
  std::string ack;
  ASSERT_TRUE(w.client().ReadExact(testkit::kProxyAckLen, &ack)) << w.Log();
  Socket& c = w.client();
  const std::string unknown = "Unknown identifier, or an internal check failed.";
  const std::string invalid = "Invalid request or argument.";
  // Order: a count that disagrees with the list's length, then an unknown id.
  ASSERT_TRUE(c.Write(Request(22, BE32(7) + BE32(2) + BE32(4) + BE32(1))));
  ExpectError(c, (int32_t)0x80000220, invalid, w);
  ASSERT_TRUE(c.Write(Request(22, BE32(7) + BE32(0) + BE32(0))));
  ExpectError(c, (int32_t)0x8000032c, unknown, w);
  // Index list and drop of an unknown id; a drop body too short.
  ASSERT_TRUE(c.Write(Request(20, BE32(7))));
  ExpectError(c, (int32_t)0x8000032c, unknown, w);
  ASSERT_TRUE(c.Write(Request(21, BE32(7) + std::string(32, ' '))));
  ExpectError(c, (int32_t)0x8000032c, unknown, w);
  ASSERT_TRUE(c.Write(Request(21, BE32(7))));
  ExpectError(c, (int32_t)0x80000344, "The request body was not read.", w);
  // Key range: a low value length beyond the body.
  ASSERT_TRUE(c.Write(Request(29, BE32(7) + std::string(32, ' ') + BE32(500) + BE32(0) + BE32(0) + BE32(0) +
                                      BE32(0))));
  ExpectError(c, (int32_t)0x80000220, invalid, w);
  // Still served.
  ASSERT_TRUE(c.Write(Request(20, BE32(8))));
  ExpectError(c, (int32_t)0x8000032c, unknown, w);
  c.Close();
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
}

}  // namespace byord_test
