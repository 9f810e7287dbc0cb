// What the parts of the engine's TCP path share (ryxoremote.cpp: the
// libraries, members and data sets; ryxoremkey.cpp: indexes, keyed and
// grouped reads; ryxoremout.cpp: the members it makes; ryxoremcat.cpp:
// catalogs and byte-stream members): a remote library, an open data set
// of one, the request helpers over the library's connection, and the set
// of live remote handles the dispatching slots test.  Private to
// platform/engine.
//
// Locking: a request holds the library's connection for itself and its
// reply; the handle set has its own lock (ryxoremote.cpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rwire.h"
#include "rwtable.h"
#include "ryxocat.h"
#include "xc.h"
#include "xh.h"
#include "xik.h"
#include "xo.h"

namespace ryxoremote {

// A library on another server: its connection and the library's handle
// there.  `asks` counts the requests sent on the connection (a keyed read
// of an open table lasts only until its table's next request).
struct OutSet;

struct RLib {
  ryxowire::Socket s;
  std::mutex mu;
  int32_t libid = -1;
  std::string host;
  std::string where;  // "host:port", for the status texts
  bool broken = false;
  uint64_t asks = 0;
  bool record = false;  // a record-level server: update opens share rows under row locks
  std::string phys;     // the physical name (TEMP=YES: the directory the other server made)
};

// The indexes of a remote data set and its keyed reads (ryxoremkey.cpp).
// The other server reads a key range on the data connection, a frame at a
// time, each asked for there (the first one comes with the read's start);
// the read lasts until the next request on the table, which ends it and
// the data connection with it: the next read dials the data connection
// again.
struct RKeys {
  XIKEYSTR* list = nullptr;  // the indexes listed (yieobtn), made once from the open's replies
  bool listed = false;
  XIKEYSTR* on = nullptr;    // the index a key range is positioned on (null: no keyed reads)
  int32_t loc = 0, hic = 0;  // the range: its bounds' letters and values (empty: open)
  std::string lov, hiv;
  bool positioned = false;   // the other server stands on the range's start: no read since
  bool live = false;         // a keyed read runs there and waits for requests on the data connection
  uint64_t asks = 0;         // the library's request count when it started
  bool spent = false;        // a keyed read ended the data connection: dial it again before a read
  bool pending = false;      // a range request sent on the data connection: its first frame follows
  bool empty = false;        // ... and it holds no row
};

// An open data set of a remote library.
struct RSet {
  RLib* lib = nullptr;
  int32_t mode = 0;
  ryxowire::OpenReq req;
  ryxowire::OpenedTable t;
  char libname[8] = {};
  U_SNAME memname{};
  char memtype[8] = {};
  NAMESTR* cols = nullptr;  // t.cols as the layer describes columns, their names and labels behind
  int32_t ncols = 0;
  int64_t reclen = 0;
  char* buf = nullptr;      // the current record
  ryxowire::Socket data;    // the data connection
  bool dead = false;        // the data connection broke: reads answer RYXOENG_RC_BROKEN
  bool reading = false, ended = false, numbered = true;
  bool holding = false;     // a frame of the read is not answered yet (the other server waits)
  ryxowire::DataFrame frame;  // the frame the rows are read from
  size_t at = 0;
  int64_t cur = 0;          // the current row number (0: none)
  std::string where;        // the clause set (transport form), empty: none
  std::vector<int32_t> order;
  std::vector<int32_t> keepcols;  // the caller's keep list (none: whole rows)
  std::vector<ryxowire::KeepEntry> kept;  // the keep list the other server holds
  XHSHRSTR shr{};
  int64_t pointed = 0;      // update: the row a point by id asked the next get for
  RKeys kx;                 // indexes and keyed reads
  // Reads by row number under a WHERE clause: a second open of the table
  // (ryxoremkey.cpp), whose first row only grows (null: none yet).
  RSet* probe = nullptr;
  int64_t probefirst = 0;
  int64_t resume = 0;       // input: the row read by number that the next get next goes on after
  // A grouped read (ryxoremkey.cpp): its request, sent again when the
  // table is opened again, and the grouped record (grouplen 0: none).
  int64_t grouplen = 0;
  ryxowire::GroupReq group;
  std::string grouprec;
  int64_t live = 0;         // update: the rows the table holds, as this open changed them (item 2)
  OutSet* out = nullptr;    // an output or utility open (ryxoremout.cpp), which the slots hand on
};

inline bool Updating(const RSet* d) { return (d->mode & (XO_UPDATE | XO_UPDATE2)) != 0; }

// ---------------------------------------------------- ryxoremote.cpp
// Information item 1 of an open of a remote library: what the open reply
// `x` and the member's names give (the rest is the open's to fill).
void InfoOf(INFOSTR* in, const ryxowire::TableInfo& x, const char* libname, const U_SNAME& memname,
            const char* memtype);
// Takes the next row of the frame `from` reads (at from->at, `rowlen`
// bytes a row, the row's number in front of it when from->numbered) into
// d's record, and d->cur to its number (one more than the last without
// numbers).  `from` is d, or the second open that reads for it.
void TakeRow(RSet* from, RSet* d, size_t rowlen);
// One request on the data set's library connection: 0 with its reply, the
// other server's status, or RYXOENG_RC_BROKEN.
int32_t SetAsk(RSet* d, int32_t id, const std::string& body, ryxowire::Reply* r, const std::string& after = "");
// The library's connection marked broken (a reply that did not hold
// together): RYXOENG_RC_BROKEN.
int32_t SetBroken(RSet* d);
// A read that cannot go on (the data connection ended or broke): the
// table's status of it, else RYXOENG_RC_BROKEN.
int32_t SetReadFailed(RSet* d);
// RYXOENG_RC_BROKEN naming the other server.
int32_t SetDead(RSet* d);
// A record id of row n ('@' and the row number).
void SetRid(int64_t n, char* rid);
// Ends the read in progress (any kind).
void SetStop(RSet* d);
// The WHERE set of the data set (xowset), as its slot sets it.
int32_t SetWhere(RSet* d, XOWOP* where);
// Dials the data connection of the open table again: 0, or the status.
int32_t Redial(RSet* d);
// The open request, its replies and the data connection of d->req: 0 or
// the status with nothing open; the close of what it opened.
int32_t SetOpen(RSet* d);
int32_t SetClose(RSet* d);

// ---------------------------------------------------- ryxoremkey.cpp
// The index list (yieobtn): made once from the index replies of the open.
int32_t KeyList(RSet* d, XIKEYSTR** list);
// Selects the index of keyed reads; none ends them (yieset).
int32_t KeySelect(RSet* d, XIKEYSTR* key);
// Whether `key` is an index description made for a remote data set (that
// set then in *d; a copy of one names it too, and is refused there);
// `live` tells whether p is a live remote handle.
bool KeyOwner(XIKEYSTR* key, bool (*live)(const void* p), RSet** d);
// Positions keyed reads of `key` of `d` on a range (yiepnt).
int32_t KeyPoint(RSet* d, XIKEYSTR* key, void* low, int32_t loc, void* high, int32_t hic);
// The next entry of the range: its row's id (yieget).
int32_t KeyGet(RSet* d, XIKEYSTR* key, void* value, void* rid);
// The statistics of an index as the open found them (yiestat).
int32_t KeyStat(RSet* d, XIKEYSTR* key, XIKSTAT* stat);
// Whether the next get reads the key range; its next row (0, XO_RC_EOD,
// or the status).
bool KeyReading(const RSet* d);
int32_t KeyNext(RSet* d, char** rec);
// Ends a keyed read in progress (nothing is sent: the other server waits
// for the next request): true when one was in progress.  A read going on
// after a row read by number ends too (false: the data set's own read
// state is the caller's to reset).
bool KeyStop(RSet* d);
// Keyed reads end: another selection replaces the key range (WHERE, BY);
// the range is dropped there.
void KeyDrop(RSet* d);
// The table was opened again (a new data connection, no range there; a
// grouped read is set there again).
void KeyReopened(RSet* d);
// A grouped read (xosetgrp): the following grouped gets (xogetrec)
// deliver one record a group, computed by the other server.
int32_t GroupSet(RSet* d, void* mainrec, void* coldesc, void* grpbycols, void* ordbycols, void* where,
                 void* having);
int32_t GroupGet(RSet* d, char** rec);
// The get-by-number of an update open (row n, or the row `ridtype` moves
// to): 0 with its reply, or the status.  On a record-level server a row
// another client holds is asked for again until it comes free, at most
// the reply time limit (then 0x80000370, the wait timed out).
int32_t RowAsk(RSet* d, int64_t n, int32_t ridtype, ryxowire::Reply* r);
// Frees the index list and closes the second open of number reads at the
// close.
void KeyFree(RSet* d);
// Row n as the get engine reads it under the WHERE clause set (a read of
// the one-row range n..n): 0 with the row in the record, XO_RC_EOD when
// the table has no such row or the clause does not take it, or the
// status.
int32_t NumberWhere(RSet* d, int64_t n);
// Whether the next get next goes on after a row read by number (stored
// order: no BY order, key range or grouping), and that read: the rows
// after it, under the clause and keep list set, read on the second open.
bool Resuming(const RSet* d);
int32_t ResumeNext(RSet* d, char** rec);

// ------------------------------------------------------------ the library
// (ryxoremote.cpp; `lib` is a library's handle there)

// One request on the library's connection: 0 with its reply (a warning
// left in r->hdr.rcode), the other server's status, or RYXOENG_RC_BROKEN.
int32_t LibAsk(void* lib, int32_t id, const std::string& body, ryxowire::Reply* r);
// The open request of `req`, its reply sequence and its data connection:
// 0, or the status with nothing left open.
int32_t LibOpen(void* lib, const ryxowire::OpenReq& req, ryxowire::OpenedTable* t, ryxowire::Socket* data);
// RYXOENG_RC_BROKEN naming the other server; LibGarbled also closes the
// library's connection, so that every later request of the library
// answers the same (a reply that did not hold together).
int32_t LibLost(void* lib);
int32_t LibGarbled(void* lib);
// The library's handle on the other server.
int32_t LibId(const void* lib);
// The set of live remote handles: a slot serves a handle of the set
// itself.
bool EnlistHandle(const void* h);
void DelistHandle(const void* h);

// ------------------------------------------------------------ ryxoremcat.cpp
// Catalogs: the open (yleopen) and the close (yleclos) of a catalog of a
// remote library; its entries are served by the in-process entry slots,
// which take any ryxocat::Open.
int32_t CatOpen(yhlibref* libref, const char* name32, int32_t opentype, void** fid);
int32_t CatClose(ryxocat::Open* c, int32_t flag);
// Byte-stream members of a remote library (yceopen and the slots of the
// open member).
int32_t ByteOpen(void** fd, XCOPSTR* opn);
struct RByte;
int32_t ByteClose(RByte* w, int32_t disposition);
int32_t ByteRead(RByte* w, void* buf, int64_t* len);
int32_t ByteWrite(RByte* w, const void* buf, int64_t* len);
int32_t BytePoint(RByte* w, int64_t pos);
int32_t BytePointD(RByte* w, double pos);
int32_t ByteNote(RByte* w, int64_t* pos);
int32_t ByteNoteD(RByte* w, double* pos);
int32_t ByteLock(RByte* w, int32_t code);
// The library of handle `lib` is released: its catalogs and byte-stream
// members still open answer "no library" from then on, and close without
// a request.
void Orphan(const void* lib);

}  // namespace ryxoremote
