// Entry of the NLS library stand-in: RYXONLSLIB makes the extension object
// whose slots lead to everything else the library offers.
#include <cstdlib>

#include "qknlsint.h"

namespace {

void DestroyExt(void* self) { free(self); }

}  // namespace

// The control blocks of the vector are not kept: the library needs nothing
// of the program.
extern "C" __attribute__((visibility("default"))) QKStatus RYXONLSLIB(int32_t argc, void** argv,
                                                                       QKExtensionh* ext) {
  (void)argv;
  if (!ext) return QK_RC_BADARG;
  *ext = nullptr;
  if (argc != QKNLS_ENTRY_ARGC) return QK_RC_VERSION;
  QK_EXT_S* e = (QK_EXT_S*)calloc(1, sizeof(QK_EXT_S));
  if (!e) return QK_RC_NOMEM;
  e->gen.destroy = DestroyExt;
  e->describeEncoding = qknls::DescribeEncoding;
  e->transcodeNeeded = qknls::TranscodeNeeded;
  e->pipelineCreate = qknls::PipelineCreate;
  e->maxOutputLength = qknls::MaxOutputLength;
  e->localeLookup = qknls::LocaleLookup;
  e->qknlsSMCreate = qknls::SMCreate;
  *ext = e;
  return 0;
}
