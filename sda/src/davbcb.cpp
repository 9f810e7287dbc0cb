// The variable-block store: blocks of rows converted by the table's codec,
// each stored at a place of its own in the data file (or as a chain of
// pieces), found through a directory of nodes and offset vectors in the
// metadata file; the table's write cache of two blocks and its vector and
// node caches.
//
// Every routine of namespace davb runs under the table's vblock (dabcb.h).
// Every count, length and offset read from the files is checked before it
// is used: a directory or chain that does not fit answers 0x80000216 with
// the assertion line, never a copy out of bounds or an endless walk.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dabcb.h"
#include "darcmeta.h"

namespace {

// A block or vector without a place is a normal answer, not damage. PutBlock tests for this value
// and goes on to give the block a place.
constexpr int32_t kNotStored = 518;
constexpr int32_t kHeadLen = (int32_t)sizeof(DA_VBHEAD);
constexpr int32_t kDirLen = (int32_t)sizeof(DA_VBDIR);
// Largest vector span and vector size a head may give.
constexpr int64_t kMaxSpan = 1 << 20;
constexpr int64_t kMaxVecSize = 64LL << 20;

DA_VBCB* Vb(DA_FCB* fcb) { return fcb->vbcb; }
DA_XOEHEAD* Xoe(DA_FCB* fcb) { return &fcb->xoe.xoe; }

// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16.
int64_t Round8(int64_t n) { return (n + 7) / 8 * 8; }

// Bytes of a vector without and with its next link, unrounded.
int64_t VecParts(int64_t span, int32_t type) {
  // The parts are 8-byte offsets, one chained bit per block in 32-bit words, and the allocations.
  // A span of 2048 with short entries takes 16384 + 256 + 4096 = 20736 bytes. InitVBV must lay
  // them out in the same order.
  return span * 8 + (span + 31) / 32 * 4 + span * (type == DA_VBVINT32 ? 4 : 2);
}

int32_t HeadVersion(const DA_VBHEAD* h) { return h->version & 0xffff; }

// Largest allocation an entry can hold.
int64_t EntryMax(const DA_VBCB* v) { return v->vbhdr.vbvtype == DA_VBVINT32 ? INT32_MAX : 0x7fff; }

bool Chained(const da_vbvec_t* vbv, int64_t i) {
  // Bits count from the top of each word, so block 33 is the bit 0x40000000 of word 1.
  return (vbv->com.chained[i / 32] & (0x80000000u >> (i % 32))) != 0;
}
void SetChained(da_vbvec_t* vbv, int64_t i, bool on) {
  uint32_t m = 0x80000000u >> (i % 32);
  if (on)
    vbv->com.chained[i / 32] |= m;
  else
    vbv->com.chained[i / 32] &= ~m;
}
// The sign of an allocation carries the block's form: positive for codec output, negative for raw
// rows. AddNewBlock sets it and GetBlockOffset takes it apart.
int32_t Alloc(const DA_VBCB* v, const da_vbvec_t* vbv, int64_t i) {
  return v->vbhdr.vbvtype == DA_VBVINT32 ? vbv->i.alloc[i] : vbv->s.alloc[i];
}
void SetAlloc(const DA_VBCB* v, da_vbvec_t* vbv, int64_t i, int32_t a) {
  if (v->vbhdr.vbvtype == DA_VBVINT32)
    vbv->i.alloc[i] = a;
  else
    vbv->s.alloc[i] = (int16_t)a;
}
// The link fills the last 8 bytes of the vector, wherever its parts end. Heads of version 1 have
// none, so callers test the version first.
int64_t* NextLink(const DA_VBCB* v, char* vec) {
  return reinterpret_cast<int64_t*>(vec + v->vbhdr.vbvecsize - 8);
}

// off is both input and output: -1 asks for a place at the end, and the place comes back in it. A
// zero length writes nothing and leaves it as it was.
hs_int32_t WriteAt(DA_FD* fd, const void* buf, int64_t len, int64_t* off) {
  if (len < 0 || len > INT32_MAX) return DA_RC_INVALID;
  if (len == 0) return 0;
  return fd->mt.fdwrite(fd, buf, (int32_t)len, off);
}

hs_int32_t WriteHead(DA_FCB* fcb) {
  int64_t off = fcb->dshdr.links[DA_LINK_BDIR];
  if (off < 0) return DA_ASSERT();
  return fcb->mdfd->mt.fdwrite(fcb->mdfd, &Vb(fcb)->vbhdr, kHeadLen, &off);
}

hs_int32_t WriteNode(DA_FCB* fcb, DA_VBDNODE* n) {
  int64_t off = n->offset;
  hs_int32_t rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, n->vbdir, kDirLen, &off);
  // The mark is cleared only after a good write, so a failed node is written again on the next
  // attempt.
  if (rc == 0) n->dirty = 0;
  return rc;
}

hs_int32_t WriteVec(DA_FCB* fcb, DA_VBVNODE* n) {
  // A clean vector, or one that has no place yet, counts as written.
  if (!n->dirty || n->offset < 0) return 0;
  int64_t off = n->offset;
  hs_int32_t rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, n->vbvec, Vb(fcb)->vbhdr.vbvecsize, &off);
  if (rc == 0) n->dirty = 0;
  return rc;
}

// The node cache of `level`, its buffer made on first use.
hs_int32_t NodeCache(DA_VBCB* v, int32_t level, DA_VBDNODE** out) {
  if (level < 0 || level >= DA_VBMAXLEVELS) return DA_ASSERT();
  DA_VBDNODE* n = &v->vbdnode[level];
  if (!n->vbdir) {
    n->vbdir = (DA_VBDIR*)calloc(1, sizeof(DA_VBDIR));
    if (!n->vbdir) return DA_RC_NOMEM;
    // Offset 0 could pass for a real place, so -1 says that the cache holds no node.
    n->offset = -1;
  }
  *out = n;
  return 0;
}

