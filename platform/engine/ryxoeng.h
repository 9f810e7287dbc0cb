// The server's own table engine ZAVADIZ (platform/engine/ryxoeng.cpp),
// built as ryxoeng.so and, for the debug program, ryxoengd.so in
// <build>/engines.  The data-set layer loads it by the engine name
// ZAVADIZ (xh.h); its entry point ryxoeng, called with the count 10 and
// the ten-pointer vector, hands back its entry vector, its attributes and
// its global block (RYXOENG_BLOCK).
//
// The engine keeps no storage of its own: a library it assigns is the
// server's library, reached through the server's own assign in process
// (a connection block of the engine's, not listed among the clients, with
// the user the assignment establishes), so rights, locks and audit apply
// as they do for a client.
// A library of another server (another HOST, or TCP=YES) is reached
// over TCP instead, through the same requests as a client sends them
// (ryxoremote.h says what that path serves: members, input, update,
// output and utility opens, WHERE, keep lists, BY order, row numbers,
// indexes and key ranges, grouped reads, catalogs and VIEW members
// through the utility-file requests, the work member as the worker's own
// file, TEMP, TEMPDIR and DBQ; no storage handles).
//
// What it serves of a library (each through the server's own request
// code: the open, the get engine's in-process consumer, the point reads,
// the update, delete, column-definition, append, index and member
// requests' work):
//   input opens: rows in order, by row number (a get next goes on after
//     it in stored order; a point by id names the next row) and by key
//     range, with a WHERE clause (RYXOENG_WHERE, or a statement's tree),
//     evaluation threads, keep lists and BY order handed to the server (an
//     order taken is delivered on any number of threads; a BY column the
//     keep list leaves out is kept behind the caller's columns, as the
//     server sorts the rows it sends);
//   update opens: rows read one at a time in stored order (whole rows, no
//     selection), rewritten, deleted and appended (row locks and rights as
//     for a client; in the record-level server a shared open that holds
//     the row it read last and waits for a row another client holds);
//   utility opens (an update open that may change column attributes,
//     0xC008): indexes defined and dropped; index statistics on any open;
//   sharing (information items 26, 27, 61): update opens are shared at
//     row level; changes cannot be abandoned, so an abandon close (1024)
//     is a close; a reopen in the open's own kind starts reading again;
//     an update open is pointed at a row by its id ('@').
//   output opens: the columns defined, rows appended in process, the
//     table put in place at the close (discarded when no column came;
//     information items 1 and 2 count the rows handed over, which the
//     append may still buffer);
//     once the columns are defined and before any row, a utility reopen
//     (0xC008) defines the member's indexes empty (the rows' append, the
//     loader or a one-scan build fills them) and an update reopen (0x4008)
//     goes back to the rows; the option MINMAXVARLIST=(col ...) makes the
//     named columns keep their minimum and maximum;
//   storage handles (information item 67): the open member's handle of
//     table storage (xq.h), for the statements that read a table's
//     partition files or load rows straight into them (an output open
//     once its columns are defined, with the append's checks); item 59
//     answers 0, such a table stores every row its loader is handed;
//   members: exists, listing, rename, delete;
//   catalogs: the utility member of type "CATALOG " of the catalog's name
//     (stored form: ryxocat.h), opened through the utility-file
//     requests' work (input: READ; update and output: WRITE, made when
//     missing); entries read record by record, an entry written replaces
//     the entry of its type and name in the member when it is closed.
//   the work member: the nameless "UTILITY " member opened new (mode 2)
//     as a byte stream, where the SQL engine spills work pages: a file of
//     the worker's own in the first work directory (WORKPATH, else the
//     temporary directory), created exclusively with mode 0600 and
//     unlinked at once; every other byte-stream open is XH_RC_NOTSUP.
//
// Option text of an assignment (NAME=VALUE, or a bare word; any case):
//   HOST     the server's host: absent or this machine ("localhost",
//            "127.*", "::1", the host name) is the in-process path;
//            another host is reached over TCP (ryxoremote.h);
//   TCP      YES: over TCP even when HOST is this machine (absent: the
//            local host), to reach a server through its port;
//   RECORD   YES: the TCP path's port is a record-level server's, logged
//            in to with USER and PASSWORD as a parent is (the claim of
//            USER, ACLGRP, TOKEN or TRUST is checked as below first);
//   SERV     (also PORT) the server's port, 1 to 65535 (the TCP path's
//            parent to log in at);
//   USER     the user claimed (the TCP path: the user it logs in as);
//            ACLGRP its group;
//   TOKEN    the user token in hexadecimal, which must decipher to the
//            claimed user and group;
//   TRUST    YES: a claimed user is taken without a token (the server's
//            own assignments, below);
//   PASSWORD the TCP path's login password, never logged;
//   LOCKING  YES or NO (accepted);
//   DBQ      the library's directory when the assignment names no
//            physical name (the SQL rewrite engine's work library);
//            TEMPDIR the same, before DBQ (both paths);
//   TEMP     YES: the library is a directory of its own made below the
//            named one, removed with everything in it at deassignment
//            (the physical name handed back is that directory; over TCP
//            the other server makes and removes it).
// A name not listed is refused with 0x80040065, a value that is not
// valid (a port outside 1..65535, a TRUST, LOCKING, TCP or RECORD other
// than YES or NO, a TOKEN that is not hexadecimal) with 0x80040066.  The
// claims below are the in-process path's: the TCP path's user is the one
// the other server's login accepts.
//
// The user of the library: without USER or TOKEN, the user of the client
// the calling thread serves (its client connection, else the user its
// thread block carries), never another client's.  A claim of another user
// (USER with TRUST=YES, or a TOKEN) is taken only when the server itself
// assigns (xhlasgn's bit XH_ASG_SERVER): option text from a client may
// claim only the client's own user and group, and then the library gets
// the client connection's token, not the one sent.  Every refusal answers
// RYXOENG_RC_CLAIM, with one line saying why in the log (never the token).
#pragma once

