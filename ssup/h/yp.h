// The message formatter: format strings in the server's directive language
// fill 256-column lines that wrap at blanks or marked split points; lines
// go to their destination (the log line to standard output or a print hook,
// the paged print line, the message line that callers copy out); status
// codes become catalog messages with a kind prefix and the substitution
// strings stored for them.
//
// Directives ("%" then, each optional: "/text/", "@" indirect, "-" or "+",
// "*" and digits for the width, "." and "-", "*", "$" and digits for the
// precision, "l" for 64 bits, then the letter in either case):
//   A alignment   B blank-delimited text   C character   D, I decimal
//   E, F, G double   H line type   K carriage control   L 64-bit decimal
//   M margin   N new line   O hex dump   P pointer   Q line and column
//   S text   T tab   W split mark   X hexadecimal   Y member name
//   Z kind prefix; any other character stands for itself ("%%" is "%").
//
// Blocks: a thread uses the formatter block in slot 1 of its own control
// block when it has one of its own; the thread that built the process
// control block uses the process's; every other thread gets a block of its
// own on first use, ended with the thread.  So no block is ever shared
// between threads, and the formatter takes no locks.  Standard output is
// written under the stream's lock.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hs.h"

#define YP_LINESIZE 256  // columns of a line
#define YP_OUTLEN 258    // line buffer: control byte, 256 columns, 1 spare
#define YP_UTILMEM 512
#define YP_NSTACK 10     // destination stack entries
#define YP_NSUBS 10      // substitution strings a message takes

// Line destinations.
#define YP_DLOG 1
#define YP_DPRINT 2
#define YP_DMSG 3
#define YP_DUSER 4

// Indexes of LINESTR.options, the per-line switches of the print line.
#define YP_OPT_NUMBER 0  // page numbers shown
#define YP_OPT_DATE 1    // date shown
#define YP_OPT_BLANK 2   // empty lines at the top of a page are written

struct HDRSTR {
  char type;
  int autocent;
  char* hdrline;
};

struct LINESTR {
  int linesize;      // usable columns, 256
  int pagesize;      // lines per page (print line)
  int xword;         // not read by the formatter
  int autocent;      // 0 left, 1 and 2 centred, 3 centred as a block; sign flips per wrap
  char center;       // 1 allows centring
  char fortrancc;    // carriage control requested for the next line written
  char lineone;      // 1 while the line is the first of a page and still empty
  int colnum;        // last column filled, 0 for an empty line
  int future1;       // 1 suppresses the writing of this line
  int linenum;       // running line number, from 1
  int unused;
  int left;          // lines left on the page; -666 until first paged
  int lmargin;       // left margin column, 1
  int cindent;       // continuation indent
  int aindent;       // shift applied when the line is written
  char type;         // line type letter
  int outalen;
  char* out;         // YP_OUTLEN bytes: control byte, then the columns
  int* tabptr;       // ascending tab stops ended by a value below 1, or null
  char* datstring;
  HDRSTR* hptr[10];
  char maxhdr;
  char bylogmsg;
  char* bylinep;
  char bylinepos;
  char options[16];
  int eop;           // end of page reached
  int varssaved;     // 1 while the sav* fields hold attributes to restore
  char savtype;
  int savcindent;
  int savautocent;
  long pagenum;
  int dest;          // YP_DLOG, YP_DPRINT, YP_DMSG
  int minbody;       // least body lines of a page, 12
};

// Substitution strings of the next status message: entries of a 32-bit
// length, that many bytes and a NUL (not counted), each entry starting at a
// multiple of 4 bytes from the buffer's start.
struct VRGCB {
  char tag[4];   // "VRGB"
  char* msg;     // the buffer, from the supervisor pool
  char* start;   // read position
  char* msgend;  // end of the stored entries
  int buflen;    // the buffer's size
  int hold;      // 1: the stored strings are not replaced
};

// Print hook: (data, line type, text starting with the control byte, length
// counting that byte).  Its result is not looked at.
typedef int (*xppmfp_t)(void* pmdata, long ccon, char* buf, long blen);

struct YPTASK {
  char tag[4];  // "YPGC"
};

struct YP_CAPTURE;

struct YPGCBSTR {
  YPTASK task;
  LINESTR llinestr;  // log line
  LINESTR mlinestr;  // message line
  LINESTR plinestr;  // print line
  LINESTR* clinestr;    // current line
  LINESTR** ulinestr;   // a caller's slot kept equal to clinestr, or null
  LINESTR* slinestr[YP_NSTACK];  // destination stack
  int lssp;                      // its top
  int savmaxcol;   // furthest column a tab moved away from
  int linesplit;   // split mark (0 none); negative: a split is requested
  char center, number, date;
  char notes;      // 1 lets notes reach the log line
  char errstr[21], warnstr[21], notestr[21], fatstr[21], linstr[21], colstr[21];
  char carryover;
  int internal, rinternal;  // nesting of status-message formatting
  char msgid;               // 1 adds the message number to the kind prefix
  int grpno, msgno;         // catalog message being formatted; grpno -1 otherwise
  char* utilmem;            // YP_UTILMEM bytes
  xppmfp_t pmfp;
  void* pmdata;
  VRGCB vrgcb;
  // print settings
  int ps;        // page size, 60
  long pagenum;
  int footnotes;
  int first1;
  int flushing;
  int lastdest;  // destination of the last line written
  char formdlim; // form-delimiter character, 0 none
  int batch;
  int ovp;       // overprinting allowed
  // message queue settings (saved and restored only)
  int xpqon;
  void* xpmsgq;
  void* xpmsgqc;
  int indms;
  // while text is copied out of the message line: where wrapped lines go
  YP_CAPTURE* capture;
};

