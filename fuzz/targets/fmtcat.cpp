// The format-catalog entry reader: the records of one stored user format
// loaded (yfldrecs) and, when they load, applied to a few values and texts.
// Input: 1 byte of set-up (bit 0: a name longer than 8 characters, bits 1
// to 7: the output width), then the records, each behind a 2-byte length
// (least significant first).
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "xm.h"
#include "yf.h"
#include "yfrec.h"

namespace fmtcat_fuzz {

struct Source {
  std::vector<std::string> recs;
  size_t next = 0;
  static int32_t Read(void* ctx, void* buf, int64_t* len) {
    auto* s = (Source*)ctx;
    if (s->next >= s->recs.size()) return 0x10001;
    const std::string& r = s->recs[s->next++];
    if ((int64_t)r.size() <= *len) memcpy(buf, r.data(), r.size());
    *len = (int64_t)r.size();
    return 0;
  }
};

double Missing() {
  uint64_t b = 0xFFFFFE0000000000ULL;
  double d;
  memcpy(&d, &b, 8);
  return d;
}

}  // namespace fmtcat_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fmtcat_fuzz;
  fuzzutil::Input in{data, size};
  const uint8_t setup = in.Byte();
  const std::string name = setup & 1 ? "LONGNAME9" : "FMT";
  const int w = (setup >> 1) + 1;
  Source src;
  while (in.n >= 2) {
    size_t len = in.U16();
    if (len > in.n) len = in.n;
    src.recs.emplace_back((const char*)in.p, len);
    in.p += len;
    in.n -= len;
  }
  YF_RECSRC rs{&src, Source::Read};
  XFRWSTR rw;
  memset(&rw, 0, sizeof rw);
  rw.poolptr = (XMPOOL*)(intptr_t)-2;
  if (yfldrecs(name.data(), (int)name.size(), &rs, &rw) != 0) return 0;
  FMTCDTBL tbl;
  memset(&tbl, 0, sizeof tbl);
  tbl.headerp = rw.header;
  tbl.rangeptr = rw.rp;
  const bool informat = rw.header->type == YF_T_NINF || rw.header->type == YF_T_CINF;
  tbl.fmtcat = informat ? -3 : 3;
  const double values[] = {0, 1, -1, 5, 3.5, 1e300, 2e16, Missing()};
  const std::string texts[] = {"", "ABC", "12", " 7 ", std::string(300, 'K')};
  if (rw.header->type == YF_T_NUM) {
    for (double v : values) {
      fuzzutil::Buf out((size_t)w);
      yffproc(nullptr, (char*)&v, 8, w, 0, (char*)out.data(), &tbl, 3);
    }
  } else {
    for (const std::string& t : texts) {
      fuzzutil::Buf field(t.size(), t.data());
      fuzzutil::Buf out(rw.header->type == YF_T_NINF ? 8 : (size_t)w);
      yffproc(nullptr, (char*)field.data(), (int)t.size(), rw.header->type == YF_T_NINF ? 8 : w, 0,
              (char*)out.data(), &tbl, tbl.fmtcat);
    }
  }
  xmpoold(rw.poolptr);
  return 0;
}
