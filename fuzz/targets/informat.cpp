// The informats: each built-in numeric and character informat over an
// arbitrary field.  Input: 1 byte picks the informat, 1 byte the decimals
// (0 to 40), 1 byte the output width of a character informat (1 to 256),
// then the field (at most 32767 bytes), given with its exact length.
#include "fuzzutil.h"
#include "zfm.h"

namespace informat_fuzz {

typedef int (*numinf_t)(char* in, int inw, int d, double* out);
typedef int (*charinf_t)(char* in, int inw, int w, int d, char* out);

const numinf_t kNum[] = {
    wzifmib, wzifmn,  wzifmpb, wzifmpd, zifmbit, zifmbtn, zifmcma, zifmcmx, zifmdat, zifmdmy,
    zifmdtm, zifmhex, zifmjul, zifmmdy, zifmmse, zifmmyy, zifmocn, zifmpct, zifmpdt, zifmpk,
    zifmpnc, zifmrms, zifmrow, zifmshr, zifmsms, zifmtim, zifmtod, zifmtu,  zifmymd, zifmyyq,
    zif7pib, zif7pd,  zifmrmd, zifmcb,
};
const charinf_t kChar[] = {
    zifmbtc, zifmc, zifmccb, zifmcd, zifmcq, zifmhxc, zifmocc, zifmphx, zifmsnm,
};
constexpr size_t kNumCount = sizeof kNum / sizeof kNum[0];
constexpr size_t kCount = kNumCount + sizeof kChar / sizeof kChar[0];

}  // namespace informat_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace informat_fuzz;
  fuzzutil::Input in{data, size};
  size_t which = in.Byte() % (kCount + 1);
  int d = in.Byte() % 41;
  int w = in.Byte() + 1;
  if (in.n > 32767) return 0;
  fuzzutil::Buf field(in.n, in.p);
  int inw = (int)in.n;
  if (which < kNumCount) {
    double out = 0;
    numinf_t f = kNum[which];
    // The readers whose width is not the field's byte count: PUNCH reads
    // the first column (2 bytes), ROW up to 3 columns (6 bytes) from the
    // row `inw`, the column-binary number 2 bytes a column.
    if (f == zifmpnc && inw < 2) return 0;
    if (f == zifmrow && inw < 6) return 0;
    if (f == zifmrow) inw = in.p[0] % 16;
    if (f == zifmcb) inw /= 2;
    // BITS: `inw` bits from bit `d`, from the bytes that start at byte d / 8.
    if (f == zifmbit) {
      inw = in.n > 0 ? in.p[0] % 65 : 0;
      int w = inw == 0 ? 1 : inw;
      if (d / 8 + (w + d % 8 + 7) / 8 > (int)in.n) return 0;
    }
    f(reinterpret_cast<char*>(field.data()), inw, d, &out);
  } else if (which < kCount) {
    fuzzutil::Buf out((size_t)w);
    kChar[which - kNumCount](reinterpret_cast<char*>(field.data()), inw, w, d,
                             reinterpret_cast<char*>(out.data()));
  } else {
    double m = 0, dd = 0, y = 0;
    zifmgmd(reinterpret_cast<char*>(field.data()), inw, &m, &dd, &y);
    char ebc = 0;
    if (inw >= 2) getebc(reinterpret_cast<char*>(field.data()), &ebc);
  }
  return 0;
}