// Reads the node at `off` into the cache of `level` unless it is there,
// and checks its level and count.
hs_int32_t LoadNode(DA_FCB* fcb, int32_t level, int64_t off, DA_VBDNODE** out, const char* who) {
  DA_VBDNODE* n = nullptr;
  hs_int32_t rc = NodeCache(Vb(fcb), level, &n);
  if (rc != 0) return rc;
  if (off < 0) return DA_ASSERT();
  if (n->offset != off) {
    // The cache has one node per level, so a changed one must go out before its buffer is used
    // again.
    if (n->dirty) {
      rc = WriteNode(fcb, n);
      if (rc != 0) return rc;
    }
    // The cache is marked empty during the read; a failed read then cannot leave a half-filled
    // buffer that passes for the old node.
    n->offset = -1;
    rc = dardfull(fcb->mdfd, n->vbdir, kDirLen, off);
    if (rc != 0) return rc;
    n->offset = off;
  }
  // A node must carry the level at which it was reached, which also stops a directory that points
  // back into itself. Resetting the offset makes the next call read the node again.
  if (n->vbdir->level != level) {
    rc = DA_ASSERT();
    if (strcmp(who, "GetBlockOffset") == 0)
      hsprint("GetBlockOffset: Bad level: %d vs. %d\n", (int)n->vbdir->level, (int)level);
    else
      hsprint("AddNewBlock: Bad level: DS=%s Got=%d Expected=%d\n", fcb->iname,
              (int)n->vbdir->level, (int)level);
    n->offset = -1;
    return rc;
  }
  // Callers use nused as the bound of an index into offsets, so it is checked here once for all of
  // them.
  if (n->vbdir->nused < 0 || n->vbdir->nused > DA_VBDIRENTS) {
    n->offset = -1;
    return DA_ASSERT();
  }
  *out = n;
  return 0;
}

// Puts vector `off` (number v) into the cache `node`, writing a dirty one
// out first.
hs_int32_t LoadVec(DA_FCB* fcb, DA_VBVNODE* node, int64_t off, hs_obsno_t v) {
  // Both place and number must match for the cached vector to be used again.
  if (node->offset == off && node->vbvno == v) return 0;
  hs_int32_t rc = WriteVec(fcb, node);
  if (rc != 0) return rc;
  // Emptied before the read for the same reason as in LoadNode: a failure must not leave the old
  // identity on new bytes.
  dabkemptyvec(node);
  rc = dardfull(fcb->mdfd, node->vbvec, Vb(fcb)->vbhdr.vbvecsize, off);
  if (rc != 0) return rc;
  node->offset = off;
  node->vbvno = v;
  return 0;
}

// The offset of vector v through the directory; 518 when it has none.
hs_int32_t WalkDirectory(DA_FCB* fcb, hs_obsno_t v, int64_t* vecoff) {
  DA_VBCB* vb = Vb(fcb);
  int64_t off = vb->vbhdr.rootOffset;
  // d is the number of vectors below one entry of the top node. With two levels it equals
  // DA_VBDIRENTS, so vector DA_VBDIRENTS + 3 takes entry 1 of the top node and then entry 3 of the
  // node below.
  hs_obsno_t d = vb->maxvbvnlevel / DA_VBDIRENTS;
  if (v >= vb->maxvbvnlevel) return kNotStored;
  for (int32_t level = vb->vbhdr.numlevels - 1; level >= 0; level--) {
    DA_VBDNODE* n = nullptr;
    hs_int32_t rc = LoadNode(fcb, level, off, &n, "GetBlockOffset");
    if (rc != 0) return rc;
    hs_obsno_t k = v / d;
    // Entries are filled from the front, so an index at or past nused was never given a place.
    if (k >= n->vbdir->nused) return kNotStored;
    v -= k * d;
    d /= DA_VBDIRENTS;
    off = n->vbdir->offsets[k];
    if (off < 0) return DA_ASSERT();
  }
  *vecoff = off;
  return 0;
}

// The allocation of a new piece holding `len` bytes, within the codec's
// largest output and what an entry holds; 0 when none fits.
int64_t PieceAlloc(DA_FCB* fcb, int64_t len) {
  DA_VBCB* v = Vb(fcb);
  int64_t grow = Xoe(fcb)->blockgrow;
  // With len 1000, blockgrow 200 and iomaxbuf 1100, the sum 1200 is cut to 1100 and the header is
  // added on top. If the limit of an entry then leaves less than len after the header, the answer
  // is 0.
  int64_t a = len + (grow > 0 ? grow : 0);
  int64_t maxio = fcb->xcext->iomaxbuf;
  if (a > maxio) a = maxio;
  a += (int64_t)sizeof(DA_VBFIX);
  if (a > EntryMax(v)) a = EntryMax(v);
  return a - (int64_t)sizeof(DA_VBFIX) >= len ? a : 0;
}

// Writes `fill` zero bytes at *off (filler of a piece).
hs_int32_t WriteZeros(DA_FCB* fcb, int64_t off, int64_t fill) {
  DA_VBCB* v = Vb(fcb);
  while (fill > 0) {
    // Filler goes out in steps of at most 4096 bytes: 10000 take 4096, 4096 and 1808. The zero
    // buffer is made on first use and kept until FreeVbcb.
    int64_t n = fill < 4096 ? fill : 4096;
    if (!v->growbuf) {
      v->growbuf = (char*)calloc(1, 4096);
      if (!v->growbuf) return DA_RC_NOMEM;
    }
    hs_int32_t rc = WriteAt(fcb->dffd, v->growbuf, n, &off);
    if (rc != 0) return rc;
    off += n;
    fill -= n;
  }
  return 0;
}

// Appends one piece: header, `len` bytes of data, filler up to `alloc`.
hs_int32_t AppendPiece(DA_FCB* fcb, const char* data, int64_t len, int64_t alloc, int64_t* where) {
  // A negative count marks the last piece of a chain and its magnitude is the number of data
  // bytes.
  DA_VBFIX f = {-1, 0, (int32_t)-len};
  int64_t off = -1;
  hs_int32_t rc = WriteAt(fcb->dffd, &f, (int64_t)sizeof f, &off);
  if (rc != 0) return rc;
  *where = off;
  int64_t p = off + (int64_t)sizeof f;
  rc = WriteAt(fcb->dffd, data, len, &p);
  if (rc != 0) return rc;
  // The filler makes the file cover the whole allocation, so the next append starts after the
  // reserved room and not inside it.
  return WriteZeros(fcb, off + (int64_t)sizeof f + len, alloc - (int64_t)sizeof f - len);
}

// Writes one piece header and its data at `off`.
hs_int32_t WritePiece(DA_FCB* fcb, int64_t off, const DA_VBFIX* f, const char* data, int64_t len) {
  int64_t o = off;
  hs_int32_t rc = WriteAt(fcb->dffd, f, (int64_t)sizeof *f, &o);
  if (rc != 0) return rc;
  o = off + (int64_t)sizeof *f;
  return WriteAt(fcb->dffd, data, len, &o);
}

