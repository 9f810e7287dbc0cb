// The string pool of a table: loading a pool header and its sections from
// a metadata file, then looking strings up, placing, freeing and replacing
// strings and flushing the pool back, all on the loaded (hostile) counts.
// Input: 1 byte of header offset (x 8), a script of 8 operations
// (2 bytes each), then the file's bytes.
#include "dastrp.h"
#include "fuzzutil.h"
#include "memfd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  int64_t off = 8 * (int64_t)in.Byte();
  uint16_t ops[8];
  for (uint16_t& o : ops) o = in.U16();
  fuzzutil::MemFd file(in.p, in.n);
  DA_STRPHDL* h = nullptr;
  if (dastrpld(file.fd(), off, nullptr, nullptr, &h) != 0) {
    if (h != nullptr) abort();
    return 0;
  }
  char text[DA_STRP_SECTSIZE];
  memset(text, 'x', sizeof text);
  da_strpid_t last = DA_STRP_NONE;
  int32_t lastlen = 0;
  for (uint16_t op : ops) {
    int32_t len = (op & 0x0fff) + 1;  // 1 .. 4096
    da_strpid_t id = (da_strpid_t)((op >> 12) * DA_STRP_SECTSIZE + (op & 0x0ff8));
    switch (op >> 14) {
      case 0: {
        void* at = dastrpaddr(h, id, len);
        if (at != nullptr) memset(at, 'r', (size_t)len);  // the whole string is ours
        break;
      }
      case 1: {
        void* at = nullptr;
        da_strpid_t got = DA_STRP_NONE;
        if (dastrpalloc(h, len, &got, &at) == 0) {
          memset(at, 'a', (size_t)len);
          h->flags |= DA_STRPH_CHANGED;
          last = got;
          lastlen = len;
        }
        break;
      }
      case 2:
        dastrpfree(h, last != DA_STRP_NONE && (op & 1) ? last : id, last != DA_STRP_NONE && (op & 1) ? lastlen : len);
        last = DA_STRP_NONE;
        break;
      default: {
        da_strpid_t got = DA_STRP_NONE;
        dastrprep(h, id, len & 0x7f, text, len, &got);
        break;
      }
    }
  }
  dafrstrp(h);
  return 0;
}
