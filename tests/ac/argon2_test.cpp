// Our Argon2id against Debian's libargon2, byte for byte, on both
// compression paths; the encoded form; and the users file's checks of a
// password with it.
// threads: one test computes tags on several threads at once.
#include <argon2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"
#include "tkfile.h"
#include "zvargon2.h"
#include "zvlogin.h"

namespace argon2_test {

using zorv::Argon2Input;
using zorv::Argon2Path;

// The bytes come from a linear congruential sequence in uint32_t, which wraps by definition, so
// the same length and seed give the same string on every run. Bits 16 to 23 are taken because the
// low bits of such a sequence repeat after short periods. With one seed a shorter string is a
// prefix of a longer one.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = (char)(x >> 16);
  }
  return s;
}

// Iterating as unsigned char matters: with a signed char a byte such as 0xaf would be negative and
// index before the digits. Here it gives d[10] and d[15], "af". Tags go through this so that a
// failed comparison prints readable text instead of raw bytes.
std::string Hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) {
    h.push_back(d[c >> 4]);
    h.push_back(d[c & 15]);
  }
  return h;
}

// Lengths are in bytes, m is the memory in KiB, t the passes and p the lanes. The tests fill it by
// position, so the order of the fields must stay; lists that stop at p get no secret and no
// associated data.
struct Case {
  size_t password, salt, tag;
  uint32_t m, t, p;
  size_t secret = 0, data = 0;
};

std::string Describe(const Case& c) {
  return "password " + std::to_string(c.password) + " salt " + std::to_string(c.salt) + " tag " +
         std::to_string(c.tag) + " m=" + std::to_string(c.m) + " t=" + std::to_string(c.t) +
         " p=" + std::to_string(c.p) + " secret " + std::to_string(c.secret) + " data " + std::to_string(c.data);
}

// libargon2's tag of the case, through its context (which takes the
// secret and the associated data too).
std::string Reference(const Case& c, const std::string& pw, const std::string& salt, const std::string& secret,
                      const std::string& data) {
  // The context has non-const pointers, so the inputs are copied into local strings that stay
  // alive until the call returns.
  std::string out(c.tag, '\0'), pwc = pw, saltc = salt, secretc = secret, datac = data;
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(&out[0]);
  ctx.outlen = (uint32_t)c.tag;
  // An empty input is passed as a null pointer with length 0. The salt gets no such treatment
  // because the cases all give it at least 8 bytes.
  ctx.pwd = reinterpret_cast<uint8_t*>(pwc.empty() ? nullptr : &pwc[0]);
  ctx.pwdlen = (uint32_t)pwc.size();
  ctx.salt = reinterpret_cast<uint8_t*>(&saltc[0]);
  ctx.saltlen = (uint32_t)saltc.size();
  ctx.secret = reinterpret_cast<uint8_t*>(secretc.empty() ? nullptr : &secretc[0]);
  ctx.secretlen = (uint32_t)secretc.size();
  ctx.ad = reinterpret_cast<uint8_t*>(datac.empty() ? nullptr : &datac[0]);
  ctx.adlen = (uint32_t)datac.size();
  ctx.t_cost = c.t;
  ctx.m_cost = c.m;
  ctx.lanes = c.p;
  // Only the number of lanes enters the tag. The number of threads decides how the lanes are
  // computed, not what comes out.
  ctx.threads = c.p;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2id_ctx(&ctx);
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failure the
  // caller still gets a string of the right length, and its comparison goes on.
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  return out;
}

// The input of a tag; the strings must outlive it.
Argon2Input Input(const std::string& pw, const std::string& salt, uint32_t t, uint32_t m, uint32_t p) {
  // Only pointers and lengths are stored, and the secret and associated data keep their defaults
  // until the caller sets them. Note the order of the parameters, time before memory as in
  // libargon2's own functions, while Case has memory first.
  Argon2Input in;
  in.password = pw.data();
  in.password_len = pw.size();
  in.salt = salt.data();
  in.salt_len = salt.size();
  in.time = t;
  in.memory_kib = m;
  in.lanes = p;
  return in;
}

