// Argon2id (version 0x13) for the users file's password hashes: the raw tag
// of given parameters, the encoded string of a stored hash
// ("$argon2id$v=19$m=M,t=T,p=P$SALT$TAG", unpadded standard base64) and
// the comparison of tags in constant time.
//
// The block compression runs with SSSE3 where the processor has it
// (checked once at run time), else in portable code; both give the same
// tags.  The lanes are filled one after the other (the parent's hashes
// have one).
//
// The work area (memory_kib KiB) of a computation is offered huge pages
// and taken from a small set of areas kept faulted in between
// computations, or made fresh when none of the right size is free
// (concurrent computations each have their own).  A kept area is wiped as
// soon as its computation ends, since it held password-derived data; at
// most kArgon2KeptAreas of at most kArgon2KeptAreaMaxKib each are kept
// (reuse saved 1 to 5 ms of most 19 MiB checks).  The set is guarded by its
// own mutex; everything else is per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorv {

// The bounds a computation accepts (as the common encoders do): a salt of
// at least 8 bytes, a tag of at least 4, at least 8 KiB a lane, one pass.
constexpr size_t kArgon2MinSalt = 8;
constexpr size_t kArgon2MinTag = 4;
constexpr uint32_t kArgon2MaxLanes = 0xFFFFFF;
// What a stored hash's salt and tag may hold at most when decoded.
constexpr size_t kArgon2MaxEncodedSalt = 1024;
constexpr size_t kArgon2MaxEncodedTag = 1024;
// Work areas kept for reuse.
constexpr size_t kArgon2KeptAreas = 2;
constexpr uint32_t kArgon2KeptAreaMaxKib = 64 * 1024;

// Which compression code runs: the best the processor has, or one named
// (for tests and benchmarks; an unavailable one is refused).
enum class Argon2Path { kBest, kPortable, kSsse3 };

struct Argon2Input {
  const void* password = nullptr;
  size_t password_len = 0;
  const void* salt = nullptr;
  size_t salt_len = 0;
  const void* secret = nullptr;  // the optional key K
  size_t secret_len = 0;
  const void* data = nullptr;  // the optional associated data X
  size_t data_len = 0;
  uint32_t time = 0;        // passes
  uint32_t memory_kib = 0;  // 1 KiB blocks
  uint32_t lanes = 0;
};

// A stored hash taken apart.
struct Argon2Encoded {
  uint32_t time = 0;
  uint32_t memory_kib = 0;
  uint32_t lanes = 0;
  std::string salt;
  std::string tag;
};

// True when the processor can run `path`.
bool Argon2PathAvailable(Argon2Path path);
// "ssse3" or "portable": the code kBest runs.
const char* Argon2BestPathName();

// The tag of `in` into tag[0..tag_len).  False with a reason for parameters
// out of bounds, an unavailable path or a work area that cannot be had.
bool Argon2idTag(const Argon2Input& in, unsigned char* tag, size_t tag_len, std::string* why,
                 Argon2Path path = Argon2Path::kBest);

// The encoded string of a computed tag (the parameters and salt of `in`).
std::string Argon2idEncode(const Argon2Input& in, const unsigned char* tag, size_t tag_len);

// Takes a stored hash apart: "$argon2id$v=19$m=M,t=T,p=P$SALT$TAG" with
// decimal numbers (no sign, no leading zero), salt and tag in unpadded
// standard base64 of kArgon2MinSalt..kArgon2MaxEncodedSalt and
// kArgon2MinTag..kArgon2MaxEncodedTag bytes, nothing after.  The cost is
// not judged here.  False with a reason.
bool Argon2idDecode(const std::string& encoded, Argon2Encoded* out, std::string* why);

// True when a[0..n) and b[0..n) are equal, in a time that does not depend
// on where they differ.
bool Argon2TagsEqual(const unsigned char* a, const unsigned char* b, size_t n);

// How many work areas are kept for reuse (kArgon2KeptAreas by default; 0
// makes every computation take a fresh one).  The areas beyond the new
// count are released.  For benchmarks and tests.
void Argon2SetKeptAreas(size_t n);

}  // namespace zorv