// Lays `len` bytes over the chain whose first piece is at hdr (an
// unchained block is a chain of one piece).  Answers the pieces in the
// chain.
hs_int32_t FixupChain(DA_FCB* fcb, hs_obsno_t vbn, const DA_VBFIX* hdr, int32_t chained,
                      const char* data, int64_t len, int32_t* npieces) {
  DA_VBCB* v = Vb(fcb);
  const int64_t fix = (int64_t)sizeof(DA_VBFIX);
  // No piece may be larger than the largest block plus a header. The same figure bounds the number
  // of pieces, which ends the walk on a chain that runs in a circle.
  int64_t maxalloc = (int64_t)davb::MaxData(fcb) + fix;
  int64_t off = hdr->offset, alloc = hdr->nalloc;
  bool existing = chained != 0;  // the piece has a header on disk
  int64_t pos = 0;
  int32_t pieces = 0;
  for (;;) {
    pieces++;
    int64_t cap = alloc - fix;
    if (cap < 1 || alloc > maxalloc || off < 0 || pieces > maxalloc) return DA_ASSERT();
    // A block not yet chained is bare data with no header, so these values stand in for one and
    // say that nothing follows.
    DA_VBFIX old = {-1, 0, 0};
    if (existing) {
      hs_int32_t rc = dardfull(fcb->dffd, &old, (int32_t)fix, off);
      if (rc != 0) return rc;
    }
    int64_t rest = len - pos;
    if (rest <= cap) {
      // The rest fits, so this piece becomes the last one. Its new header has no next offset, and
      // pieces that followed it are no longer reached.
      DA_VBFIX f = {-1, 0, (int32_t)-rest};
      hs_int32_t rc = WritePiece(fcb, off, &f, data + pos, rest);
      if (rc != 0) return rc;
      break;
    }
    bool hasNext = existing && old.nused >= 0;
    if (existing && (old.nused >= 0) != (old.offset >= 0)) {
      // Only the last piece may be marked last.
      return DA_ASSERT();
    }
    if (hasNext) {
      // The old header was read before it is overwritten, so the link and size of the next piece
      // carry over. A piece with a successor is filled to its full capacity.
      DA_VBFIX f = {old.offset, old.nalloc, (int32_t)cap};
      hs_int32_t rc = WritePiece(fcb, off, &f, data + pos, cap);
      if (rc != 0) return rc;
      pos += cap;
      off = old.offset;
      alloc = old.nalloc;
      continue;
    }
    // The chain ends before the bytes do: one overflow piece.
    int64_t rest2 = rest - cap;
    int64_t a2 = PieceAlloc(fcb, rest2);
    if (a2 == 0) return DA_RC_XCGREW;
    int64_t where = -1;
    // The overflow piece is written before the header that points to it; if the append fails, this
    // piece still ends the chain on disk. For example, 500 bytes over a lone piece with room for
    // 200 leave 200 there and 300 in the new one.
    hs_int32_t rc = AppendPiece(fcb, data + pos + cap, rest2, a2, &where);
    if (rc != 0) return rc;
    DA_VBFIX f = {where, (int32_t)a2, (int32_t)cap};
    rc = WritePiece(fcb, off, &f, data + pos, cap);
    if (rc != 0) return rc;
    pieces++;
    DA_VBVSTAT* s = &v->vbhdr.stat;
    s->numoverflow++;
    if (a2 < s->minovflsize) s->minovflsize = (int32_t)a2;
    if (a2 > s->maxovflsize) s->maxovflsize = (int32_t)a2;
    // The statistics are part of the head, so the change must be marked for Flush to write it.
    v->flags |= DA_VBF_HEAD;
    break;
  }
  (void)vbn;
  *npieces = pieces;
  return 0;
}

// Empties the private vector cache of every cursor that holds vector v.
void DropCursorVecs(DA_VBCB* v, hs_obsno_t vno) {
  // The list is circular with viocbs as its head, and each link is embedded in a cursor, which the
  // subtraction recovers.
  for (DA_LIST* l = v->viocbs.next; l != &v->viocbs; l = l->next) {
    DA_VIOCB* c = reinterpret_cast<DA_VIOCB*>(reinterpret_cast<char*>(l) - offsetof(DA_VIOCB, list));
    if (c->vbvnode.vbvno == vno) dabkemptyvec(&c->vbvnode);
  }
}

// Makes the control block with empty caches and hangs it on fcb, which owns it from then on.
// Callers check beforehand that fcb has none, and call FreeVbcb if a later step fails.
hs_int32_t NewVbcb(DA_FCB* fcb) {
  DA_VBCB* v = (DA_VBCB*)calloc(1, sizeof(DA_VBCB));
  if (!v) return DA_RC_NOMEM;
  pthread_mutex_init(&v->vblock, nullptr);
  hslinit(&v->viocbs);
  v->maxvbn = DA_VBNONE;
  v->maxvbvnlevel = DA_VBDIRENTS;
  dabkempty(&v->ioblk);
  dabkempty(&v->newblk);
  dabkemptyvec(&v->vbvnode);
  for (DA_VBDNODE& n : v->vbdnode) n.offset = -1;
  fcb->vbcb = v;
  return 0;
}

void FreeVbcb(DA_FCB* fcb) {
  DA_VBCB* v = Vb(fcb);
  if (!v) return;
  // This one allocation also holds the vector and block buffers that MakeShared cut out of it, so
  // they are not freed on their own.
  free(v->iobuf);
  free(v->growbuf);
  free(v->bufhdrs);
  for (DA_VBDNODE& n : v->vbdnode) free(n.vbdir);
  pthread_mutex_destroy(&v->vblock);
  free(v);
  fcb->vbcb = nullptr;
}

hs_obsno_t MaxVbn(DA_FCB* fcb) {
  DA_XOEHEAD* x = Xoe(fcb);
  if (x->numobs < 1) return DA_VBNONE;
  if (x->blockfactor < 1) return 0;
  // The number of the last block, counting from 0. With 50 rows to a block, 100 rows give 99 / 50
  // = 1 and 101 rows give 2.
  return (x->numobs - 1) / x->blockfactor;
}