// The counterpart of Reference for the same case and inputs, with the compression path chosen by
// the caller. A refusal is reported with its reason, and the tag is returned all the same.
std::string Ours(const Case& c, const std::string& pw, const std::string& salt, const std::string& secret,
                 const std::string& data, Argon2Path path) {
  Argon2Input in = Input(pw, salt, c.t, c.m, c.p);
  in.secret = secret.data();
  in.secret_len = secret.size();
  in.data = data.data();
  in.data_len = data.size();
  std::string out(c.tag, '\0'), why;
  EXPECT_TRUE(zorv::Argon2idTag(in, reinterpret_cast<unsigned char*>(&out[0]), out.size(), &why, path)) << why;
  return out;
}

// The SSSE3 path is listed only where it is available, so on other machines the tests still run
// with the two remaining entries.
std::vector<Argon2Path> Paths() {
  std::vector<Argon2Path> paths = {Argon2Path::kPortable, Argon2Path::kBest};
  if (zorv::Argon2PathAvailable(Argon2Path::kSsse3)) paths.push_back(Argon2Path::kSsse3);
  return paths;
}

void ExpectSameTags(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c));
    // Each input has its own seed, so password and salt differ even at equal lengths, and mixing
    // up two inputs would change the tag.
    std::string pw = Bytes(c.password, 1), salt = Bytes(c.salt, 2), secret = Bytes(c.secret, 3),
                data = Bytes(c.data, 4);
    // The reference is computed once per case and every path is held against it, so the paths are
    // also shown to agree with each other.
    std::string want = Reference(c, pw, salt, secret, data);
    for (Argon2Path path : Paths()) {
      SCOPED_TRACE("path " + std::to_string((int)path));
      EXPECT_EQ(Hex(Ours(c, pw, salt, secret, data, path)), Hex(want));
    }
  }
}

TEST(Argon2Tag, PasswordAndSaltLengths) {
  std::vector<Case> cases;
  // Five password lengths by four salt lengths, 20 cases at the same small cost. The empty
  // password is the one that reaches Reference as a null pointer.
  for (size_t pw : {0, 1, 8, 64, 127})
    for (size_t salt : {8, 16, 64, 127}) cases.push_back({pw, salt, 32, 16, 1, 1});
  ExpectSameTags(cases);
}

// Up to 64 bytes the tag is one BLAKE2b hash; beyond, a chain of them.
TEST(Argon2Tag, TagLengths) {
  std::vector<Case> cases;
  // 64 and 65 stand on either side of the change. A 65-byte tag takes 32 bytes from a first hash
  // and 33 from a last one; 100 bytes are 32 + 32 + 36.
  for (size_t tag : {4, 16, 31, 32, 33, 64, 65, 96, 100, 1024}) cases.push_back({8, 16, tag, 32, 2, 1});
  ExpectSameTags(cases);
}

// The memory's shape: the least a lane may have, sizes that are not a
// multiple of 4 lanes (rounded down), several lanes referring to each
// other, several passes, a first slice longer than one block of
// addresses; the secret and the associated data.
TEST(Argon2Tag, MemoryPassesAndLanes) {
  // Memory is rounded down to a multiple of 4 blocks per lane: 45 KiB for 4 lanes fills 32 blocks,
  // 1031 for 2 lanes fills 1024. The tag still depends on the number asked for, so 8 and 9 KiB
  // must differ. One block holds 128 addresses; 1024 KiB in one lane gives slices of 256, which
  // need a second. The last three cases set secret and data together, the secret alone and the
  // data alone.
  ExpectSameTags({
      {16, 16, 32, 8, 1, 1},
      {16, 16, 32, 9, 1, 1},
      {16, 16, 32, 16, 3, 2},
      {16, 16, 32, 24, 1, 3},
      {16, 16, 32, 32, 2, 4},
      {16, 16, 32, 45, 3, 4},
      {16, 16, 32, 1024, 1, 1},
      {16, 16, 32, 1031, 2, 2},
      {16, 16, 64, 4096, 3, 4},
      {16, 16, 32, 3000, 2, 3},
      {32, 16, 32, 32, 3, 4, 8, 12},
      {0, 8, 16, 64, 1, 2, 1, 0},
      {8, 8, 16, 64, 2, 1, 0, 127},
  });
}

