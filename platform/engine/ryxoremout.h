// The tables made on a library of another server (ryxoremout.cpp): the
// output open of the TCP path (ryxoremote.h), and what ryxoremote.cpp
// lends it of a library's connection.  Private to the engine.
//
// An output open is made as a client makes a table: the table-open
// request for output (its type, label, dates and storage settings in the
// request), one column definition per column, the load request, then the
// rows appended on the table's data connection (the append request, as
// the in-process path appends through the same append's work), and the
// close that puts the member in place.  A close with any disposition
// other than 0, after a failure, or before any column was defined
// discards it: the other server deletes what it made, and a member that
// existed keeps its rows.  A unique index that keeps a row out fails the
// member (0x80000523) and discards it, as in process.
//
// A broken connection answers RYXOENG_RC_BROKEN: rows not yet framed are
// lost with it, and the other server, whose open of the member ends with
// the connection, never puts a member made half in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rwire.h"
#include "rwtable.h"
#include "xh.h"
#include "xik.h"
#include "xo.h"

namespace ryxoremote {

// The library's requests: ryxoremint.h.

// ------------------------------------------------------------ output opens

struct OutSet;

// Opens member `name` of `lib` for output as `opn` asks: 0 with *out, or
// the status.  `attr` is the engine's attribute block (item 1), `handle`
// the layer's handle of the open (its keys point at it).
// `minmax`: the columns whose minimum and maximum are kept (MINMAXVARLIST).
int32_t OutOpen(void* lib, const XOPNSTR* opn, const std::string& name, XHEATTR* attr, void* handle,
                std::vector<std::string> minmax, OutSet** out);
// Opens member `name` of `lib` as the utility open (0xC008) does: its
// columns and indexes described, indexes defined and dropped; its rows
// are read through an input or update open.
int32_t UtilityOpen(void* lib, const XOPNSTR* opn, const std::string& name, XHEATTR* attr, void* handle,
                    OutSet** out);
// Closes it (see above) and frees it: the first failure, else 0.
int32_t OutClose(OutSet* o, int32_t disposition);
// The layer's slots on an output open.
int32_t OutDefCols(OutSet* o, NAMESTR** cols, int32_t n, int64_t* length);
int32_t OutLoad(OutSet* o, char** buf);
int32_t OutAddLoad(OutSet* o, char** buf);
int32_t OutReopen(OutSet* o, int32_t mode);
int32_t OutInfo(OutSet* o, int32_t item, void* where);
int32_t OutColCount(OutSet* o, int32_t* n);
int32_t OutColList(OutSet* o, XONLIST* list, NAMESTR** names);
int32_t OutRecLen(OutSet* o, int64_t* lrecl);
// The index slots of an output open (once reopened for its indexes) and
// of a utility open.
int32_t OutIndexes(OutSet* o, XIKEYSTR** list);
int32_t OutIndexDefine(OutSet* o, const char* name, int32_t flags, int32_t count, void* columns, XIKEYSTR** key);
int32_t OutIndexDrop(OutSet* o, XIKEYSTR* key);
int32_t OutKeyStat(OutSet* o, XIKEYSTR* key, XIKSTAT* stat);

}  // namespace ryxoremote
