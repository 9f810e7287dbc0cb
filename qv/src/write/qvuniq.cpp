// Unique keys of appended batches: a pool of accepted keys per unique index
// drops the rows of a batch whose key is already in the index or taken by
// an earlier row of the batch; dropped rows are counted and, in save mode,
// written to a duplicate-rejects table made in the table's library.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dacol.h"
#include "dahelp.h"
#include "darc.h"
#include "dastrp.h"
#include "hs.h"
#include "hsutil.h"
#include "ixbld.h"
#include "qvixint.h"

using namespace qvixint;

namespace {

constexpr int32_t kIxNameLen = 32;  // the index-name column of the rejects table
constexpr int kMaxNames = 100;      // names tried for the rejects table
// Blank-padded to 8 bytes with no terminating zero, so it must be used as a fixed-length field,
// not as a C string.
const char kDataType[8] = {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' '};

int32_t KeyLen(const QV_IXHDL* ix) { return ix->kstr->length; }

// The index's own key description wins; otherwise the open file's is used, and null is returned
// when neither exists. Lookup and insert in qvcuniq both call this, so a tree is searched in the
// order in which it was built.
SKB_KEY* Skb(const QV_IXHDL* ix) {
  if (ix->kstr->skb) return ix->kstr->skb;
  return ix->fp && ix->fp->ix_private ? ix->fp->ix_private->skbp : nullptr;
}

// The first unclaimed node of the pool. It stays the same node until qvcuniq advances xbaseoff, so
// a key written here without claiming it is simply overwritten by the next row.
QV_XNODE* NextNode(QV_UCX* u) { return reinterpret_cast<QV_XNODE*>(u->xbase + u->xbaseoff); }

// The blank fill also covers the len field, so len has to be set after it. The caller must pass a
// len that fits the name field.
U_SNAME Counted(const char* s, int len) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)len;
  memcpy(n.name, s, (size_t)len);
  return n;
}

}  // namespace

extern "C" {

// While this is null, qvdsdup derives the seed from the process id and the time. A function set
// here decides the first table name tried.
uint32_t (*qvdsdup_seed)(void) = nullptr;

// Gives each unique index a pool for batches of up to nxnodes rows. The walk stops at the first
// index that is not unique, so unique indexes must stand at the front of the list, here and in the
// other pool functions. Header and nodes are one allocation, released by a single free. The new
// pool is allocated before the old one is freed, so an index whose allocation fails keeps its old
// pool.
int32_t qviuniq(QV_YOEHDL* yoe, int32_t nxnodes) {
  QV_LIST* h = Ixs(yoe);
  if (nxnodes < 1) nxnodes = 1;
  for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next) {
    QV_IXHDL* ix = Ix(l);
    // Rounded up to 8 so that every node in the array stays aligned. With a tree header of 24
    // bytes and a key of 10, 24 + 10 + 7 = 41 is masked down to 40.
    int32_t nodesize = (int32_t)((sizeof(zavlS) + (size_t)KeyLen(ix) + 7) & ~(size_t)7);
    size_t hdr = (sizeof(QV_UCX) + 7) & ~(size_t)7;
    QV_UCX* u = static_cast<QV_UCX*>(calloc(1, hdr + (size_t)nodesize * (size_t)nxnodes));
    if (!u) return QV_RC_IXNOMEM;
    u->nxnodes = nxnodes;
    u->nxfree = nxnodes;
    u->nodesize = nodesize;
    u->xbase = reinterpret_cast<unsigned char*>(u) + hdr;
    free(ix->ucx);
    ix->ucx = u;
  }
  return 0;
}

// Empties the pools without freeing them. The old keys stay in memory but are unreachable once
// xtree is null.
void ResetUnique(QV_YOEHDL* yoe) {
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next) {
    QV_UCX* u = Ix(l)->ucx;
    if (!u) continue;
    u->nxfree = u->nxnodes;
    u->xbaseoff = 0;
    u->xtree = nullptr;
  }
}

// With ucx null, qvcuniq refuses batches with QV_RC_POOLFULL until qviuniq has run again.
void qvfruniq(QV_YOEHDL* yoe) {
  if (yoe->wr.numunique <= 0) return;
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next) {
    free(Ix(l)->ucx);
    Ix(l)->ucx = nullptr;
  }
}