// The published example of Argon2id (version 0x13) with its tag.
TEST(Argon2Tag, PublishedExample) {
  Case c{32, 16, 32, 32, 3, 4, 8, 12};
  // Here the expected tag is a constant, so this check doesn't depend on libargon2. The inputs are
  // runs of one repeated byte, not output of Bytes.
  std::string pw(32, '\x01'), salt(16, '\x02'), secret(8, '\x03'), data(12, '\x04');
  for (Argon2Path path : Paths())
    EXPECT_EQ(Hex(Ours(c, pw, salt, secret, data, path)),
              "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2Tag, ParametersOutOfBoundsAreRefused) {
  std::string pw = "password", salt = Bytes(16, 2);
  // The last field is a part of the expected message, searched for with find, so text around it
  // may change. In the last row 15 KiB over 2 lanes leaves 7 whole KiB for each, one short of the
  // minimum.
  struct {
    const char* what;
    size_t salt, tag;
    uint32_t m, t, p;
    const char* why;
  } cases[] = {
      {"no salt", 0, 32, 64, 1, 1, "a salt of 0 bytes (at least 8)"},
      {"a 1-byte salt", 1, 32, 64, 1, 1, "a salt of 1 bytes (at least 8)"},
      {"a 7-byte salt", 7, 32, 64, 1, 1, "a salt of 7 bytes (at least 8)"},
      {"a 3-byte tag", 16, 3, 64, 1, 1, "a tag of 3 bytes (at least 4)"},
      {"no pass", 16, 32, 64, 0, 1, "no pass (at least 1)"},
      {"no lane", 16, 32, 64, 1, 0, "0 lanes (1 to 16777215)"},
      {"7 KiB a lane", 16, 32, 15, 1, 2, "15 KiB of memory for 2 lanes (at least 8 KiB a lane)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Argon2Input in = Input(pw, salt, k.t, k.m, k.p);
    // Only the length is cut down; the pointer still leads to the full 16-byte salt, so even the
    // case of no salt has a valid pointer.
    in.salt_len = k.salt;
    // Must hold the largest tag length in the table, which is 32.
    unsigned char tag[64];
    std::string why;
    EXPECT_FALSE(zorv::Argon2idTag(in, tag, k.tag, &why));
    EXPECT_NE(why.find(k.why), std::string::npos) << why;
    // libargon2 refuses them too.
    std::string out(k.tag, '\0');
    EXPECT_NE(argon2id_hash_raw(k.t, k.m, k.p, pw.data(), pw.size(), salt.data(), k.salt, &out[0], k.tag),
              ARGON2_OK);
  }
}

// Several computations at once each have their own work area; more of
// them than areas are kept.
TEST(Argon2Tag, ConcurrentComputationsAgree) {
  Case c{16, 16, 32, 2048, 1, 1};
  std::vector<std::string> want(6), got(6);
  // The references are computed on this thread before any other starts. The salt is shared and the
  // password depends on the index, so a tag that ended up with the wrong thread would not match.
  for (size_t i = 0; i < want.size(); ++i) want[i] = Reference(c, Bytes(16, (unsigned)i), Bytes(16, 99), "", "");
  std::vector<std::thread> threads;
  // The index is captured by value, as the loop goes on changing it. The rest is captured by
  // reference: the case is only read, and each thread writes its own element of a vector that is
  // never resized, so no lock is needed.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        std::string tag = Ours(c, Bytes(16, (unsigned)i), Bytes(16, 99), "", "", Argon2Path::kBest);
        if (round == 0 || tag != got[i]) got[i] = tag;
      }
    });
  // Joining comes before the results are read; it also makes the threads' writes visible here.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Hex(got[i]), Hex(want[i])) << "thread " << i;
}

// ------------------------------------------------------------ encoded form