// Reads and checks the head; the top node goes into its cache.
hs_int32_t ReadHead(DA_FCB* fcb) {
  DA_VBCB* v = Vb(fcb);
  // The head is checked in a local copy and reaches v only when its fields pass, so a bad one
  // never replaces the head in use.
  DA_VBHEAD h;
  memset(&h, 0, sizeof h);
  hs_int32_t rc = dardods(fcb->mdfd, &h, kHeadLen, fcb->dshdr.links[DA_LINK_BDIR]);
  if (rc != 0) return rc;
  int32_t ver = HeadVersion(&h);
  if (h.length != kHeadLen || ver < 1 || ver > 2) return DA_ASSERT();
  // Version 1 heads use a fixed span of 2048, whatever the field holds.
  if (ver == 1) h.vbvspan = 2048;
  if (h.numlevels < 1 || h.numlevels > DA_VBMAXLEVELS || h.rootOffset < 0) return DA_ASSERT();
  if (h.vbvtype != DA_VBVSHORT && h.vbvtype != DA_VBVINT32) return DA_ASSERT();
  if (h.vbvspan < 0 || h.vbvspan > kMaxSpan || h.vbvecsize < 0 || h.vbvecsize > kMaxVecSize ||
      h.vbvecsize % 8 != 0)
    return DA_ASSERT();
  // A version 2 head may still have a vector size of 0, as daivbcb writes it before davbgeom sets
  // the geometry. Otherwise a span of 2048 with short entries needs 20736 + 8 = 20744 bytes.
  if (h.vbvecsize > 0 || ver == 1) {
    // The vector must hold its parts (and the next link from version 2).
    int64_t need = VecParts(h.vbvspan, h.vbvtype) + (ver >= 2 ? 8 : 0);
    if (h.vbvspan < 1 || h.vbvecsize < need) return DA_ASSERT();
  }
  v->vbhdr = h;
  v->maxvbvnlevel = 1;
  for (int32_t i = 0; i < h.numlevels; i++) v->maxvbvnlevel *= DA_VBDIRENTS;
  // Cached nodes are dropped without being written, since they belong to the directory as it was
  // before this read.
  for (DA_VBDNODE& n : v->vbdnode) {
    n.offset = -1;
    n.dirty = 0;
  }
  DA_VBDNODE* top = nullptr;
  // Loading the root also proves that its level agrees with numlevels.
  return LoadNode(fcb, h.numlevels - 1, h.rootOffset, &top, "GetBlockOffset");
}

// Writes what the caches hold (vblock held).
hs_int32_t Flush(DA_FCB* fcb) {
  DA_VBCB* v = Vb(fcb);
  hs_int32_t rc;
  if (v->iobuf) {
    // The order matters: writing a block may change the vector, the statistics and the head, so
    // blocks go first, then the vector, then the head.
    rc = dabkflush(fcb, &v->curblk, &v->ioblk, &v->newblk, davb::PutBlock, "daflvbcb", "block");
    if (rc != 0) return rc;
    rc = WriteVec(fcb, &v->vbvnode);
    if (rc != 0) {
      hsprint("daflvbcb: Unable to flush VBVEC on %s: Reason=%s\n", fcb->iname, hsstrer(rc));
      return rc;
    }
  }
  if (v->flags & DA_VBF_HEAD) {
    rc = WriteHead(fcb);
    if (rc != 0) {
      hsprint("daflvbcb: Unable to flush VBHEAD on %s Reason=%s\n", fcb->iname, hsstrer(rc));
      return rc;
    }
    // Cleared only after success, so a failed flush can be repeated without losing the change.
    v->flags &= ~(uint32_t)DA_VBF_HEAD;
  }
  if (fcb->flags & DA_FCB_XOE) {
    rc = dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
    if (rc != 0) {
      hsprint("daflvbcb: Unable to flush XOEHEAD on %s: Reason=%s\n", fcb->iname, hsstrer(rc));
      return rc;
    }
    fcb->flags &= ~(uint32_t)DA_FCB_XOE;
  }
  return 0;
}

}  // namespace