// Filters the batch in place and returns the number of surviving rows in numobs. The pools are
// reset first and so know this batch alone; a key from an earlier batch is recognised only if it
// is already in the index file.
int32_t qvcuniq(QV_YOEHDL* yoe, hs_obsno_t startobs, unsigned char* obsbuf, int32_t* numobs) {
  (void)startobs;
  ResetUnique(yoe);
  QV_LIST* h = Ixs(yoe);
  int32_t obslen = yoe->fid->xoehdr->obslen;
  int32_t n = *numobs;
  // A batch the pools cannot hold is refused whole, before any row is
  // dropped or counted.
  for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next)
    if (!Ix(l)->ucx || Ix(l)->ucx->nxnodes < n) return QV_RC_POOLFULL;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    unsigned char* row = obsbuf + (size_t)i * (size_t)obslen;
    QV_IXHDL* rejectedby = nullptr;
    for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next) {
      QV_IXHDL* ix = Ix(l);
      QV_UCX* u = ix->ucx;
      // Zero means the key is not in the index yet, and QV_RC_DUPKEY that it is; any other status
      // ends the batch. The key read from keybuf below belongs to the row passed here.
      int32_t rc = ix->fp->fp.find(ix->fp, row, 0, nullptr);
      if (rc != 0 && rc != QV_RC_DUPKEY) return rc;
      if (rc == 0) {
        const void* key = ix->fp->fp.keybuf(ix->fp);
        if (zavl_find_skb(u->xtree, key, (int)offsetof(QV_XNODE, value), Skb(ix), KeyLen(ix))) {
          rc = QV_RC_DUPKEY;
        } else {
          if (u->nxfree == 0) return QV_RC_POOLFULL;
          // The key is parked in the free node but not claimed, because a later index may still
          // reject the row.
          memcpy(NextNode(u)->value, key, (size_t)KeyLen(ix));
        }
      }
      if (rc == QV_RC_DUPKEY) {
        rejectedby = ix;
        break;
      }
    }
    if (rejectedby) {
      DupKey(yoe, rejectedby, row);
      continue;
    }
    // Claims the parked nodes once every unique index has accepted the row. Inserting during the
    // checks would leave a rejected row's key in the earlier pools, and a later valid row with
    // that key would be dropped.
    for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next) {
      QV_IXHDL* ix = Ix(l);
      QV_UCX* u = ix->ucx;
      zavlP node = &NextNode(u)->t;
      if (zavl_add_skb(&u->xtree, node, (int)offsetof(QV_XNODE, value), Skb(ix), KeyLen(ix)) != node) {
        if (u->nxfree > 0) QV_ASSERT();
        return QV_RC_POOLFULL;
      }
      --u->nxfree;
      u->xbaseoff += u->nodesize;
    }
    // Closes the gaps left by dropped rows. If row 1 of 4 is rejected, row 2 moves to slot 1 and
    // row 3 to slot 2, and numobs becomes 3.
    if (kept != i) memmove(obsbuf + (size_t)kept * (size_t)obslen, row, (size_t)obslen);
    ++kept;
  }
  *numobs = kept;
  return 0;
}

// Counts the dropped row and remembers the first index that rejected one. In save mode the rejects
// table is created at the first duplicate and reused for later ones.
int32_t DupKey(QV_YOEHDL* yoe, QV_IXHDL* ix, const unsigned char* obs) {
  ++yoe->wr.numskip;
  if (yoe->wr.uniqind.len <= 0) yoe->wr.uniqind = ix->name;
  if (yoe->wr.dupmode != QV_DUPSAVE) return 0;
  int32_t rc = 0;
  if (!yoe->wr.dupds) rc = qvdsdup(yoe, &yoe->wr.dupds);
  if (rc == 0) rc = qvwruds(yoe->wr.dupds, obs, &ix->name);
  // The row is dropped from the batch whatever happened to it here; a row
  // that did not reach the rejects table leaves the failure for the
  // append's status, so that the append does not report success.
  if (rc != 0 && yoe->auxrc == 0) yoe->auxrc = rc;
  return rc;
}