TEST(Argon2Encoded, SameStringAsLibargon2AndBack) {
  for (size_t tag_len : {16, 32, 33, 64}) {
    SCOPED_TRACE("tag " + std::to_string(tag_len));
    // The salt is 17, 18, 16 and 17 bytes long for the four tags, so both fields meet all three
    // remainders modulo 3, and with them each way unpadded base64 can end.
    std::string pw = "pw-carol", salt = Bytes(16 + tag_len % 3, 7);
    // The length includes the terminating NUL, so the buffer can be read as a C string below.
    std::vector<char> want(argon2_encodedlen(2, 64, 1, (uint32_t)salt.size(), (uint32_t)tag_len, Argon2_id));
    ASSERT_EQ(argon2id_hash_encoded(2, 64, 1, pw.data(), pw.size(), salt.data(), salt.size(), tag_len, want.data(),
                                    want.size()),
              ARGON2_OK);
    Argon2Input in = Input(pw, salt, 2, 64, 1);
    std::string tag(tag_len, '\0'), why;
    ASSERT_TRUE(zorv::Argon2idTag(in, reinterpret_cast<unsigned char*>(&tag[0]), tag.size(), &why)) << why;
    EXPECT_EQ(zorv::Argon2idEncode(in, reinterpret_cast<const unsigned char*>(tag.data()), tag.size()),
              std::string(want.data()));
    zorv::Argon2Encoded e;
    // The text decoded is libargon2's, not ours, so the decoder is tested apart from the encoder.
    ASSERT_TRUE(zorv::Argon2idDecode(want.data(), &e, &why)) << why;
    EXPECT_EQ(e.memory_kib, 64u);
    EXPECT_EQ(e.time, 2u);
    EXPECT_EQ(e.lanes, 1u);
    EXPECT_EQ(Hex(e.salt), Hex(salt));
    EXPECT_EQ(Hex(e.tag), Hex(tag));
  }
}

TEST(Argon2Encoded, MalformedHashesAreRefused) {
  // "c2FsdHNhbHQ" is "saltsalt", "aGFzaA" is "hash".
  const std::string tail = "$c2FsdHNhbHQ$aGFzaA";
  // Several rows look almost valid. "+64" and " 64" are forms strtoul would take, and 4294967296
  // is 2^32, one more than 32 bits hold. In 11 base64 characters, 66 bits, two are left over after
  // 8 bytes: a final Q leaves them zero, R sets one. Likewise "aGFzaB" sets one of four spare
  // bits. Accepting these would give one hash several spellings. The 1400 characters make 1400 * 6
  // / 8 = 1050 bytes.
  struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "not an Argon2id hash"},
      {"$argon2i$v=19$m=64,t=1,p=1" + tail, "not an Argon2id hash"},
      {"$argon2id$m=64,t=1,p=1" + tail, "version 19"},
      {"$argon2id$v=16$m=64,t=1,p=1" + tail, "version 19"},
      {"$argon2id$v=019$m=64,t=1,p=1" + tail, "version 19"},
      {"$argon2id$v=19$m=64,t=1" + tail, "its cost is not"},
      {"$argon2id$v=19$m=+64,t=1,p=1" + tail, "its cost is not"},
      {"$argon2id$v=19$m= 64,t=1,p=1" + tail, "its cost is not"},
      {"$argon2id$v=19$m=064,t=1,p=1" + tail, "its cost is not"},
      {"$argon2id$v=19$m=4294967296,t=1,p=1" + tail, "its cost is not"},
      {"$argon2id$v=19$t=1,m=64,p=1" + tail, "its cost is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ=$aGFzaA", "the salt is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2Fs*HNhbHQ$aGFzaA", "the salt is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHR$aGFzaA", "the salt is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ", "the salt is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbA$aGFzaA", "a salt of 7 bytes"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$aGFz", "a tag of 3 bytes"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$aGFzaA$", "the tag is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$aGFzaA\n", "the tag is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$aGFzaB", "the tag is not"},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$" + std::string(1400, 'A'), "a tag of 1050 bytes"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    zorv::Argon2Encoded e;
    std::string why;
    EXPECT_FALSE(zorv::Argon2idDecode(k.text, &e, &why));
    EXPECT_NE(why.find(k.why), std::string::npos) << why;
  }
  zorv::Argon2Encoded e;
  std::string why;
  // The unaltered form with the same tail is accepted, so the refusals above come from what each
  // row changes.
  EXPECT_TRUE(zorv::Argon2idDecode("$argon2id$v=19$m=64,t=1,p=1" + tail, &e, &why)) << why;
}