namespace davb {

// A block stored raw may be as long as blocksize and one from the codec as long as iomaxbuf, so
// the buffers and checks use the larger. Without a codec extension blocksize decides.
int32_t MaxData(const DA_FCB* fcb) {
  int32_t io = fcb->xcext ? fcb->xcext->iomaxbuf : 0;
  int32_t bs = fcb->xoe.xoe.blocksize;
  return io > bs ? io : bs;
}

// Sets pointers into buf and owns nothing, so buf must outlive vbv. With a span of 2048 the bits
// start at byte 16384 and the allocations at 16640.
void InitVBV(da_vbvec_t* vbv, char* buf, int32_t span, int32_t type) {
  vbv->com.offsets = reinterpret_cast<int64_t*>(buf);
  vbv->com.chained = reinterpret_cast<uint32_t*>(buf + (int64_t)span * 8);
  char* a = buf + (int64_t)span * 8 + ((int64_t)span + 31) / 32 * 4;
  if (type == DA_VBVINT32)
    vbv->i.alloc = reinterpret_cast<int32_t*>(a);
  else
    vbv->s.alloc = reinterpret_cast<int16_t*>(a);
}

// Makes the buffers of the write cache in one allocation: the vector, two row blocks and one codec
// area. It needs the geometry in the head first, and a second call changes nothing.
hs_int32_t MakeShared(DA_FCB* fcb) {
  DA_VBCB* v = Vb(fcb);
  if (v->iobuf) return 0;
  DA_XOEHEAD* x = Xoe(fcb);
  if (!fcb->xcext || fcb->xcext->iomaxbuf < 1 || x->blocksize < 1 || v->vbhdr.vbvspan < 1 ||
      v->vbhdr.vbvecsize < 8)
    return DA_RC_INVALID;
  int64_t vec = Round8(v->vbhdr.vbvecsize);
  int64_t blk = Round8((int64_t)x->blocksize + 16);
  int64_t io = Round8((int64_t)MaxData(fcb) + 16);
  char* b = (char*)calloc(1, (size_t)(vec + 2 * blk + io));
  if (!b) return DA_RC_NOMEM;
  v->iobuf = b;
  v->vbvnode.vbvec = b;
  InitVBV(&v->vbvnode.vbv, b, v->vbhdr.vbvspan, v->vbhdr.vbvtype);
  dabkemptyvec(&v->vbvnode);
  v->ioblk.blockbuf = b + vec;
  v->newblk.blockbuf = b + vec + blk;
  // Both blocks share the codec area. That works because PutBlock writes its output to the file
  // before it returns, and vblock keeps two calls from overlapping.
  v->ioblk.iobuf = v->newblk.iobuf = b + vec + 2 * blk;
  dabkempty(&v->ioblk);
  dabkempty(&v->newblk);
  v->curblk = nullptr;
  return 0;
}

// Finds a block's place through the caller's vector cache, which may be the shared one or a
// cursor's own. Only the vector number and the slot within it matter: with a span of 2048, block
// 5000 is slot 904 of vector 2.
hs_int32_t GetBlockOffset(DA_FCB* fcb, hs_obsno_t vbn, DA_VBVNODE* vbvnode, DA_VBFIX* hdr,
                          int32_t* chained, int32_t* compressed) {
  DA_VBCB* v = Vb(fcb);
  int64_t span = v->vbhdr.vbvspan;
  if (vbn < 0 || span < 1 || !vbvnode->vbvec) return DA_RC_INVALID;
  hs_obsno_t vno = vbn / span;
  int64_t i = vbn % span;
  if (!(vbvnode->vbvno == vno && vbvnode->offset >= 0)) {
    // In a sequential pass the cached vector links to the next, which saves the walk through the
    // directory. The link is read before LoadVec replaces the buffer, and a link of -1 falls back
    // to the walk.
    int64_t off = -1;
    if (HeadVersion(&v->vbhdr) >= 2 && vbvnode->offset >= 0 && vbvnode->vbvno == vno - 1)
      off = *NextLink(v, vbvnode->vbvec);
    if (off < 0) {
      hs_int32_t rc = WalkDirectory(fcb, vno, &off);
      if (rc != 0) return rc;
    }
    hs_int32_t rc = LoadVec(fcb, vbvnode, off, vno);
    if (rc != 0) return rc;
  }
  da_vbvec_t* vbv = &vbvnode->vbv;
  int64_t boff = vbv->com.offsets[i];
  if (boff == -1) return kNotStored;
  int32_t a = Alloc(v, vbv, i);
  // A slot in use never has an allocation of 0. INT32_MIN is refused because it cannot be negated
  // below.
  if (boff < 0 || a == 0 || a == INT32_MIN) return DA_ASSERT();
  hdr->offset = boff;
  // An entry of -300 gives 300 bytes stored raw, and 300 gives 300 bytes of codec output. nused is
  // not known from the vector, so it gets the same figure.
  hdr->nalloc = hdr->nused = a < 0 ? -a : a;
  *chained = Chained(vbv, i) ? 1 : 0;
  *compressed = a > 0 ? 1 : 0;
  return 0;
}

// Reads one block into blk->blockbuf. Raw rows are read there directly, while codec output is
// first gathered in the I/O area and then expanded.
hs_int32_t GetBlock(DA_FCB* fcb, hs_obsno_t vbn, DA_VBVNODE* vbvnode, DA_BLOCK* blk) {
  DA_XOEHEAD* x = Xoe(fcb);
  DA_XCEXT* xc = fcb->xcext;
  DA_VBFIX hdr;
  int32_t chained = 0, compressed = 0;
  hs_int32_t rc = GetBlockOffset(fcb, vbn, vbvnode, &hdr, &chained, &compressed);
  if (rc != 0) return rc;
  int64_t room = compressed ? xc->iomaxbuf : x->blocksize;
  char* dest = compressed ? blk->iobuf + 16 : blk->blockbuf;
  int64_t total = 0;
  if (!chained) {
    if (hdr.nalloc < 1 || hdr.nalloc > room) return DA_ASSERT();
    rc = dardfull(fcb->dffd, dest, hdr.nalloc, hdr.offset);
    if (rc != 0) return rc;
    total = hdr.nalloc;
  } else {
    int64_t off = hdr.offset;
    for (int64_t pieces = 1;; pieces++) {
      // Each piece's count is checked against the room left before it is
      // read, and a chain cannot have more pieces than bytes.
      if (off < 0 || pieces > room + 1) return DA_ASSERT();
      DA_VBFIX f;
      rc = dardfull(fcb->dffd, &f, (int32_t)sizeof f, off);
      if (rc != 0) return rc;
      if (f.nused == INT32_MIN) return DA_ASSERT();
      int64_t n = f.nused < 0 ? -(int64_t)f.nused : f.nused;
      // Compared with the room left, not added to total first, so a damaged count cannot carry the
      // read past the buffer.
      if (n > room - total) return DA_ASSERT();
      if (n > 0) {
        rc = dardfull(fcb->dffd, dest + total, (int32_t)n, off + (int64_t)sizeof f);
        if (rc != 0) return rc;
      }
      total += n;
      if (f.nused < 0) break;
      off = f.offset;
    }
  }
  int64_t len = total;
  if (compressed) {
    int outlen = x->blocksize;
    // The mask keeps the number passed to the codec from being negative when vbn has more than 31
    // bits.
    int r = xc->xcb->mt.unconvert(xc->xcthdl, (int)(vbn & 0x7fffffff), blk->iobuf + 16, (int)total,
                                  blk->blockbuf, &outlen);
    if (r != 0 || outlen < 0 || outlen > x->blocksize) return DA_RC_XCUNCONV;
    len = outlen;
  }
  // A block holds whole rows, so a remainder means that the length or the row size is wrong.
  if (x->obslen < 1 || len % x->obslen != 0) {
    rc = DA_ASSERT();
    hsprint("GetBlock: Bad length: DS=%s VBN=%d Obslen=%d Blocklen=%d\n", fcb->iname, (int)vbn,
            (int)x->obslen, (int)len);
    return rc;
  }
  blk->blockOffset = hdr.offset;
  blk->vbn = vbn;
  blk->numobs = (int32_t)(len / x->obslen);
  // Row numbers start at 1 while block numbers start at 0: with 50 rows to a block, block 2 begins
  // at row 101.
  blk->blockobs = vbn * x->blockfactor + 1;
  return 0;
}

// Converts a block and stores it: a new one at the end of the file, an old one in its place where
// it fits, or spread over a chain. The vector entry changes only when the place, size or form
// does.
hs_int32_t PutBlock(DA_FCB* fcb, DA_BLOCK* blk) {
  DA_VBCB* v = Vb(fcb);
  DA_XOEHEAD* x = Xoe(fcb);
  DA_XCEXT* xc = fcb->xcext;
  if (blk->numobs <= 0) return 0;
  if (!xc || !xc->hooked || x->obslen < 1) return DA_RC_INVALID;
  int64_t rawlen = (int64_t)blk->numobs * x->obslen;
  if (rawlen > x->blocksize) return DA_ASSERT();
  int out = xc->iomaxbuf;
  int r = xc->xcb->mt.convert(xc->xcthdl, (int)(blk->vbn & 0x7fffffff), blk->blockbuf, (int)rawlen,
                              blk->iobuf + 16, &out);
  int32_t compressed = 1;
  const char* data = blk->iobuf + 16;
  int64_t dlen = out;
  // An answer of 1 from the codec means the rows are stored as they are, so the data comes from
  // blockbuf and the entry becomes negative.
  if (r == 1) {
    compressed = 0;
    data = blk->blockbuf;
    dlen = rawlen;
  } else if (r != 0) {
    return out > xc->iomaxbuf ? DA_RC_XCGREW : DA_RC_XCCONV;
  } else if (out < 0 || out > xc->iomaxbuf) {
    return DA_RC_XCGREW;
  }
  // The length must fit an entry of the vector, which for short entries ends at 32767.
  if (dlen < 1 || dlen > EntryMax(v)) return DA_RC_XCGREW;
  int64_t grow = x->blockgrow;
  const int64_t fix = (int64_t)sizeof(DA_VBFIX);
  hs_int32_t rc = 0;
  if (blk->vbn > v->maxvbn) {
    if (blk != &v->newblk) DA_ASSERT();
    DA_VBFIX hdr = {-1, 0, 0};
    // Only codec output gets room to grow, because its length changes with the contents. Such a
    // block is written as a piece with a header; the others are bare bytes.
    int64_t alloc = compressed && grow > 0 ? PieceAlloc(fcb, dlen) : 0;
    if (alloc > 0) {
      rc = AppendPiece(fcb, data, dlen, alloc, &hdr.offset);
      hdr.nalloc = (int32_t)alloc;
      hdr.nused = (int32_t)-dlen;
    } else {
      rc = WriteAt(fcb->dffd, data, dlen, &hdr.offset);
      hdr.nalloc = (int32_t)dlen;
      hdr.nused = (int32_t)-dlen;
    }
    if (rc == 0) rc = AddNewBlock(fcb, blk->vbn, &hdr, compressed, 0);
    if (rc != 0) return rc;
    blk->blockOffset = hdr.offset;
    // Moved only after data and entry are in place, so after a failure the block still counts as
    // new.
    v->maxvbn = blk->vbn;
  } else {
    DA_VBFIX old;
    int32_t chained = 0, wasCompressed = 0;
    rc = GetBlockOffset(fcb, blk->vbn, &v->vbvnode, &old, &chained, &wasCompressed);
    if (rc != 0 && rc != kNotStored) return rc;
    int64_t fsize = *fcb->dffd->filesize;
    DA_VBFIX hdr = {-1, 0, 0};
    if (rc == kNotStored) {
      rc = WriteAt(fcb->dffd, data, dlen, &hdr.offset);
      hdr.nalloc = (int32_t)dlen;
      hdr.nused = (int32_t)-dlen;
      if (rc == 0) rc = AddNewBlock(fcb, blk->vbn, &hdr, compressed, 1);
    } else if (!chained && old.nalloc == dlen) {
      // The new data has exactly the old length, so the bytes are replaced where they are. The
      // vector needs a change only if the block went from raw to codec output or back.
      int64_t o = old.offset;
      rc = WriteAt(fcb->dffd, data, dlen, &o);
      hdr = old;
      hdr.nused = -old.nalloc;  // unchained
      if (rc == 0 && compressed != wasCompressed) rc = AddNewBlock(fcb, blk->vbn, &hdr, compressed, 1);
    } else if (!chained && old.offset + old.nalloc == fsize) {
      // Nothing follows this block in the file, so it can be written at the same place with
      // another length.
      hdr.offset = old.offset;
      int64_t alloc = compressed && grow > 0 ? PieceAlloc(fcb, dlen) : 0;
      if (alloc > 0) {
        DA_VBFIX f = {-1, 0, (int32_t)-dlen};
        rc = WritePiece(fcb, old.offset, &f, data, dlen);
        if (rc == 0) rc = WriteZeros(fcb, old.offset + fix + dlen, alloc - fix - dlen);
        hdr.nalloc = (int32_t)alloc;
        hdr.nused = (int32_t)-dlen;
      } else {
        int64_t o = old.offset;
        rc = WriteAt(fcb->dffd, data, dlen, &o);
        hdr.nalloc = (int32_t)dlen;
        hdr.nused = (int32_t)-dlen;
      }
      if (rc == 0) rc = AddNewBlock(fcb, blk->vbn, &hdr, compressed, 1);
    } else if (old.nalloc > fix) {
      int32_t pieces = 0;
      rc = FixupChain(fcb, blk->vbn, &old, chained, data, dlen, &pieces);
      if (rc == 0) {
        hdr.offset = old.offset;
        hdr.nalloc = old.nalloc;
        // A count of 0 makes nalloc + nused differ from 0, by which AddNewBlock knows a chained
        // block. Place and first allocation stay the same, so an entry already chained and of the
        // same form is left alone.
        hdr.nused = 0;  // chained
        if (compressed != wasCompressed || !chained) rc = AddNewBlock(fcb, blk->vbn, &hdr, compressed, 1);
      }
      if (rc == 0 && pieces > v->vbhdr.stat.maxchain) {
        v->vbhdr.stat.maxchain = pieces;
        v->vbhdr.stat.maxchainvbn = (int32_t)blk->vbn;
        v->flags |= DA_VBF_HEAD;
      }
    } else {
      // The old place is too small even for a piece header, so the block moves to the end and its
      // entry is changed to match.
      rc = WriteAt(fcb->dffd, data, dlen, &hdr.offset);
      hdr.nalloc = (int32_t)dlen;
      hdr.nused = (int32_t)-dlen;
      if (rc == 0) rc = AddNewBlock(fcb, blk->vbn, &hdr, compressed, 1);
    }
    if (rc != 0) return rc;
    blk->blockOffset = hdr.offset;
  }
  v->gen++;
  // Cursors keep their own copy of a vector, which would still show the old place of this block.
  DropCursorVecs(v, blk->vbn / v->vbhdr.vbvspan);
  return 0;
}

// Puts a new root above the old one, which becomes its entry 0, so the vectors already stored keep
// their numbers. It is reached when a vector number passes what the present levels can hold.
hs_int32_t AddNewLevel(DA_FCB* fcb) {
  DA_VBCB* v = Vb(fcb);
  DA_VBHEAD* h = &v->vbhdr;
  // The directory holds DA_VBMAXLEVELS levels and no more.
  if (h->numlevels >= DA_VBMAXLEVELS) return DA_ASSERT();
  DA_VBDNODE* n = nullptr;
  hs_int32_t rc = NodeCache(v, h->numlevels, &n);
  if (rc != 0) return rc;
  DA_VBDIR* d = n->vbdir;
  d->level = h->numlevels;
  d->nused = 1;
  for (int64_t& o : d->offsets) o = -1;
  d->offsets[0] = h->rootOffset;
  n->offset = -1;
  int64_t off = -1;
  // The node is written before the head that names it, so the head on disk never points at a place
  // not yet written. The cache stays marked empty until both writes are done.
  rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, d, kDirLen, &off);
  if (rc != 0) return rc;
  int32_t oldLevels = h->numlevels;
  int64_t oldRoot = h->rootOffset;
  h->numlevels++;
  h->rootOffset = off;
  rc = WriteHead(fcb);
  if (rc != 0) {
    // The failed write may have changed the head on disk, so the old values are put back and
    // written again. If that fails too, memory and file may disagree, hence the different answer.
    h->numlevels = oldLevels;
    h->rootOffset = oldRoot;
    hs_int32_t rc2 = WriteHead(fcb);
    if (rc2 != 0) {
      DA_ASSERT();
      hsprint("AddNewLevel: Restore of da_vbhead_t failed: DS=%s Reason=%s\n", fcb->iname,
              hsstrer(rc2));
      return DA_RC_UNUSABLE;
    }
    return rc;
  }
  v->maxvbvnlevel *= DA_VBDIRENTS;
  n->offset = off;
  n->dirty = 0;
  return 0;
}