// Builds the rejects table with the source columns plus one for the index name. The caller
// receives a handle only on full success, to be released with qvfruds.
int32_t qvdsdup(QV_YOEHDL* yoe, QV_UDSHDL** udsp) {
  *udsp = nullptr;
  QV_UDSHDL* uds = static_cast<QV_UDSHDL*>(calloc(1, sizeof(QV_UDSHDL)));
  if (!uds) return QV_RC_IXNOMEM;
  uds->yoe = yoe;
  DA_FID* src = yoe->fid;
  DA_XOEHEAD* sh = src->xoehdr;
  int32_t n = src->numvar ? *src->numvar : sh->nvar;
  DA_NAMESTR* vars = static_cast<DA_NAMESTR*>(calloc((size_t)n + 1, sizeof(DA_NAMESTR)));
  if (!vars) {
    free(uds);
    return QV_RC_IXNOMEM;
  }
  int32_t pos = 0;
  for (int32_t i = 0; i < n; ++i) {
    DA_NAMESTR& d = vars[(size_t)i];
    d = src->vars[i];
    // Columns are packed without gaps, in source order: lengths 8 and 3 give positions 0 and 8,
    // and the index name starts at 11. qvwruds relies on this layout.
    d.npos = pos;
    d.npos2 = d.nipos = 0;
    d.nvar0 = i + 1;
    d.namepid = d.labelpid = d.nformpid = d.niformpid = DA_STRP_NONE;
    pos += d.nlng;
  }
  // The index-name column: the first "XXX%5.5d" no source column has.
  char vname[16];
  for (int k = 0; k <= 99999; ++k) {
    snprintf(vname, sizeof vname, "XXX%5.5d", k);
    bool taken = false;
    for (int32_t i = 0; i < n && !taken; ++i)
      taken = src->vars[i].name_l == 8 && src->vars[i].name && hscasecmp(src->vars[i].name, vname, 8) == 0;
    if (!taken) break;
  }
  static const char kLabel[] = "Duplicate index name";
  DA_NAMESTR& x = vars[(size_t)n];
  memset(&x, 0, sizeof x);
  x.name = vname;
  x.name_l = 8;
  x.label = const_cast<char*>(kLabel);
  x.label_l = (int16_t)(sizeof kLabel - 1);
  x.type = DA_NSCHAR;
  x.nlng = kIxNameLen;
  x.npos = pos;
  x.nvar0 = n + 1;
  x.namepid = x.labelpid = x.nformpid = x.niformpid = DA_STRP_NONE;

  DA_OPNSTR r;
  memset(&r, 0, sizeof r);
  memcpy(r.dstype, "_REJECTS", 8);
  r.mode = DA_OMOUTPUT;
  r.blocksize = sh->blocksize;
  r.idxsegsize = sh->idxsegsize;
  memcpy(r.who_created, sh->who_created, sizeof r.who_created);
  memcpy(r.who_modified, sh->who_modified, sizeof r.who_modified);
  r.credate = r.moddate = hsdttme();
  r.label.len = (int16_t)snprintf(r.label.text, sizeof r.label.text, "Duplicate rejects from %.*s",
                                  NameLen(yoe->memname), yoe->memname.name);
  if (src->owninfo) memcpy(r.owner_token, src->owninfo, sizeof r.owner_token);
  if (src->rv_120) memcpy(r.rv_120.dsreqv, src->rv_120->dsreqv, sizeof r.rv_120.dsreqv);
  memcpy(r.locale, sh->locale, sizeof r.locale);
  r.encoding_cei = sh->encoding_cei;

  DA_LIB* lp = yoe->lib;
  uint32_t seed = qvdsdup_seed ? qvdsdup_seed() : (uint32_t)getpid() | (uint32_t)time(nullptr);
  int32_t rc = DA_RC_EXISTS;
  // rc starts as DA_RC_EXISTS to enter the loop and keeps that value when a used name is skipped.
  // Any other open result ends the search.
  for (int tries = 0; tries < kMaxNames && rc == DA_RC_EXISTS; ++tries, ++seed) {
    char nm[16];
    snprintf(nm, sizeof nm, "%8.8X", seed);
    // Replaces the first hex digit, so seed 0x1234ABCD gives _234ABCD.
    nm[0] = '_';
    uds->name = Counted(nm, 8);
    r.name = uds->name;
    // An output open of an existing member would replace it at close: a
    // name in use is skipped before the open.
    if (qvexist(lp, &uds->name, kDataType, nullptr, nullptr) == 0) continue;
    rc = lp->mt.openfid(lp, &r, &uds->fid);
    if (rc < 0) uds->fid = nullptr;
  }
  if (rc >= 0) {
    rc = uds->fid->head.mt.defvars(uds->fid, n + 1, vars);
    if (rc == 0) rc = uds->fid->head.mt.getiocb(uds->fid, 0x14, &uds->iocb);
    if (rc == 0) {
      DA_XOEHEAD* dh = uds->fid->xoehdr;
      rc = damkiob(dh->obslen, dh->blockfactor > 0 ? dh->blockfactor : 1, 1, 1, &uds->iobvec, &uds->iosize);
    }
    if (rc == 0) {
      rc = uds->iocb->mt.setbuf(uds->iocb, uds->iobvec, uds->iosize);
      // A positive status from setbuf counts as success, but the test below treats any nonzero rc
      // as failure.
      if (rc > 0) rc = 0;
    }
  }
  free(vars);
  if (rc != 0) {
    hsprint("qvdsdup: Error creating dup obs spill table: Error=%s\n", hsstrer(rc));
    qvfruds(uds, 1);
    return rc;
  }
  yoe->wr.uniqds = uds->name;
  yoe->wr.uniqvar = Counted(vname, 8);
  *udsp = uds;
  return 0;
}

