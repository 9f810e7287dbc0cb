// The ACL list parser qvpracl over arbitrary text: every item the callback
// gets has a name of letters and digits (at most 8 kept) and a mask; a
// callback status stops the parse.  The first byte picks whether the
// callback fails at its third item.
#include <cctype>
#include <cstdio>

#include "acl.h"
#include "fuzzutil.h"

namespace acllist_fuzz {

struct Seen {
  int items;
  bool failthird;
};

int32_t Item(const char* user, uint32_t mask, void* arg) {
  Seen* s = static_cast<Seen*>(arg);
  size_t n = strlen(user);
  if (n < 1 || n > 8 || mask == 0) abort();
  for (size_t i = 0; i < n; i++)
    if (!isalnum((unsigned char)user[i])) abort();
  return (++s->items == 3 && s->failthird) ? 0x80000001 : 0;
}

}  // namespace acllist_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace acllist_fuzz;
  fuzzutil::Input in{data, size};
  Seen s{0, (in.Byte() & 1) != 0};
  fuzzutil::Buf text(in.n, in.p);
  int32_t rc = qvpracl(reinterpret_cast<const char*>(text.data()), (int32_t)text.size(),
                       (in.n & 1) ? Item : nullptr, &s);
  if (rc != 0 && rc != (int32_t)0x80000326 && rc != (int32_t)0x80000001) abort();
  return 0;
}
