// Status codes of the metadata layer of table storage (block 0x02xx of
// group 0), beside those of the file layer (darc.h).
#pragma once

#include "darc.h"

#define DA_RC_IDXWARN ((hs_int32_t)0x00000203)    // an index component is out of step (warning)
#define DA_RC_RECLEN DA_RC_FIBLEN                 // a record's length exceeds its buffer
#define DA_RC_NOCOMPRESS ((hs_int32_t)0x8000022a) // the codec cannot compress
#define DA_RC_NOENCRYPT ((hs_int32_t)0x8000022c)  // the codec cannot encrypt
#define DA_RC_SEMTYPE ((hs_int32_t)0x80000235)    // storage kind not supported
#define DA_RC_NOTACL ((hs_int32_t)0x8000023f)     // access-control table, request is not
#define DA_RC_BADKEY ((hs_int32_t)0x80000240)     // wrong encryption key
#define DA_RC_XCCONV ((hs_int32_t)0x80000241)     // a codec failed to convert a block
#define DA_RC_XCLOAD ((hs_int32_t)0x80000242)     // a codec could not be loaded or started
#define DA_RC_XCOPEN ((hs_int32_t)0x80000243)     // a codec's open hook failed
#define DA_RC_XCGREW ((hs_int32_t)0x80000244)     // a converted block outgrew its buffer
#define DA_RC_XCUNCONV ((hs_int32_t)0x80000245)   // a codec failed to unconvert a block
#define DA_RC_NOENCODING ((hs_int32_t)0x80000258) // create without an encoding
#define DA_RC_NOLOCALE ((hs_int32_t)0x80000259)   // create without a locale
#define DA_RC_DYNCONF ((hs_int32_t)0x8000025c)    // dynamic share conflict
#define DA_RC_NODATA ((hs_int32_t)0x8000025e)     // the data file of the table is missing