// Enters a block's place in the shared vector cache, adding directory levels, nodes or a vector
// where needed. The data must already be in the file, as hdr carries its offset.
hs_int32_t AddNewBlock(DA_FCB* fcb, hs_obsno_t vbn, const DA_VBFIX* hdr, int32_t compressed,
                       int32_t update) {
  DA_VBCB* v = Vb(fcb);
  DA_VBHEAD* h = &v->vbhdr;
  int64_t span = h->vbvspan;
  if (vbn < 0 || span < 1 || !v->vbvnode.vbvec) return DA_RC_INVALID;
  hs_obsno_t vno = vbn / span;
  int64_t ic = vbn % span;
  hs_int32_t rc;
  while (vno >= v->maxvbvnlevel) {
    rc = AddNewLevel(fcb);
    if (rc != 0) return rc;
  }
  int64_t off = h->rootOffset;
  hs_obsno_t d = v->maxvbvnlevel / DA_VBDIRENTS;
  hs_obsno_t vv = vno;
  DA_VBDNODE* n = nullptr;
  for (int32_t level = h->numlevels - 1;; level--) {
    rc = LoadNode(fcb, level, off, &n, "AddNewBlock");
    if (rc != 0) return rc;
    hs_obsno_t k = vv / d;
    if (level == 0) break;
    // An inner node is missing. Its empty form goes to the file first and the parent's entry
    // second, then the next round loads it back into its own cache.
    if (k >= n->vbdir->nused) {
      if (n->vbdir->nused >= DA_VBDIRENTS) {
        rc = DA_ASSERT();
        hsprint("AddNewBlock: VBDIR overflow: DS=%s vbn=%lld level=%d\n", fcb->iname,
                (long long)vbn, (int)level);
        return rc;
      }
      // Entries are filled without gaps.
      if (k != n->vbdir->nused) return DA_ASSERT();
      DA_VBDIR fresh;
      fresh.level = level - 1;
      fresh.nused = 0;
      for (int64_t& o : fresh.offsets) o = -1;
      int64_t noff = -1;
      rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, &fresh, kDirLen, &noff);
      if (rc != 0) return rc;
      n->vbdir->offsets[k] = noff;
      n->vbdir->nused++;
      rc = WriteNode(fcb, n);
      if (rc != 0) return rc;
    }
    off = n->vbdir->offsets[k];
    vv -= k * d;
    d /= DA_VBDIRENTS;
  }
  DA_VBVNODE* node = &v->vbvnode;
  da_vbvec_t* vbv = &node->vbv;
  hs_obsno_t k = vv;
  int32_t a = (int32_t)(compressed ? hdr->nalloc : -hdr->nalloc);
  // Bare data has nused equal to minus nalloc, so 900 and -900 add up to 0. A piece with a header
  // has a larger allocation, say 1000 for 900 bytes, and the sum is not 0.
  bool isChained = hdr->nalloc + hdr->nused != 0;
  if (k < n->vbdir->nused) {
    int64_t voff = n->vbdir->offsets[k];
    if (voff < 0) return DA_ASSERT();
    rc = LoadVec(fcb, node, voff, vno);
    if (rc != 0) return rc;
    // A block that is new must find its slot free; only an update may replace an entry.
    if (!update && vbv->com.offsets[ic] != -1) {
      rc = DA_ASSERT();
      hsprint("AddNewBlock: VBVEC slot in use: DS=%s vbn=%lld ic=%d vecic=%d\n", fcb->iname,
              (long long)vbn, (int)ic, (int)k);
      return rc;
    }
  } else {
    // New blocks come in order, so a vector is first needed by its slot 0. Another slot here means
    // that blocks were skipped.
    if (ic != 0) {
      rc = DA_ASSERT();
      hsprint("AddNewBlock: Bad vecic: DS=%s vbn=%lld ic=%d vecic=%d\n", fcb->iname, (long long)vbn,
              (int)ic, (int)k);
      return rc;
    }
    if (n->vbdir->nused >= DA_VBDIRENTS) {
      rc = DA_ASSERT();
      hsprint("AddNewBlock: VBDIR overflow: DS=%s vbn=%lld level=%d\n", fcb->iname, (long long)vbn, 0);
      return rc;
    }
    if (k != n->vbdir->nused) return DA_ASSERT();
    // The shared buffer still holds the previous vector, whose changes must be saved before it is
    // cleared.
    rc = WriteVec(fcb, node);
    if (rc != 0) return rc;
    dabkemptyvec(node);
    memset(node->vbvec, 0, (size_t)h->vbvecsize);
    for (int64_t i = 0; i < span; i++) vbv->com.offsets[i] = -1;
    if (HeadVersion(h) >= 2) *NextLink(v, node->vbvec) = -1;
    vbv->com.offsets[ic] = hdr->offset;
    SetAlloc(v, vbv, ic, a);
    SetChained(vbv, ic, isChained);
    int64_t voff = -1;
    // The vector is written with its first entry already set, and only then does the directory
    // point to it.
    rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, node->vbvec, h->vbvecsize, &voff);
    if (rc != 0) return rc;
    node->offset = voff;
    node->vbvno = vno;
    n->vbdir->offsets[k] = voff;
    n->vbdir->nused++;
    rc = WriteNode(fcb, n);
    if (rc != 0) return rc;
    if (HeadVersion(h) >= 2) {
      if (h->lastOffset >= 0) {
        // This is the link field of the previous vector, the same last 8 bytes that NextLink
        // finds. Setting it lets a sequential reader reach the new vector without the directory.
        int64_t lo = h->lastOffset + h->vbvecsize - 8;
        rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, &voff, 8, &lo);
        if (rc != 0) return rc;
      }
      h->lastOffset = voff;
      v->flags |= DA_VBF_HEAD;
    }
    return 0;
  }
  vbv->com.offsets[ic] = hdr->offset;
  SetAlloc(v, vbv, ic, a);
  SetChained(vbv, ic, isChained);
  // An existing vector is changed only in memory. It is written when LoadVec needs the buffer,
  // when a new vector takes it over, or by Flush.
  node->dirty = 1;
  return 0;
}

}  // namespace davb

