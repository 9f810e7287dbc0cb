// The test client of the SQL requests: its decoders refuse replies that do
// not hold what their length fields say, and its run-length decoder reads
// what the server's codec writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hscmp.h"
#include "tksql.h"
#include "tkwire.h"

namespace {

using testkit::Reply;

// Builds replies in memory and hands them to the client's decoders, so no server or socket takes
// part. A body is put together from big-endian words and raw text, then wrapped in a header whose
// length agrees with it, which leaves the fields inside the body as the thing a case can get
// wrong. The run-length test instead packs data with hsrcmp1 and expects SqlRleExpand to give the
// same bytes back.
Reply MakeReply(int32_t id, const std::string& body, int32_t rc = 0, int32_t rclass = 0) {
  Reply r;
  r.hdr.id = id;
  // The length counts the 20 header bytes too: a 19 byte body gives 39.
  r.hdr.len = (int32_t)(20 + body.size());
  r.hdr.type = "RPLY";
  r.hdr.rcode = rc;
  r.hdr.rclass = rclass;
  r.body = body;
  return r;
}

std::string Words(std::initializer_list<int32_t> ws) {
  std::string b;
  for (int32_t w : ws) testkit::PutBE32(&b, w);
  return b;
}

TEST(SqlClientDecode, FetchReplyFieldsAndLog) {
  testkit::SqlFetchReply f;
  // The fourth word is the log length; 3 matches "ok\n" exactly, with nothing left over.
  testkit::SqlDecodeFetch(MakeReply(83, Words({5001, 100, 40, 3}) + "ok\n"), &f);
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_EQ(f.portno, 5001);
  EXPECT_EQ(f.lrecl, 100);
  EXPECT_EQ(f.numobs, 40);
  EXPECT_EQ(f.log, "ok\n");
}

TEST(SqlClientDecode, LengthFieldsAreCheckedAgainstTheBody) {
  struct Case {
    const char* name;
    int32_t id;
    std::string body;
  } cases[] = {
      {"fetch: log longer than the body", 83, Words({1, 2, 3, 10}) + "abc"},
      {"fetch: bytes after the log", 83, Words({1, 2, 3, 1}) + "ab"},
      {"fetch: negative log length", 83, Words({1, 2, 3, -1})},
      {"fetch: cut inside the numbers", 83, Words({1, 2})},
      {"prepare: cut before nvar", 81, Words({7})},
      {"connect: log past the end", 79, Words({1, 100}) + "x"},
      {"execute: freespace missing", 85, Words({0, 5})},
      {"destroy: log length past the end", 0, Words({4}) + "ab"},
      {"a reply of another id", 82, Words({0})},
  };
  // The decoders fill different reply types, so each branch copies the shared part, ok and why,
  // into out for the two checks after the switch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = MakeReply(c.id, c.body);
    testkit::SqlReply out;
    switch (c.id) {
      case 83: {
        testkit::SqlFetchReply f;
        testkit::SqlDecodeFetch(r, &f);
        out = f;
        break;
      }
      case 81: {
        testkit::SqlPrepareReply p;
        testkit::SqlDecodePrepare(r, &p);
        out = p;
        break;
      }
      case 79: {
        testkit::SqlConnectReply k;
        testkit::SqlDecodeConnect(r, &k);
        out = k;
        break;
      }
      case 85: {
        testkit::SqlExecuteReply e;
        testkit::SqlDecodeExecute(r, &e);
        out = e;
        break;
      }
      case 82:
        // Expecting id 0 makes the 82 in the header the mismatch. The default branch passes the
        // case's own id, so there the refusal must come from a length of 4 over 2 bytes.
        testkit::SqlDecodeStatus(r, 0, &out);
        break;
      default:
        testkit::SqlDecodeStatus(r, c.id, &out);
    }
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.why.empty());
  }
}