TEST(Argon2Encoded, TagsCompareWhole) {
  // One array differs in the last byte and one in the first, so a comparison that left out either
  // end would fail here. With length 3 the differing last byte lies outside and the tags are
  // equal.
  const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5}, c[4] = {0, 2, 3, 4};
  EXPECT_TRUE(zorv::Argon2TagsEqual(a, a, 4));
  EXPECT_FALSE(zorv::Argon2TagsEqual(a, b, 4));
  EXPECT_FALSE(zorv::Argon2TagsEqual(a, c, 4));
  EXPECT_TRUE(zorv::Argon2TagsEqual(a, b, 3));
}

// ------------------------------------------------------------ users file

std::string LibHash(const std::string& password, uint32_t t, uint32_t m, uint32_t p) {
  // A fixed salt makes the hash of a given password and cost the same on every run. The hashes
  // come from libargon2, so the login tests don't rest on our own encoder.
  std::string salt = "ryxo-salt-16byte";
  std::vector<char> out(argon2_encodedlen(t, m, p, (uint32_t)salt.size(), 32, Argon2_id));
  EXPECT_EQ(argon2id_hash_encoded(t, m, p, password.data(), password.size(), salt.data(), salt.size(), 32, out.data(),
                                  out.size()),
            ARGON2_OK);
  return out.data();
}

std::string UsersFile(const testkit::TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.Write(name, text);
  // The mode is set explicitly so that it doesn't depend on the umask of whoever runs the tests.
  EXPECT_EQ(chmod(path.c_str(), 0600), 0);
  return path;
}

TEST(Argon2Login, PasswordsCheckedAgainstStoredHashes) {
  testkit::TempDir dir;
  const std::string users =
      UsersFile(dir, "zorvsrv.users",
                "alice:" + LibHash("pw-alice", 2, 64, 1) + "\nBob:" + LibHash("", 1, 32, 2) +
                    "\nodd:$argon2id$v=19$m=8,t=1,p=2$c2FsdHNhbHQ$aGFzaA\n");
  // The last field is the user's name as the file spells it when the login is accepted, and the
  // reason when it isn't. "bob" therefore yields "Bob": names match regardless of case, passwords
  // exactly, with a trailing newline counting as part of the password.
  struct {
    const char* user;
    std::string password;
    zorv::LoginResult result;
    const char* who;
  } cases[] = {
      {"alice", "pw-alice", zorv::LoginResult::kAccepted, "alice"},
      {"ALICE", "pw-alice", zorv::LoginResult::kAccepted, "alice"},
      {"alice", "pw-alicE", zorv::LoginResult::kRefused, "wrong password"},
      {"alice", "pw-alice\n", zorv::LoginResult::kRefused, "wrong password"},
      {"alice", "", zorv::LoginResult::kRefused, "wrong password"},
      {"bob", "", zorv::LoginResult::kAccepted, "Bob"},
      {"bob", "x", zorv::LoginResult::kRefused, "wrong password"},
      {"carol", "pw-alice", zorv::LoginResult::kRefused, "unknown user"},
      // Within the bounds, but less than 8 KiB a lane: no password fits.
      {"odd", "", zorv::LoginResult::kRefused, "wrong password"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.user) + " with a password of " + std::to_string(k.password.size()) + " bytes");
    std::string canonical, why;
    EXPECT_EQ(zorv::Authenticate(users, k.user, k.password, &canonical, &why), k.result);
    EXPECT_EQ(k.result == zorv::LoginResult::kAccepted ? canonical : why, k.who);
  }
}

