// codec: compress and expand the rows of a data set (100 MB at scale 1) in
// 64 KiB buffers, the size of a data-connection buffer.
//
//   ours   the run-length compressors hsrcmp1 and hsrcmp2 and the LZW
//          compressor hsclzw
//   peer   zlib at level 1 (one stream, reset for every buffer)
//
// A buffer that does not get smaller is kept as it is, as the callers do.
// The expanded data must checksum like the input; the compression ratio
// (input bytes / compressed bytes) is reported beside the speed.
//
//   vs_codec --side ours|peer [--scale S] [--seed N]
#include <string>
#include <vector>

#include "benchdata.h"
#include "hscmp.h"
#include "vsmain.h"

#ifdef RYXO_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

constexpr size_t kBuf = 65536;

struct Chunk {
  size_t off, len;  // in the input
  size_t poff, plen;  // in the packed store
  bool raw;           // kept as it is
};

struct Data {
  std::vector<unsigned char> in;
  std::vector<Chunk> chunks;
  uint64_t sum = 0;
};

Data Make(double scale, uint64_t seed) {
  Data d;
  const benchdata::Dataset& ds = benchdata::kRows100;
  int64_t bytes = (int64_t)(100e6 * scale);
  if (bytes < ds.rowlen) bytes = ds.rowlen;
  int64_t rows = bytes / ds.rowlen;
  d.in.resize((size_t)(rows * ds.rowlen));
  benchdata::RowStream rs(ds, seed, rows);
  size_t n = rs.Fill(d.in.data(), d.in.size());
  if (n != d.in.size()) vs::Fail("codec: generator came short");
  benchdata::Checksum c;
  c.Add(d.in.data(), d.in.size());
  d.sum = c.Value();
  for (size_t off = 0; off < d.in.size(); off += kBuf) {
    Chunk ch{};
    ch.off = off;
    ch.len = d.in.size() - off < kBuf ? d.in.size() - off : kBuf;
    d.chunks.push_back(ch);
  }
  return d;
}

// One codec: compress every buffer of the input into a packed store, then
// expand every buffer back.
struct Codec {
  virtual ~Codec() = default;
  // Compressed length written to out (room: len + 64), or 0 when the buffer
  // does not get smaller.
  virtual size_t Pack(const unsigned char* in, size_t len, unsigned char* out) = 0;
  // Expands plen bytes into out (room: len); false on failure.
  virtual bool Unpack(const unsigned char* in, size_t plen, unsigned char* out, size_t len) = 0;
};

struct Rle : Codec {
  int (*fn)(int, unsigned char*, const unsigned char*, int, int);
  explicit Rle(int (*f)(int, unsigned char*, const unsigned char*, int, int)) : fn(f) {}
  size_t Pack(const unsigned char* in, size_t len, unsigned char* out) override {
    int n = fn(0, out, in, (int)len, (int)len);
    return n >= 1 && (size_t)n < len ? (size_t)n : 0;
  }
  bool Unpack(const unsigned char* in, size_t plen, unsigned char* out, size_t len) override {
    return fn(1, out, in, (int)len, (int)plen) == (int)len;
  }
};

struct Lzw : Codec {
  HS_CBLK blk{};
  Lzw() {
    blk.mode = XZC_INIT;
    hsclzw(&blk);
  }
  ~Lzw() override {
    blk.mode = XZC_TERM;
    hsclzw(&blk);
  }
  size_t Pack(const unsigned char* in, size_t len, unsigned char* out) override {
    blk.mode = XZC_COMPRESS;
    blk.from = in;
    blk.to = out;
    blk.textlen = (int32_t)len;
    if (hsclzw(&blk) != 0) return 0;
    return (size_t)blk.cyphlen;
  }
  bool Unpack(const unsigned char* in, size_t plen, unsigned char* out, size_t len) override {
    blk.mode = XZC_EXPAND;
    blk.from = in;
    blk.to = out;
    blk.cyphlen = (int32_t)plen;
    blk.textlen = (int32_t)len;
    return hsclzw(&blk) == 0 && blk.textlen == (int32_t)len;
  }
};

