// LIKE pattern matching: a pattern compiles into a short list of segments
// (literal runs and '_' runs, anchored or floating behind a '%'), which is
// matched against a value left to right.  A failure moves only the most
// recent floating segment one byte on: earlier placements are the earliest
// possible, so moving an earlier '%' can never make room the later one
// could not, and matching costs at most value length x pattern length.
#include <cstring>

#include "hs.h"
#include "sqxval.h"
#include "wh.h"
#include "xm.h"

namespace {

constexpr int32_t kNoMemory = (int32_t)0x80010003;

// Appends a zeroed segment to the list (first, last).
LIKE* Segment(LIKE** first, LIKE** last) {
  auto* like = static_cast<LIKE*>(xmalloc(XM_THREAD_POOL, (long)sizeof(LIKE), XM_ZERO));
  if (!like) hsabort(kNoMemory);
  memset(static_cast<void*>(like), 0, sizeof *like);
  like->prev = *last;
  if (*last) (*last)->next = like; else *first = like;
  *last = like;
  return like;
}

// Frees every segment of the list.
void FreeList(LIKE** first) {
  for (LIKE* p = *first; p;) {
    LIKE* n = p->next;
    xmfree(XM_THREAD_POOL, p, (long)sizeof(LIKE));
    p = n;
  }
  *first = nullptr;
}

// The run of bytes at pattern[i] that are not wildcards (`ordinary`) or
// that are all '_'.
int32_t Run(const char* pattern, int32_t lenp, int32_t i, bool ordinary) {
  int32_t j = i;
  while (j < lenp && (ordinary ? pattern[j] != '%' && pattern[j] != '_' : pattern[j] == '_')) ++j;
  return j - i;
}

LIKE* Compile(const char* pattern, int32_t lenp) {
  LIKE *first = nullptr, *last = nullptr;
  bool floating = false;
  for (int32_t i = 0; i < lenp || floating;) {
    if (i < lenp && pattern[i] == '%') {
      floating = true;
      ++i;
      continue;
    }
    if (i >= lenp) {  // '%' at the end
      Segment(&first, &last)->type = WH_LIKE_REST;
      break;
    }
    const bool skip = pattern[i] == '_';
    const int32_t n = Run(pattern, lenp, i, !skip);
    LIKE* s = Segment(&first, &last);
    s->type = skip ? (floating ? WH_LIKE_FLSKIP : WH_LIKE_SKIP) : (floating ? WH_LIKE_FLOAT : WH_LIKE_LIT);
    s->data = skip ? nullptr : pattern + i;
    s->length = n;
    floating = false;
    i += n;
  }
  return first;
}

bool Blanks(const char* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// From segment s at position p; a floating segment searches from p on.
int32_t Match(const char* str, int32_t lens, LIKE* s, int32_t p) {
  LIKE* resume = nullptr;  // the most recent floating segment
  while (s) {
    bool ok = p + s->length <= lens;
    switch (s->type) {
      case WH_LIKE_LIT:
        ok = ok && memcmp(str + p, s->data, (size_t)s->length) == 0;
        break;
      case WH_LIKE_FLOAT:
        while (ok && memcmp(str + p, s->data, (size_t)s->length) != 0) ok = ++p + s->length <= lens;
        resume = s;
        break;
      case WH_LIKE_FLSKIP:
        resume = s;
        break;
      case WH_LIKE_REST:
        return 1;
      default:
        break;
    }
    if (ok) {
      s->offset = p;
      p += s->length;
      s = s->next;
      if (s || p == lens || Blanks(str + p, lens - p)) continue;
    }
    if (!resume) return 0;
    // A floating segment that did not fit cannot fit further on either.
    if (resume == s && !ok) return 0;
    s = resume;
    p = s->offset + 1;
  }
  return 1;
}

}  // namespace

int32_t sqwlike(const char* string, int32_t lens, const char* pattern, int32_t lenp,
                int32_t action, LIKE** pfirst) {
  if (lens < 0) lens = 0;
  if (lenp < 0) lenp = 0;
  LIKE* temp = nullptr;
  LIKE** list = action == 0 || !pfirst ? &temp : pfirst;
  if (action >= 2 && pfirst) FreeList(pfirst);
  if (action == 3) return 0;
  if (lenp > 0 && !*list) *list = Compile(pattern, lenp);
  int32_t rc;
  if (!*list)
    rc = Blanks(string, lens) ? 1 : 0;  // the empty pattern
  else
    rc = Match(string, lens, *list, 0);
  if (list == &temp) FreeList(&temp);
  return rc;
}