extern "C" {

// Creates an empty store: one leaf node, then the head that names it, then the data set header
// that names the head. Each write needs the offset from the one before. The geometry stays 0 until
// davbgeom sets it.
hs_int32_t daivbcb(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd || fcb->vbcb) return DA_RC_INVALID;
  hs_int32_t rc = NewVbcb(fcb);
  if (rc != 0) return rc;
  DA_VBCB* v = Vb(fcb);
  DA_VBDNODE* n = nullptr;
  rc = NodeCache(v, 0, &n);
  if (rc == 0) {
    n->vbdir->level = 0;
    n->vbdir->nused = 0;
    for (int64_t& o : n->vbdir->offsets) o = -1;
    int64_t off = -1;
    rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, n->vbdir, kDirLen, &off);
    if (rc == 0) n->offset = off;
  }
  if (rc == 0) {
    DA_VBHEAD* h = &v->vbhdr;
    memset(h, 0, sizeof *h);
    h->version = DA_VBHEAD_VER;
    h->length = kHeadLen;
    h->rootOffset = n->offset;
    h->numlevels = 1;
    h->lastOffset = -1;
    // Starts at the largest value so that the first overflow piece sets the minimum.
    h->stat.minovflsize = 0x7fffffff;
    int64_t off = -1;
    rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, h, kHeadLen, &off);
    if (rc == 0) {
      fcb->dshdr.links[DA_LINK_BDIR] = off;
      fcb->flags |= DA_FCB_DSF;
      off = fcb->hdrOff;
      rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, &off);
    }
  }
  // FreeVbcb also clears fcb->vbcb, so a failed call leaves no half-made store behind.
  if (rc != 0) FreeVbcb(fcb);
  return rc;
}

