// The table control block: flush, close, revision update, refresh after
// another process's change, the moved string pool header, temporary names
// and the codec side of a new table's columns.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dabcb.h"
#include "dacol.h"
#include "dacur.h"
#include "dacurint.h"
#include "dadmp.h"
#include "dafcb.h"
#include "dafcbp.h"
#include "daidxp.h"
#include "darcmeta.h"

namespace {

// Temporary names tried before giving up.
constexpr int32_t kMaxTempNames = 1000;

bool Writing(const DA_FCB* fcb) { return fcb->mode != DA_OMINPUT; }
bool IsAcl(const DA_FCB* fcb) { return fcb->xoe.xoe.semtype == DA_SEMRYXOACL; }

void Log(const char* fmt, const DA_FCB* fcb, hs_int32_t rc) { hsprint(fmt, fcb->iname, hsstrer(rc)); }

// Writes a record at its link; a record not linked yet is appended and
// linked, and the file header is marked for writing.
hs_int32_t WriteLinked(DA_FCB* fcb, int32_t link, const void* rec, int32_t len) {
  int64_t off = fcb->dshdr.links[link];
  hs_int32_t rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, rec, len, &off);
  if (rc == 0 && fcb->dshdr.links[link] == -1) {
    fcb->dshdr.links[link] = off;
    fcb->flags |= DA_FCB_DSF;
  }
  return rc;
}

hs_int32_t WriteHeader(DA_FCB* fcb) {
  int64_t off = fcb->hdrOff;
  return fcb->mdfd->mt.fdwrite(fcb->mdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, &off);
}

// Gives the dynamic update share of a closing open back: the metadata
// file's sync, then shareLock.
void DropShare(DA_FCB* fcb) {
  if (!(fcb->locks & DA_FCBL_SHARE)) return;
  pthread_mutex_lock(&fcb->dynupdLock);
  if (fcb->mdfd) fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDUNSYNC, nullptr);
  pthread_mutex_unlock(&fcb->dynupdLock);
  pthread_rwlock_unlock(&fcb->shareLock);
}

hs_int32_t FreeCodec(DA_FCB* fcb, uint32_t disp) {
  DA_XCEXT* xc = fcb->xcext;
  hs_int32_t rc = 0;
  if (xc->hooked) {
    int baglen = xc->xchdr.baglen;
    xc->xcb->mt.close_hook(xc->xcthdl, &baglen, xc->xchdr.bagbuf);
    xc->hooked = 0;
    xc->xcthdl = nullptr;
    if (baglen >= 0 && baglen <= DA_XCBAGMAX) xc->xchdr.baglen = baglen;
    if ((disp & DA_FR_NORMAL) && Writing(fcb) && (xc->xcb->xcflags & DA_XC_RECORD) &&
        xc->xchdr.baglen > 0) {
      int64_t off = fcb->dshdr.links[DA_LINK_XC];
      rc = off == -1 ? DA_ASSERT()
                     : fcb->mdfd->mt.fdwrite(fcb->mdfd, &xc->xchdr, (int32_t)sizeof xc->xchdr, &off);
      if (rc != 0) Log("dafrfcb: XCHEAD write failed on %s: Reason=%s\n", fcb, rc);
    }
  }
  if (xc->xcb) dafrxcb(xc->xcb);
  memset(xc, 0, sizeof *xc);  // the key goes with it
  free(xc);
  fcb->xcext = nullptr;
  return rc;
}

void DestroyLocks(DA_FCB* fcb) {
  if (fcb->locks & DA_FCBL_INDEX) pthread_mutex_destroy(&fcb->indexLock);
  if (fcb->locks & DA_FCBL_UPDATE) pthread_rwlock_destroy(&fcb->updateLock);
  if (fcb->locks & DA_FCBL_ACL) daacsdestroy(fcb);
  if (fcb->locks & DA_FCBL_SHARE) pthread_rwlock_destroy(&fcb->shareLock);
  if (fcb->locks & DA_FCBL_DYNUPD) pthread_mutex_destroy(&fcb->dynupdLock);
  fcb->locks = 0;
}

