// The test pass-through driver module: a table engine whose engtest entry
// fills a driver table (SQPFUNCTIONS) with functions that talk to no
// database.  It is built as <build>/engines/tstsqp.so and, with connections
// that are never shared by an implicit connect (bit 1 of the module's
// flags), as tstsqpn.so.
//
// What it does is steered by the texts it receives:
//   connection text "fail" fails the connect (TSTSQP_RC_FAIL), "warn"
//   answers the warning TSTSQP_RC_WARN, "reported" answers 0x8001000f;
//   an execute text "fail", "warn" or "reported" answers the same way, any
//   other text succeeds;
//   a query text "select a, b, c from t" is prepared with the columns
//   between SELECT and FROM (named as written, upper-cased, character of
//   8); a query text that holds "failprep" fails the prepare.
// Every call is counted in the module's TSTSQP_STATS, which the tests read
// through the exported function tstsqp_stats while the module is loaded.
//
// Locking: the counters are atomic; the texts kept last are guarded by the
// module's own mutex.
#pragma once

#include <cstdint>

#define TSTSQP_RC_FAIL ((int32_t)0x80000123)
#define TSTSQP_RC_WARN ((int32_t)0x00000123)
#define TSTSQP_RC_REPORTED ((int32_t)0x8001000f)

struct TSTSQP_STATS {
  int32_t entries;      // the engine entry ran (once per load)
  int32_t engtests;
  int32_t connects;     // connect calls, failed ones counted
  int32_t disconnects;
  int32_t terminates;
  int32_t executes;
  int32_t prepares;
  int32_t describes;
  int32_t destroys;
  int32_t open_statements;   // prepared and not destroyed
  int32_t open_connections;  // connected and not disconnected
  char last_execute[128];    // NUL-terminated, cut
  char last_connect[128];    // the connection text of the last connect
};

// Exported by the module: its counters (a copy, taken under its lock).
typedef void (*tstsqp_stats_t)(TSTSQP_STATS* out);
