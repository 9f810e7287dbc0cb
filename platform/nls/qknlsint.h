// Inside of the NLS library stand-in: the table of encodings it serves and
// the makers of its objects.  Nothing here is visible outside the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hsqknls.h"

namespace qknls {

// The library's own characters, as iconv names them.
#define QKNLS_CHARSET "UTF-32LE"

struct EncDef {
  QKNLScei cei;
  int32_t method;
  int32_t minbytes;
  int32_t maxbytes;
  int32_t asciicompat;
  const char* name;       // the library's name of the encoding
  const char* iconvname;  // the name iconv knows it by
};

// The encoding of an identifier (0 resolves to the default), or null.
const EncDef* FindEncoding(QKNLScei cei);

QKStatus DescribeEncoding(QK_EXT_S* ext, QKNLScei cei, QKNLS_ENCODING_ATTRIB* attr);
int32_t TranscodeNeeded(QK_EXT_S* ext, QKNLScei src, QKNLScei targ);
QKStatus MaxOutputLength(QK_EXT_S* ext, QKNLScei src, uint32_t options, size_t inlen, QKNLScei targ,
                         size_t* outlen);
QKNLS_PIPELINE* PipelineCreate(QK_EXT_S* ext, QKNLScei src, QKNLScei targ, const QKNLS_Trans_Opts_S* opts,
                               uint32_t flags);
QKStatus LocaleLookup(QK_EXT_S* ext, const QKChar* name, int32_t nchars, uint32_t flags,
                      QKNLS_LOCALE** loc);
QKStatus SMCreate(QK_EXT_S* ext, QKNLScei cei, uint32_t options, QKNLS_SM_S** sm);

}  // namespace qknls

// The library's entry point, found by its name (QKNLS_ENTRY_NAME): the only
// symbol it exports.
extern "C" __attribute__((visibility("default"))) QKStatus RYXONLSLIB(int32_t argc, void** argv,
                                                                       QKExtensionh* ext);
