// The string pool: header, sections, allocation, give-back, flush and the
// in-file replace.  Everything read from the file (header counts, section
// offsets, hole chains) is checked before use; a broken chain or an id
// outside the pool is an internal consistency failure (0x80000216).
#include <cstdlib>
#include <cstring>

#include "damdf.h"
#include "darcmeta.h"
#include "dastrp.h"

namespace {

constexpr int32_t kIdShift = 12;
constexpr uint32_t kIdOffMask = 0xFFF;
// Largest header accepted from a file: a pool of a million sections.
constexpr int64_t kMaxOffsets = 1 << 20;

int32_t Round8(int32_t n) { return (int32_t)(((int64_t)n + 7) & ~(int64_t)7); }

DA_STRPHOLE GetHole(const DA_STRP* s, int32_t off) {
  DA_STRPHOLE h;
  memcpy(&h, s->pool + off, sizeof h);
  return h;
}

void PutHole(DA_STRP* s, int32_t off, DA_STRPHOLE h) { memcpy(s->pool + off, &h, sizeof h); }

// A hole read from a chain: inside the string space, a multiple of 8, and
// ending before the next one starts.
bool HoleOk(const DA_STRP* s, int32_t off, int32_t sectsize, DA_STRPHOLE* out) {
  if (off < 0 || (off & 7) || off + (int32_t)sizeof(DA_STRPHOLE) > sectsize) return false;
  DA_STRPHOLE h = GetHole(s, off);
  if (h.hsize < 8 || (h.hsize & 7) || h.hsize > sectsize - off) return false;
  if (h.nextHole != -1 && h.nextHole < off + h.hsize) return false;
  *out = h;
  return true;
}

void Link(DA_STRP* s, int32_t prev, int32_t to) {
  if (prev < 0) {
    s->freeOffset = to;
  } else {
    DA_STRPHOLE p = GetHole(s, prev);
    p.nextHole = to;
    PutHole(s, prev, p);
  }
}

// A hole chosen for a string.
struct Fit {
  int32_t sect = -1;
  int32_t prev = -1;
  int32_t off = -1;
  int32_t waste = 0;
};

// First (first != 0) or best fit for `size` bytes among the holes of s;
// 0 with fit->off -1 when none fits.
hs_int32_t FindFit(const DA_STRP* s, int32_t sectsize, int32_t size, bool first, Fit* fit) {
  fit->off = -1;
  if (s->freeSpace < size) return 0;
  int32_t prev = -1;
  int32_t cur = s->freeOffset;
  for (int32_t n = 0; cur != -1; n++) {
    DA_STRPHOLE h;
    if (n > sectsize / 8 || !HoleOk(s, cur, sectsize, &h)) return DA_ASSERT();
    if (h.hsize >= size && (fit->off < 0 || h.hsize - size < fit->waste)) {
      fit->prev = prev;
      fit->off = cur;
      fit->waste = h.hsize - size;
      if (first || fit->waste == 0) return 0;
    }
    prev = cur;
    cur = h.nextHole;
  }
  return 0;
}

// Takes `size` bytes at the start of the chosen hole.
void TakeFit(DA_STRP* s, const Fit& fit, int32_t size) {
  DA_STRPHOLE h = GetHole(s, fit.off);
  if (h.hsize == size) {
    Link(s, fit.prev, h.nextHole);
  } else {
    PutHole(s, fit.off + size, DA_STRPHOLE{h.nextHole, h.hsize - size});
    Link(s, fit.prev, fit.off + size);
  }
  s->freeSpace -= size;
  if (s->freeSpace < 8) s->freeOffset = -1;
  s->flags |= DA_STRPS_CHANGED;
}

// A fresh section whose first `size` bytes are taken.
void MakeSection(DA_STRP* s, int32_t sectsize, int32_t size) {
  memset(s, 0, sizeof *s);
  s->freeSpace = sectsize - size;
  s->flags = DA_STRPS_FRESH;
  if (s->freeSpace >= 8) {
    s->freeOffset = size;
    PutHole(s, size, DA_STRPHOLE{-1, s->freeSpace});
  } else {
    s->freeOffset = -1;
  }
}

// Gives `size` bytes at `off` back, merging with the neighbouring holes.
hs_int32_t GiveBack(DA_STRP* s, int32_t sectsize, int32_t off, int32_t size) {
  if (off < 0 || (off & 7) || size < 8 || off + size > sectsize ||
      s->freeSpace < 0 || s->freeSpace + size > sectsize)
    return DA_ASSERT();
  int32_t prev = -1;
  DA_STRPHOLE ph = {-1, 0};
  int32_t cur = s->freeOffset;
  DA_STRPHOLE ch = {-1, 0};
  for (int32_t n = 0; cur != -1; n++) {
    if (n > sectsize / 8 || !HoleOk(s, cur, sectsize, &ch)) return DA_ASSERT();
    if (cur >= off) break;
    if (cur + ch.hsize > off) return DA_ASSERT();  // the run is free already
    prev = cur;
    ph = ch;
    cur = ch.nextHole;
  }
  if (cur != -1 && off + size > cur) return DA_ASSERT();
  bool withPrev = prev >= 0 && prev + ph.hsize == off;
  bool withNext = cur != -1 && off + size == cur;
  if (withPrev) {
    ph.hsize += size;
    if (withNext) {
      ph.hsize += ch.hsize;
      ph.nextHole = ch.nextHole;
    }
    PutHole(s, prev, ph);
  } else if (withNext) {
    PutHole(s, off, DA_STRPHOLE{ch.nextHole, size + ch.hsize});
    Link(s, prev, off);
  } else {
    PutHole(s, off, DA_STRPHOLE{cur, size});
    Link(s, prev, off);
  }
  s->freeSpace += size;
  s->flags = (s->flags & ~DA_STRPS_FRESH) | DA_STRPS_CHANGED;
  return 0;
}

hs_int32_t WriteAt(DA_FD* fd, const void* buf, int32_t n, int64_t* off) {
  return fd->mt.fdwrite(fd, buf, n, off);
}

// Reads and checks the header at `off`.
hs_int32_t ReadHeader(DA_FD* fd, int64_t off, DA_STRPHEAD** out) {
  *out = nullptr;
  int32_t head[2];
  hs_int32_t rc = dardfull(fd, head, (int32_t)sizeof head, off);
  if (rc != 0) return rc;
  int32_t length = head[1];
  if (length < DA_STRP_HEADLEN || length > DA_STRP_HEADLEN + 8 * kMaxOffsets) return DA_RC_RECLEN;
  DA_STRPHEAD* h = (DA_STRPHEAD*)calloc(1, (size_t)length < sizeof(DA_STRPHEAD) ? sizeof(DA_STRPHEAD)
                                                                               : (size_t)length);
  if (!h) return DA_RC_NOMEM;
  rc = dardfull(fd, h, length, off);
  if (rc == 0 && (h->version & 0xFFFF) <= 1 &&
      (h->numsects > 1 || h->sectsize > DA_STRP_SECTSIZE)) {
    hsprint("dastrpool:ReadHeader: Old STR Pool Version: %d\n", h->version & 0xFFFF);
    rc = DA_RC_BADVER;
  }
  // Each count is bounded on its own before any arithmetic on it; the
  // length is compared in 64 bits, so no count can wrap into agreement.
  if (rc == 0 &&
      (h->numoffsets < 0 || h->numoffsets > kMaxOffsets || h->numsects < 0 ||
       h->numsects > h->numoffsets || h->length != length ||
       (int64_t)h->length != DA_STRP_HEADLEN + 8 * (int64_t)h->numoffsets || h->sectsize < 8 ||
       h->sectsize > DA_STRP_SECTSIZE || (h->sectsize & 7) || h->odssize < h->sectsize + 12 ||
       h->odssize > DA_STRP_ODSSIZE))
    rc = DA_ASSERT();
  for (int32_t i = 0; rc == 0 && i < h->numsects; i++)
    if (h->offsets[i] < 0) rc = DA_ASSERT();
  if (rc != 0) {
    free(h);
    return rc;
  }
  *out = h;
  return 0;
}

// Reads section i of the header's pool into s and checks its counts.
hs_int32_t ReadSection(DA_FD* fd, const DA_STRPHEAD* ph, int32_t i, DA_STRP* s) {
  memset(s, 0, sizeof *s);
  hs_int32_t rc = dardfull(fd, s, ph->odssize, ph->offsets[i]);
  if (rc != 0) return rc;
  if (s->freeSpace < 0 || s->freeSpace > ph->sectsize || s->freeOffset < -1 ||
      s->freeOffset >= ph->sectsize)
    return DA_ASSERT();
  return 0;
}

hs_int32_t GrowSects(DA_STRPHDL* h, int32_t need) {
  if (need <= h->sectalloc) return 0;
  int32_t n = h->sectalloc < 8 ? 8 : h->sectalloc;
  while (n < need) n *= 2;
  DA_STRP** v = (DA_STRP**)realloc(h->sects, sizeof(DA_STRP*) * (size_t)n);
  if (!v) return DA_RC_NOMEM;
  h->sects = v;
  h->sectalloc = n;
  return 0;
}

void FreeHandle(DA_STRPHDL* h) {
  if (!h) return;
  for (int32_t i = 0; i < h->nsects; i++) free(h->sects[i]);
  free(h->sects);
  free(h->phd);
  free(h);
}

// Doubles the header's capacity and appends it at a new place; the moved
// callback records the place.
hs_int32_t Enlarge(DA_STRPHDL* h) {
  DA_STRPHEAD* ph = h->phd;
  int32_t oldnum = ph->numoffsets;
  int32_t num = oldnum < 1 ? DA_STRP_INITOFFS : 2 * oldnum;
  if (num > kMaxOffsets) return DA_RC_NOSPACE;
  int32_t len = DA_STRP_HEADLEN + 8 * num;
  ph = (DA_STRPHEAD*)realloc(ph, (size_t)len);
  if (!ph) return DA_RC_NOMEM;
  h->phd = ph;
  for (int32_t i = oldnum; i < num; i++) ph->offsets[i] = -1;
  ph->numoffsets = num;
  ph->length = len;
  int64_t off = -1;
  hs_int32_t rc = WriteAt(h->mdfd, ph, len, &off);
  if (rc != 0) {
    ph->numoffsets = oldnum;
    ph->length = DA_STRP_HEADLEN + 8 * oldnum;
    return rc;
  }
  h->offset = off;
  h->flags |= DA_STRPH_CHANGED;
  return h->movedCallback ? h->movedCallback(h->closure, off) : 0;
}

// Appends section s as section numsects; the handle takes it.
hs_int32_t AddSection(DA_STRPHDL* h, DA_STRP* s) {
  DA_STRPHEAD* ph = h->phd;
  hs_int32_t rc = GrowSects(h, ph->numsects + 1);
  if (rc == 0 && ph->numsects == ph->numoffsets) rc = Enlarge(h);
  if (rc != 0) return rc;
  ph = h->phd;
  int64_t off = -1;
  rc = WriteAt(h->mdfd, s, ph->odssize, &off);
  if (rc != 0) return rc;
  ph->offsets[ph->numsects++] = off;
  h->sects[h->nsects++] = s;
  h->flags |= DA_STRPH_CHANGED;
  return 0;
}

// Loads the sections the header names beyond those in memory.
hs_int32_t LoadMissing(DA_STRPHDL* h) {
  hs_int32_t rc = GrowSects(h, h->phd->numsects);
  while (rc == 0 && h->nsects < h->phd->numsects) {
    DA_STRP* s = (DA_STRP*)malloc(sizeof(DA_STRP));
    if (!s) return DA_RC_NOMEM;
    rc = ReadSection(h->mdfd, h->phd, h->nsects, s);
    if (rc != 0) {
      free(s);
      return rc;
    }
    h->sects[h->nsects++] = s;
  }
  return rc;
}

}  // namespace

