// The column-binary informats: punched-card images in which each card
// column of 12 punch rows takes two bytes.  $CB turns columns into EBCDIC
// characters, PUNCH tells whether one row of a column is punched, ROW finds
// which of a run of rows holds the single punch, and zifmcb reads columns
// as the characters of a number.
//
// A column's two bytes, low 6 bits each: first byte bit 5 row 12, bit 4
// row 11, bit 3 row 0, bits 2..0 rows 1..3; second byte bits 5..0 rows
// 4..9.  Row 10 is the zero row again.
#include <cstring>

#include "vzint.h"
#include "zfm.h"

namespace {

constexpr unsigned char kEbcdicBlank = 0x40;
constexpr int kCbText = 32;   // characters zifmcb converts
constexpr int kRowCols = 3;   // columns ROW may reach (25 rows from any row)
static_assert((11 + 25 - 1) / 12 < kRowCols);

// Mask of each row 0..12 within its byte: rows 4..9 in the second byte,
// the others in the first.
constexpr unsigned char masks[13] = {8, 4, 2, 1, 32, 16, 8, 4, 2, 1, 8, 16, 32};
// Rows in card order; after row 9 the next column begins.
constexpr int rowvals[12] = {12, 11, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9};

bool Punched(const unsigned char* col, int row) {
  const unsigned char b = row >= 4 && row <= 9 ? col[1] : col[0];
  return (b & masks[row]) != 0;
}

// Card code to EBCDIC, by z * 8 + r: z the rows 12, 11, 0, 8, 9 as a 5-bit
// number (row 12 the highest bit), r the single punched row among 1..7
// (0 for none).
constexpr unsigned char kEbc[256] = {
    0x40, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0xF8, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0xF0, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE9, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
    0xE8, 0x69, 0xE0, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x60, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD9, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
    0xD8, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0xD0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA9, 0xE1, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0xA8, 0xA0, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x68, 0x20, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0x50, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0xC8, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0xC0, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x89, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x88, 0x80, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x48, 0x00, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0x6A, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x99, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x98, 0x90, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x58, 0x10, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0x70, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0xB8, 0xB0, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0x78, 0x30, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// EBCDIC to ASCII for zifmcb: letters, digits, blank and the punctuation
// of the common EBCDIC code pages; every other code becomes 0x1A, which no
// number contains.
struct AsciiTable {
  unsigned char t[256];
  constexpr AsciiTable() : t() {
    for (unsigned char& c : t) c = 0x1A;
    const char* upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char* lower = "abcdefghijklmnopqrstuvwxyz";
    const int at[26] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4,
                        0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9};
    for (int i = 0; i < 26; i++) {
      t[at[i]] = (unsigned char)upper[i];
      t[at[i] - 0x40] = (unsigned char)lower[i];
    }
    for (int i = 0; i < 10; i++) t[0xF0 + i] = (unsigned char)('0' + i);
    const struct {
      int e;
      char a;
    } punct[] = {{0x40, ' '}, {0x4B, '.'}, {0x4C, '<'},  {0x4D, '('}, {0x4E, '+'}, {0x50, '&'},
                 {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'},  {0x60, '-'}, {0x61, '/'}, {0x6B, ','},
                 {0x6C, '%'}, {0x6D, '_'}, {0x6E, '>'},  {0x6F, '?'}, {0x7A, ':'}, {0x7B, '#'},
                 {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'}};
    for (const auto& p : punct) t[p.e] = (unsigned char)p.a;
  }
};
constexpr AsciiTable kAscii;

}  // namespace

extern "C" {

int getebc(char* twobytes, char* ebcdic) {
  const unsigned char b0 = (unsigned char)twobytes[0];
  const unsigned char b1 = (unsigned char)twobytes[1];
  // Rows 1..7, row 1 the highest bit.
  const int digits = (b0 & 7) << 4 | (b1 >> 2 & 0xF);
  if (digits & (digits - 1)) return 1;
  int r = 0;
  for (int row = 1; row <= 7; row++)
    if (digits & (1 << (7 - row))) r = row;
  const int z = (b0 >> 3 & 7) << 2 | (b1 & 3);
  *ebcdic = (char)kEbc[z * 8 + r];
  return 0;
}

int zifmccb(char* from, int inw, int w, int, char* to) {
  if (w <= 0) return 0;
  if (inw < 0) inw = 0;
  int i = 0, o = 0;
  for (; inw - i >= 2 && o < w; i += 2, o++) {
    if (getebc(from + i, to + o) != 0) {
      memset(to, ' ', (size_t)w);
      return 1;
    }
  }
  if (inw - i == 1 && o < w) {
    char col[2] = {from[i], 0};
    if (getebc(col, to + o) != 0) {
      memset(to, ' ', (size_t)w);
      return 1;
    }
    o++;
  }
  memset(to + o, kEbcdicBlank, (size_t)(w - o));
  return 0;
}

int zifmpnc(char* from, int, int d, double* to) {
  if (d < 0 || d > 12) {
    *to = vz::StdMissing();
    return 1;
  }
  *to = Punched((const unsigned char*)from, d) ? 1 : 0;
  return 0;
}

int zifmrow(char* from, int w, int d, double* to) {
  *to = vz::StdMissing();
  if (w < 0 || w > 12 || d < 0 || d > 25) return 1;
  const int first = w == 0 ? 10 : w;
  int at = 0;
  while (rowvals[at] != first) at++;
  int found = 0, count = 0;
  for (int k = 0; k < d; k++) {
    const int pos = at + k;
    const int col = pos / 12;  // below kRowCols
    if (Punched((const unsigned char*)from + 2 * col, rowvals[pos % 12])) {
      found = k + 1;
      count++;
    }
  }
  if (count > 1) return 1;
  if (count == 1) *to = found;
  return 0;
}

int zifmcb(char* from, int w, int d, double* to) {
  *to = vz::StdMissing();
  // The text has room for kCbText characters: a wider field is refused.
  if (w > kCbText) return 1;
  char text[kCbText];
  const int n = w < 0 ? 0 : w;
  for (int i = 0; i < n; i++) {
    char e;
    if (getebc(from + 2 * i, &e) != 0) return 1;
    text[i] = (char)kAscii.t[(unsigned char)e];
  }
  return wzifmn(text, n, d, to);
}

}  // extern "C"
