// The 62 request handlers reached through a connection's request table.
// Every handler takes the request's parameter block, reads its own request
// body (an asynchronous handler finds it in the connection's inbuf), writes
// its own replies and leaves its status in rc (with auxrc and errbuf) for the
// dispatch's error reply.  It returns the block it was given.
//
// The handlers are in the subdirectories of qv/src/ by what they serve
// (lib, table, read, write, sql); the request table is qv/src/core/qvinit.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvgcb.h"

extern "C" {

// Tables, columns and indexes.
QV_METPB* qvoeopn(QV_METPB* pb);   // 8
QV_METPB* qvvedef(QV_METPB* pb);   // 9
QV_METPB* qvoeloa(QV_METPB* pb);   // 10
QV_METPB* qvoecls(QV_METPB* pb);   // 12
QV_METPB* qvoefor(QV_METPB* pb);   // 13
QV_METPB* qvoests(QV_METPB* pb);   // 14
QV_METPB* qvoegtr(QV_METPB* pb);   // 16
QV_METPB* qvoegst(QV_METPB* pb);   // 17
QV_METPB* qviedef(QV_METPB* pb);   // 18, asynchronous
QV_METPB* qviests(QV_METPB* pb);   // 19, asynchronous
QV_METPB* qvieobt(QV_METPB* pb);   // 20
QV_METPB* qviedro(QV_METPB* pb);   // 21
QV_METPB* qvoeord(QV_METPB* pb);   // 22
QV_METPB* qvoewse(QV_METPB* pb);   // 23
QV_METPB* qvoerop(QV_METPB* pb);   // 25
QV_METPB* qviepnt(QV_METPB* pb);   // 29
QV_METPB* qvvenmu(QV_METPB* pb);   // 32
QV_METPB* qvoeupd(QV_METPB* pb);   // 33
QV_METPB* qvoedel(QV_METPB* pb);   // 34
QV_METPB* qvoeast(QV_METPB* pb);   // 35
QV_METPB* qvoepnt(QV_METPB* pb);   // 36
QV_METPB* qvoeger(QV_METPB* pb);   // 37
QV_METPB* qvoefix(QV_METPB* pb);   // 50
QV_METPB* qvoegrp(QV_METPB* pb);   // 79
QV_METPB* qvoesgs(QV_METPB* pb);   // 81
QV_METPB* qvoeulk(QV_METPB* pb);   // 82
QV_METPB* qvvekeep(QV_METPB* pb);  // 87
QV_METPB* qvoesort(QV_METPB* pb);  // 88
QV_METPB* qvoernge(QV_METPB* pb);  // 92

// Libraries, directories, members, locks and utility files.
QV_METPB* qvhelas(QV_METPB* pb);    // 0
QV_METPB* qvhelda(QV_METPB* pb);    // 1
QV_METPB* qvdexis(QV_METPB* pb);    // 2
QV_METPB* qvdedop(QV_METPB* pb);    // 3
QV_METPB* qvdedrd(QV_METPB* pb);    // 4
QV_METPB* qvdecls(QV_METPB* pb);    // 5
QV_METPB* qvdedel(QV_METPB* pb);    // 6
QV_METPB* qvdernm(QV_METPB* pb);    // 7
QV_METPB* qvceopn(QV_METPB* pb);    // 51
QV_METPB* qvcerop(QV_METPB* pb);    // 52
QV_METPB* qvceclo(QV_METPB* pb);    // 53
QV_METPB* qvcered(QV_METPB* pb);    // 54
QV_METPB* qvcewrt(QV_METPB* pb);    // 55
QV_METPB* qvcefor(QV_METPB* pb);    // 56
QV_METPB* qvcetrc(QV_METPB* pb);    // 57
QV_METPB* qvcelok(QV_METPB* pb);    // 66
QV_METPB* qvhermd(QV_METPB* pb);    // 67
QV_METPB* qvhernm(QV_METPB* pb);    // 68
QV_METPB* qvhedex(QV_METPB* pb);    // 69
QV_METPB* qvhelok(QV_METPB* pb);    // 83
QV_METPB* qvhetrunc(QV_METPB* pb);  // 97

// SQL.
QV_METPB* qvsqcon(QV_METPB* pb);  // 70
QV_METPB* qvsqdis(QV_METPB* pb);  // 71
QV_METPB* qvsqpre(QV_METPB* pb);  // 72
QV_METPB* qvsqdes(QV_METPB* pb);  // 73
QV_METPB* qvsqfet(QV_METPB* pb);  // 74
QV_METPB* qvsqdst(QV_METPB* pb);  // 75
QV_METPB* qvsqexe(QV_METPB* pb);  // 76

// Clusters.
QV_METPB* qvundocl(QV_METPB* pb);  // 94
QV_METPB* qvaddcl(QV_METPB* pb);   // 95
QV_METPB* qvcrtcl(QV_METPB* pb);   // 100
QV_METPB* qvmodcl(QV_METPB* pb);   // 101
QV_METPB* qvlistcl(QV_METPB* pb);  // 102

}  // extern "C"

// TEST HOOK: the release routines (qvfryoe, qvfryhe, qvfryce), the forced
// save of a close and the SQL shut-down report each call (its event and
// delete switch) to the hook when a test has set it; the program leaves it
// null.  qvfryoe answers the hook's status, the others ignore it.  Defined
// with the release routines (qvlibrel.cpp).
enum QV_RELHOOK_EVENT {
  QV_RH_FRYOE,
  QV_RH_FORCESAVE,
  QV_RH_FRYHE,
  QV_RH_FRYCE,
  QV_RH_SQSHUT,
};
typedef int32_t (*qv_relhook_t)(int event, int del);

extern "C" {

extern std::atomic<qv_relhook_t> qvrelhook;  // TEST HOOK, see above

}  // extern "C"

// Reports a call to the test hook: the hook's status, else 0.
inline int32_t qvrelhook_report(int event, int del) {
  qv_relhook_t hook = qvrelhook.load();
  return hook ? hook(event, del) : 0;
}
