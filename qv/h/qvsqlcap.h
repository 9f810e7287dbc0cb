// The largest BUFFERSIZE an SQL statement may set: the worker setting
// SQLMAXBUFSIZE, read at start-up by the server core (qvmain) and used by
// the SQL engine's work memory (sqxmcap).  A client's larger BUFFERSIZE is
// lowered to it.
#pragma once

#include <atomic>
#include <cstdint>

#define SQX_BUFSIZE_CAP_DEFAULT 16776960LL  // 256 block units of 65535
#define SQX_BUFSIZE_CAP_MIN 65535LL
#define SQX_BUFSIZE_CAP_MAX 2147418112LL  // 32767 block units

// Bytes, SQX_BUFSIZE_CAP_MIN to _MAX.
extern std::atomic<int64_t> qvsqlbufcap;

// The worker setting SQLROWTRACE (YES, the default, or NO): whether the SQL
// engine prints the rows of a SELECT run as a whole ("TUPLE:" lines on
// standard output) and writes row values into its debug traces.  Rows can
// hold user names and login data.
extern std::atomic<bool> qvsqlrowtrace;

// The worker setting SQLJOINPATHS: the largest connected group of joined
// tables (sources linked by equalities) whose join order the planner works
// out from every path of three tables.  The paths grow with the cube of the
// group's size and their ranking with the square of that; a larger group
// is joined pair by pair on size estimates alone.
#define SQL_JOINPATHS_DEFAULT 16
#define SQL_JOINPATHS_MIN 3
#define SQL_JOINPATHS_MAX 64
extern std::atomic<int32_t> qvsqljoinpaths;