// Takes the row header as read from the file, under the update lock
// taken for writing: an unchanged header is left alone, and the row and
// deleted-row counts, which cursors read without a lock, are stored
// atomically.
void TakeXoe(DA_FCB* fcb, const DA_XOEODS& xoe) {
  constexpr size_t from = offsetof(DA_XOEODS, xoe.numobs);
  constexpr size_t to = offsetof(DA_XOEODS, xoe.numdelete) + sizeof(int64_t);
  static_assert(to == from + 2 * sizeof(int64_t), "the two counts lie together");
  char* dst = reinterpret_cast<char*>(&fcb->xoe);
  const char* src = reinterpret_cast<const char*>(&xoe);
  if (memcmp(dst, src, from) == 0 && memcmp(dst + to, src + to, sizeof xoe - to) == 0 &&
      dacurnumobs(fcb) == xoe.xoe.numobs && dacurnumdel(fcb) == xoe.xoe.numdelete)
    return;
  memcpy(dst, src, from);
  memcpy(dst + to, src + to, sizeof xoe - to);
  dasetnumobs(fcb, xoe.xoe.numobs);
  dasetnumdel(fcb, xoe.xoe.numdelete);
  dacurrowschanged(fcb);
}

// The block's columns and index names are read at the first open, not
// again with the row header (darfmdf): a header read again counts the
// same columns and indexes, and every column lies inside its rows.  The
// block caches of a codec-block table and its cursors' block buffers are
// made for the blocks' geometry of the open, which stored blocks keep: a
// header read again keeps it too.  The caller holds the update lock.
hs_int32_t KeepsLists(DA_FCB* fcb, const DA_XOEHEAD& x) {
  const DA_XOEHEAD* was = &fcb->xoe.xoe;
  const bool blocks = was->semtype == DA_SEMXCVBS || was->semtype == DA_SEMXCFBS;
  const char* why = nullptr;
  if (x.nvar != was->nvar)
    why = "its count of columns changed under an open";
  else if (x.nindexes != was->nindexes)
    why = "its count of indexes changed under an open";
  else if (blocks && (x.semtype != was->semtype || x.obslen != was->obslen || x.ioreclen != was->ioreclen ||
                      x.odsreclen != was->odsreclen || x.blocksize != was->blocksize ||
                      x.blockfactor != was->blockfactor))
    why = "its blocks' geometry changed under an open";
  for (int32_t i = 0; !why && fcb->vars && i < x.nvar; i++)
    if ((int64_t)fcb->vars[i].npos + fcb->vars[i].nlng > (int64_t)x.obslen)
      why = "one of its columns lies outside its rows";
  return why ? dadamaged(fcb->iname, fcb->inameLen, why) : 0;
}

}  // namespace

extern "C" {

hs_int32_t daflfcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  if (!fcb->mdfd) return 0;
  hs_int32_t result = 0;
  if ((fcb->flags & DA_FCB_IDX) && fcb->xoe.xoe.nindexes > 0) {
    hs_int32_t rc = daidxflush(fcb);
    if (rc == 0)
      fcb->flags &= ~DA_FCB_IDX;
    else
      result = rc;
  }
  if (fcb->phdl) {
    hs_int32_t rc = daflstrp(fcb->phdl);
    if (rc != 0) result = rc;
  }
  if (fcb->flags & DA_FCB_OWNER) {
    hs_int32_t rc = WriteLinked(fcb, DA_LINK_OWNER, &fcb->owner, (int32_t)sizeof fcb->owner);
    if (rc == 0)
      fcb->flags &= ~DA_FCB_OWNER;
    else
      result = rc;
  }
  // Deleted-row bitmaps changed in memory go out with the row header that
  // counts them.
  if (fcb->dmpcb) {
    hs_int32_t rc = dadmflush(fcb);
    if (rc != 0) result = rc;
  }
  if (fcb->flags & DA_FCB_XOE) {
    hs_int32_t rc = dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
    if (rc == 0)
      fcb->flags &= ~DA_FCB_XOE;
    else
      result = rc;
  }
  if (fcb->flags & DA_FCB_DSF) {
    hs_int32_t rc = WriteHeader(fcb);
    if (rc == 0)
      fcb->flags &= ~DA_FCB_DSF;
    else
      result = rc;
  }
  return result;
}

