// The library path file: one path record (mode, counts, offset and the
// length-prefixed path texts) read by LoadPath from a file of arbitrary
// bytes.  Input: 1 byte of expected mode (0 any), 1 byte of record offset
// (x 4), then the file's bytes.
#include <sys/mman.h>

#include "dagcb.h"
#include "dapath.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("libpath", MFD_CLOEXEC);
  if (fd < 0) abort();
  fuzzutil::Input in{data, size};
  int32_t pmod = in.Byte() & 3;
  int64_t off = 4 * (int64_t)in.Byte();
  if (ftruncate(fd, 0) != 0) abort();
  if (in.n > 0 && pwrite(fd, in.p, in.n, 0) != (ssize_t)in.n) abort();
  int32_t count = -1;
  DA_PATHINFO* vec = nullptr;
  uint32_t flags = 0;
  hs_int32_t rc = LoadPath(fd, pmod, off, &count, &vec, &flags);
  if (rc != 0) {
    if (count != 0 || vec != nullptr) abort();
    return 0;
  }
  if (count < 0 || (count > 0) != (vec != nullptr)) abort();
  for (int32_t i = 0; i < count; i++) {
    if (vec[i].path == nullptr || (int32_t)strlen(vec[i].path) != vec[i].pathlen) abort();
  }
  dafrepv(count, vec);
  return 0;
}
