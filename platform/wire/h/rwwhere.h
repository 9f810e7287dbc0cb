// A small encoder of WHERE clauses in their transport form, written from
// the byte tables of the form (not from the server's reader): a tree of
// WhNode records becomes the bytes of a "0006" or "0009" envelope.  Tests
// of the reader and end-to-end tests of WHERE requests use it.
//
// Records: a 12-byte head of big-endian integers {code, len, type}, then
// the leaf's payload, or for an operator its `len` child records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ryxowire {

struct WhNode {
  int32_t code = 0;
  int32_t type = 0;
  std::optional<int32_t> len;  // the head's len; default: child count, or "0006" text length + 1
  std::string name;            // NAME and the other name leaves, FMT, FUNC
  int32_t leng = 8, offset = 0, nvar0 = 1;  // NAME
  double num = 0;                           // LITN: the transport double
  std::optional<double> native;             // LITN: the native double (default: num)
  char missing = 0;                         // LITN: a missing value of this code ('.', '_', 'A'..)
  int32_t datetype = 0;
  std::string text;    // LITC, LABL, 28, 29
  int32_t wid = 0, ndec = 0;  // FMT
  int32_t setwidth = 0;       // SETN, SETC
  std::vector<double> nums;
  std::vector<std::string> strs;
  std::string prefix;  // "0009": the bytes the reader skips
  std::optional<std::string> payload;  // replaces the payload as given
  std::vector<WhNode> kids;
};

struct WhEnvelope {
  int ver = 6;              // 6 or 9
  bool semantics = true;    // the outermost envelope carries the semantics word
  int32_t semword = 0;
  std::string platform = "X64_LIN ";
  std::string os = "Linux   ";
  int32_t cei = 0;              // "0009"
  std::optional<std::string> closetag;  // 5 bytes; default: the opening tag
};

// Leaves and operators.
WhNode WhName(const std::string& name, int32_t leng = 8, int32_t nvar0 = 1);
WhNode WhNum(double d);
WhNode WhText(const std::string& text);
WhNode WhOp(int32_t code, std::vector<WhNode> kids);

// The transport double: IBM hexadecimal floating point, big-endian; a
// missing value is its code character and seven zero bytes.  Its 7-bit
// exponent of 16 holds magnitudes from 16^-65 to just below 16^63 exactly
// (every double in that range keeps its value); WhIbmDouble of a number
// outside it wraps the exponent and gives another number, so callers check
// with WhNumFits first (the tests of the reader rely on the raw bytes).
std::string WhIbmDouble(double d);
constexpr double kWhNumMin = 5.397605346934027889e-79;  // 16^-65
constexpr double kWhNumMax = 7.237005577332261e75;      // (1 - 16^-14) * 16^63
// True for 0 and finite numbers whose magnitude the transport double holds.
bool WhNumFits(double d);
std::string WhMissing(char code);

// One record and its subtree.
std::string WhRecord(const WhNode& n, int ver);
// A whole clause.
std::string WhEncode(const WhNode& root, const WhEnvelope& env = {});
// A "0006" clause whose root position redirects `gap` bytes on (gap >= 8)
// to `inner`, an envelope without semantics word.
std::string WhRedirect(int32_t semword, int32_t gap, const WhNode& root, const WhEnvelope& inner);

}  // namespace ryxowire
