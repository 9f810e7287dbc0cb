// Small host-support services: the object-id map of a connection's open
// handles, thin socket wrappers, loading a whole temporary file, the default
// temporary directory, the current date-time in the system's epoch, a
// case-blind byte compare, an equality test of short byte strings and the
// system's own fmin and fmax.
//
// Locking: an object-id map has no lock; it belongs to one connection and
// is used under the connection's discipline.  The other services keep no
// state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

// ------------------------------------------------------------ object-id map
#define OSM_SEGOBJ 1024  // ids per segment
#define OSM_SEGGROW 10   // segment-list growth

struct OSM_SEG {
  int inuse;                    // objects stored in the segment
  void* objvec[OSM_SEGOBJ];     // null when free
  int32_t kindvec[OSM_SEGOBJ];  // the kind each object was stored with
};

struct OSM {
  int segalloc;       // capacity of seglist, a multiple of 10
  int maxseg;         // segments in use
  int inuse;          // objects stored
  int maxobj;         // maxseg * 1024
  int first_free;     // lowest free id, or -1 when none is known (map full)
  OSM_SEG** seglist;
};

// ------------------------------------------------------------------ sockets
// A bit set of 65536 descriptors: descriptor d is bit d % 64 of word d / 64.
#define HS_SOCKSET_MAX 65536
struct HS_SOCKSET {
  uint64_t bits[HS_SOCKSET_MAX / 64];
};
static_assert(sizeof(HS_SOCKSET) == 8192);

// Seconds from 1960-01-01 to 1970-01-01.
#define HS_EPOCH1960 315619200.0

extern "C" {

// Ids count from 1: id n is slot (n-1) % 1024 of segment (n-1) / 1024.  The
// map stores pointers only and never frees the objects; a null object is
// refused (0x80000407), since it would read as a free slot.  Every object
// is stored with its kind (a number the owner of the map chooses, above
// 0; the server's handle kinds are in qvgcb.h), and is found only under
// that kind: an id that a client passes for a handle of another kind
// names nothing.  A kind of 0 or below is refused (0x80000407).
int32_t osminit(OSM** newosm);
void osmterm(OSM* osm);
int32_t osmadd(OSM* osm, void* obj, int32_t kind, int* objid);
// The object under an id when it was stored with `kind`; null for a free
// slot, an object of another kind and any id outside the ids issued so
// far (ids come from clients).
void* osmobj(OSM* osm, int objid, int32_t kind);
int32_t osmdel(OSM* osm, int objid);

// One system call each; errors come back as the system's error numbers.
int SocketClose(int SHandle);
int SocketShutdown(int SHandle, int ShutdownType);
// One read or write of at most FullBufferLength bytes: the byte count, or a
// negative value with the error number in *ErrorID (0 on success).  Neither
// loops: the caller handles short counts.
int SocketRead(int SHandle, void* Buffer, int FullBufferLength, int* ErrorID);
int SocketWrite(int SHandle, const void* Buffer, int FullBufferLength, int* ErrorID);
// Set or clear a descriptor's bit: 0, or -1 (nothing changed) for a
// descriptor outside 0..65535.
int SocketFDSet(int SocketHandle, HS_SOCKSET* Set);
int SocketFDClear(int SocketHandle, HS_SOCKSET* Set);
int SocketFDZero(HS_SOCKSET* Set);
// Index of the last entry of SocketArray equal to the handle, or -1.
int SocketFDIsSet(int SocketHandle, const int* SocketArray, int ArraySize);

// Reads a whole open stream from its start into a new heap buffer with a
// NUL appended; *BytesLoaded counts the NUL.  An empty stream gives 0, no
// buffer and 0 bytes.  0x80000408 a failed seek or read (a buffer already
// made stays in *Buffer), 0x80000407 no memory.  The caller frees the
// buffer with free().
int32_t LoadTempFile(FILE* FileHandle, char** Buffer, long* BytesLoaded);
// Writes the temporary directory and returns its length: TMPDIR when it is
// set to an absolute path (without control characters, at most 512
// characters) that fits with its NUL and names a directory the process may
// write in, its trailing slashes dropped ("/" stays); else "/var/tmp" (at
// most bsiz bytes, terminated when room remains).  Work and spill files go
// there when WORKPATH is unset.
int hstmpdir(int bsiz, char* bufp);

// The current local date-time: seconds (with microseconds) since
// 1960-01-01 00:00:00 local time.
double hsdttme(void);
// The same for a given moment of the system clock.
double hsdttmeat(time_t sec, long usec);

// 0 when the first len bytes agree ignoring case, else upper(a) - upper(b)
// of the first differing pair.
int hscasecmp(const char* a, const char* b, long len);

// The system's own minimum and maximum: a when a <= b (a > b), else b, so a
// missing value (a NaN) as second argument is the result and as first
// argument is not.  Named apart from the C library's fmin and fmax, which
// ignore NaNs.
double hsfmin(double a, double b);
double hsfmax(double a, double b);

}  // extern "C"

namespace hs {
inline double fmin(double a, double b) { return hsfmin(a, b); }
inline double fmax(double a, double b) { return hsfmax(a, b); }
// Whether len bytes at a and b are the same; 8 of them (a number, most
// keys of a join or a DISTINCT) compared as one word, without the call.
inline bool samebytes(const char* a, const char* b, size_t len) {
  if (len == 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x == y;
  }
  return memcmp(a, b, len) == 0;
}
}  // namespace hs
