// Row-block codecs: the built-ins' round trips and key checks, name
// resolution, the registry, plug-ins loaded by name (and the names and
// places refused), and tables stored through a codec.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dlfcn.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

#include "hscrypt.h"
#include "metatest.h"
#include "op.h"

namespace codec_test {

using namespace metatest;
using testkit::FileText;

class Codec : public Meta {};

// The generator's seed fixes the bytes, so a failure repeats exactly. Bytes this irregular give
// the compressing codecs nothing to shorten, which is how the tests below reach the result 1 of
// convert.
std::vector<unsigned char> Random(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<unsigned char> v(n);
  for (auto& c : v) c = (unsigned char)g();
  return v;
}

// Blanks with "row" at the start of each 64 bytes, so long runs repeat and every compressor
// shrinks the block. The copy takes 3 bytes at the last multiple of 64 below n, so n % 64 must be
// 0 or at least 3: 8000 is 125 * 64, and 7992 leaves 56.
std::vector<unsigned char> Rows(size_t n) {
  std::vector<unsigned char> v(n, ' ');
  for (size_t i = 0; i < n; i += 64) memcpy(&v[i], "row", 3);
  return v;
}

// One codec taken from the registry with a table handle opened on it.
struct Open {
  DA_XCB* xcb = nullptr;
  void* thdl = nullptr;
  int rc = 0;
  // Goes both ways: the length of the bag handed to open_hook, then the length the hooks leave in
  // it. 0 going in means there is no earlier bag.
  int baglen = 0;
  char bag[DA_XCBAGMAX] = {};
  // Set by open_hook; RoundTrip passes it to convert as the limit for a stored block.
  int iomax = 0;
  Open(const char* name, int mode, const char* key, const char* bagFrom = nullptr, int bagFromLen = 0) {
    EXPECT_EQ(daldxcb(name, &xcb), 0) << name;
    if (!xcb) return;
    // Handing over the bag of an earlier open lets the hook check this key against the one that
    // made the bag. The caller keeps bagFromLen within DA_XCBAGMAX; nothing here checks it.
    if (bagFrom) {
      memcpy(bag, bagFrom, (size_t)bagFromLen);
      baglen = bagFromLen;
    }
    // The time 1.9e9 is the table's creation time and enters the cipher, so the cipher test must
    // repeat this very value when it computes the expected block itself.
    rc = xcb->mt.open_hook(xcb->xchdl, (char*)"/lib/", (char*)"t", mode, 1.9e9,
                           key ? (int)strlen(key) : 0, (char*)key, &baglen, bag, 8192, &iomax, &thdl);
  }
  // Only an open that succeeded is closed, so the refused opens in the key tests never reach
  // close_hook. The hook is called through xcb, hence before the reference on it is given back.
  ~Open() {
    if (xcb && rc == 0) xcb->mt.close_hook(thdl, &baglen, bag);
    dafrxcb(xcb);
  }
  // Converts and restores one block; returns the convert result.
  int RoundTrip(const std::vector<unsigned char>& raw, int blockno, std::vector<unsigned char>* stored) {
    // Room for 64 bytes more than the raw block. The limit convert is told is iolen, which starts
    // as iomax and comes back as the stored length.
    std::vector<unsigned char> io(raw.size() + 64);
    int iolen = iomax;
    int r = xcb->mt.convert(thdl, blockno, (void*)raw.data(), (int)raw.size(), io.data(), &iolen);
    // Returns before `stored` is touched, so after a nonzero result the caller's vector still
    // holds what it held before. The tests see 1 here for a block that does not shrink.
    if (r != 0) return r;
    stored->assign(io.begin(), io.begin() + iolen);
    std::vector<unsigned char> back(raw.size());
    // Goes in as the room in `back` and comes out as the restored length. The restore uses the
    // same block number as the convert, because the ciphers derive the page number from it.
    int rawlen = (int)back.size();
    EXPECT_EQ(xcb->mt.unconvert(thdl, blockno, io.data(), iolen, back.data(), &rawlen), 0);
    EXPECT_EQ(rawlen, (int)raw.size());
    EXPECT_TRUE(back == raw);
    return 0;
  }
};

TEST_F(Codec, BuiltInsAndTheirCapabilities) {
  struct Case {
    const char* name;
    unsigned flags;
  };
  const Case cases[] = {{"RYXORLC2", 4}, {"RYXORLLC", 4}, {"RYXOCRYP", 11}, {".RYXOCR6", 11}, {"RYXOLZWC", 4}};
  for (const Case& c : cases) {
    DA_XCB* x = nullptr;
    ASSERT_EQ(daldxcb(c.name, &x), 0) << c.name;
    EXPECT_EQ(x->xcflags, c.flags) << c.name;
    // A built-in has no shared library behind it, so its library handle stays null; the plug-in
    // test checks the opposite.
    EXPECT_EQ(x->dlhdl, nullptr);
    EXPECT_EQ(std::string(x->name), c.name);
    DA_XCB* again = nullptr;
    ASSERT_EQ(daldxcb(c.name, &again), 0);
    // Taking a name again gives the same control block and only raises its count, so each daldxcb
    // needs its own dafrxcb.
    EXPECT_EQ(again, x);
    EXPECT_GE(x->refCount, 2);
    dafrxcb(again);
    dafrxcb(x);
  }
  EXPECT_EQ(daxcini(), 0);  // a second start adds nothing
  DA_XCB* x = nullptr;
  ASSERT_EQ(daldxcb("RYXORLC2", &x), 0);
  int n = 0;
  for (DA_LIST* l = x->list.next; l != &x->list; l = l->next)
    if (memcmp(reinterpret_cast<DA_XCB*>(l)->name, "RYXORLC2", 8) == 0) n++;
  EXPECT_EQ(n, 0);  // no second entry of that name
  dafrxcb(x);
}

TEST_F(Codec, RunLengthCodecsKeepBlocksThatDoNotShrink) {
  for (const char* name : {"RYXORLLC", "RYXORLC2"}) {
    Open o(name, DA_XCM_WRITE, nullptr);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.iomax, 8192);
    // These codecs keep nothing per table: the open succeeds with a null handle, so success must
    // be read from rc and not from thdl.
    EXPECT_EQ(o.thdl, nullptr);
    std::vector<unsigned char> stored;
    EXPECT_EQ(o.RoundTrip(Random(8000, 1), 0, &stored), 1) << name;
    ASSERT_EQ(o.RoundTrip(Rows(8000), 3, &stored), 0) << name;
    EXPECT_LT(stored.size(), 8000u);
    // A damaged block gives a failure, not a crash.
    std::vector<unsigned char> back(8000);
    // The stored bytes are the unchanged result of the round trip above. What must fail is the
    // announced room of 100 bytes for a block that unpacks to 8000; `back` itself has the full
    // size.
    int rawlen = 100;
    EXPECT_NE(o.xcb->mt.unconvert(o.thdl, 0, stored.data(), (int)stored.size(), back.data(), &rawlen), 0);
  }
}