hs_int32_t dafrfcb(DA_FCB* fcb, uint32_t disp) {
  if (!fcb) return DA_RC_INVALID;
  if (--fcb->refCount > 0) {
    // Other opens keep the block: the closing open's share goes now.
    if (disp & DA_FR_SHARED) DropShare(fcb);
    return 0;
  }
  hs_int32_t last = 0;
  hs_int32_t rc;
  bool acl = IsAcl(fcb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if ((disp & DA_FR_NORMAL) && (fcb->flags & DA_FCB_DIRTY)) {
    if (acl) DA_ASSERT();
    rc = daflfcb(fcb);
    if (rc != 0) {
      Log("dafrfcb: FCB flush failed on %s: Reason=%s\n", fcb, rc);
      last = rc;
    }
  }
  if (x->semtype == DA_SEMXCVBS && fcb->vbcb) {
    rc = dafvbcb(fcb);
    if (rc != 0) {
      Log("dafrfcb: Free VBCB failed on %s: Reason=%s\n", fcb, rc);
      last = rc;
    }
  }
  if (x->semtype == DA_SEMXCFBS && fcb->fbcb) {
    rc = daffbcb(fcb);
    if (rc != 0) {
      Log("dafrfcb: Free FBCB failed on %s: Reason=%s\n", fcb, rc);
      last = rc;
    }
  }
  if (fcb->xcext) {
    rc = FreeCodec(fcb, disp);
    if (rc != 0) last = rc;
  }
  if (fcb->dmpcb) {
    rc = acl ? daframp(fcb) : dafrdmp(fcb);
    if (rc != 0) {
      Log("dafrfcb: Free delete map failed on %s: Reason=%s\n", fcb, rc);
      last = rc;
    }
  }
  if (disp & DA_FR_NORMAL) {
    rc = daidxclose(fcb);
    if (rc != 0) last = rc;
  }
  free(fcb->indexes);
  fcb->indexes = nullptr;
  dafrvars(fcb);
  if (fcb->phdl) {
    rc = dafrstrp(fcb->phdl);
    fcb->phdl = nullptr;
    if (rc != 0) {
      Log("dafrfcb: String pool free failed on %s: Reason=%s\n", fcb, rc);
      last = rc;
    }
  }
  if (fcb->dffd) {
    rc = fcb->dffd->mt.fdclose(fcb->dffd);
    fcb->dffd = nullptr;
    if (rc != 0) {
      Log("dafrfcb: DPF DAFDCLOSE failed on %s: Reason=%s\n", fcb, rc);
      last = rc;
    }
  }
  if (fcb->mdfd) {
    if (!acl && (disp & DA_FR_NORMAL) && Writing(fcb)) {
      fcb->dshdr.flags &= ~DA_DSF_NEW;
      int64_t off = fcb->hdrOff + (int64_t)offsetof(DA_DSFHEAD, flags);
      rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, &fcb->dshdr.flags, (int32_t)sizeof fcb->dshdr.flags,
                                 &off);
      if (rc != 0) {
        Log("dafrfcb: DSFHEAD writeback failed on %s: Reason=%s\n", fcb, rc);
        last = rc;
      }
    }
    if ((disp & DA_FR_NORMAL) && !(fcb->oflags & DA_FCB_NOREV) && !acl &&
        (fcb->mode == DA_OMUPDATE || fcb->mode == DA_OMUTIL)) {
      rc = dauprev(fcb);
      if (rc != 0) {
        Log("dafrfcb: Revision update failed on %s: Reason=%s\n", fcb, rc);
        last = rc;
      }
    }
    if (disp & DA_FR_SHARED) DropShare(fcb);
    rc = fcb->mdfd->mt.fdclose(fcb->mdfd);
    fcb->mdfd = nullptr;
    if (rc != 0) {
      Log("dafrfcb: MDF DAFDCLOSE failed on %s: Reason=%s\n", fcb, rc);
      last = rc;
    }
  }
  rc = daidxfree(fcb);
  if (rc != 0) last = rc;
  if (fcb->nlsenv) nls_release(fcb->nlsenv);
  fcb->nlsenv = nullptr;
  DestroyLocks(fcb);
  hslunlink(&fcb->list);
  free(fcb);
  return last;
}

hs_int32_t dauprev(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  hs_int32_t first = daidxrev(fcb);
  int64_t dpf = fcb->dshdr.links[DA_LINK_DPF];
  if (dpf > 0) {
    hs_int32_t rc = fcb->mdfd->mt.fdrevise(fcb->mdfd, dpf);
    if (rc != 0) {
      hsprint("dauprev: DAFDREVISE on DPF component failed: Member=%s Reason=%s\n", fcb->iname,
              hsstrer(rc));
      if (first == 0) first = rc;
    }
  }
  hs_int32_t rc = fcb->mdfd->mt.fdrevise(fcb->mdfd, -1);
  if (rc != 0) {
    hsprint("dauprev: DAFDREVISE on MDF component failed: Member=%s Reason=%s\n", fcb->iname,
            hsstrer(rc));
    if (first == 0) first = rc;
  }
  return first;
}

