// Declaring the data of a code stream: segments, objects with and without
// initial values, client variables and constants, external routines; the
// init records that give the data its values at bind, and the chains that
// hold them.
//
// A declaring call checks its arguments before it changes the stream, and
// reserves the space before it makes the init records that fill it: a
// record never refers to space that is not reserved, even after a failure.
#include <algorithm>
#include <cstring>

#include "vg.h"
#include "wgint.h"
#include "xm.h"

namespace {

// Largest segment: generated code addresses segments with 32-bit counts.
constexpr long kMaxSegLen = 0x7FFFFFFFL;
// Values above this get an allocation of their own.
constexpr long kBigValue = 500;
constexpr long kMaxBlockRecs = 1600;
constexpr long kMaxInitBlock = 4096;

struct TypeInfo {
  long size;  // object size; -1: the object length given
  int al;     // alignment by wgsegal
  int ad;     // alignment by wgsegad
};

bool TypeOf(int objtype, long objlen, long* size, int* al, int* ad) {
  TypeInfo t;
  switch (objtype) {
    case WG_PTR: t = {8, 8, 8}; break;
    case WG_INT: t = {4, 4, 8}; break;
    case WG_CHAR: t = {-1, 1, 1}; break;
    case WG_CHARV: t = {-1, 1, 1}; break;
    case WG_DOUBLE: t = {8, 8, 8}; break;
    case WG_LABEL: t = {8, 8, 8}; break;
    case WG_AREA: t = {-1, 8, 8}; break;
    case WG_LONG: t = {8, 8, 8}; break;
    case WG_BYTE: t = {1, 1, 1}; break;
    case WG_SHORT: t = {2, 2, 2}; break;
    default: return false;  // void, wrcode and anything else make no object
  }
  if (t.size < 0) {
    if (objlen < 0 || objlen > kMaxSegLen) return false;
    t.size = objlen;
  }
  *size = t.size;
  *al = t.al;
  *ad = t.ad;
  return true;
}

inline long Align(long v, int a) { return (v + a - 1) & ~(long)(a - 1); }

// The space of `count` objects in a segment (and of their descriptors in a
// character segment), reserved.
struct Reserved {
  int seg;
  long off;      // first object
  bool chr;      // a character segment: descriptors one segment up
  long descoff;  // first descriptor
};

int32_t Reserve(VGSEGHD* root, int segnum, long size, int align, long count, Reserved* r) {
  if (segnum < 0 || segnum >= root->numsegments) return WG_RC_BADARG;
  VGSEG* sg = &root->segments[segnum];
  if (sg->type == WG_DESC) return WG_RC_BADARG;
  bool chr = sg->type == WG_V_CHAR;
  if (chr && (size > INT16_MAX || segnum + 1 >= root->numsegments)) return WG_RC_BADARG;
  if (count > kMaxSegLen) return WG_RC_BADARG;
  long total = size * count;  // both below 2^31
  long start = Align(sg->length, align);
  if (total > kMaxSegLen - start) return WG_RC_BADARG;
  long descstart = 0;
  if (chr) {
    VGSEG* dg = &root->segments[segnum + 1];
    descstart = dg->length;
    if (count > (kMaxSegLen - descstart) / 16) return WG_RC_BADARG;
    dg->length = descstart + 16 * count;
  }
  sg->length = start + total;
  *r = {segnum, start, chr, descstart};
  return 0;
}

// The init record that builds `count` descriptors at bind from a template.
int32_t DescRecord(VGSEGHD* root, const Reserved& r, long size, long curlen, long count) {
  WG_INIT* rec = vvginseg(root, wgmkloc(r.seg + 1, (uint64_t)r.descoff), 16, count - 1);
  if (!rec) return wgnomem(root);
  WGSTRING tmpl;
  tmpl.maxlen = (int16_t)size;
  tmpl.curlen = (int16_t)curlen;
  tmpl.data = reinterpret_cast<char*>(r.off);  // the offset; the segment's address is added at bind
  memcpy(reinterpret_cast<void*>(rec->dataobj), &tmpl, sizeof tmpl);
  return 0;
}

// The init record that gives `count` objects at `object` the value.
int32_t ValueRecord(VGSEGHD* root, objloc object, const void* value, long len, long padto,
                    long count) {
  long size = std::max(len, padto);
  WG_INIT* rec = vvginseg(root, object, size, count - 1);
  if (!rec) return wgnomem(root);
  if (count == 1 && size == 8) {
    memcpy(&rec->dataobj, value, 8);
  } else if (size > 0) {
    char* d = reinterpret_cast<char*>(rec->dataobj);
    if (len > 0) memcpy(d, value, (size_t)len);
    if (size > len) memset(d + len, 0, (size_t)(size - len));
  }
  return 0;
}

// An 8-byte slot at the end of segment 0, 1 or 2.
int32_t Slot(VGSEGHD* root, int seg, objloc* ret) {
  VGSEG* sg = &root->segments[seg];
  if (sg->length > kMaxSegLen - 8) return WG_RC_BADARG;
  *ret = wgmkloc(seg, (uint64_t)sg->length);
  sg->length += 8;
  return 0;
}

// A pointer-sized value inline in an init record.
int32_t PointerRecord(VGSEGHD* root, objloc object, const void* p) {
  WG_INIT* rec = vvginseg(root, object, 8, 0);
  if (!rec) return wgnomem(root);
  rec->dataobj = reinterpret_cast<uint64_t>(p);
  return 0;
}

}  // namespace

