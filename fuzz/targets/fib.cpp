// The FIB reader: a FIB read through its host from a file of arbitrary
// bytes (relocation links, counts, the entry area and the stored partition
// names), then the full names of its partitions.  Input: 1 byte of flags
// (0x1 self-hosted FIB, 0x2 old format accepted), 2 bytes of FIB offset,
// then the host file's bytes.
#include "dafio.h"
#include "fuzzutil.h"
#include "memfd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  uint8_t how = in.Byte();
  int64_t off = in.U16();
  fuzzutil::MemFd host(in.p, in.n);
  if (how & 0x2) host.fdp()->flags |= DA_FD_OLDFMT;
  char dir[] = "/srv/lib/";
  DA_PATHINFO path{};
  path.pathlen = (int32_t)strlen(dir);
  path.path = dir;
  host.fdp()->numpath = 1;
  host.fdp()->paths = &path;
  DA_FIB* fib = nullptr;
  int32_t fibsize = 0;
  uint32_t flags = (how & 0x1) ? DA_FD_SELFHOSTED : 0;
  if (dardfib(host.fd(), flags, off, &fib, &fibsize) != 0) return 0;
  if (fibsize != DA_FIBHEADLEN + fib->pdesize) abort();
  char full[DA_MAXPATH + 8];
  for (int32_t i = 0; i < fib->numpde; i++) {
    int32_t n = dapdefn(host.fd(), fib, i, full);
    if (n >= DA_MAXPATH) abort();
    const char* name = dapdenm(fib, i);
    if (strlen(name) != (size_t)dapde(fib, i)->length) abort();
  }
  free(fib);
  return 0;
}
