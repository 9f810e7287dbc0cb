// The index framework: ixopen against component headers, the override
// vector, the default slots, the close and the key transcoder.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <thread>

#include "hsnls.h"
#include "ixfake.h"

namespace open_test {

using namespace ixtest;
using ixfake::TypeTest;

// gtest builds a new fixture for each test, so component bytes and failure codes set in t end with
// the test. State reached through ixfake::Main() is not held in t and has to be put back by hand.
class IxOpen : public TypeTest {
 protected:
  hs_int32_t Open(uint32_t options, IX_INDEX_T** ix) {
    U_SNAME n = Name("ix1");
    // The 4 is the argument that OverrideVectorOnly gets back in its result, so changing it here
    // changes the 204 expected there.
    return ixopen(&t.fid, &n, options, 4, nullptr, ix);
  }
  FakeTable t;
};

// Each row writes a header into the component, opens it and checks the result code, the calls
// logged and how the component was closed. The row with 13 as its last header value returns
// IX_RC_DIRTY and still yields a usable handle, so a nonzero code alone does not mean that there
// is nothing to close.
TEST_F(IxOpen, ByHeader) {
  struct Case {
    const char* what;
    std::string header;
    uint32_t options;
    hs_int32_t rc;
    const char* typecall;  // the type's open that must run, or null
  } cases[] = {
      {"B-tree", Header(1000, 1, 1024, 8, 7), 0, 0, "m:btrof 1"},
      {"global B-tree", Header(1000, 4, 1024, 8, 7), IX_OO_GLOBAL, 0, "g:btrof 4"},
      {"hybrid", Header(1000, 5, 1024, 8, 7), IX_OO_NOSEG, 0, "m:hyopen 5 4 4"},
      {"dirty", Header(1000, 1, 1024, 8, 13), 0, IX_RC_DIRTY, "m:btrof 1"},
      {"version 999", Header(999, 1, 1024, 8, 7), 0, IX_RC_VERSION, nullptr},
      {"type 2", Header(1000, 2, 1024, 8, 7), 0, IX_RC_INVALID, nullptr},
      {"type 0", Header(1000, 0, 1024, 8, 7), 0, IX_RC_INVALID, nullptr},
      {"type 6", Header(1000, 6, 1024, 8, 7), 0, IX_RC_INVALID, nullptr},
      {"short header", Header(1000, 1, 1024, 8, 7).substr(0, 23), 0, IX_RC_SHORT, nullptr},
      {"empty component", "", 0, IX_RC_SHORT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().clear();
    // A global open reads its header from t.aux and a plain one from t.idx, so the bytes must go
    // into the component that this row's options select.
    MemComp& comp = (c.options & IX_OO_GLOBAL) ? t.aux : t.idx;
    comp.bytes = c.header;
    comp.size = (int64_t)c.header.size();
    // A non-null start value makes the null check below prove that ixopen itself cleared the
    // handle on failure.
    IX_INDEX_T* ix = (IX_INDEX_T*)1;
    EXPECT_EQ(Open(c.options, &ix), c.rc);
    EXPECT_EQ(t.shares, 0);  // the read share is held only during the open
    EXPECT_TRUE(Logged("share 1"));
    EXPECT_TRUE(Logged((c.options & IX_OO_GLOBAL) ? "open 6" : "open 68"));
    // The branch follows typecall and not rc, because the dirty row has an error code and a live
    // handle that must be closed.
    if (c.typecall) {
      EXPECT_TRUE(Logged(c.typecall));
      ASSERT_NE(ix, nullptr);
      EXPECT_EQ(ix->fid, &t.fid);
      EXPECT_EQ(ix->skbp, &t.key.skb);
      // While the handle is live the component has no close code yet. It gets DA_IDXCLEAN from
      // ix_common_close, whereas a refused header closes it with DA_IDXIGNORE inside ixopen.
      EXPECT_EQ(comp.closed, -1);
      EXPECT_EQ(ix_common_close(ix), 0);
      EXPECT_EQ(comp.closed, DA_IDXCLEAN);
    } else {
      EXPECT_EQ(ix, nullptr);
      EXPECT_EQ(comp.closed, DA_IDXIGNORE);
    }
  }
}

TEST_F(IxOpen, Failures) {
  t.idx.bytes = Header(1000, 1, 1024, 8, 7);
  IX_INDEX_T* ix = nullptr;
  {  // the type's open fails: component closed, no handle
    ixfake::Main().openrc = (hs_int32_t)0x80000512;
    EXPECT_EQ(Open(0, &ix), (hs_int32_t)0x80000512);
    EXPECT_EQ(ix, nullptr);
    EXPECT_EQ(t.idx.closed, DA_IDXIGNORE);
    EXPECT_EQ(t.shares, 0);
    ixfake::Main().openrc = 0;
  }
  {  // the component does not open: its status, share cleared
    t.openrc = (hs_int32_t)0x80000225;
    // With IX_OO_PASS added the component is opened with 7, where IX_OO_GLOBAL alone gives 6.
    EXPECT_EQ(Open(IX_OO_GLOBAL | IX_OO_PASS, &ix), (hs_int32_t)0x80000225);
    EXPECT_TRUE(Logged("open 7"));
    EXPECT_EQ(ix, nullptr);
    EXPECT_EQ(t.shares, 0);
    t.openrc = 0;
  }
  {  // the share cannot be taken: nothing opened
    // The first block already logged "open 68", so without this clear the check that nothing was
    // opened would fail.
    Log().clear();
    t.sharerc = (hs_int32_t)0x8000025c;
    EXPECT_EQ(Open(0, &ix), (hs_int32_t)0x8000025c);
    EXPECT_FALSE(Logged("open 68"));
    t.sharerc = 0;
  }
}

TEST_F(IxOpen, OverrideVectorOnly) {
  // A lambda that captures nothing converts to a plain function pointer, so the counter must be
  // static. It is set to 0 separately because a static keeps its value when the test is repeated
  // in one process.
  static int calls;
  calls = 0;
  ix_trap_t trap = {};
  trap.ixopen = [](DA_FID*, U_SNAME*, ix_openopt_t o, int32_t m, hs_nlsenv_t*,
                   IX_INDEX_T** h) -> hs_int32_t {
    calls++;
    *h = nullptr;
    // Both arguments are packed into the result: options 2 and the 4 from Open give 2 * 100 + 4 =
    // 204. The check thus covers what the override receives and that ixopen returns its code
    // unchanged.
    return (hs_int32_t)(o * 100 + m);
  };
  t.fid.ixtrap = &trap;
  IX_INDEX_T* ix = nullptr;
  EXPECT_EQ(Open(2, &ix), 204);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Log().empty());  // no share, no component, no type
}

TEST_F(IxOpen, DefaultSlots) {
  t.idx.bytes = Header(1000, 1, 1024, 8, 7);
  IX_INDEX_T* ix = nullptr;
  ASSERT_EQ(Open(0, &ix), 0);
  unsigned char tbl[256];
  memset(tbl, 0, sizeof tbl);
  EXPECT_EQ(ix->fp.trntbl(ix, tbl), 0);
  for (int i = 0; i < 256; i++) EXPECT_EQ(tbl[i], i);
  EXPECT_EQ(ix->fp.vallist(ix, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(ix->fp.statval(ix, 0, nullptr, 0), IX_RC_FAIL);
  EXPECT_EQ(ix->fp.minnomiss(ix, nullptr, 0, nullptr, nullptr), IX_RC_FAIL);
  EXPECT_EQ(ix->fp.gsetpnt(ix, nullptr, 0, 0, nullptr, 0, 0, 0), IX_RC_FAIL);
  EXPECT_EQ(ix->fp.gscan(ix, nullptr, nullptr, nullptr), IX_RC_FAIL);
  EXPECT_EQ(ix->fp.resynch(ix, 1), 0);
  EXPECT_EQ(ix->fp.count(ix, nullptr, 0, nullptr), IX_RC_FAIL);  // B-tree stand-in leaves it
  IX_SEGOP_T term = {};
  // Any non-null address will do here; it only shows that the default preseg resets the field.
  term.hy_list = (ix_list_t)&term;
  EXPECT_EQ(ix->fp.preseg(ix, &term, 1, nullptr), 0);
  EXPECT_EQ(term.hy_list, nullptr);

  // pnt: both bounds intersect, a high bound alone lands in the low list.
  hs_obsno_t lo = 10, hi = 11;
  IX_SEGOP_T low = {}, high = {};
  // Only the low operand gets a list, so the rows must land there even when the high bound is the
  // only one given.
  ASSERT_EQ(ixgetl(&low.list), 0);
  low.value = &lo;
  high.value = &hi;
  EXPECT_EQ(ix->fp.pnt(ix, &low, &high, 0, 0), 0);
  hs_obsno_t rows[8];
  int32_t n = 8;
  ixrwndl(low.list);
  EXPECT_EQ(ixrtrve(low.list, rows, &n), 0);
  // The high bound 11 alone gives 11, 12 and 13, as the next lookup shows. Row 13 is missing here
  // because the low bound 10 does not supply it.
  EXPECT_EQ(std::vector<hs_obsno_t>(rows, rows + n), (std::vector<hs_obsno_t>{11, 12}));
  // Emptied so that the rows of the first lookup cannot pass for results of the second.
  ixclearl(low.list);
  low.value = nullptr;
  EXPECT_EQ(ix->fp.pnt(ix, &low, &high, 0, 0), 0);
  // ixrtrve overwrites n with the number of rows it returned, so the capacity is set again before
  // each call.
  n = 8;
  ixrwndl(low.list);
  EXPECT_EQ(ixrtrve(low.list, rows, &n), 0);
  EXPECT_EQ(std::vector<hs_obsno_t>(rows, rows + n), (std::vector<hs_obsno_t>{11, 12, 13}));
  high.value = nullptr;
  // With neither bound given the slot returns 0 without calling the type, which the empty log
  // proves.
  Log().clear();
  EXPECT_EQ(ix->fp.pnt(ix, &low, &high, 0, 0), 0);
  EXPECT_TRUE(Log().empty());
  ixfreel(low.list);
  EXPECT_EQ(ix_common_close(ix), 0);
}

// ------------------------------------------------------------ transcoding

class IxTranscode : public TypeTest {
 protected:
  void SetUp() override {
    TypeTest::SetUp();
    hsgblinit();
    // The block is static because HSGCB keeps pointing at it after this fixture is gone.
    if (!HSGCB) {
      static HS_GCB block;
      HSGCB = &block;
    }
    // Remembers whether language support was already running, so that TearDown ends only what this
    // fixture started.
    had_ = HSGCB->nlsgcb != nullptr;
    if (!had_) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    std::string blanks(32, ' ');
    ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, blanks.c_str(), -1, 0, &utf8_), 0);
    ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, blanks.c_str(), -1, 0, &latin1_), 0);
    // The key: 8 characters in the table's encoding, then an 8-byte number.
    ASSERT_EQ(skbinit(&skb_, utf8_, utf8_, nullptr, SKB_MAKEKEY | SKB_OBSNO, 16, 2), 0);
    // The columns fill the key without a gap: characters in bytes 0 to 7, the number in bytes 8 to
    // 15. That total of 16 must agree with the length given to skbinit and in the header below.
    ASSERT_EQ(skb_.mt.addcol(&skb_, 0, 8, SKB_TCHAR, 0), 0);
    ASSERT_EQ(skb_.mt.addcol(&skb_, 8, 8, SKB_TNUM, 0), 0);
    ASSERT_EQ(skb_.mt.addend(&skb_, 0), 0);
    t_.idx.pub.skb = &skb_;
    t_.fid.nlsenv = utf8_;
    t_.idx.bytes = Header(1000, 1, 1024, 16, 7);
    U_SNAME n = Name("ix1");
    // The session is Latin-1 and the table UTF-8; this difference is what makes the index need
    // transcoding. The key description and the table's encoding are set before this call.
    ASSERT_EQ(ixopen(&t_.fid, &n, 0, 4, latin1_, &ix_), 0);
  }
  void TearDown() override {
    // The index goes first, while the key description and the encodings it was opened with still
    // exist.
    if (ix_) ix_common_close(ix_);
    skb_.mt.destroy(&skb_);
    nls_release(utf8_);
    nls_release(latin1_);
    if (!had_) hsnlsterm();
    TypeTest::TearDown();
  }
  FakeTable t_;
  SKB_KEY skb_;
  hs_nlsenv_t* utf8_ = nullptr;
  hs_nlsenv_t* latin1_ = nullptr;
  IX_INDEX_T* ix_ = nullptr;
  bool had_ = false;
};