TEST_F(Codec, LzwRoundTrips) {
  Open o("RYXOLZWC", DA_XCM_WRITE, nullptr);
  ASSERT_EQ(o.rc, 0);
  std::vector<unsigned char> stored;
  EXPECT_EQ(o.RoundTrip(Random(8192, 2), 0, &stored), 1);
  // Lengths 8192, 8092 and 7992 go through one handle, right after a block that did not shrink.
  // Anything the codec carried over from one block to the next would spoil a later round trip.
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(o.RoundTrip(Rows(8192 - i * 100), i, &stored), 0);
    EXPECT_LT(stored.size(), 4000u);
  }
}

TEST_F(Codec, CipherKeepsLengthsAndChecksTheKey) {
  for (const char* name : {"RYXOCRYP", ".RYXOCR6"}) {
    Open made(name, DA_XCM_CREATE, "abc");
    ASSERT_EQ(made.rc, 0);
    ASSERT_EQ(made.baglen, 12);
    std::string bag(made.bag, 12);
    EXPECT_EQ(bag.find("abc"), std::string::npos);
    // Blocks keep their length and are page number block + 1.
    std::vector<unsigned char> raw = Random(8192, 3), stored;
    // Block 6 must come out as page 7 in the direct cipher call below.
    ASSERT_EQ(made.RoundTrip(raw, 6, &stored), 0);
    EXPECT_EQ(stored.size(), raw.size());
    EXPECT_NE(stored, raw);
    // The same encryption done directly with hsbenc, so the codec is held to the exact bytes and
    // not just to being able to undo its own work. Time, page, length and key mirror what Open and
    // RoundTrip passed.
    HS_BENC p;
    memset(&p, 0, sizeof p);
    p.datetime = 1.9e9;
    p.pageno = 7;
    p.textlen = (int32_t)raw.size();
    p.mode = HS_ENC;
    // The name with the leading dot is the codec that uses the V6 form of the cipher; the other
    // one runs with no flag.
    p.flags = name[0] == '.' ? HS_BENC_V6 : 0;
    // Keys count as 12 bytes padded with blanks, so "abc" is followed by nine blanks.
    memcpy(p.keybuf, "abc         ", 12);
    std::vector<unsigned char> want(raw.size());
    p.from = raw.data();
    p.to = want.data();
    ASSERT_EQ(hsbenc(&p), 0);
    EXPECT_EQ(stored, want) << name;
    // The bag checks the key: the same key, blank padded or not, opens.
    for (const char* key : {"abc", "abc         ", "abc            tail"}) {
      // Only the first 12 bytes of a key count: in the third key "tail" begins after them, so it
      // equals "abc" padded. Each open starts from the bag of the creating open.
      Open o(name, DA_XCM_INPUT, key, made.bag, made.baglen);
      EXPECT_EQ(o.rc, 0) << key;
      std::vector<unsigned char> again;
      if (o.rc == 0) {
        ASSERT_EQ(o.RoundTrip(raw, 6, &again), 0);
        // A new handle with the same key, time and block number gives identical bytes, so nothing
        // random goes into a stored block.
        EXPECT_EQ(again, stored);
      }
    }
    // A wrong key is refused at the open, with -2, whether the table is to be read or written and
    // also when the key is a kept one.
    for (int mode : {DA_XCM_INPUT, DA_XCM_WRITE, DA_XCM_WRITE | DA_XCM_KEPTKEY}) {
      Open wrong(name, mode, "abd", made.bag, made.baglen);
      EXPECT_EQ(wrong.rc, -2) << mode;
    }
    Open zero(name, DA_XCM_INPUT, "\0\0\0\0\0\0\0\0\0\0\0\0", made.bag, made.baglen);
    EXPECT_EQ(zero.rc, -2);
  }
}

