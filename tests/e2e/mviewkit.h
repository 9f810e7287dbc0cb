// What the tests of a materialized view through the real worker share:
// the view made over a small table, the note of a view answered by its
// table, and the wait until a refresh made the table answer again.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "e2ekit.h"

namespace mviewkit {

// The note of a statement answered by the view's table.
inline const std::string kNote = "Using Materialized View table (.MV)";
// Table T (ids 1 to 3) and view MV of its ids above 1, read once.
inline const std::string kMake =
    "CREATE TABLE t (id num, name char(8));"
    "INSERT INTO t VALUES (1, 'a') VALUES (2, 'b') VALUES (3, 'c');"
    "CREATE MATERIALIZED VIEW mv AS SELECT id, name FROM t WHERE id > 1;"
    "SELECT id FROM mv;";

// Runs `read` (a new connection each time) until the view's table answers
// it, at most `tries` times a quarter of a second apart, or until a run
// fails: true when the table answered; the last run in *last.
inline bool UntilTheTableAnswers(const std::function<e2ekit::Ran()>& read, int tries, e2ekit::Ran* last) {
  for (int i = 0; i < tries; ++i) {
    *last = read();
    if (last->code != 0) return false;
    if (e2ekit::Has(last->out + last->err, kNote)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

}  // namespace mviewkit