#ifdef RYXO_BENCH_ZLIB
struct Zlib1 : Codec {
  z_stream def{}, inf{};
  Zlib1() {
    if (deflateInit(&def, 1) != Z_OK || inflateInit(&inf) != Z_OK) vs::Fail("codec: zlib would not start");
  }
  ~Zlib1() override {
    deflateEnd(&def);
    inflateEnd(&inf);
  }
  size_t Pack(const unsigned char* in, size_t len, unsigned char* out) override {
    deflateReset(&def);
    def.next_in = const_cast<unsigned char*>(in);
    def.avail_in = (uInt)len;
    def.next_out = out;
    def.avail_out = (uInt)(len - 1);
    if (deflate(&def, Z_FINISH) != Z_STREAM_END) return 0;
    return len - 1 - def.avail_out;
  }
  bool Unpack(const unsigned char* in, size_t plen, unsigned char* out, size_t len) override {
    inflateReset(&inf);
    inf.next_in = const_cast<unsigned char*>(in);
    inf.avail_in = (uInt)plen;
    inf.next_out = out;
    inf.avail_out = (uInt)len;
    return inflate(&inf, Z_FINISH) == Z_STREAM_END && inf.avail_out == 0;
  }
};
#endif

void Measure(const char* name, Codec& codec, Data& d) {
  std::vector<unsigned char> packed(d.in.size() + d.chunks.size() * 64);
  std::vector<unsigned char> out(d.in.size());
  // Compress.
  double t0 = vs::Now();
  size_t at = 0;
  for (Chunk& ch : d.chunks) {
    size_t n = codec.Pack(&d.in[ch.off], ch.len, &packed[at]);
    ch.poff = at;
    ch.raw = n == 0;
    if (ch.raw) {
      memcpy(&packed[at], &d.in[ch.off], ch.len);
      n = ch.len;
    }
    ch.plen = n;
    at += n;
  }
  double tc = vs::Now() - t0;
  // Expand.
  bool ok = true;
  t0 = vs::Now();
  for (const Chunk& ch : d.chunks) {
    if (ch.raw)
      memcpy(&out[ch.off], &packed[ch.poff], ch.len);
    else
      ok = codec.Unpack(&packed[ch.poff], ch.plen, &out[ch.off], ch.len) && ok;
  }
  double te = vs::Now() - t0;
  benchdata::Checksum c;
  c.Add(out.data(), out.size());
  uint64_t sum = c.Value();
  double ratio = at ? (double)d.in.size() / (double)at : 0;
  std::string m = std::string("codec.") + name;
  vs::Result((m + ".compress").c_str(), tc, (double)d.in.size(), "bytes=%zu packed=%zu ratio=%.3f", d.in.size(), at,
             ratio);
  vs::Result((m + ".expand").c_str(), te, (double)d.in.size(), "bytes=%zu checksum=%016llx ok=%d", d.in.size(),
             (unsigned long long)sum, ok && sum == d.sum ? 1 : 0);
  if (!ok || sum != d.sum) vs::Fail("codec: %s expanded data differ from the input", name);
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  if (side != "ours" && side != "peer") vs::Fail("usage: vs_codec --side ours|peer [--scale S]");
  double scale = args.Num("scale", 1.0);
  if (!(scale > 0)) vs::Fail("codec: --scale must be above 0");
  uint64_t seed = (uint64_t)args.Num("seed", (double)benchdata::kRows100.seed);
  Data d = Make(scale, seed);
  if (side == "ours") {
    Rle r1(hsrcmp1), r2(hsrcmp2);
    Lzw lzw;
    Measure("rle1", r1, d);
    Measure("rle2", r2, d);
    Measure("lzw", lzw, d);
    return 0;
  }
#ifdef RYXO_BENCH_ZLIB
  Zlib1 z;
  Measure("zlib1", z, d);
  return 0;
#else
  printf("UNAVAILABLE zlib: the benchmark was built without zlib1g-dev\n");
  return 3;
#endif
}