// A member name as the Y directive reads it.
struct YPMEMNAM {
  char libref[8];
  int16_t namelen;
  char name[32];
  char memtype[8];
};
static_assert(sizeof(YPMEMNAM) == 50);

extern "C" {

// ------------------------------------------------------------ formatting
void xps(const char* fs, ...);
// Formats `fl` bytes of `fs` (negative: up to the NUL) into the current
// line; returns the furthest column a tab moved away from (0 when none).
int xpsf(const char* fs, int fl, va_list al);
// Runs the one directive that starts just behind a "%"; returns the number
// of characters it read.
int xpsfp(const char* fs, va_list* fap);
// Formats into the cleared message line and copies at most `dlen` bytes of
// the text (not terminated) into `dest`; returns the length copied.
int xpsstr(char* dest, int dlen, const char* fs, ...);
// Formats catalog message (groupno, msgno) into the current line; 0, or
// xkread's status when the message is missing.
int xpm(int groupno, int msgno, ...);
int xpmstr(char* dest, int dlen, int groupno, int msgno, ...);

// ------------------------------------------------------------ text placement
// A column `pos` counts from 1; 0 or less is the current column moved right
// by -pos.
void xpc(const char* message, int fw, int pos);
void xpcv(const char* message, int length, int fw, int pos);
void xpcr(const char* string, int l, int len, int pos);
// Copies `length` bytes behind column `pos`, raises the last column to
// `newpos` and breaks the line while it runs past its width.
void xpcdo2(const char* message, int length, int pos, int newpos);
// The column behind which a field of `fw` columns meant for `pos` can go;
// -1 when it does not fit and a split was requested at the split mark;
// otherwise the line is written first and the next line's start returned.
int xppos(int pos, int fw);
void xpsplit(int place);
int xpcntr(int length, int linesize);
void xpindnt(LINESTR* linestr);

// ------------------------------------------------------------ destinations
int xpdest(int function);
LINESTR* xppdest(int dest);
LINESTR* xpplog(void);
LINESTR* xppprn(void);
LINESTR* xppmsg(void);
LINESTR* xppout(void);

void xpout(void);
void xpoutx(void);
void xplog(void);
void xpprn(void);
void xpmsg(void);
void xplogx(void);
void xpprnx(void);
void xpmsgx(void);
void xpoutf(LINESTR* linestr, int dest);
void xnlog(int ccon, const char* buf, int size);
void xpskip(int n);
void xpskipx(int n);
void xpage(void);
int xpleft(int dest);
void xptitle(int i, int l);

void xpslog(const char* fs, ...);
void xpsout(const char* fs, ...);
int xpmlog(int msggrp, int msgno, ...);
int xpmout(int groupno, int msgno, ...);
int xpmelog(void* tloc, int tlen, int grpno, int msgno, ...);

// ------------------------------------------------------------ status messages
void xpr(hs_int32_t rc, int mode);
void xprlog(hs_int32_t rc);
// The message of `rc` into `str`, blank-padded to `strlen` bytes; returns
// the length of the text (at most `strlen`).
int xprstr(char* str, hs_int32_t rc, int strlen);
void xprelog(void* tloc, int tlen, hs_int32_t rc);

// ------------------------------------------------------- substitution strings
// `n` pairs (const char* bytes, int length); 0, or 0x80010003 when the
// buffer cannot be had.  Stores nothing while the strings are held.
int32_t xrmksub(int n, ...);
// The next stored string and its length: 0, or 0x10001 when none is left.
int32_t xrgtsub(char** p, int* l);
int32_t xrholds(int flag);
// A status found by one thread and reported by another (a join's worker
// and the statement's thread) takes its strings along: `xrtake` copies
// the calling thread's stored strings (nullptr when none are stored or no
// memory can be had), `xrgive` stores such a copy as the calling thread's
// strings (unless they are held) and frees it, `xrfree` frees one unused.
struct XRSUBS;
XRSUBS* xrtake(void);
void xrgive(XRSUBS* s);
void xrfree(XRSUBS* s);
void xrinit(VRGCB* y);
void xrterm(VRGCB* gcb);

// ------------------------------------------------------------ blocks
void xpsetpm(xppmfp_t pmfp, void* pmdata);
void xpgetpm(xppmfp_t* pmfp, void** pmdata);
YPGCBSTR* xpinit(void);
void xpinils(LINESTR* point);
void xpinilg(YPGCBSTR* y);
void xpterm(YPGCBSTR* gcb);
// The calling thread's formatter block (see the header comment); null only
// when a block of its own cannot be had.
YPGCBSTR* xpgcb(void);

}  // extern "C"

// The text of format `fs` (a negative `fl`: up to the NUL) with the
// arguments `al`, as the formatter makes it, into `buf` (at most `size` - 1
// bytes and a NUL); lines that wrap are joined.  The formatter's current
// line is left as it was.  Returns the length, or -1 (buf empty) when the
// thread has no formatter block.
int YpFormatText(char* buf, int size, const char* fs, int fl, va_list al);
