// Fixture of the abort check's self-test (never built): a frame between
// hssetabort and hsabort that holds a std::string, which the long jump
// would pass without running its destructor.  tools/abortcheck must fail
// on the line of `planted`.
#include <csetjmp>
#include <string>

#include "hs.h"

namespace {

int Deep(const char* name) {
  std::string planted = name;  // the planted string
  if (planted.size() > 8) hsabort((hs_int32_t)0x80000408);
  return (int)planted.size();
}

}  // namespace

int RunPlanted(const char* name) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -1;
  int rc = setjmp(jb);
  if (rc == 0) rc = Deep(name);
  hssetabort(old, nullptr);
  return rc;
}
