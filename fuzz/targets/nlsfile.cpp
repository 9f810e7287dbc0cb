// The NLS locale readers: a case-table file ("CEI_<cei>/<locale>.case")
// and a sort-sequence file ("SORTSEQ/<name>.sort") of arbitrary bytes,
// found along RYXO_NLSPATH.  The first byte picks the file kind.
#include "fuzzutil.h"
#include "hsnls.h"
#include "hsqknls.h"

namespace nlsfile_fuzz {

// The same number is spelled out in the CEI_20 directory and the case file's path below, so all
// three must change together.
const QKNLScei kCei = 20;

// Answers every query as a single-byte, ASCII-compatible encoding; a cei of 0 is reported back as
// kCei.
QKStatus Describe(QK_EXT_S*, QKNLScei cei, QKNLS_ENCODING_ATTRIB* attr) {
  memset(attr, 0, sizeof *attr);
  attr->cei = cei == 0 ? kCei : cei;
  attr->method = QKNLS_METHOD_SBCS;
  attr->minbytes = attr->maxbytes = 1;
  attr->asciicompat = 1;
  return 0;
}

}  // namespace nlsfile_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  const std::string& dir = fuzzutil::WorkDir();
  // The loaders are passed only the name "fz", so this path must be set before the first input.
  setenv("RYXO_NLSPATH", dir.c_str(), 1);
  mkdir((dir + "/CEI_20").c_str(), 0700);
  mkdir((dir + "/SORTSEQ").c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nlsfile_fuzz;
  fuzzutil::Input in{data, size};
  bool sortfile = in.Byte() & 1;
  // Static storage starts this block and gcb zeroed, so members not set here are null or 0.
  static QK_EXT_S ext;
  ext.describeEncoding = Describe;
  static HS_NLSGCB gcb;
  gcb.nlsh = &ext;
  std::string path = fuzzutil::WorkDir() + (sortfile ? "/SORTSEQ/fz.sort" : "/CEI_20/fz.case");
  fuzzutil::WriteFile(path, in.p, in.n);
  if (sortfile) {
    const hs_nlsttab_t* seq = nullptr;
    if (hsnlsldsortseq(&gcb, kCei, "fz", 2, &seq) == 0) {
      if (seq == nullptr) abort();
      // Summing into a volatile keeps the reads, so a table shorter than 256 entries shows up
      // under a memory checker.
      volatile int sum = 0;
      for (int i = 0; i < 256; i++) sum = sum + seq[i];
      free(const_cast<hs_nlsttab_t*>(seq));
    } else if (seq != nullptr) {
      abort();
    }
  } else {
    const hs_nlsttab_t* lc = nullptr;
    const hs_nlsttab_t* uc = nullptr;
    if (hsnlsldlcuc(&gcb, kCei, "fz", 2, &lc, &uc) == 0) {
      if (lc == nullptr || uc == nullptr) abort();
      volatile int sum = 0;
      for (int i = 0; i < 256; i++) sum = sum + lc[i] + uc[i];
      free(const_cast<hs_nlsttab_t*>(lc));
      free(const_cast<hs_nlsttab_t*>(uc));
    } else if (lc != nullptr || uc != nullptr) {
      // A failed load must leave both pointers null, never just one table.
      abort();
    }
  }
  unlink(path.c_str());
  return 0;
}
