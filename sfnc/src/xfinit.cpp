// The registry's process block: character-class tables, the date words and
// the user-format package table.
#include <cstring>
#include <new>

#include "hs.h"
#include "xf.h"
#include "xm.h"

namespace {

constexpr int kDateGroup = 8;
constexpr int kFirstDateMsg = 32;
constexpr int kDateTexts = 3;
constexpr int kDateWords = 31;
constexpr int kSlots = 5;       // first package table: slots 0..4
constexpr int kUseSlot = 10;    // control-block slot of a thread's use vector

// Used when the catalog lacks the date texts, or they make fewer than 31
// words.
const char* const kEnglish[kDateTexts] = {
    "January February March April May June July August September October November December",
    "JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC",
    "Sunday Monday Tuesday Wednesday Thursday Friday Saturday",
};

const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kDigits[] = "0123456789";

void ScanTables(YFGCBSTR* g) {
  g->scnalpha = &g->scans[0];
  g->scnnota = &g->scans[1];
  g->scnnum = &g->scans[2];
  g->scnnotn = &g->scans[3];
  g->scnalnum = &g->scans[4];
  memset(*g->scnnota, 1, sizeof(u_scntab));
  memset(*g->scnnotn, 1, sizeof(u_scntab));
  for (const char* c = kLetters; *c; ++c) {
    const unsigned char u = (unsigned char)*c;
    (*g->scnalpha)[u] = u;
    (*g->scnnota)[u] = 0;
  }
  for (const char* c = kDigits; *c; ++c) {
    const unsigned char u = (unsigned char)*c;
    (*g->scnnum)[u] = u;
    (*g->scnnotn)[u] = 0;
  }
  memcpy(*g->scnalnum, *g->scnalpha, sizeof(u_scntab));
  for (const char* c = kDigits; *c; ++c) (*g->scnalnum)[(unsigned char)*c] = (unsigned char)*c;
}

// Lays the three texts into datearea, each behind a 0 byte, a closing 0
// byte after them, blanks turned into 0 bytes, and points datestgs at the
// first 31 words, each 0 byte in front of a word becoming its length.  A
// text that would not fit is left out; runs of separators make no empty
// words.  Gives the number of words set (31 when all are).
int LayWords(YFGCBSTR* g, const char* const text[kDateTexts], const int len[kDateTexts]) {
  char* area = g->datearea;
  const int room = (int)sizeof g->datearea;
  memset(area, 0, (size_t)room);
  memset(g->datestgs, 0, sizeof g->datestgs);
  int end = 0;
  for (int i = 0; i < kDateTexts; ++i) {
    area[end++] = 0;
    // Room for the text and the closing 0 byte.
    if (len[i] > 0 && end + len[i] + 1 <= room) {
      memcpy(area + end, text[i], (size_t)len[i]);
      end += len[i];
    }
  }
  area[end++] = 0;
  for (int i = 0; i < end; ++i)
    if (area[i] == ' ') area[i] = 0;
  int words = 0;
  int at = 0;  // a 0 byte
  while (words < kDateWords) {
    int next = at + 1;
    while (next < end && area[next] != 0) ++next;
    if (next >= end) break;  // no word after the last 0 byte
    const int wlen = next - at - 1;
    if (wlen > 255) break;
    if (wlen > 0) {
      area[at] = (char)wlen;
      g->datestgs[words++] = area + at;
    }
    at = next;
  }
  return words;
}

// Reads the date words from the catalog (group 8, numbers 32 to 34); falls
// back to the English words when a text is missing or the texts do not make
// 31 words.  0 when the catalog's words are used, 1 otherwise.
int zgetdti(YFGCBSTR* g) {
  const char* text[kDateTexts] = {};
  int len[kDateTexts] = {};
  bool read = true;
  for (int i = 0; i < kDateTexts && read; ++i)
    read = xkread(kDateGroup, kFirstDateMsg + i, &text[i], &len[i]) == 0;
  if (read && LayWords(g, text, len) == kDateWords) return 0;
  for (int i = 0; i < kDateTexts; ++i) {
    text[i] = kEnglish[i];
    len[i] = (int)strlen(kEnglish[i]);
  }
  LayWords(g, text, len);
  hsprint("Date words not found in message group %d (numbers %d to %d): English words used\n",
          kDateGroup, kFirstDateMsg, kFirstDateMsg + kDateTexts - 1);
  return 1;
}

// The package table for user formats of kind 1 from slot `first` on.
void yfuiff(FFGCB* f, int first, int kind) {
  f->t = (char)kind;
  f->p = first;
  f->m = first + kSlots;
  if (kind == 1) f->load = kUseSlot;
  f->xusrgbl = (XUSRGBL*)xmalloc(XM_SUPV_POOL, (long)(f->m + 1) * (long)sizeof(XUSRGBL), XM_ZERO);
}

}  // namespace

extern "C" {

YFGCBSTR* xfinit(void) {
  void* mem = xmalloc(XM_SUPV_POOL, sizeof(YFGCBSTR), XM_ZERO);
  if (!mem) return nullptr;
  YFGCBSTR* g = new (mem) YFGCBSTR();
  ScanTables(g);
  zgetdti(g);
  yfuiff(&g->xfmtgbl, 0, 1);
  return g;
}

void xfterm(YFGCBSTR* p) {
  if (!p) return;
  yfterm(&p->xfmtgbl);
  if (p->xfmtgbl.xusrgbl)
    xmfree(XM_SUPV_POOL, p->xfmtgbl.xusrgbl, (long)(p->xfmtgbl.m + 1) * (long)sizeof(XUSRGBL));
  p->~YFGCBSTR();
  xmfree(XM_SUPV_POOL, p, sizeof(YFGCBSTR));
}

}  // extern "C"