extern "C" {

VGCHAIN* vvgnewchain(VGCHAIN* cur, VGSEGHD* root) {
  VGCHAIN* c = static_cast<VGCHAIN*>(xmalloc(root->vgpool, sizeof(VGCHAIN), XM_ZERO));
  if (!c) return nullptr;
  c->prev = cur;
  c->next = cur->next;
  if (cur->next) cur->next->prev = c;
  cur->next = c;
  return c;
}

WG_INIT* vvginseg(VGSEGHD* root, objloc object, long size, long number) {
  if (size < 0) return nullptr;
  // Room for the record.
  VGCHAIN* rb = root->cur_initr;
  if (!rb->memblock || rb->curpos + sizeof(WG_INIT) > rb->endpos) {
    long n = root->num_initrecs;
    char* mem = static_cast<char*>(xmalloc(root->vgpool, n * (long)sizeof(WG_INIT), 0));
    VGCHAIN* nb = mem ? vvgnewchain(rb, root) : nullptr;
    if (!nb) return nullptr;
    nb->memblock = nb->curpos = mem;
    nb->endpos = mem + n * (long)sizeof(WG_INIT);
    root->cur_initr = rb = nb;
    if (root->num_initrecs < kMaxBlockRecs) root->num_initrecs *= 2;
  }
  // Room for the value, unless the caller keeps it in the record.
  char* value = nullptr;
  if (!(size == 8 && number == 0) && size > 0) {
    if (size > kBigValue) {
      value = static_cast<char*>(xmalloc(root->vgpool, size, 0));
    } else {
      VGCHAIN* db = root->cur_initb;
      char* p = db->curpos;
      if (p && size > 8) p = reinterpret_cast<char*>(Align(reinterpret_cast<long>(p), 8));
      if (!db->memblock || p + size > db->endpos) {
        long n = root->size_initblock;
        char* mem = static_cast<char*>(xmalloc(root->vgpool, n, 0));
        VGCHAIN* nb = mem ? vvgnewchain(db, root) : nullptr;
        if (!nb) return nullptr;
        nb->memblock = nb->curpos = mem;
        nb->endpos = mem + n;
        root->cur_initb = db = nb;
        if (root->size_initblock < kMaxInitBlock) root->size_initblock *= 2;
        p = mem;
      }
      db->curpos = p + size;
      value = p;
    }
    if (!value) return nullptr;
  }
  WG_INIT* rec = reinterpret_cast<WG_INIT*>(rb->curpos);
  rb->curpos += sizeof(WG_INIT);
  rec->object = object;
  rec->number = number;
  rec->length = size;
  rec->dataobj = reinterpret_cast<uint64_t>(value);
  ++root->num_initr_made;
  return rec;
}

int32_t wgsegi(VGSEGHD* codeparm, int segtype, int* segnum) {
  if (!codeparm || !segnum) return WG_RC_BADARG;
  switch (segtype) {
    case WG_C_INT:
    case WG_C_DOUBLE:
    case WG_C_PTR:
    case WG_V_CHAR:
    case WG_V_NUM:
    case WG_C_LABEL:
      break;
    default:
      return WG_RC_BADARG;
  }
  int need = segtype == WG_V_CHAR ? 2 : 1;
  int n = codeparm->numsegments;
  if (n + need > WG_MAXSEGS) return WG_RC_BADARG;
  codeparm->segments[n] = VGSEG{0, nullptr, (unsigned char)segtype};
  if (segtype == WG_V_CHAR) codeparm->segments[n + 1] = VGSEG{0, nullptr, WG_DESC};
  codeparm->numsegments = (short)(n + need);
  *segnum = n;
  return 0;
}

int32_t wgsegal(VGSEGHD* codeparm, int segnum, int objtype, long objlen, long objcount,
                objloc* objret) {
  if (!codeparm || !objret) return WG_RC_BADARG;
  long size;
  int al, ad;
  if (!TypeOf(objtype, objlen, &size, &al, &ad)) return WG_RC_BADARG;
  if (objcount < 1) objcount = 1;
  Reserved r;
  int32_t rc = Reserve(codeparm, segnum, size, al, objcount, &r);
  if (rc) return rc;
  *objret = wgmkloc(segnum, (uint64_t)r.off);
  if (!r.chr) return 0;
  *objret = wgmkloc(segnum + 1, (uint64_t)r.descoff);
  return DescRecord(codeparm, r, size, objtype == WG_CHAR ? size : 0, objcount);
}

int32_t wgsegad(VGSEGHD* codeparm, int segnum, const void* source, long srclen, int objtype,
                long objlen, long objcount, objloc* objret) {
  if (!codeparm || !objret) return WG_RC_BADARG;
  long size;
  int al, ad;
  if (!TypeOf(objtype, objlen, &size, &al, &ad)) return WG_RC_BADARG;
  bool varsize = objtype == WG_CHAR || objtype == WG_CHARV || objtype == WG_AREA;
  if (!varsize) srclen = size;
  if (srclen < 0 || (srclen > 0 && !source)) return WG_RC_BADARG;
  // A value never runs past its object.
  srclen = std::min(srclen, size);
  if (objcount < 1) objcount = 1;
  Reserved r;
  int32_t rc = Reserve(codeparm, segnum, size, ad, objcount, &r);
  if (rc) return rc;
  if (r.chr) {
    *objret = wgmkloc(segnum + 1, (uint64_t)r.descoff);
    rc = DescRecord(codeparm, r, size, objtype == WG_CHAR ? size : srclen, objcount);
    if (rc) return rc;
    return ValueRecord(codeparm, *objret, source, srclen, 0, objcount);
  }
  *objret = wgmkloc(segnum, (uint64_t)r.off);
  // Copies of a value are laid one after the other: a shorter value is
  // zero-padded to the object size so that each copy starts its object.
  return ValueRecord(codeparm, *objret, source, srclen, objcount > 1 ? size : 0, objcount);
}

int32_t wgdfobj(VGSEGHD* codeparm, void* inptr, int is_constant, objloc* objret) {
  if (!codeparm || !objret) return WG_RC_BADARG;
  int32_t rc = Slot(codeparm, is_constant ? 1 : 0, objret);
  if (rc) return rc;
  return PointerRecord(codeparm, *objret, inptr);
}

int32_t wgextrn(VGSEGHD* codeparm, objloc* objret) {
  if (!codeparm || !objret) return WG_RC_BADARG;
  return Slot(codeparm, 2, objret);
}

int32_t wgexdef(VGSEGHD* codeparm, objloc object, void* funcptr) {
  if (!codeparm) return WG_RC_BADARG;
  uint64_t off = wglocoff(object);
  if (wglocseg(object) != 2 || off % 8 != 0 || off + 8 > (uint64_t)codeparm->segments[2].length)
    return WG_RC_BADARG;
  return PointerRecord(codeparm, object, funcptr);
}

int32_t wgintrn(VGSEGHD* codeparm, void* funcptr, objloc* objret) {
  int32_t rc = wgextrn(codeparm, objret);
  if (rc) return rc;
  return wgexdef(codeparm, *objret, funcptr);
}

}  // extern "C"