hs_int32_t darfmdf(DA_FIDP* fp) {
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  DA_DSFHEAD hdr;
  memset(&hdr, 0, sizeof hdr);
  for (int64_t& l : hdr.links) l = -1;
  hs_int32_t rc = dardods(fcb->mdfd, &hdr, (int32_t)sizeof hdr, fcb->hdrOff);
  if (rc != 0) return rc;
  if (((uint32_t)hdr.version >> 16) > DA_DSF_MAXMAJOR) return DA_RC_BADVER;
  DA_XOEODS xoe;
  memset(&xoe, 0, sizeof xoe);
  rc = dardxoe(fcb->mdfd, &xoe, hdr.links[DA_LINK_XOE]);
  if (rc != 0) return rc;
  if (xoe.xoe.semtype < 0 || xoe.xoe.semtype >= DA_SEMMAXTYPE) return DA_RC_SEMTYPE;
  // The header's bytes are checked as the first open checks them; a header
  // refused leaves the one in use.
  rc = dafcbckxoe(fcb, &xoe.xoe);
  if (rc != 0) return rc;
  // The process's other threads read rows meanwhile: their cursors hold
  // the update lock for reading in dynamic update mode, and read the
  // counts atomically when they hold no lock.
  if (pthread_rwlock_wrlock(&fcb->updateLock) != 0) return DA_RC_THRLOCK;
  rc = KeepsLists(fcb, xoe.xoe);
  if (rc != 0) {
    pthread_rwlock_unlock(&fcb->updateLock);
    return rc;
  }
  if (memcmp(&fcb->dshdr, &hdr, sizeof hdr) != 0) fcb->dshdr = hdr;
  TakeXoe(fcb, xoe);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (x->semtype == DA_SEMXCVBS) rc = darfvbcb(fcb);
  if (x->semtype == DA_SEMXCFBS) rc = darffbcb(fcb);
  if (rc == 0 && hdr.links[DA_LINK_DMP] != -1 && x->semtype != DA_SEMRYXOACL) {
    rc = dafrdmp(fcb);
    if (rc == 0) rc = dalddmp(fcb);
  }
  pthread_rwlock_unlock(&fcb->updateLock);
  if (rc != 0) return rc;
  if (x->nindexes > 0) return daidxrefresh(fp);
  return 0;
}

hs_int32_t daupstrph(void* closure, int64_t newoff) {
  DA_FCB* fcb = (DA_FCB*)closure;
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  fcb->dshdr.links[DA_LINK_STRP] = newoff;
  return WriteHeader(fcb);
}

hs_int32_t dacrtmdf(int32_t kind, DA_FDSTR* fdstr, DA_FD** fd, U_SNAME* name) {
  if (!fdstr || !fd || !name || (kind != DA_NTDSMDF && kind != DA_NTDSCDF)) return DA_RC_INVALID;
  for (int32_t seq = 0; seq < kMaxTempNames; seq++) {
    char tmp[16];
    snprintf(tmp, sizeof tmp, "%8.8x", (uint32_t)dagfuid(seq));
    tmp[0] = '$';
    if (kind == DA_NTDSCDF) tmp[7] = '#';
    hs_int32_t rc = dafcbopcomp(kind, tmp, 8, fdstr, fd);
    if (rc == DA_RC_EXISTS) continue;
    if (rc < 0) return rc;
    name->len = 8;
    memset(name->name, ' ', sizeof name->name);
    memcpy(name->name, tmp, 8);
    return rc;
  }
  return DA_RC_EXISTS;
}

hs_int32_t daxcdefv(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  DA_XCEXT* xc = fcb->xcext;
  if (!xc) return 0;
  if (xc->hooked) return DA_RC_INVALID;
  hs_int32_t rc = dafcbhook(fcb, DA_XCM_CREATE);
  if (rc != 0) return rc;
  if ((xc->xcb->xcflags & DA_XC_RECORD) && xc->xchdr.baglen >= 1) {
    int64_t off = fcb->dshdr.links[DA_LINK_XC];
    if (off == -1) return DA_ASSERT();
    rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, &xc->xchdr, (int32_t)sizeof xc->xchdr, &off);
  }
  return rc;
}

}  // extern "C"