#include <atomic>
#include <cstdint>

// The WHERE clauses this engine takes from xowset: an XOWOP* pointing at
// an RYXOENG_WHERE, the server's clause in its transport form as the
// WHERE-set request carries it; anything without the tag is a statement's
// tree (SQLOP, sqlstr.h), which the server's WHERE engine takes when it
// holds only AND, OR, NOT, comparisons, IN and NOT IN over value sets,
// the table's columns and literals, and which is declined otherwise
// (0x8001000b, nothing set: the caller tests the rows).
struct RYXOENG_WHERE {
  char tag[4];       // "RXWH"
  int32_t len;       // bytes of text
  const char* text;
};

#define RYXOENG_RC_CLAIM ((int32_t)0x8000000f)   // the claimed user is not backed

// A fault a test injects: the call of its kind that follows `skip` more
// calls answers `status` (then the fault clears itself); 0: none.
struct RYXOENG_FAULT {
  std::atomic<int32_t> status;
  std::atomic<int32_t> skip;
};

struct RYXOENG_BLOCK {
  char tag[8];                     // "RYXOENG"
  std::atomic<int32_t> entries;    // entry point calls
  std::atomic<int32_t> assigns;    // libraries assigned
  std::atomic<int32_t> deassigns;  // libraries deassigned
  std::atomic<int32_t> refusals;   // assignments refused for their user claim
  // Injected faults: a row appended by an output open, an index defined,
  // a member deleted, a member renamed.
  RYXOENG_FAULT fail_add, fail_ixdef, fail_delete, fail_rename;
  // ... a grouped read refused when it is set (xosetgrp), a grouped record
  // that cannot be read (xogetrec).
  RYXOENG_FAULT fail_grpset, fail_grpget;
  std::atomic<int32_t> named_opens;  // named byte-stream members opened (views)
  // ... a row read in order by an input open (get next).
  RYXOENG_FAULT fail_getn;
  // ... the table storage's handle of an open member asked (item 67).
  RYXOENG_FAULT fail_storage;
};

// The entry point the data-set layer finds by name when it loads the engine.
extern "C" __attribute__((visibility("default"))) void ryxoeng(int32_t count, void** vec);