// Sets span, entry type and vector size in the head and writes it at once. It must come before
// MakeShared, which cuts its buffers by these values. If the write fails, the old head is put back
// in memory.
hs_int32_t davbgeom(DA_FCB* fcb, const DA_VBGEOM* geo) {
  if (!fcb || !geo || !fcb->vbcb) return DA_RC_INVALID;
  DA_VBCB* v = Vb(fcb);
  pthread_mutex_lock(&v->vblock);
  DA_VBHEAD save = v->vbhdr;
  v->vbhdr.vbvspan = geo->vbvspan;
  v->vbhdr.vbvtype = geo->vbvtype;
  v->vbhdr.vbvecsize = geo->vbvecsize;
  hs_int32_t rc = WriteHead(fcb);
  if (rc != 0) v->vbhdr = save;
  pthread_mutex_unlock(&v->vblock);
  return rc;
}

hs_int32_t dalvbcb(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  // A link of -1 means that the table has no such store: the answer is 0 and fcb->vbcb stays null.
  if (fcb->dshdr.links[DA_LINK_BDIR] == -1) return 0;
  if (fcb->vbcb) return DA_RC_INVALID;
  hs_int32_t rc = NewVbcb(fcb);
  if (rc != 0) return rc;
  Vb(fcb)->maxvbn = MaxVbn(fcb);
  rc = ReadHead(fcb);
  if (rc != 0) FreeVbcb(fcb);
  return rc;
}

// Takes up the state of the files again. The caches are emptied without being written, so changes
// held only there are dropped; a writer must call daflvbcb first. Without a store there is nothing
// to do and the answer is 0.
hs_int32_t darfvbcb(DA_FCB* fcb) {
  if (!fcb || !fcb->vbcb) return fcb ? 0 : DA_RC_INVALID;
  DA_VBCB* v = Vb(fcb);
  pthread_mutex_lock(&v->vblock);
  v->maxvbn = MaxVbn(fcb);
  dabkempty(&v->ioblk);
  dabkempty(&v->newblk);
  v->curblk = nullptr;
  dabkemptyvec(&v->vbvnode);
  for (DA_LIST* l = v->viocbs.next; l != &v->viocbs; l = l->next) {
    DA_VIOCB* c = reinterpret_cast<DA_VIOCB*>(reinterpret_cast<char*>(l) - offsetof(DA_VIOCB, list));
    dabkemptyvec(&c->vbvnode);
  }
  // The count moves on here as it does after each stored block.
  v->gen++;
  DA_VBHEAD keep = v->vbhdr;
  hs_int32_t rc = ReadHead(fcb);
  if (rc == 0 && v->iobuf &&
      (v->vbhdr.vbvecsize != keep.vbvecsize || v->vbhdr.vbvspan != keep.vbvspan ||
       v->vbhdr.vbvtype != keep.vbvtype)) {
    // The shared buffer was laid out for the old geometry.
    rc = DA_ASSERT();
  }
  pthread_mutex_unlock(&v->vblock);
  return rc;
}

hs_int32_t daflvbcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  if (!fcb->vbcb) return 0;
  DA_VBCB* v = Vb(fcb);
  pthread_mutex_lock(&v->vblock);
  hs_int32_t rc = Flush(fcb);
  pthread_mutex_unlock(&v->vblock);
  return rc;
}

hs_int32_t dafvbcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  if (!fcb->vbcb) return 0;
  DA_VBCB* v = Vb(fcb);
  hs_int32_t rc = 0;
  pthread_mutex_lock(&v->vblock);
  // A table open for input is not written. A failed flush does not keep the store alive; its code
  // is returned after the memory is gone.
  if (fcb->mode != DA_OMINPUT && fcb->mdfd && fcb->dffd) rc = Flush(fcb);
  if (!hslempty(&v->viocbs)) DA_ASSERT();
  // The mutex must be released first, because FreeVbcb destroys it.
  pthread_mutex_unlock(&v->vblock);
  FreeVbcb(fcb);
  return rc;
}

}  // extern "C"
