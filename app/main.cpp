// The worker process: a thin main over the module libraries.
#include <cstring>

#include "hs.h"
#include "qvgcb.h"
#include "qvmain.h"
#include "sqlview.h"

extern const int ryxo_variant_debug;

int main(int argc, char** argv) {
  hsdebugbuild = ryxo_variant_debug;
  if (argc > 1 && strcmp(argv[1], "--selfcheck") == 0) {
    hs_int32_t rc = hsgblinit();
    if (rc != 0) {
      hsprint("Host support failed to start: %s", hsstrer(rc));
      return 1;
    }
    hsprint("%s self-check passed\n", hsdebugbuild ? "ryxobased" : "ryxobase");
    return 0;
  }
  // The repair request judges a view member as the statements that read
  // it do.
  qvviewcheck.store(sqlvcheck);
  qvmain(argc, argv);
}
