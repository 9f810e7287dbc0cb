// The base host access method's blocks as far as the host file layer and
// the record buffer routines use them, and the record buffer routines: the
// byte-level layer under the base method's records.  They fill a file's
// buffer and hand out stream portions, new-line terminated lines and print
// lines with carriage control; they collect written bytes and print lines
// with their separators and write the buffer back when it is nearly full.
// Also the file-type to extension map and the record-format masks.
//
// Results: 0, HX_RC_SHORT (501) a short result (the data ended early or a
// line was longer than the record), HX_RC_EOF (502) end of file, or an
// operating-system error number.
//
// Locking: a VX_FCB is its caller's to serialise (the base method holds its
// own lock around a file's records).  VX_GCB.lock guards the base method's
// lists.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "hx.h"
#include "xm.h"

struct VX_LTP;
struct VX_PFI;
struct WXBAG_STR;

// The base method's block, one per external-files block.
struct VX_GCB {
  HX_GCB* hxgcb;  // the host file layer's block
  char tag[8];    // "VX_GCB"
  VX_LTP* ltphead;
  VX_PFI* pfihead;
  void* fcbhead;  // files, directories and members, linked by first field
  int32_t wrtmember;
  int32_t bufsiz;  // 4096
  int32_t ccflag;
  int32_t termid;
  XMPOOL* wxpid;   // the base method's pool
  pthread_mutex_t lock;
  // Where filerefs may lead (wx.h), read when the block is made: the
  // canonical root directories (from wxpid) and whether "!" references of
  // physical names are expanded.
  char** roots;
  int32_t nroots;
  int32_t envrefs;
};

// Buffer state bits (VX_FCB.flags).
#define VX_BUFREAD 0x1   // the buffer holds bytes read from the file
#define VX_BUFWRITE 0x2  // the buffer holds bytes not yet written
#define VX_LONGLINE 0x10 // the line handed out was cut; the rest is skipped

// An open file or member.
struct VX_FCB {
  VX_FCB* tnext;
  char tag[8];  // "VX_FCB" or "VX_MCB"
  WXBAG_STR* hinfo;
  VX_LTP* ltp;
  void* tid;
  int32_t fh;      // host file handle
  int32_t device;  // 1 disk, 2 dummy
  int32_t rcfmt;
  void* memgrp;
  void* dcb;
  void* concat;
  char* memname;
  char* memname_ext;
  int64_t fsize;   // raised to the largest position written
  int32_t cc;      // the last line separator written or read, 0 before any
  int32_t noblock;
  int32_t iomode;
  int32_t openmode;
  int32_t access;
  int32_t rclen;   // record length
  char* buf;
  int32_t bufsiz;  // at least rclen
  char* cur;       // next byte to hand out or fill
  char* eobuf;     // last point from which a whole record lies in (or fits in) the buffer
  int32_t flags;
  int64_t file_pos;  // file offset of buf[0]
  int64_t fpos;      // the current position
  int32_t crlf;
  int32_t curdir;    // the path of a list being read (the base method)
};

// File-type map: 8-character types and 3-character extensions.
struct EXTTBL {
  char type[8];
  char ext[4];
};

extern "C" {
// Fills the buffer from fpos; *nbytes the bytes read (0 on failure).
int32_t read_buffer(VX_FCB* fcb, int32_t* nbytes);
// Writes the pending bytes at file_pos; *nbytes the bytes written.
int32_t vx_write_buffer(VX_FCB* fcb, int32_t* nbytes);
// Hands out up to nbytes (at most rclen) bytes of the stream.
int32_t vxgetb(VX_FCB* fcb, char** buf, int32_t nbytes, int32_t* bytesread);
// Appends nbytes (at most rclen) bytes; *len the count taken.
int32_t vxputb(VX_FCB* fcb, const char* buf, int32_t nbytes, int32_t* len);
// Hands out the next line (without its new line).
int32_t vxgetv(VX_FCB* fcb, char** buf, int32_t* bread);
// Hands out the next print line and its carriage control (cc may be null).
int32_t vxgetcc(VX_FCB* fcb, char** buf, int32_t nbytes, char* cc, int32_t* bread);
// Writes a print line of cb bytes (at most rclen) with carriage control
// icc; -1 when the separator cannot be written.
int32_t vxputcc(VX_FCB* fcb, const char* pb, int32_t cb, char icc, int32_t* len);
int32_t vxvalft(int32_t openmode, const char* lname);
char* vxextq(char* name, const char* ext);
char* vxtrim(char* string);
int32_t vx_rcfmt(int32_t rcfmt);
int32_t vx_rcfmt_mod(int32_t rcfmt);
// ftype 8 characters, ext 4 bytes (3 characters and a NUL): 0, or -1.
int32_t vxftype(char* ftype, char* ext);
int32_t vxftype_to_ext(const char* ftype, char* ext);
int32_t vxext_to_ftype(const char* ext, char* ftype);
}
