// Seeds of the codec targets: rows compressed by hsrcmp1, hsrcmp2 and
// hsclzw, and blocks enciphered by hsncryp, each after its set-up bytes.
#include <cstring>

#include "hscmp.h"
#include "hscrypt.h"
#include "seeds.h"
#include "zcrypt.h"

namespace fuzzseeds {

namespace {

// Rows with runs, literals and escape bytes, as tables hold them.
std::vector<Bytes> Rows() {
  std::vector<Bytes> rows;
  Bytes a(200, ' ');
  // The text is 5 + 5 + 4 = 14 bytes, so its terminator is left out and the other 186 bytes stay
  // one run of blanks.
  memcpy(a.data(), "SMITH     JOHN", 14);
  rows.push_back(a);
  Bytes b;
  // Neighbouring bytes differ by 7 modulo 256, so this row has no runs; the sequence starts over
  // only after 256 bytes.
  for (int i = 0; i < 300; i++) b.push_back((uint8_t)(i * 7));
  rows.push_back(b);
  Bytes c(64, 0);
  c[10] = 0x19;
  c[11] = 0x19;
  c[40] = 0xff;
  rows.push_back(c);
  Bytes d;
  for (int i = 0; i < 40; i++) {
    const char* w = "the quick brown fox ";
    d.insert(d.end(), w, w + strlen(w));
  }
  rows.push_back(d);
  return rows;
}

// Low byte first: 300 goes out as 2c 01. Two bytes hold at most 65535, and the longest row here is
// 800.
void Room(Bytes* b, int room) {
  b->push_back((uint8_t)(room & 0xff));
  b->push_back((uint8_t)(room >> 8));
}

}  // namespace

void SeedsCodecs() {
  std::vector<Bytes> rows = Rows();
  for (size_t i = 0; i < rows.size(); i++) {
    const Bytes& row = rows[i];
    int n = (int)row.size();
    for (int which = 1; which <= 2; which++) {
      Bytes packed((size_t)n);
      int c = (which == 1 ? hsrcmp1 : hsrcmp2)(0, packed.data(), row.data(), n, n);
      // The output has only the row's own length as room; a result below 1 gives no seed for this
      // row and codec.
      if (c < 1) continue;
      Bytes s;
      Room(&s, n);
      s.insert(s.end(), packed.begin(), packed.begin() + c);
      Seed(which == 1 ? "rcmp1" : "rcmp2", "row" + std::to_string(i), s);
    }
    Bytes packed((size_t)n);
    HS_CBLK b{};
    b.mode = XZC_COMPRESS;
    b.textlen = n;
    b.from = row.data();
    b.to = packed.data();
    if (hsclzw(&b) == 0) {
      Bytes s;
      Room(&s, n);
      s.insert(s.end(), packed.begin(), packed.begin() + b.cyphlen);
      Seed("clzw", "row" + std::to_string(i), s);
    }
    // The closing call takes the same block and runs whether or not the compression gave a seed.
    b.mode = XZC_TERM;
    hsclzw(&b);

    int elen = zcryplen(n);
    Bytes enc((size_t)elen);
    if (hsncryp(row.data(), n, enc.data(), elen) == elen) {
      Z_CRYPPAIR pair;
      zcrypdefault(&pair);
      Bytes s;
      Room(&s, n);
      // Two raw 4-byte fields follow the 2-byte length, so the enciphered bytes start at byte 10
      // of the seed.
      Put(&s, &pair.key, 4);
      Put(&s, &pair.decpower, 4);
      s.insert(s.end(), enc.begin(), enc.end());
      Seed("crypt", "row" + std::to_string(i), s);
    }
  }
}

}  // namespace fuzzseeds
