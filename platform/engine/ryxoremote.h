// The engine's path to a library of another server (ryxoremote.cpp): the
// same requests a client sends, over TCP through the wire client of
// platform/wire, instead of the server's request code in process.
//
// An assignment takes this path when its HOST names another machine, or
// when TCP=YES asks for it whatever the host (so that a server can be
// reached through its own port, as the tests do).  The library is a
// connection of its own: the parent's login (USER and PASSWORD), then the
// assign request of the physical name; the deassignment releases it and
// closes the connection.  Every open table of the library speaks on that
// connection (one request at a time) and reads its rows on a data
// connection of its own.
//
// Served: members (exists, listing, delete, rename); input opens with
// their column descriptions, label, type, row counts and stored sort
// order; sequential reads through the get request and the data
// connection; rewind and reopen; reads by row number (get-by-number; under
// a WHERE clause the one-row range read through the get start on a second
// open of the table, as the in-process get engine reads it, so that the
// clause and the keep list apply; a get next after it goes on after that
// row in stored order, on that second open); a WHERE clause in its transport form
// (RYXOENG_WHERE) or a statement's tree, written in that form as in
// process and taken when the other server plans all of it (else declined
// with nothing set: the caller tests the rows); the evaluation thread
// count (the table is opened again with it); keep lists; BY order; the
// index list (from the open's index replies) with the open's index
// statistics, key ranges with both bounds and key lookups through the
// key-range request, their rows read on the data connection
// (ryxoremkey.cpp); grouped reads through the grouped selection (a HAVING
// tree has no transport form and is declined); update opens, as in
// process: rows read one at a time in stored order through get-by-number,
// rewritten, deleted and appended through the update and delete requests
// (information item 2 follows this open's appends and deletes).
// With RECORD=YES the port is a record-level server's: the log-in sends
// the user's token (claimed as the in-process path claims it), every open
// shares the table with the other clients' opens, and an update open
// holds the row it read last under its row lock and waits for a row
// another client holds (asking again until it comes free).  Output opens
// and utility opens (ryxoremout.h): a member made as a client makes a
// table, indexes defined and dropped through the index requests, the
// statistics of an open's indexes as its open reply tells them (none over
// TCP for an index the open defined); MINMAXVARLIST's columns marked in
// their column definitions, as in process.  No storage handle
// (information item 67) exists over TCP: the loader appends through the
// layer.
// Catalogs (ryxoremcat.cpp): the utility member of type "CATALOG " opened
// through the utility-file requests with the in-process open's mode words
// (input: READ; update and output: WRITE, made when missing), read whole at
// the open and written whole when an entry is closed (over the old bytes,
// then cut when it was longer: the wire has no whole replacement; a
// refused write puts the old bytes back, a connection broken between the
// write and the cut can leave the member damaged); the entries are the
// in-process entry slots' (ryxocat::Open).
// Byte-stream members: the nameless work member is the worker's own file
// as in process (its pages never cross the wire); a VIEW member is read
// whole at its open and written back whole at a close with disposition 0
// (a member the open made is deleted again on disposition 1); the lockable
// mode (0x4008, a lock between processes of the library's machine) and
// every other named member answer 0x8001000b.  TEMP=YES: the other server
// makes the library's own directory below the one named (the assign
// request's flag) and removes it when the library is released; TEMPDIR and
// DBQ name the directory when no physical name is given, as in process.
// Everything else (the keyed reads and the rows of a utility open)
// answers 0x8001000b or the other server's refusal; the writes of an input open answer 0x80040028 as they
// do in process.
//
// Statuses: a refusal of the other server is its status as the server
// logs it, the same status the in-process path gives.  A server that
// cannot be reached, a login refused, a connection that broke or a reply
// that cannot be read answer the statuses below (their texts name the
// host and port); nothing waits longer than the reply time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xh.h"
#include "xo.h"

