// A cursor with its buffers for the cursor tests: buffers of one size,
// each with a row vector, filled from row numbers and read back as row
// numbers.
#pragma once

#include <functional>

#include "curtest.h"

namespace curtest {

typedef hs_int32_t (*GetIocb)(DA_FID*, da_flags_t, DA_IOCB**);

struct Cursor {
  DA_IOCB* c = nullptr;
  hs_int32_t made = -1;
  int32_t rowlen = 0;  // of a row in a caller's buffer
  std::vector<std::string> bufs;
  std::vector<std::vector<hs_obsno_t>> vecs;
  std::vector<DA_IOB> iobs;
  Cursor(Table& t, GetIocb get, da_flags_t iom) {
    made = get(t.fp(), iom, &c);
    rowlen = t.x()->ioreclen;
  }
  ~Cursor() {
    if (c) c->mt.freeiocb(c);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  hs_int32_t SetBuf(int32_t nbuf, int32_t bufsize) {
    bufs.assign((size_t)nbuf, std::string((size_t)bufsize, '\0'));
    vecs.assign((size_t)nbuf, std::vector<hs_obsno_t>((size_t)(bufsize / rowlen) + 1, 0));
    iobs.assign((size_t)nbuf, DA_IOB{});
    for (size_t i = 0; i < (size_t)nbuf; i++)
      iobs[i] = DA_IOB{&bufs[i][0], vecs[i].data(), -1, -1};
    return c->mt.setbuf(c, iobs.data(), bufsize);
  }
  // Puts the rows numbered by `nums` into buffer i.
  void Fill(size_t i, const std::vector<hs_obsno_t>& nums, hs_obsno_t locator = -1) {
    for (size_t k = 0; k < nums.size(); k++) {
      std::string r = Row(nums[k], rowlen);
      memcpy(&bufs[i][k * (size_t)rowlen], r.data(), (size_t)rowlen);
    }
    iobs[i].numobs = (int32_t)nums.size();
    iobs[i].locator = locator;
  }
  // The row numbers in buffer i (from the rows' contents).
  std::vector<hs_obsno_t> Rows(size_t i) const {
    std::vector<hs_obsno_t> out;
    for (int32_t k = 0; k < iobs[i].numobs; k++)
      out.push_back(RowNumber(&bufs[i][(size_t)k * (size_t)rowlen]));
    return out;
  }
  std::vector<hs_obsno_t> Vec(size_t i) const {
    return std::vector<hs_obsno_t>(vecs[i].begin(), vecs[i].begin() + std::max(0, iobs[i].numobs));
  }
  hs_int32_t Read(int32_t n) { return c->mt.dareadv(c, n); }
  hs_int32_t Write(int32_t n) { return c->mt.dawritev(c, n); }
};

inline std::vector<hs_obsno_t> Range(hs_obsno_t from, hs_obsno_t to) {
  std::vector<hs_obsno_t> v;
  for (hs_obsno_t r = from; r <= to; r++) v.push_back(r);
  return v;
}

}  // namespace curtest