TEST_F(Codec, DefaultNamesComeFromTheOptions) {
  struct Case {
    uint32_t flags;
    const char* name;
    const char* want;
  };
  // Flag 1 asks for the compressor's default and 2 for the cipher's; with both set the compressor
  // wins, and with neither the name stays. Other names are only put in upper case. That happens
  // after the test for the placeholder, so "default " ends as "DEFAULT " and not as a codec.
  const Case cases[] = {{1, "DEFAULT ", "RYXORLC2"}, {2, "DEFAULT ", "RYXOCRYP"},
                        {3, "DEFAULT ", "RYXORLC2"}, {0, "DEFAULT ", "DEFAULT "},
                        {1, "ryxolzwc", "RYXOLZWC"}, {1, "default ", "DEFAULT "}};
  char out[9] = {};
  for (const Case& c : cases) {
    daxcname(c.flags, c.name, out);
    EXPECT_STREQ(out, c.want) << c.flags << " " << c.name;
  }
  // The options count as the store read them when it started.
  libtest::OptionBlock o;
  // Seven letters, so the resolved name is padded with a blank to 8. It is not the name of a
  // built-in, which shows that daxcname forms a name without looking it up in the registry.
  ASSERT_EQ(o.SetText("DEFCOMPRESS", "ryxollc"), 0);
  ASSERT_EQ(o.SetText("DEFENCRYPT", ".ryxocr6"), 0);
  daxcname(1, "DEFAULT ", out);
  // Still the built-in default: the option set above takes effect only with the Restart that
  // follows.
  EXPECT_STREQ(out, "RYXORLC2");
  Restart();
  daxcname(1, "DEFAULT ", out);
  EXPECT_STREQ(out, "RYXOLLC ");
  daxcname(2, "DEFAULT ", out);
  EXPECT_STREQ(out, ".RYXOCR6");
  // A table asking for the default compressor stores the resolved name.
  ASSERT_EQ(o.SetText("DEFCOMPRESS", "ryxolzwc"), 0);
  Restart();
  Lib lib;
  DA_OPNSTR r = Request("T");
  r.flags = DA_OF_COMPRESS;
  // The field holds 8 bytes without a closing NUL, which is why the check below builds its string
  // with an explicit length.
  memcpy(r.diskcomp, "DEFAULT ", 8);
  Make(lib, r);
  DA_FCB* fcb = nullptr;
  DA_OPNSTR in = Request("T", DA_OMINPUT);
  ASSERT_EQ(daopfcb(lib.lib, &in, &fcb), 0);
  EXPECT_EQ(std::string(fcb->xoe.xoe.diskcomp, 8), "RYXOLZWC");
  EXPECT_EQ(fcb->xoe.xoe.semtype, DA_SEMXCVBS);
  EXPECT_EQ(fcb->xoe.xoe.flags & 0x3, 0x1u);
  ASSERT_NE(fcb->xcext, nullptr);
  EXPECT_EQ(fcb->xcext->xcmode, DA_XCM_INPUT);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

// ------------------------------------------------------------ tables with a key
TEST_F(Codec, EncryptedTableOpensOnlyWithItsKey) {
  Lib lib;
  DA_OPNSTR r = Request("Secret");
  r.flags = DA_OF_ENCRYPT;
  SetKey(&r, "s3cr");
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
  // The open hook runs here and leaves its 12-byte key check in the codec header. It may run once
  // per created table: the second call is refused with DA_RC_INVALID.
  ASSERT_EQ(daxcdefv(fcb), 0);  // the codec side of the column definition
  EXPECT_EQ(fcb->xcext->xchdr.baglen, 12);
  EXPECT_EQ(daxcdefv(fcb), DA_RC_INVALID);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  struct Case {
    const char* key;
    hs_int32_t rc;
  };
  // The padded key is the same key, while "s3cR" differs from it in one letter's case, so keys are
  // compared case-sensitively.
  for (const Case& c : {Case{"s3cr", 0}, Case{"s3cr        ", 0}, Case{"s3cR", DA_RC_BADKEY},
                        Case{"", DA_RC_BADKEY}}) {
    DA_OPNSTR o = Request("Secret", DA_OMUPDATE);
    SetKey(&o, c.key);
    EXPECT_EQ(daopfcb(lib.lib, &o, &fcb), c.rc) << c.key;
    if (c.rc == 0) {
      // An update open reaches the codec as its write mode, an input open as its input mode.
      EXPECT_EQ(fcb->xcext->xcmode, DA_XCM_WRITE);
      EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    }
    // Checked after refused opens too: a failure on the key must give back whatever the open had
    // taken by then.
    EXPECT_EQ(lib.Blocks(), 0);
  }
}

TEST_F(Codec, KeptKeyIsStoredEnciphered) {
  Lib lib;
  DA_OPNSTR r = Request("Kept");
  r.flags = DA_OF_ENCRYPT | DA_OF_KEEPKEY;
  // Exactly 12 characters, so the key fills its whole field and no padding is involved.
  SetKey(&r, "OpenSesame!!");
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
  ASSERT_EQ(daxcdefv(fcb), 0);
  EXPECT_TRUE(fcb->xoe.xoe.flags & DA_XOE_KEPTKEY);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  std::string raw = FileText(lib.Mdf("kept"));
  EXPECT_EQ(raw.find("OpenSesame"), std::string::npos);
  // Looks for the later part by itself, which would catch a file where just the first bytes of the
  // key had been changed.
  EXPECT_EQ(raw.find("Sesame"), std::string::npos);
  // The kept key opens the table without a key in the request, in mode 8.
  DA_OPNSTR o = Request("Kept", DA_OMINPUT);
  ASSERT_EQ(daopfcb(lib.lib, &o, &fcb), 0);
  EXPECT_EQ(fcb->xcext->xcmode, DA_XCM_INPUT | DA_XCM_KEPTKEY);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  // Flag 0x2000000 makes the request's key count instead.
  o.flags = DA_OF_REQKEY;
  SetKey(&o, "wrong");
  // The same table opened a moment ago without a key, so the refusal shows that the kept key is no
  // fallback once the request's key counts.
  EXPECT_EQ(daopfcb(lib.lib, &o, &fcb), DA_RC_BADKEY);
  // Under another server key the kept key no longer deciphers: refused,
  // never used to read garbage.
  ASSERT_EQ(daxcsetkey((const unsigned char*)"another-key!", 12), 0);
  DA_OPNSTR p = Request("Kept", DA_OMINPUT);
  EXPECT_EQ(daopfcb(lib.lib, &p, &fcb), DA_RC_BADKEY);
  EXPECT_EQ(daxcsetkey((const unsigned char*)"\0\0\0\0\0\0\0\0\0\0\0\0", 12), DA_RC_INVALID);
  // A null key brings back the server key the table was made under, as the open below proves. The
  // setting outlives the library handle, so it has to be undone before the test ends.
  ASSERT_EQ(daxcsetkey(nullptr, 0), 0);
  ASSERT_EQ(daopfcb(lib.lib, &p, &fcb), 0);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

TEST_F(Codec, KeptKeyRoundTrip) {
  unsigned char z[12];
  char back[12];
  ASSERT_EQ(daxckeep("short", 5, 1.5e9, z), 0);
  ASSERT_EQ(daxcunkeep(z, 1.5e9, back), 0);
  // A key shorter than 12 characters comes back padded with blanks, not at its first length.
  EXPECT_EQ(std::string(back, 12), "short       ");
  unsigned char z2[12];
  ASSERT_EQ(daxckeep("short", 5, 1.6e9, z2), 0);
  EXPECT_NE(memcmp(z, z2, 12), 0);  // the creation time tweaks it
  // A creation time the cipher cannot take still keeps the key.
  double nan = std::numeric_limits<double>::quiet_NaN();
  // Sixteen characters go in and the first 12 come back; the rest is dropped. The same time must
  // be given to both calls, since it is part of the encipherment.
  ASSERT_EQ(daxckeep("0123456789abcdef", 16, nan, z), 0);
  ASSERT_EQ(daxcunkeep(z, nan, back), 0);
  EXPECT_EQ(std::string(back, 12), "0123456789ab");
}

// ------------------------------------------------------------ plug-ins
std::string CodecDir() { return testkit::BuildDir() + "/codecs"; }

// Sets the plug-in directory for the life of the object. The end removes the variable and does not
// bring back an earlier value, so two of these must not be nested. The variable belongs to the
// whole process and is read at each load, so the object must exist before the first daldxcb of a
// plug-in.
struct LibraryPath {
  explicit LibraryPath(const std::string& dir) { setenv("RYXO_LIBRARY_PATH", dir.c_str(), 1); }
  ~LibraryPath() { unsetenv("RYXO_LIBRARY_PATH"); }
};

// Running totals kept by the plug-in itself. They go on across tests while the library stays
// loaded, so tests compare differences and not absolute values.
struct Counts {
  int inits = 0, terms = 0, opens = 0, closes = 0;
};
Counts PluginCounts() {
  Counts c;
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking for the
  // counts never loads the plug-in; before the first load all counts are 0. The dlclose below
  // drops just the reference taken here.
  void* h = dlopen((CodecDir() + "/tstxc.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return c;
  auto fn = (void (*)(int*, int*, int*, int*))dlsym(h, "tstxc_counts");
  if (fn) fn(&c.inits, &c.terms, &c.opens, &c.closes);
  dlclose(h);
  return c;
}

TEST_F(Codec, PluginIsLoadedOnceAndStartedOnceForTwoTables) {
  LibraryPath lp(CodecDir());
  Lib lib;
  Counts before = PluginCounts();
  testkit::CaptureStdout out;
  DA_FCB* a = nullptr;
  DA_FCB* b = nullptr;
  DA_OPNSTR ra = Request("A");
  ra.flags = DA_OF_COMPRESS;
  memcpy(ra.diskcomp, "tstxc   ", 8);
  ASSERT_EQ(dacrfcb(lib.lib, &ra, &a), 0);
  DA_OPNSTR rb = ra;
  SetName(&rb, "B");
  ASSERT_EQ(dacrfcb(lib.lib, &rb, &b), 0);
  EXPECT_EQ(a->xcext->xcb, b->xcext->xcb);
  EXPECT_NE(a->xcext->xcb->dlhdl, nullptr);
  EXPECT_EQ(std::string(a->xcext->xcb->name), "TSTXC   ");
  EXPECT_EQ(a->xoe.xoe.semtype, DA_SEMXCVBS);
  ASSERT_EQ(daxcdefv(a), 0);
  ASSERT_EQ(daxcdefv(b), 0);
  Counts mid = PluginCounts();
  // One start is due if the plug-in was idle before, that is, inits equalled terms. With 3 and 3
  // before, inits must now be 4, although two tables use the codec.
  EXPECT_EQ(mid.inits - before.inits, before.inits == before.terms ? 1 : 0);
  EXPECT_EQ(mid.opens - before.opens, 2);
  EXPECT_EQ(dafrfcb(a, DA_FR_NORMAL), 0);
  EXPECT_EQ(dafrfcb(b, DA_FR_NORMAL), 0);
  Counts after = PluginCounts();
  EXPECT_EQ(after.closes - before.closes, 2);
  // Releasing the second table drops the last reference, which ends the plug-in and lets terms
  // catch up with inits.
  EXPECT_EQ(after.terms, after.inits);
  std::string log = out.Finish();
  size_t first = log.find("daxcmgr: Loaded codec TSTXC    from ");
  // The message comes with the load and not with each start, so it is expected only if no earlier
  // test started the plug-in. The second search begins 20 characters on, past the start of the
  // first "Loaded codec" at offset 9, so it finds only a repeated load.
  if (before.inits == 0) {
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Loaded codec", first + 20), std::string::npos) << log;
  }
  // The close hook's bag went to the codec record of the writing open.
  DA_OPNSTR in = Request("A", DA_OMINPUT);
  ASSERT_EQ(daopfcb(lib.lib, &in, &a), 0);
  EXPECT_EQ(std::string(a->xcext->xchdr.bagbuf, (size_t)a->xcext->xchdr.baglen), "CLOSED");
  EXPECT_EQ(dafrfcb(a, DA_FR_NORMAL), 0);
}

// Threads taking and dropping codecs at once, a plug-in among them: one
// registry entry per codec, counts back to 0, and every init of the
// plug-in matched by a term.  A reference held throughout keeps the
// plug-in started: the churn then neither starts nor ends it.
TEST_F(Codec, ThreadsTakingAndDroppingCodecsKeepTheCountsConsistent) {
  LibraryPath lp(CodecDir());
  const char* names[] = {"TSTXC   ", "RYXORLC2", "RYXOLZWC", "RYXOCRYP"};
  auto churn = [&names]() {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
      threads.emplace_back([t, &names]() {
        for (int i = 0; i < 200; i++) {
          DA_XCB* held[2] = {};
          // Each round holds two neighbours of the list at once, so they always differ: thread 1
          // in round 2 takes entries 3 and 0, RYXOCRYP and the plug-in. The shift by t makes the
          // threads meet on different codecs.
          for (int k = 0; k < 2; k++) EXPECT_EQ(daldxcb(names[(t + i + k) % 4], &held[k]), 0);
          for (DA_XCB* x : held) EXPECT_EQ(dafrxcb(x), 0);
        }
      });
    }
    for (std::thread& th : threads) th.join();
  };
  auto entries = [](const char* name) {
    int n = 0;
    for (DA_LIST* l = dagcb->xcbs.next; l != &dagcb->xcbs; l = l->next)
      if (strcmp(reinterpret_cast<DA_XCB*>(l)->name, name) == 0) n++;
    return n;
  };
  // To be called only when the threads have been joined, as it walks the list without a lock. An
  // idle codec keeps its entry but has no handle: the last release ends the codec and clears
  // xchdl.
  auto allIdle = []() {
    for (DA_LIST* l = dagcb->xcbs.next; l != &dagcb->xcbs; l = l->next) {
      DA_XCB* x = reinterpret_cast<DA_XCB*>(l);
      EXPECT_EQ(x->refCount, 0) << x->name;
      EXPECT_EQ(x->xchdl, nullptr) << x->name;
    }
  };

  testkit::CaptureStdout out;
  churn();
  for (const char* n : names) EXPECT_EQ(entries(n), 1) << n;
  allIdle();
  Counts c = PluginCounts();
  // How often the plug-in started depends on how the threads overlapped, so only a lower bound and
  // the balance with terms can be checked.
  EXPECT_GE(c.inits, 1);
  EXPECT_EQ(c.inits, c.terms);

  DA_XCB* keep = nullptr;
  ASSERT_EQ(daldxcb("TSTXC   ", &keep), 0);
  Counts held = PluginCounts();
  EXPECT_EQ(held.inits, c.inits + 1);
  churn();
  // Only the reference in `keep` is left; any other value means the churn lost or doubled a count.
  EXPECT_EQ(keep->refCount, 1);
  Counts after = PluginCounts();
  EXPECT_EQ(after.inits, held.inits);
  EXPECT_EQ(after.terms, held.terms);
  EXPECT_EQ(dafrxcb(keep), 0);
  allIdle();
  EXPECT_EQ(PluginCounts().terms, held.terms + 1);
  EXPECT_EQ(entries("TSTXC   "), 1);
}

TEST_F(Codec, PluginWithoutCloseHookIsNotRegistered) {
  LibraryPath lp(CodecDir());
  // The second attempt must fail with the same message. Had the first left an entry behind, the
  // second would find that and not try the library again.
  for (int attempt = 0; attempt < 2; attempt++) {
    testkit::CaptureStdout out;
    DA_XCB* x = nullptr;
    EXPECT_EQ(daldxcb("TSTNOCH ", &x), DA_RC_XCLOAD);
    EXPECT_EQ(x, nullptr);
    std::string log = out.Finish();
    EXPECT_NE(log.find("daxcmgr: Error getting tstnoch_close_hook function from " + CodecDir() +
                       "/tstnoch.so"),
              std::string::npos)
        << log;
  }
  Lib lib;
  DA_OPNSTR r = Request("T");
  r.flags = DA_OF_COMPRESS;
  memcpy(r.diskcomp, "tstnoch ", 8);
  DA_FCB* fcb = nullptr;
  EXPECT_EQ(dacrfcb(lib.lib, &r, &fcb), DA_RC_XCLOAD);
  // The failed create must leave nothing allocated in the library.
  EXPECT_EQ(lib.Blocks(), 0);
}

TEST_F(Codec, RegistryLivesFromStartUpToEnd) {
  // The built-ins, in their order, in the store's block.
  std::vector<std::string> names;
  for (DA_LIST* l = dagcb->xcbs.next; l != &dagcb->xcbs; l = l->next)
    names.push_back(reinterpret_cast<DA_XCB*>(l)->name);
  EXPECT_EQ(names, (std::vector<std::string>{"RYXORLC2", "RYXORLLC", "RYXOCRYP", ".RYXOCR6", "RYXOLZWC"}));
  // The end of the store ends a codec still in use.
  LibraryPath lp(CodecDir());
  DA_XCB* x = nullptr;
  ASSERT_EQ(daldxcb("TSTXC   ", &x), 0);
  Counts started = PluginCounts();
  // The reference in x is held on purpose, so the plug-in is started when the store ends.
  EXPECT_EQ(started.inits, started.terms + 1);
  // This ends the codec and the registry with it, so x must not be used or released afterwards; it
  // is cleared before the next call.
  EXPECT_EQ(daterm(), 0);
  Counts ended = PluginCounts();
  // The counts can still be read, so the library remains in the process after the store has ended;
  // otherwise PluginCounts would return zeros.
  EXPECT_EQ(ended.terms, started.terms + 1);
  // Without a started store nothing is registered or loaded, and the
  // default names are the built-in ones.
  x = nullptr;
  EXPECT_EQ(daxcini(), DA_RC_INVALID);
  EXPECT_EQ(daldxcb("RYXORLC2", &x), DA_RC_INVALID);
  EXPECT_EQ(x, nullptr);
  char out[9] = {};
  daxcname(1, "DEFAULT ", out);
  EXPECT_STREQ(out, "RYXORLC2");
  daxcname(2, "DEFAULT ", out);
  EXPECT_STREQ(out, "RYXOCRYP");
  // Leaves the store started again, as the test found it.
  ASSERT_EQ(dainit(), 0);
  datrace(0);
}

TEST_F(Codec, PluginNamesAndPlacesThatAreRefused) {
  testkit::TempDir other;
  std::string link = other.path() + "/tstlnk.so";
  // The link lies in the directory to be searched but leads to a library elsewhere. Its refusal
  // shows that the resolved path decides, not the place of the link.
  ASSERT_EQ(symlink((CodecDir() + "/tstxc.so").c_str(), link.c_str()), 0);
  struct Case {
    const char* dir;  // null: unset
    const char* name;
    const char* why;
  };
  // Kept in a variable because the cases hold its c_str(); the pointer from a temporary string
  // would dangle.
  std::string codecs = CodecDir();
  // Each name is one the registry does not hold, so every case reaches the checks of the loader.
  // NOSUCH passes the name check and fails on the missing file, which brings the system's own
  // message into the log.
  const Case cases[] = {
      {nullptr, "TSTXC2  ", "RYXO_LIBRARY_PATH is not set"},
      {codecs.c_str(), "A/B     ", "not a valid codec name"},
      {codecs.c_str(), "..      ", "not a valid codec name"},
      {codecs.c_str(), "A..B    ", "not a valid codec name"},
      {codecs.c_str(), "AB CD   ", "not a valid codec name"},
      {codecs.c_str(), "        ", "not a valid codec name"},
      {codecs.c_str(), "A\tB     ", "not a valid codec name"},
      {codecs.c_str(), "NOSUCH  ", "No such file or directory"},
      {other.path().c_str(), "TSTLNK  ", "outside RYXO_LIBRARY_PATH"},
  };
  for (const Case& c : cases) {
    if (c.dir)
      setenv("RYXO_LIBRARY_PATH", c.dir, 1);
    else
      unsetenv("RYXO_LIBRARY_PATH");
    testkit::CaptureStdout out;
    DA_XCB* x = nullptr;
    EXPECT_EQ(daldxcb(c.name, &x), DA_RC_XCLOAD) << c.name;
    std::string log = out.Finish();
    EXPECT_NE(log.find(c.why), std::string::npos) << c.name << ": " << log;
  }
  // A path too long is refused, also one that leaves no room for the NUL
  // after an 8-character name (the file name is never cut).
  for (size_t len : {1012, 1013}) {
    // The path adds a slash and the 11 characters of "abcdefgh.so": 1012 + 1 + 11 = 1024 fills the
    // space without its NUL, and 1013 is one character over.
    std::string longdir(len, 'd');
    setenv("RYXO_LIBRARY_PATH", longdir.c_str(), 1);
    testkit::CaptureStdout out;
    DA_XCB* x = nullptr;
    EXPECT_EQ(daldxcb("ABCDEFGH", &x), DA_RC_XCLOAD) << len;
    std::string log = out.Finish();
    EXPECT_NE(log.find("Error loading abcdefgh.so: Reason=RYXO_LIBRARY_PATH is too long"), std::string::npos)
        << len << ": " << log;
  }
  // This test sets the variable directly, without LibraryPath, so it has to remove it for the
  // tests that follow.
  unsetenv("RYXO_LIBRARY_PATH");
}

}  // namespace codec_test