#define RYXOENG_RC_NOSERVER ((int32_t)0x8002015B)  // the other server cannot be reached
#define RYXOENG_RC_LOGIN ((int32_t)0x8002015C)     // its login refused
#define RYXOENG_RC_BROKEN ((int32_t)0x8002015D)    // the connection broke, or a reply is garbled
#define RYXOENG_RC_NOPORT ((int32_t)0x8002015E)    // no port, user or password for it

namespace ryxoremote {

// Where a library lives: the other server's host and port, and its login.
struct Target {
  std::string host;
  int32_t port = 0;
  std::string user, password;
  // RECORD=YES: the port is a record-level server's, logged in to with the
  // same user and password (the server checks them itself); `token` is the
  // claim's token, checked before (not sent).
  bool record = false;
  std::string token;
  bool temp = false;  // TEMP=YES: a directory of the library's own made below `phys` there
};

// Assigns `libref` to the library of physical name `phys` on the server at
// `t`: 0 with libref->lib_handle set and *made (when asked) pointing at the
// library's physical name, kept with it: `phys`, or with t.temp the
// directory the other server made (removed at the deassignment).
int32_t Assign(yhlibref* libref, const char* phys, int32_t physl, const Target& t, const std::string** made = nullptr);

// What the TCP path takes of the in-process engine for a statement's
// WHERE tree: its writer of the transport form (false: a tree it
// declines) over a data set's column descriptions, and the planner
// statuses that mean the server cannot take a clause; and the columns a
// MINMAXVARLIST option named for an open, taken from where they wait for
// it (none: empty).
struct Trees {
  bool (*write)(const NAMESTR* cols, int32_t ncols, const void* tree, std::string* out);
  bool (*refusal)(int32_t rc);
  std::vector<std::string> (*minmax)(const XOPNSTR* opn);
};

// Puts the remote path in front of the in-process slots of `e`: each slot
// that takes a library, a member listing or an open data set serves the
// remote ones itself and hands every other call on to the slot it
// replaced.  `attr` is the engine's attribute block (item 1 of an open).
void Wrap(XHENTRY* e, XHEATTR* attr, Trees trees);

// The next row of an update open, in-process or remote alike: row by row
// in stored order (a row pointed at first), so that rows changed between
// reads are read as stored; `point(row, ridtype)` reads one row.
template <class D, class Point>
int32_t UpdateNext(D* d, Point point) {
  if (d->pointed > 0) {
    const int64_t n = d->pointed;
    d->pointed = 0;
    d->ended = false;
    return point(n, 0);
  }
  if (d->ended) return XO_RC_EOD;
  const int32_t rc = point(d->cur, d->cur < 1 ? 2 : 4);
  if (rc == XO_RC_EOD) d->ended = true;
  return rc;
}

// The layer's column list (`xolist`) of a data set's `n` column
// descriptions, in-process or remote alike.
void ColumnList(NAMESTR* cols, int32_t n, XONLIST* list, NAMESTR** names);

// The keep list handed to the server while the caller's list `kept`
// (column numbers from 1, none: whole rows) and a BY order `order`
// (signed column numbers) are both in force: the server sorts the rows
// it sends, so each BY column the caller leaves out is kept too, behind
// the caller's columns (which stay where the caller's list puts them; the
// record is longer by the columns behind).  Without a keep list, none.
std::vector<int32_t> KeptForOrder(const std::vector<int32_t>& kept, const std::vector<int32_t>& order);

// A read (`to`) or write (`from`) of *len bytes at *pos of a byte-stream
// member held whole in memory (`bytes`; `write`: open for writing), in
// process or remote alike: 0 (a write sets *dirty), DA_RC_SHORTREAD with
// the bytes there were, or QV_RC_NOWRITEMEM.
int32_t MoveHeld(std::string* bytes, int64_t* pos, bool write, bool* dirty, char* to, const char* from, int64_t* len);

}  // namespace ryxoremote
