// Inside the request trace (qvtrace.h): the stream, the line writers of the
// formatters and dumps, the heading, and the formatter and dump tables.
// Everything here runs under TRACELOCK with the stream open.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hslist.h"
#include "qvtrace.h"

namespace qvlog {

extern FILE* fd;  // the trace stream, null while the trace is off

// printf into the trace stream.
void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A count from a decoded body for "%.*s": negative counts print nothing.
inline int Cnt(long long n) { return n < 0 ? 0 : n > INT_MAX ? INT_MAX : (int)n; }
// A text pointer from a decoded body: null prints nothing.
inline const char* Txt(const char* p) { return p ? p : ""; }
inline const char* Txt(const unsigned char* p) { return p ? reinterpret_cast<const char*>(p) : ""; }
// The characters of a counted name, within its 32.
int NameCount(const U_SNAME& name);
// The characters of `numres` member names of 32 characters each.
int ResCount(int32_t numres);
// The number that stands for a resource id in a dump: a 31-bit digest of
// its text.
int32_t ResidNumber(const char* resid, size_t size);

// A "%.*s" line whose text may carry passwords: the text is masked first.
void OutMasked(const char* format, int32_t n, const char* text);
// `lead`, then "%2x " for each of the n bytes, then "\n".
void ValueDump(const char* lead, const unsigned char* p, int64_t n);

// The heading of a request (id 102 or less) or a dump (200 to 204, 300 to
// 304), graded by the level's detail bits.
void title(int32_t tracelvl, int id);
// The dispatch of one traced content.
void detail(int32_t tracelvl, int id, const void* package);

// The request formatters by request id (null for 93), and the dumps.
typedef void (*formatter_t)(const void* body, int detail);
typedef void (*dump_t)(int id, const void* structure, int detail);
// Request ids 0 to 102 have a formatter slot (101 and 102, the cluster
// requests without a name row, too).
#define QV_TRC_NREQ 103
extern const formatter_t formatters[QV_TRC_NREQ];
extern const dump_t qvdumps[5];  // 200 to 204
extern const dump_t dadumps[5];  // 300 to 304

}  // namespace qvlog