extern "C" {

hs_int32_t dastrpini(DA_FD* mdfd, da_strpmoved_t moved, void* closure, DA_STRPHDL** out) {
  if (!mdfd || !out) return DA_RC_INVALID;
  *out = nullptr;
  DA_STRPHDL* h = (DA_STRPHDL*)calloc(1, sizeof(DA_STRPHDL));
  int32_t len = DA_STRP_HEADLEN + 8 * DA_STRP_INITOFFS;
  if (h) h->phd = (DA_STRPHEAD*)calloc(1, (size_t)len);
  if (!h || !h->phd) {
    FreeHandle(h);
    return DA_RC_NOMEM;
  }
  DA_STRPHEAD* ph = h->phd;
  ph->version = DA_STRP_VER;
  ph->length = len;
  ph->odssize = DA_STRP_ODSSIZE;
  ph->sectsize = DA_STRP_SECTSIZE;
  ph->numsects = 0;
  ph->numoffsets = DA_STRP_INITOFFS;
  for (int32_t i = 0; i < DA_STRP_INITOFFS; i++) ph->offsets[i] = -1;
  h->mdfd = mdfd;
  h->movedCallback = moved;
  h->closure = closure;
  int64_t off = -1;
  hs_int32_t rc = WriteAt(mdfd, ph, len, &off);
  if (rc != 0) {
    FreeHandle(h);
    return rc;
  }
  h->offset = off;
  *out = h;
  return 0;
}

hs_int32_t dastrpld(DA_FD* mdfd, int64_t offset, da_strpmoved_t moved, void* closure,
                    DA_STRPHDL** out) {
  if (!mdfd || !out) return DA_RC_INVALID;
  *out = nullptr;
  DA_STRPHDL* h = (DA_STRPHDL*)calloc(1, sizeof(DA_STRPHDL));
  if (!h) return DA_RC_NOMEM;
  h->offset = offset;
  h->mdfd = mdfd;
  h->movedCallback = moved;
  h->closure = closure;
  hs_int32_t rc = ReadHeader(mdfd, offset, &h->phd);
  if (rc == 0) rc = LoadMissing(h);
  if (rc != 0) {
    FreeHandle(h);
    return rc;
  }
  *out = h;
  return 0;
}

hs_int32_t dastrpalloc(DA_STRPHDL* h, int32_t size, da_strpid_t* id, void** addr) {
  if (!h || !id || !addr || size < 1 || size > h->phd->sectsize) return DA_RC_INVALID;
  int32_t need = Round8(size);
  if (need > h->phd->sectsize) return DA_RC_INVALID;
  Fit fit;
  for (int32_t i = 0; i < h->nsects; i++) {
    hs_int32_t rc = FindFit(h->sects[i], h->phd->sectsize, need, true, &fit);
    if (rc != 0) return rc;
    if (fit.off >= 0) {
      fit.sect = i;
      break;
    }
  }
  if (fit.off >= 0) {
    TakeFit(h->sects[fit.sect], fit, need);
  } else {
    DA_STRP* s = (DA_STRP*)malloc(sizeof(DA_STRP));
    if (!s) return DA_RC_NOMEM;
    MakeSection(s, h->phd->sectsize, need);
    hs_int32_t rc = AddSection(h, s);
    if (rc != 0) {
      free(s);
      return rc;
    }
    fit.sect = h->nsects - 1;
    fit.off = 0;
    s->flags |= DA_STRPS_CHANGED;
  }
  *id = ((da_strpid_t)fit.sect << kIdShift) + (da_strpid_t)fit.off;
  *addr = h->sects[fit.sect]->pool + fit.off;
  return 0;
}

hs_int32_t dastrpfree(DA_STRPHDL* h, da_strpid_t id, int32_t size) {
  if (!h || size < 1) return DA_RC_INVALID;
  int64_t sect = id >> kIdShift;
  // A stored length longer than a section names no string of the pool.
  if (id == DA_STRP_NONE || sect >= h->nsects || size > h->phd->sectsize) return DA_ASSERT();
  hs_int32_t rc =
      GiveBack(h->sects[sect], h->phd->sectsize, (int32_t)(id & kIdOffMask), Round8(size));
  if (rc == 0) h->flags |= DA_STRPH_CHANGED;
  return rc;
}

void* dastrpaddr(DA_STRPHDL* h, da_strpid_t id, int32_t size) {
  if (!h || id == DA_STRP_NONE || size < 1 || size > h->phd->sectsize) return nullptr;
  int64_t sect = id >> kIdShift;
  int32_t off = (int32_t)(id & kIdOffMask);
  if (sect >= h->nsects || off + Round8(size) > h->phd->sectsize) return nullptr;
  return h->sects[sect]->pool + off;
}

hs_int32_t daflstrp(DA_STRPHDL* h) {
  if (!h) return DA_RC_INVALID;
  if (!(h->flags & DA_STRPH_CHANGED)) return 0;
  hs_int32_t result = 0;
  for (int32_t i = 0; i < h->nsects; i++) {
    DA_STRP* s = h->sects[i];
    if (!(s->flags & DA_STRPS_CHANGED)) continue;
    s->flags &= ~DA_STRPS_CHANGED;
    int64_t off = h->phd->offsets[i];
    hs_int32_t rc = WriteAt(h->mdfd, s, h->phd->odssize, &off);
    if (rc != 0) {
      s->flags |= DA_STRPS_CHANGED;  // written again by a later flush
      result = rc;
    }
  }
  int64_t off = h->offset;
  hs_int32_t rc = WriteAt(h->mdfd, h->phd, h->phd->length, &off);
  if (rc != 0) result = rc;
  if (result == 0) h->flags &= ~DA_STRPH_CHANGED;
  return result;
}

hs_int32_t dafrstrp(DA_STRPHDL* h) {
  if (!h) return 0;
  hs_int32_t rc = 0;
  if (h->flags & DA_STRPH_CHANGED) {
    rc = daflstrp(h);
    if (rc != 0) hsprint("dafrstrp: String pool flush failed: Reason=%s\n", hsstrer(rc));
  }
  FreeHandle(h);
  return rc;
}

hs_int32_t dastrprep(DA_STRPHDL* h, da_strpid_t oldid, int32_t oldlen, const void* str,
                     int32_t newlen, da_strpid_t* newid) {
  if (!h || !newid || oldlen < 0 || newlen < 0 || (newlen > 0 && !str)) return DA_RC_INVALID;
  // Changes the handle holds go to the file first, so that the file is the
  // whole pool and the handle can follow it afterwards.
  hs_int32_t rc = daflstrp(h);
  if (rc != 0) return rc;
  DA_STRPHEAD* fh = nullptr;
  rc = ReadHeader(h->mdfd, h->offset, &fh);
  if (rc != 0) return rc;
  free(h->phd);
  h->phd = fh;
  rc = LoadMissing(h);
  if (rc != 0) return rc;
  int32_t sectsize = fh->sectsize;
  // Both lengths are bounded before they are rounded or added to an offset.
  if (newlen > sectsize) return DA_RC_INVALID;
  if (oldlen > sectsize) return DA_ASSERT();
  int32_t rold = Round8(oldlen);
  int32_t rnew = Round8(newlen);
  if (rnew > sectsize) return DA_RC_INVALID;
  DA_STRP* buf = (DA_STRP*)malloc(sizeof(DA_STRP));
  if (!buf) return DA_RC_NOMEM;

  int64_t oldsect = oldid >> kIdShift;
  int32_t oldoff = (int32_t)(oldid & kIdOffMask);
  Fit fit;
  int32_t cursect = -1;
  bool added = false;
  if (oldlen >= 1 && rold == rnew) {
    if (oldid == DA_STRP_NONE || oldsect >= fh->numsects || oldoff + rnew > sectsize) {
      rc = DA_ASSERT();
    } else {
      rc = ReadSection(h->mdfd, fh, (int32_t)oldsect, buf);
      fit.sect = cursect = (int32_t)oldsect;
      fit.off = oldoff;
    }
  } else {
    if (oldlen >= 1) {
      if (oldid == DA_STRP_NONE || oldsect >= fh->numsects) rc = DA_ASSERT();
      if (rc == 0) rc = ReadSection(h->mdfd, fh, (int32_t)oldsect, buf);
      if (rc == 0) {
        cursect = (int32_t)oldsect;
        rc = GiveBack(buf, sectsize, oldoff, rold);
      }
      if (rc == 0 && newlen >= 1) {
        rc = FindFit(buf, sectsize, rnew, false, &fit);
        if (fit.off >= 0) fit.sect = cursect;
      }
    }
    if (rc == 0 && newlen == 0) {
      free(buf);
      *newid = DA_STRP_NONE;
      return 0;
    }
    // No room in the old string's section: the best hole over every
    // section as the file holds it, stopping at an exact fit.
    bool search = rc == 0 && fit.off < 0;
    for (int32_t i = 0; search && rc == 0 && i < fh->numsects; i++) {
      Fit g;
      rc = ReadSection(h->mdfd, fh, i, buf);
      cursect = i;
      if (rc == 0) rc = FindFit(buf, sectsize, rnew, false, &g);
      if (rc == 0 && g.off >= 0 && (fit.off < 0 || g.waste < fit.waste)) {
        fit = g;
        fit.sect = i;
      }
      if (fit.off >= 0 && fit.waste == 0) break;
    }
    if (rc == 0 && fit.off >= 0 && fit.sect != cursect) {
      rc = ReadSection(h->mdfd, fh, fit.sect, buf);
      cursect = fit.sect;
    }
    if (rc == 0 && fit.off >= 0) {
      TakeFit(buf, fit, rnew);
    } else if (rc == 0) {
      // A new section, appended through the handle so that the header
      // grows and moves as an allocation's would.
      DA_STRP* s = (DA_STRP*)malloc(sizeof(DA_STRP));
      if (!s) rc = DA_RC_NOMEM;
      if (rc == 0) {
        MakeSection(s, sectsize, rnew);
        rc = AddSection(h, s);
        if (rc != 0) free(s);
      }
      if (rc == 0) {
        fh = h->phd;
        memcpy(buf, s, sizeof *buf);
        fit.sect = cursect = h->nsects - 1;
        fit.off = 0;
        added = true;
      }
    }
  }
  if (rc == 0) {
    if (newlen > 0) memcpy(buf->pool + fit.off, str, (size_t)newlen);
    buf->flags &= ~DA_STRPS_CHANGED;
    int64_t off = fh->offsets[fit.sect];
    rc = WriteAt(h->mdfd, buf, fh->odssize, &off);
  }
  if (rc == 0 && added) {
    int64_t off = h->offset;
    rc = WriteAt(h->mdfd, fh, fh->length, &off);
    if (rc == 0) h->flags &= ~DA_STRPH_CHANGED;
  }
  if (rc == 0) {
    // The handle follows the file: the written section replaces its copy
    // in place, so addresses into it stay good.
    memcpy(h->sects[fit.sect], buf, sizeof *buf);
    *newid = ((da_strpid_t)fit.sect << kIdShift) + (da_strpid_t)fit.off;
  }
  free(buf);
  return rc;
}

}  // extern "C"
