// The object-id map: a connection's open handles as small integers, the
// lowest free id reused first.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "hs.h"
#include "hsutil.h"

namespace {

// A new segment at the end of the map; false when memory runs out or the
// ids would pass the largest int.
bool AddSegment(OSM* osm) {
  if (osm->maxseg >= INT_MAX / OSM_SEGOBJ - 1) return false;
  if (osm->maxseg == osm->segalloc) {
    int nalloc = osm->segalloc + OSM_SEGGROW;
    OSM_SEG** nlist = static_cast<OSM_SEG**>(realloc(osm->seglist, sizeof(OSM_SEG*) * (size_t)nalloc));
    if (!nlist) return false;
    osm->seglist = nlist;
    osm->segalloc = nalloc;
  }
  OSM_SEG* seg = static_cast<OSM_SEG*>(calloc(1, sizeof(OSM_SEG)));
  if (!seg) return false;
  osm->seglist[osm->maxseg++] = seg;
  osm->maxobj += OSM_SEGOBJ;
  return true;
}

// The lowest free id at or after `id`, skipping full segments; -1 if none.
int NextFree(const OSM* osm, int id) {
  int seg = (id - 1) / OSM_SEGOBJ, slot = (id - 1) % OSM_SEGOBJ;
  for (; seg < osm->maxseg; ++seg, slot = 0) {
    const OSM_SEG* s = osm->seglist[seg];
    if (s->inuse >= OSM_SEGOBJ) continue;
    for (; slot < OSM_SEGOBJ; ++slot)
      if (!s->objvec[slot]) return seg * OSM_SEGOBJ + slot + 1;
  }
  return -1;
}

bool IdIssued(const OSM* osm, int objid) { return osm && objid >= 1 && objid <= osm->maxobj; }

void*& Slot(OSM* osm, int objid) {
  return osm->seglist[(objid - 1) / OSM_SEGOBJ]->objvec[(objid - 1) % OSM_SEGOBJ];
}

int32_t& Kind(OSM* osm, int objid) {
  return osm->seglist[(objid - 1) / OSM_SEGOBJ]->kindvec[(objid - 1) % OSM_SEGOBJ];
}

}  // namespace

extern "C" {

int32_t osminit(OSM** newosm) {
  OSM* osm = static_cast<OSM*>(calloc(1, sizeof(OSM)));
  *newosm = osm;
  if (!osm) return HS_RC_NOMEM;
  osm->first_free = -1;
  return 0;
}

void osmterm(OSM* osm) {
  if (!osm) return;
  for (int i = 0; i < osm->maxseg; ++i) free(osm->seglist[i]);
  free(osm->seglist);
  free(osm);
}

int32_t osmadd(OSM* osm, void* obj, int32_t kind, int* objid) {
  // A null object would read as a free slot: no id can be made for it.
  if (!obj || kind <= 0) return HS_RC_NOMEM;
  if (osm->first_free >= 1) {
    int id = osm->first_free;
    Slot(osm, id) = obj;
    Kind(osm, id) = kind;
    osm->seglist[(id - 1) / OSM_SEGOBJ]->inuse++;
    osm->inuse++;
    osm->first_free = osm->inuse < osm->maxobj ? NextFree(osm, id) : -1;
    *objid = id;
    return 0;
  }
  if (!AddSegment(osm)) return HS_RC_NOMEM;
  int id = (osm->maxseg - 1) * OSM_SEGOBJ + 1;
  Slot(osm, id) = obj;
  Kind(osm, id) = kind;
  osm->seglist[osm->maxseg - 1]->inuse++;
  osm->inuse++;
  osm->first_free = id + 1;
  *objid = id;
  return 0;
}

void* osmobj(OSM* osm, int objid, int32_t kind) {
  if (!IdIssued(osm, objid) || Kind(osm, objid) != kind) return nullptr;
  return Slot(osm, objid);
}

int32_t osmdel(OSM* osm, int objid) {
  if (!IdIssued(osm, objid) || !Slot(osm, objid)) return 0;
  Slot(osm, objid) = nullptr;
  Kind(osm, objid) = 0;
  osm->seglist[(objid - 1) / OSM_SEGOBJ]->inuse--;
  osm->inuse--;
  if (osm->first_free < 0 || objid < osm->first_free) osm->first_free = objid;
  return 0;
}

}  // extern "C"