TEST(Argon2Login, MalformedAndCostlyHashesRefuseTheFile) {
  testkit::TempDir dir;
  const std::string good = LibHash("pw", 1, 32, 1);
  // Some rows are malformed, others are well formed but outside the limits on cost. 1048577 KiB is
  // one past 1 GiB, and 65 is one past the highest count of passes or lanes. The row with 65 lanes
  // has 1024 KiB, over 15 KiB a lane, so it can't be refused for too little memory per lane.
  struct {
    const char* what;
    std::string hash;
  } cases[] = {
      {"plain text", "plaintext"},
      {"Argon2i", "$argon2i$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$aGFzaA"},
      {"version 16", "$argon2id$v=16$m=64,t=1,p=1$c2FsdHNhbHQ$aGFzaA"},
      {"no tag", "$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ"},
      {"a salt not base64", "$argon2id$v=19$m=64,t=1,p=1$c2Fs!HNhbHQ$aGFzaA"},
      {"memory beyond 1 GiB", "$argon2id$v=19$m=1048577,t=1,p=1$c2FsdHNhbHQ$aGFzaA"},
      {"4 GiB of memory", "$argon2id$v=19$m=4194304,t=2,p=1$c2FsdHNhbHQ$aGFzaA"},
      {"less than 8 KiB", "$argon2id$v=19$m=7,t=1,p=1$c2FsdHNhbHQ$aGFzaA"},
      {"65 passes", "$argon2id$v=19$m=64,t=65,p=1$c2FsdHNhbHQ$aGFzaA"},
      {"no pass", "$argon2id$v=19$m=64,t=0,p=1$c2FsdHNhbHQ$aGFzaA"},
      {"65 lanes", "$argon2id$v=19$m=1024,t=1,p=65$c2FsdHNhbHQ$aGFzaA"},
      {"no lane", "$argon2id$v=19$m=64,t=1,p=0$c2FsdHNhbHQ$aGFzaA"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string users = UsersFile(dir, "u.users", "alice:" + good + "\ncarol:" + k.hash + "\n");
    size_t count = 0;
    std::string why;
    EXPECT_FALSE(zorv::LoadUsers(users, &count, &why));
    EXPECT_NE(why.find("u.users line 2: not NAME:ARGON2ID-HASH"), std::string::npos) << why;
    std::string canonical;
    // One bad line makes the whole file unusable, even for alice with her right password. The
    // result is kUnavailable, distinct from the kRefused of a wrong password.
    EXPECT_EQ(zorv::Authenticate(users, "alice", "pw", &canonical, &why), zorv::LoginResult::kUnavailable);
  }
  size_t count = 0;
  std::string why;
  // The same good line loads on its own, which pins the refusals above on carol's line.
  EXPECT_TRUE(zorv::LoadUsers(UsersFile(dir, "v.users", "alice:" + good + "\n"), &count, &why)) << why;
  EXPECT_EQ(count, 1u);
}

// A password set with our hashing is checked by libargon2 as well: the
// same encoded form at the installation's cost.
TEST(Argon2Login, NewHashesAreLibargon2s) {
  testkit::TempDir dir;
  const std::string users = dir.path() + "/zorvsrv.users";
  // Starts as true so that the check below proves the call wrote to it: the file doesn't exist
  // yet, and adding a new user must report false.
  bool changed = true;
  std::string why;
  ASSERT_TRUE(zorv::SetUserPassword(users, "dave", "pw-dave", &changed, &why)) << why;
  EXPECT_FALSE(changed);
  std::string text = testkit::FileText(users);
  size_t at = text.find("dave:");
  ASSERT_NE(at, std::string::npos) << text;
  // The hash starts 5 characters after the match, past "dave:", and runs up to the newline.
  // Without a newline the length would be huge and substr would stop at the end of the text.
  std::string hash = text.substr(at + 5, text.find('\n', at) - at - 5);
  // rfind with position 0 can match only at the start, so this is a test of the prefix. It fixes
  // the cost of new hashes at 19456 KiB (19 MiB), 2 passes and 1 lane; changing that cost means
  // changing this line.
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << hash;
  EXPECT_EQ(argon2id_verify(hash.c_str(), "pw-dave", 7), ARGON2_OK);
  // 7 is the length of both passwords, so the two calls differ only in the last letter.
  EXPECT_NE(argon2id_verify(hash.c_str(), "pw-davE", 7), ARGON2_OK);
  std::string canonical;
  EXPECT_EQ(zorv::Authenticate(users, "dave", "pw-dave", &canonical, &why), zorv::LoginResult::kAccepted);
  // A password that is merely the beginning of the right one is refused.
  EXPECT_EQ(zorv::Authenticate(users, "dave", "pw-dav", &canonical, &why), zorv::LoginResult::kRefused);
}

}  // namespace argon2_test