TEST(SqlClientDecode, AColumnDescriptionIs120BytesPlusItsTexts) {
  // Piece by piece: 8 for the two numbers, 32 for the padded name, 4 + 4 for the counted "Name", 4
  // for an empty counted text, then 32 + 4 + 32 + 4, together 124. The literals that begin with a
  // NUL need their explicit size, or they would become empty strings.
  std::string b = Words({2, 5}) + std::string("NAME") + std::string(28, ' ') + Words({4}) + "Name" + Words({0}) +
                  std::string(32, ' ') + std::string("\x00\x08\x00\x00", 4) + std::string(32, ' ') +
                  std::string("\x00\x00\x00\x00", 4);
  ASSERT_EQ(b.size(), 124u);
  testkit::SqlColumn c;
  std::string why;
  ASSERT_TRUE(testkit::SqlDecodeColumn(MakeReply(86, b), &c, &why)) << why;
  EXPECT_EQ(c.type, 2);
  EXPECT_EQ(c.len, 5);
  EXPECT_EQ(c.dbname, "Name");
  EXPECT_EQ(c.fmtlen, 8);
  // The size must match exactly: one byte short and one byte over are both refused.
  EXPECT_FALSE(testkit::SqlDecodeColumn(MakeReply(86, b.substr(0, 123)), &c, &why));
  EXPECT_FALSE(testkit::SqlDecodeColumn(MakeReply(86, b + "x"), &c, &why));
}

TEST(SqlClientDecode, TheErrorReplyOfTheServerCore) {
  std::string body = Words({6}) + std::string("nope.\0", 6);
  testkit::SqlPrepareReply p;
  testkit::SqlDecodePrepare(MakeReply(16, body, (int32_t)0x8000032c, 2), &p);
  // Here ok means the reply was well formed, not that the request succeeded. Id 16 is accepted in
  // place of 81 and marked by error_reply, and the failure itself is in status().
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.error_reply);
  EXPECT_EQ(p.log, "nope.");
  EXPECT_EQ(p.status(), (int32_t)0x8000032c);
}

// The client's decoder against the server's codec, both ways of failing.
TEST(SqlClientRle, ReadsWhatTheCodecWrites) {
  std::vector<std::string> inputs = {
      std::string(300, ' '),  std::string(200, '\0'), std::string(100, 'q'), "ab\x19\x19\x19\x19 cd",
      std::string(3, ' ') + "x" + std::string(66, '\0') + std::string(64, '\x19') + std::string(129, ' ') + "end",
  };
  std::string mixed;
  // A fixed formula, so a failure repeats. i = 0 gives 0 and a blank, i = 1 gives 138 and byte 31,
  // i = 2 gives 25 and a blank.
  for (int i = 0; i < 4000; ++i) mixed.push_back((char)((i * 7919) % 251 < 60 ? ' ' : (i * 31) % 256));
  inputs.push_back(mixed);
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.size());
    std::string packed(in.size() * 2 + 8, '\0');
    int n = hsrcmp1(0, reinterpret_cast<unsigned char*>(packed.data()), reinterpret_cast<const unsigned char*>(in.data()),
                    (int)packed.size(), (int)in.size());
    // Must stop here on a negative result, which the cast below would turn into a huge size.
    ASSERT_GT(n, 0);
    packed.resize((size_t)n);
    std::string out;
    ASSERT_TRUE(testkit::SqlRleExpand(packed, in.size(), &out));
    EXPECT_EQ(out, in);
    EXPECT_FALSE(testkit::SqlRleExpand(packed, in.size() - 1, &out));  // one byte too little room
  }
  std::string out;
  EXPECT_FALSE(testkit::SqlRleExpand("ab\x19", 100, &out));         // escape cut short
  EXPECT_FALSE(testkit::SqlRleExpand("\x19\xC5", 100, &out));       // run byte missing
  // Escape and zero stand for one literal 0x19, which just fits the limit of 1.
  EXPECT_TRUE(testkit::SqlRleExpand(std::string("\x19\x00", 2), 1, &out));
  EXPECT_EQ(out, "\x19");
}

}  // namespace