TEST_F(IxTranscode, Key) {
  EXPECT_NE(ix_->needs_xcoding, 0);
  EXPECT_EQ(ix_->transpipeh, nullptr);
  std::string key = std::string("caf\xe9    ", 8) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  char out[40];
  memset(out, 'Z', sizeof out);
  int32_t len = 15;  // one byte short
  EXPECT_EQ(ix_transcode_key(ix_, key.data(), 16, out, &len), IX_RC_NOMEM);
  EXPECT_EQ(len, 15);
  for (char ch : out) EXPECT_EQ(ch, 'Z');
  // The pipeline is built on demand, and a call refused for a short buffer does not build it.
  EXPECT_EQ(ix_->transpipeh, nullptr);
  len = 40;
  ASSERT_EQ(ix_transcode_key(ix_, key.data(), 16, out, &len), 0);
  EXPECT_EQ(len, 16);
  // In UTF-8 the accented letter takes two bytes, so the text grows from 8 to 9 bytes and one
  // trailing blank is dropped to fit the column.
  EXPECT_EQ(std::string(out, 8), std::string("caf\xc3\xa9   ", 8));
  EXPECT_EQ(std::string(out + 8, 8), key.substr(8));
  EXPECT_EQ(out[16], 'Z');
  // A value whose characters do not fit the column fails.
  std::string wide = std::string(8, '\xe9') + key.substr(8);
  len = 40;
  // Eight accented letters need 16 bytes in UTF-8, and there are no trailing blanks to give up for
  // the 8-byte column.
  EXPECT_EQ(ix_transcode_key(ix_, wide.data(), 16, out, &len), IX_RC_FAIL);
}

// Threads that race to the first key share one pipeline.
TEST_F(IxTranscode, FirstKeyFromManyThreads) {
  std::string key = std::string("abc     ", 8) + std::string(8, '\0');
  std::vector<std::thread> ts;
  // Starting at -1 exposes a thread that stored no result. Each thread writes only its own
  // element, so the vector needs no lock.
  std::vector<hs_int32_t> rcs(8, -1);
  for (int i = 0; i < 8; i++)
    ts.emplace_back([&, i] {
      char out[16];
      int32_t len = 16;
      rcs[(size_t)i] = ix_transcode_key(ix_, key.data(), 16, out, &len);
    });
  // The results and the pipeline pointer are read only after every thread has been joined.
  for (auto& th : ts) th.join();
  for (auto rc : rcs) EXPECT_EQ(rc, 0);
  EXPECT_NE(ix_->transpipeh, nullptr);
}

}  // namespace open_test
