// The message catalog loader: a group file of arbitrary bytes (message and
// continuation lines, numbers, lengths) loaded as the catalog's group
// chosen by the first byte, then every message of it looked up.
#include "fuzzutil.h"
#include "hs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  setenv("MSGPATH", fuzzutil::WorkDir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  int grp = in.Byte() % YK_NGROUPS;
  std::string path = fuzzutil::WorkDir() + "/" + msgtbl[grp].name;
  fuzzutil::WriteFile(path, in.p, in.n);
  YKGCB = nullptr;
  YPMSG_GCB* gcb = xkinit();
  if (gcb != nullptr) {
    for (int no = 0; no <= msgtbl[grp].msgmax + 1; no++) {
      const char* text = nullptr;
      int len = 0;
      if (xkread(grp, no, &text, &len) == 0) {
        if (len < 1 || len > 511) abort();
        // The whole text is readable.
        volatile char sum = 0;
        for (int i = 0; i < len; i++) sum = (char)(sum + text[i]);
      }
    }
    FreeTable(gcb);
  }
  YKGCB = nullptr;
  unlink(path.c_str());
  return 0;
}