// Appends one row to the buffer and writes the buffer out when it is full. Source positions are
// used for reading, packed ones for writing.
int32_t qvwruds(QV_UDSHDL* uds, const unsigned char* obs, const U_SNAME* ixname) {
  DA_FID* src = uds->yoe->fid;
  int32_t n = src->numvar ? *src->numvar : src->xoehdr->nvar;
  int32_t reclen = uds->fid->xoehdr->obslen;
  char* out = uds->iobvec->bufptr + uds->offset;
  int32_t at = 0;
  for (int32_t i = 0; i < n; ++i) {
    const DA_NAMESTR& d = src->vars[i];
    // Returning before numobs and offset advance means the half-built row is not counted and the
    // next one overwrites it.
    if (at + d.nlng > reclen) return (int32_t)0x80000220;
    memcpy(out + at, obs + d.npos, (size_t)d.nlng);
    at += d.nlng;
  }
  if (at + kIxNameLen > reclen) return (int32_t)0x80000220;
  memset(out + at, ' ', kIxNameLen);
  memcpy(out + at, ixname->name, (size_t)NameLen(*ixname));
  ++uds->numobs;
  uds->offset += reclen;
  // Flushes as soon as another row would not fit, so there is room for a full row on entry. With
  // 100 bytes and rows of 40, the flush comes after the second row, as 80 + 40 exceeds 100.
  if (uds->offset + reclen > uds->iosize) {
    uds->iobvec->numobs = uds->numobs;
    uds->iobvec->locator = -1;
    int32_t rc = uds->iocb->mt.dawritev(uds->iocb, 1);
    uds->offset = 0;
    uds->numobs = 0;
    if (rc != 0) return rc;
  }
  return 0;
}

// Releases a handle in any state of construction, which lets qvdsdup use it for its own failures.
// With del set, buffered rows are discarded and the table is deleted after it is closed.
int32_t qvfruds(QV_UDSHDL* uds, int32_t del) {
  if (!uds) return 0;
  if (!del && uds->numobs > 0 && uds->iocb) {
    uds->iobvec->numobs = uds->numobs;
    uds->iobvec->locator = -1;
    int32_t rc = uds->iocb->mt.dawritev(uds->iocb, 1);
    if (rc != 0)
      hsprint("Flush failed on utility data set %.*s: Reason=%s\n", NameLen(uds->name), uds->name.name,
              hsstrer(rc));
  }
  // The control block was given the buffer through setbuf, so it goes before the buffer does.
  if (uds->iocb) uds->iocb->mt.freeiocb(uds->iocb);
  if (uds->iobvec) dafriob(uds->iobvec);
  if (uds->fid) {
    DA_FID* f = uds->fid;
    f->head.mt.closefid(f);
    if (del) {
      DA_LIB* lp = uds->yoe->lib;
      lp->mt.delete_(lp, &uds->name, kDataType);
    }
  }
  free(uds);
  return 0;
}

}  // extern "C"
