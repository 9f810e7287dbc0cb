// numfmt: doubles to text through the numeric output core and back through
// the numeric informat (10 million values at scale 1).
//
//   ours   zfmt with BEST12. (the best fit in 12) and with 12.2, and
//          wzifmn reading 12-character fields
//   peer   snprintf "%.12g" and "%12.2f", and strtod
//
// The values: the amounts of the rows100 data set (cents, 0 to 10000),
// scaled by one of seven factors (so fractions, large values and small
// ones all occur), every third one negative.  The texts read back are the
// "%12.2f" fields of the values, made before the clock runs; both sides
// must read the same numbers (checksum of their bits).
//
//   vs_numfmt --side ours|peer [--scale S] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"
#include "zfm.h"
#include "zfmt.h"

namespace {

constexpr int kBatch = 65536;
constexpr int kW = 12;
// Room per value: a "%.12g" text has up to 19 characters and its zero.
constexpr size_t kStride = 24;
constexpr double kFactors[7] = {1.0, 0.001, 1e-5, 37.5, 1e6, 0.1, 3.14159};

double Value(uint64_t seed, int64_t i) {
  const double v = benchdata::NumValue(benchdata::kRows100, seed, i, 2) * kFactors[i % 7];
  return i % 3 == 0 ? -v : v;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "");
  const double scale = args.Num("scale", 1.0);
  const uint64_t seed = (uint64_t)args.Num("seed", (double)benchdata::kRows100.seed);
  if ((side != "ours" && side != "peer") || !(scale > 0)) vs::Fail("usage: vs_numfmt --side ours|peer [--scale S]");
  const bool ours = side == "ours";
  int64_t n = (int64_t)(10e6 * scale);
  if (n < 1) n = 1;

  std::vector<double> vals(kBatch);
  std::vector<char> out((size_t)kBatch * kStride);
  std::vector<char> texts((size_t)kBatch * 16);
  vs::Stopwatch best, fixed, read;
  benchdata::Checksum written;
  uint64_t readsum = 0, bad = 0;
  for (int64_t at = 1; at <= n; at += kBatch) {
    const int m = (int)(n - at + 1 < kBatch ? n - at + 1 : kBatch);
    for (int k = 0; k < m; k++) vals[(size_t)k] = Value(seed, at + k);

    best.Start();
    if (ours) {
      for (int k = 0; k < m; k++) zfmt(&vals[(size_t)k], kW, 99, &out[(size_t)k * kStride]);
    } else {
      for (int k = 0; k < m; k++) snprintf(&out[(size_t)k * kStride], kStride, "%.12g", vals[(size_t)k]);
    }
    best.Stop();
    written.Add(out.data(), (size_t)m * kStride);

    fixed.Start();
    if (ours) {
      for (int k = 0; k < m; k++) zfmt(&vals[(size_t)k], kW, 2, &out[(size_t)k * kStride]);
    } else {
      for (int k = 0; k < m; k++) snprintf(&out[(size_t)k * kStride], kStride, "%12.2f", vals[(size_t)k]);
    }
    fixed.Stop();
    written.Add(out.data(), (size_t)m * kStride);

    // The same texts for both sides, made with the clock stopped.
    for (int k = 0; k < m; k++) snprintf(&texts[(size_t)k * 16], 16, "%12.2f", vals[(size_t)k]);
    read.Start();
    uint64_t sum = 0;
    if (ours) {
      for (int k = 0; k < m; k++) {
        double v;
        if (wzifmn(&texts[(size_t)k * 16], kW, 0, &v) != 0) bad++;
        uint64_t b;
        memcpy(&b, &v, 8);
        sum += b;
      }
    } else {
      for (int k = 0; k < m; k++) {
        const double v = strtod(&texts[(size_t)k * 16], nullptr);
        uint64_t b;
        memcpy(&b, &v, 8);
        sum += b;
      }
    }
    read.Stop();
    readsum += sum;
  }
  vs::Result("numfmt.best12", best.total, (double)n, "values=%lld", (long long)n);
  vs::Result("numfmt.fixed12.2", fixed.total, (double)n, "values=%lld", (long long)n);
  vs::Result("numfmt.read", read.total, (double)n, "values=%lld sum=%016llx", (long long)n,
             (unsigned long long)readsum);
  if (written.bytes() == 0) printf("no output\n");
  return bad == 0 ? 0 : 1;
}
