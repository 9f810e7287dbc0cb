// The index build layer: create and append opens and the generic build
// operations over the main and the global component.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dagcb.h"
#include "dalib.h"
#include "daopn.h"
#include "ixbld.h"
#include "ixtype.h"

namespace {

// Creates an index or opens one for append, then feeds table rows to its one or two components:
// the main one (iid, driven through the specific slots) and the global one (auxiid, driven through
// gspecific). The two open calls pick an implementation from ixtypetab, allocate the key buffers
// and fill the slot table in the handle; a caller then works through those slots. Row operations
// build a key in a shared buffer and pass it with the row number to the components. Finish or
// abort ends the sequence: each closes the components and frees the handle.
IX_COMMON_T* Com(IX_FILE_T* f) { return f ? f->ix_private : nullptr; }

// A type's 1 (not supported there) is reported as a failure.
hs_int32_t Map1(hs_int32_t rc) { return rc == 1 ? IX_RC_FAIL : rc; }

// Bytes of one thread's key buffer: a whole key record as the builder
// writes it.
int64_t KeySize(const SKB_KEY* skb) {
  // The larger of the two lengths wins, with a floor of 8: totkeylen 5 and reclen 20 give 20,
  // while 3 and 0 give 8.
  int64_t n = skb->info.totkeylen;
  if (skb->info.reclen > n) n = skb->info.reclen;
  return n < 8 ? 8 : n;
}

// Slices lie back to back, so with a KeySize of 24 thread 2 starts at byte 48. There is no range
// check here: thrno must be from 0 to maxthreads - 1.
unsigned char* KeyBuf(IX_COMMON_T* c, int32_t thrno) {
  return c->key_buf + (int64_t)thrno * KeySize(c->skbp);
}

// Builds the key of a row into buf; *missing says whether it is missing.
hs_int32_t MakeKey(IX_COMMON_T* c, const void* row, hs_obsno_t obsno, unsigned char* buf,
                   int* missing) {
  int nkey = 0;
  *missing = 0;
  // The buffer is reused for row after row, so it is cleared to keep bytes of an earlier key out
  // of this one.
  memset(buf, 0, (size_t)KeySize(c->skbp));
  hs_int32_t rc = c->skbp->mt.makekey(c->skbp, row, obsno, buf, &nkey, missing);
  // A positive code from makekey counts as success, because callers treat anything but 0 as a
  // failure.
  return rc < 0 ? rc : 0;
}

// A component that was not opened is null and is skipped, which lets the clean-up paths call this
// without testing first.
void CloseComp(DA_IDX* iid, int32_t state) {
  if (iid && iid->mt.closeidx) iid->mt.closeidx(iid, state);
}

// Releases memory and nothing else. The components must be closed before this, since their
// pointers go away with the build state. The translation table shares that block and needs no free
// of its own.
void FreeBuild(IX_FILE_T* f) {
  if (!f) return;
  IX_COMMON_T* c = f->ix_private;
  if (c) free(c->key_buf);
  free(c);
  free(f);
}

// The handle and its build state with the translation table behind it.
IX_FILE_T* NewBuild() {
  IX_FILE_T* f = (IX_FILE_T*)calloc(1, sizeof(IX_FILE_T));
  if (!f) return nullptr;
  // The extra 256 bytes hold the translation table. Zeroed memory also leaves the component
  // pointers and slots null, which is how the clean-up code tells what was set up.
  IX_COMMON_T* c = (IX_COMMON_T*)calloc(1, sizeof(IX_COMMON_T) + 256);
  if (!c) {
    free(f);
    return nullptr;
  }
  c->trntbl = (hs_trntbl_t*)(c + 1);
  // Stays unknown until a global component is set up; the clean-up paths test it before they abort
  // the global tree.
  c->rank_type = IX_UNKTYPE;
  f->ix_private = c;
  return f;
}

// Needs c->skbp to be set, as the size comes from it. The product is formed in 64 bits and refused
// above INT32_MAX: 100000 threads with 30000 bytes each would be 3000000000 and give IX_RC_NOMEM.
// maxthreads is stored only on success and is the bound AddObservation checks.
hs_int32_t AllocKeys(IX_COMMON_T* c, int32_t maxthreads) {
  int64_t bytes = (int64_t)maxthreads * KeySize(c->skbp);
  if (maxthreads < 1 || bytes > INT32_MAX) return IX_RC_NOMEM;
  c->key_buf = (unsigned char*)calloc(1, (size_t)bytes);
  if (!c->key_buf) return IX_RC_NOMEM;
  c->maxthreads = maxthreads;
  return 0;
}

// The table as a newly created index needs it: delete, update and truncate get functions that just
// fail. ixappnd calls this first and then replaces those three.
void FillSlots(IX_FILE_T* f) {
  IX_FILEFP_T* p = &f->fp;
  p->add = ix_unique_add;
  p->finish = ix_unique_fin;
  p->abort = ix_unique_abort;
  p->del = ix_delete_not_defined;
  p->addran = ix_unique_addran;
  p->update = ix_update_not_defined;
  p->flush = ix_flush;
  p->find = ix_find;
  p->srtadd = ix_srtadd;
  p->bucketadd = ix_bucketadd;
  p->getfile = ixgetfile;
  p->buildkey = ixbuildkey;
  p->truncate = ix_trunc_not_defined;
  p->keybuf = ix_keybuf;
}

// Returns 1 on a short or failed read, which is not a code for the caller's caller: ixappnd turns
// it into its own code for each component.
hs_int32_t ReadHeader(DA_IDX* iid, IX_HEADER_D* hdr) {
  memset(hdr, 0, sizeof *hdr);
  return DAPREAD(iid, hdr, (int32_t)sizeof *hdr, 0) == (int32_t)sizeof *hdr ? 0 : 1;
}

// Translates the state kept in a component's header into the one given at close; a value that is
// neither clean nor dirty becomes DA_IDXIGNORE.
int32_t RecordState(int32_t hstate) {
  return hstate == IX_CLEAN ? DA_IDXCLEAN : hstate == IX_DIRTY ? DA_IDXDIRTY : DA_IDXIGNORE;
}

// One row into the components: the global add first, the main add next,
// the global add undone when the main add fails.
hs_int32_t AddObservation(IX_COMMON_T* c, decltype(IX_SPECIFIC_T::add) mainadd,
                          decltype(IX_SPECIFIC_T::add) globaladd, const void* row,
                          hs_obsno_t obsno, int32_t thrno) {
  // Polled before the row touches either component, so an interrupt seen here stops between rows
  // and not between the two adds.
  hs_int32_t rc = ix_check_interrupt(c->interrupt);
  if (rc != 0) return rc;
  if (thrno < 0 || thrno >= c->maxthreads) return IX_RC_INVALID;
  unsigned char* key = KeyBuf(c, thrno);
  int missing = 0;
  if ((rc = MakeKey(c, row, obsno, key, &missing)) != 0) return rc;
  // A missing key is passed to the components as a null pointer, in the adds and in the undo
  // alike.
  const void* k = missing ? nullptr : key;
  // Set only when the global add took this row, so the undo below cannot delete an entry this call
  // did not make.
  bool gdone = false;
  if (c->auxiid && globaladd) {
    rc = Map1(globaladd(c->gspecific.ix_private, k, obsno, thrno));
    gdone = rc == 0;
  }
  if (rc == 0 && c->iid) {
    rc = mainadd ? Map1(mainadd(c->specific.ix_private, k, obsno, thrno)) : IX_RC_FAIL;
    // The result of the undo is dropped; the caller gets the error of the main add that caused it.
    if (rc != 0 && gdone && c->gspecific.del) c->gspecific.del(c->gspecific.ix_private, k, obsno);
  }
  return rc;
}

// The row number is the 8 bytes right after the key, most significant byte first: six zero bytes
// followed by 1 and 2 give 258. The record must hold at least colkeylen + 8 bytes, which both
// callers check.
hs_obsno_t RecordObsno(const unsigned char* rec, int32_t colkeylen) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | rec[colkeylen + i];
  return (hs_obsno_t)v;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ helpers
void ix_save_state(DA_IDX* iid, int32_t state) {
  // Overwrites just the state field of the component's header. The state in the index record is
  // separate and is set through closeidx or dasetstate.
  if (iid) DAPWRITE(iid, &state, (int32_t)sizeof state, IX_STATEOFF);
}

// A null pointer means the caller cannot interrupt. The acquire load lets this thread see what the
// setter wrote before a release store of the flag.
hs_int32_t ix_check_interrupt(const ix_intr_t* interrupt) {
  return interrupt && interrupt->load(std::memory_order_acquire) ? IX_RC_INTR : 0;
}

// ------------------------------------------------------------ create
hs_int32_t ixcreat(DA_FID* fid, U_SNAME* name, uint32_t keyflags, int32_t nvar, int32_t* nvar0,
                   const unsigned char* trntbl, ix_intr_t* interrupt, int32_t maxthreads,
                   IX_FILE_T** handle) {
  // A table with a trap takes over the whole call, before any argument is checked or *handle is
  // cleared.
  if (fid && fid->ixtrap) {
    const ix_trap_t* t = (const ix_trap_t*)fid->ixtrap;
    if (!t->ixcreat) return IX_RC_FAIL;
    return t->ixcreat(fid, name, keyflags, nvar, nvar0, trntbl, interrupt, maxthreads, handle);
  }
  if (!handle) return IX_RC_FAIL;
  *handle = nullptr;
  if (!fid || !name || !fid->xoehdr) return IX_RC_FAIL;
  if (maxthreads <= 0) return IX_RC_INVALID;
  // A hybrid needs the main component, excludes the F08 and B-tree flags, and cannot be both
  // global and unique. HYBRID with MAIN and UNIQUE passes; adding GLOBAL to that is refused.
  if ((keyflags & IX_KF_HYBRID) &&
      ((keyflags & (IX_KF_F08 | IX_KF_BTREE)) || !(keyflags & IX_KF_MAIN) ||
       ((keyflags & IX_KF_GLOBAL) && (keyflags & IX_KF_UNIQUE))))
    return IX_RC_INVALID;
  DA_FIDMT* mt = &fid->head.mt;
  // Checked before addidx, so that no index is registered which could not then be opened or
  // dropped.
  if (!mt->addidx || !mt->openidx || !mt->dropidx) return IX_RC_FAIL;
  // From here on the index exists in the table, and every failure below has to drop it. Positive
  // codes are let through.
  hs_int32_t rc = mt->addidx(fid, name, keyflags, nvar, nvar0);
  if (rc < 0) return rc;
  IX_FILE_T* f = NewBuild();
  if (!f) {
    mt->dropidx(fid, name, keyflags);
    return IX_RC_NOMEM;
  }
  IX_COMMON_T* c = f->ix_private;
  if (trntbl)
    memcpy(c->trntbl, trntbl, 256);
  else
    hsttdfl(c->trntbl);
  IX_HEADER_D hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.version = IX_VERSION;
  // The build starts as dirty; ix_unique_fin writes IX_CLEAN once a component has finished without
  // error.
  hdr.state = IX_DIRTY;
  c->name = *name;
  c->data_set = fid;
  bool unique = (keyflags & IX_KF_UNIQUE) != 0;
  // Runs once. A break from any step leads to the clean-up below, with rc holding the reason;
  // success returns from inside.
  do {
    if (keyflags & IX_KF_GLOBAL) {
      if ((rc = mt->openidx(fid, name, DA_IO_AUX, &c->auxiid)) < 0) break;
    }
    if (keyflags & IX_KF_MAIN) {
      if ((rc = mt->openidx(fid, name, keyflags & ~(uint32_t)IX_KF_NOMISS, &c->iid)) < 0) break;
    }
    hdr.segment_size = fid->xoehdr->idxsegsize;
    if (hdr.segment_size <= 0) {
      rc = IX_RC_SEGSIZE;
      break;
    }
    // With both components open the key description comes from the global one. It must be known
    // before the value length is set and before AllocKeys.
    c->skbp = c->auxiid ? c->auxiid->skb : c->iid ? c->iid->skb : nullptr;
    if (!c->skbp) {
      rc = IX_RC_INVALID;
      break;
    }
    hdr.value_len = c->skbp->info.colkeylen;
    if (c->iid) {
      if (keyflags & IX_KF_BTREE) {
        hdr.type = IX_CONTINUOUS;
        rc = Map1(ixtypetab->btrcr(&hdr, fid, c->iid, 0, 8, &c->specific));
      } else if (keyflags & IX_KF_HYBRID) {
        c->is_hybrid = true;
        // Set ahead of the call because hycreat receives c->options.
        if (unique) c->options |= IX_OPT_UNIQUE;
        hdr.type = IX_HYBRID;
        rc = Map1(ixtypetab->hycreat(&hdr, fid, name, c->iid, c->options, &c->specific,
                                     maxthreads));
      } else {
        rc = IX_RC_INVALID;
      }
      if (rc != 0) break;
    }
    // The same header is reused for the global tree, so the type is replaced before the call.
    if (c->auxiid) {
      hdr.type = IX_GLOBAL_BTREE;
      c->rank_type = IX_GLOBAL_BTREE;
      if (unique) c->options |= IX_OPT_UNIQUE;
      rc = Map1(ixtypetab->btrcr(&hdr, fid, c->auxiid, c->options, 8, &c->gspecific));
      if (rc != 0) break;
      // The table is stored with the global tree, from where ixappnd reads it back.
      if (c->gspecific.trntbl &&
          (rc = Map1(c->gspecific.trntbl(c->gspecific.ix_private, c->trntbl, IX_WRITE_TRNTBL))) !=
              0)
        break;
    }
    c->segment_size = hdr.segment_size;
    c->obs_len = fid->xoehdr->obslen;
    c->interrupt = interrupt;
    c->start_obsno = 1;
    if ((rc = AllocKeys(c, maxthreads)) != 0) break;
    // Repeated for a main B-tree without a global component, where neither earlier branch set it.
    // The missing and global flags come after the creators have run, so those see at most the
    // unique flag.
    if (unique) c->options |= IX_OPT_UNIQUE;
    if (keyflags & IX_KF_NOMISS) c->options |= IX_OPT_MISSING;
    if (c->auxiid) c->options |= IX_OPT_GLOBAL;
    FillSlots(f);
    *handle = f;
    return 0;
  } while (false);
  // Clean-up: the components opened are dropped again.
  if (c->specific.abort) c->specific.abort(c->specific.ix_private);
  // Each component is aborted, closed as dirty and then dropped. A hybrid is dropped with a
  // different flag value from a B-tree.
  if (c->iid) {
    CloseComp(c->iid, DA_IDXDIRTY);
    mt->dropidx(fid, name, c->is_hybrid || (keyflags & IX_KF_HYBRID) ? 0x240 : 0x40);
  }
  if (c->auxiid) {
    // rank_type is set just before the global tree is created, so an earlier failure skips this
    // abort.
    if (c->rank_type == IX_GLOBAL_BTREE && c->gspecific.abort)
      c->gspecific.abort(c->gspecific.ix_private);
    CloseComp(c->auxiid, DA_IDXDIRTY);
    mt->dropidx(fid, name, 0x20);
  }
  FreeBuild(f);
  return rc;
}

// ------------------------------------------------------------ append
hs_int32_t ixappnd(DA_FID* fid, U_SNAME* name, ix_apndopt_t options, ix_intr_t* interrupt,
                   int32_t maxthreads, IX_FILE_T** handle) {
  if (fid && fid->ixtrap) {
    const ix_trap_t* t = (const ix_trap_t*)fid->ixtrap;
    if (!t->ixappnd) return IX_RC_FAIL;
    return t->ixappnd(fid, name, options, interrupt, maxthreads, handle);
  }
  if (maxthreads < 1) return IX_RC_INVALID;
  if (!handle) return IX_RC_FAIL;
  *handle = nullptr;
  if (!fid || !name || !fid->xoehdr) return IX_RC_FAIL;
  DA_FIDMT* mt = &fid->head.mt;
  if (!mt->queryicb || !mt->openidx) return IX_RC_FAIL;
  IX_FILE_T* f = NewBuild();
  if (!f) return IX_RC_NOMEM;
  IX_COMMON_T* c = f->ix_private;
  // Read by ix_unique_fin, which reports the final status of an append differently.
  c->append_mode = 1;
  c->name = *name;
  DA_KEYSTR* kstr = nullptr;
  hs_int32_t rc = mt->queryicb(fid, name, &kstr);
  if (rc < 0 || !kstr) {
    FreeBuild(f);
    return rc < 0 ? rc : IX_RC_FAIL;
  }
  // The caller does not say which components exist; the flags stored with the index decide.
  uint32_t keyflags = kstr->keyflags;
  IX_HEADER_D hdr, ghdr;
  memset(&hdr, 0, sizeof hdr);
  memset(&ghdr, 0, sizeof ghdr);
  // Each value is replaced once that component's header has been read.
  int32_t mstate = IX_CLEAN, gstate = IX_CLEAN;  // states as found, for a failed open
  do {
    if (keyflags & IX_KF_GLOBAL) {
      if ((rc = mt->openidx(fid, name, DA_IO_AUX, &c->auxiid)) < 0) break;
      if (ReadHeader(c->auxiid, &ghdr) != 0) {
        rc = IX_RC_FAIL;
        break;
      }
      gstate = ghdr.state;
      c->rank_type = ghdr.type;
    }
    if (keyflags & IX_KF_UNIQUE) c->options |= IX_OPT_UNIQUE;
    if (keyflags & IX_KF_NOMISS) c->options |= IX_OPT_MISSING;
    if (options & 0x1) c->options |= IX_OPT_REPAIR;
    if (keyflags & IX_KF_MAIN) {
      if ((rc = mt->openidx(fid, name, 0, &c->iid)) < 0) break;
      if (ReadHeader(c->iid, &hdr) != 0) {
        rc = IX_RC_SHORT;
        break;
      }
      mstate = hdr.state;
    } else {
      // A global-only index has no main header, so the version, type and segment size checks below
      // run on the global one.
      hdr = ghdr;
    }
    if (!c->iid && !c->auxiid) {
      rc = IX_RC_FAIL;
      break;
    }
    if (hdr.version != IX_VERSION) {
      rc = IX_RC_VERSION;
      break;
    }
    // A global-only index made before its header kept the table's segment
    // size holds the tree's own (the largest value): the same index.
    bool globalonly = !c->iid && hdr.type == IX_GLOBAL_BTREE && hdr.segment_size == INT64_MAX;
    if (globalonly) hdr.segment_size = fid->xoehdr->idxsegsize;
    if (hdr.segment_size != fid->xoehdr->idxsegsize) {
      rc = IX_RC_FAIL;
      break;
    }
    c->skbp = c->iid ? c->iid->skb : c->auxiid->skb;
    if (!c->skbp) {
      rc = IX_RC_FAIL;
      break;
    }
    if (c->iid) {
      if (hdr.type == IX_CONTINUOUS) {
        rc = Map1(ixtypetab->btrap(&hdr, c->iid, &c->specific, fid, name, c->options));
      } else if (hdr.type == IX_HYBRID) {
        c->is_hybrid = true;
        rc = Map1(ixtypetab->hyapnd(&hdr, c->iid, &c->specific, fid, name, c->options,
                                    maxthreads));
      }
      if (rc != 0) break;
    }
    // Set after the correction above, so it is the table's own segment size that ix_flush later
    // puts in its header.
    c->segment_size = hdr.segment_size;
    c->data_set = fid;
    c->obs_len = fid->xoehdr->obslen;
    if ((rc = AllocKeys(c, maxthreads)) != 0) break;
    c->interrupt = interrupt;
    c->start_obsno = fid->xoehdr->numobs;
    FillSlots(f);
    // The main component was opened before these two flags were added; the global open below is
    // the one that sees them.
    if (c->auxiid) c->options |= IX_OPT_GLOBAL;
    c->options |= IX_OPT_APPEND;
    if ((c->options & IX_OPT_GLOBAL) && c->rank_type == IX_GLOBAL_BTREE) {
      rc = Map1(ixtypetab->btrap(&ghdr, c->auxiid, &c->gspecific, fid, name, c->options));
      if (rc != 0) break;
      // Loads the translation table that ixcreat stored, so that old and new keys use the same
      // one.
      if (c->gspecific.trntbl &&
          (rc = Map1(c->gspecific.trntbl(c->gspecific.ix_private, c->trntbl, IX_READ_TRNTBL))) !=
              0)
        break;
    }
    // An existing index can change and remove entries, so the failing slots from FillSlots are
    // replaced.
    f->fp.del = ix_unique_delete;
    f->fp.update = ix_unique_update;
    f->fp.truncate = ix_unique_truncate;
    *handle = f;
    // The headers are marked dirty last, after every step that can fail. If the process stops
    // before ix_unique_fin, the next open finds the index dirty; a failed open does not reach this
    // point.
    if (c->iid) ix_save_state(c->iid, IX_DIRTY);
    if (c->auxiid) ix_save_state(c->auxiid, IX_DIRTY);
    // IX_RC_DIRTY is returned with a valid handle, which the caller still has to finish or abort.
    // The main component's earlier state decides when there is one, the global state otherwise.
    return (c->iid ? mstate : gstate) == IX_DIRTY ? IX_RC_DIRTY : 0;
  } while (false);
  // Unlike in ixcreat nothing is dropped, since the index existed before. The components are
  // closed with the state they were found in.
  if (c->specific.abort) c->specific.abort(c->specific.ix_private);
  CloseComp(c->iid, RecordState(mstate));
  if (c->rank_type == IX_GLOBAL_BTREE && c->gspecific.abort)
    c->gspecific.abort(c->gspecific.ix_private);
  CloseComp(c->auxiid, RecordState(gstate));
  FreeBuild(f);
  return rc;
}

// ------------------------------------------------------------ adds
hs_int32_t ix_unique_add(IX_FILE_T* f, const void* rows, hs_obsno_t first, int32_t* n) {
  IX_COMMON_T* c = Com(f);
  if (!c || !n) return IX_RC_FAIL;
  if (*n < 1) {
    *n = 0;
    return 0;
  }
  // Rows lie obs_len bytes apart and are numbered from first: with obs_len 40 and first 101, the
  // third row is at byte 80 and is row 103. On return *n is the number added, so a failure on the
  // third row leaves 2. All keys go through the buffer of thread 0.
  const unsigned char* r = (const unsigned char*)rows;
  int32_t i = 0;
  hs_int32_t rc = 0;
  for (; i < *n; i++) {
    rc = AddObservation(c, c->specific.add, c->gspecific.add, r + (int64_t)i * c->obs_len,
                        first + i, 0);
    if (rc != 0) break;
  }
  *n = i;
  return Map1(rc);
}

hs_int32_t ix_unique_addran(IX_FILE_T* f, const void* rows, const hs_obsno_t* obsnos,
                            int32_t* n) {
  IX_COMMON_T* c = Com(f);
  if (!c || !n) return IX_RC_FAIL;
  if (*n < 1) {
    *n = 0;
    return 0;
  }
  // The rows come in row order, their keys in any order: the trees take
  // them through their add slots (the sorted-add slots would file each key
  // at the cursor of a load in key order).
  const unsigned char* r = (const unsigned char*)rows;
  // Works like ix_unique_add, except that each row brings its own number in obsnos. On a failure
  // *n is also the index of the row that failed.
  int32_t i = 0;
  hs_int32_t rc = 0;
  for (; i < *n; i++) {
    rc = AddObservation(c, c->specific.add, c->gspecific.add, r + (int64_t)i * c->obs_len, obsnos[i],
                        0);
    if (rc != 0) break;
  }
  *n = i;
  return Map1(rc);
}

// Loads ready-made records, each a key followed by its row number, into the main component alone.
// *n is cleared and then counts the records taken, so after an error or interrupt it tells where
// to resume.
hs_int32_t ix_bucketadd(IX_FILE_T* f, const void* records, int32_t reclen, int32_t thrno,
                        int32_t* n) {
  IX_COMMON_T* c = Com(f);
  if (!c || !n) return IX_RC_FAIL;
  // A hybrid takes nothing here, and *n keeps the caller's value.
  if (c->is_hybrid) return 0;
  int32_t count = *n;
  *n = 0;
  if (count < 1) return 0;
  int32_t klen = c->skbp->info.colkeylen;
  if (reclen < klen + 8) return IX_RC_INVALID;
  if (!c->specific.bucketadd) return IX_RC_FAIL;
  const unsigned char* rec = (const unsigned char*)records;
  for (int32_t i = 0; i < count; i++, rec += reclen) {
    hs_int32_t rc = ix_check_interrupt(c->interrupt);
    if (rc != 0) return rc;
    // The test is made only for an index with the missing option; otherwise the key is passed on
    // as it stands.
    int missing = (c->options & IX_OPT_MISSING) ? c->skbp->mt.ismissing(c->skbp, rec) : 0;
    rc = c->specific.bucketadd(c->specific.ix_private, missing ? nullptr : rec,
                               RecordObsno(rec, klen), thrno);
    if (rc != 0) return Map1(rc);
    (*n)++;
  }
  return 0;
}

// Loads sorted records into the global tree and, for a hybrid, into the main component as well.
// The key description in the sort block takes precedence over that of the handle. It stops at the
// first error and gives no count of the records loaded.
hs_int32_t ix_srtadd(IX_SORTCRE* sc, const void* records, hs_obsno_t first, int32_t n) {
  if (!sc) return IX_RC_FAIL;
  IX_COMMON_T* c = Com(sc->fp);
  if (!c) return IX_RC_FAIL;
  SKB_KEY* skb = sc->skb ? sc->skb : c->skbp;
  int32_t reclen = skb->info.reclen;
  int32_t klen = skb->info.colkeylen;
  // The record has to hold the key and the 8-byte row number: a key of 12 bytes needs a reclen of
  // at least 20.
  if (reclen < klen + 8) return IX_RC_INVALID;
  const unsigned char* rec = (const unsigned char*)records;
  hs_int32_t rc = 0;
  for (int32_t i = 0; i < n && rc == 0; i++, rec += reclen) {
    // The record's own row: the records of a merge or a sort do not come
    // in row order.
    hs_obsno_t obsno = RecordObsno(rec, klen);
    (void)first;
    if ((rc = ix_check_interrupt(c->interrupt)) != 0) break;
    if ((rc = ix_check_interrupt(sc->interrupt)) != 0) break;
    int missing = (c->options & IX_OPT_MISSING) ? skb->mt.ismissing(skb, rec) : 0;
    const void* k = missing ? nullptr : rec;
    // For a unique load the key is looked up before it is added, and any code but 0 ends the load.
    // Missing keys are exempt.
    if (sc->unique && !missing && c->gspecific.find) {
      rc = c->gspecific.find(c->gspecific.ix_private, rec, obsno, nullptr);
      if (rc != 0) break;
    }
    if (c->auxiid) {
      if (!c->gspecific.srtadd) {
        rc = IX_RC_FAIL;
        break;
      }
      rc = c->gspecific.srtadd(c->gspecific.ix_private, k, obsno, 1);
    }
    if (c->is_hybrid && rc == 0) {
      rc = c->specific.srtadd ? c->specific.srtadd(c->specific.ix_private, k, obsno, 1)
                              : IX_RC_FAIL;
      // Takes the key out of the global tree again when the main component refused it, unless the
      // key is missing.
      if (rc != 0 && c->auxiid && k && c->gspecific.del)
        c->gspecific.del(c->gspecific.ix_private, rec, RecordObsno(rec, klen));
    }
  }
  return Map1(rc);
}

// ------------------------------------------------------------ finish, abort
hs_int32_t ix_unique_fin(IX_FILE_T* f, hs_obsno_t last, DA_KEYSTAT* stats) {
  IX_COMMON_T* c = Com(f);
  if (!c || !stats) return IX_RC_FAIL;
  // The main component finishes on a copy, so its counts reach the caller only if it succeeds.
  DA_KEYSTAT local = *stats;
  local.highobs = last;
  hs_int32_t mainrc = 0, grc = 0;
  bool mdirty = false, gdirty = false;
  if (c->iid) {
    if (!c->specific.finish) {
      mainrc = IX_RC_FAIL;
    } else {
      mainrc = Map1(c->specific.finish(c->specific.ix_private, &local));
    }
    if (mainrc != 0) {
      ix_save_state(c->iid, IX_DIRTY);
      mdirty = true;
    } else {
      stats->numvals = local.numvals;
      stats->nummiss = local.nummiss;
      ix_save_state(c->iid, IX_CLEAN);
    }
  }
  // The highest row reached by the main component is handed on to the global finish, which may
  // change it again.
  stats->highobs = local.highobs;
  if (c->auxiid) {
    grc = c->gspecific.finish ? Map1(c->gspecific.finish(c->gspecific.ix_private, stats))
                              : IX_RC_FAIL;
    if (grc != 0 || stats->highobs != last) {
      // The global tree failed or missed rows: its header says dirty, and
      // so does its state in the index record.
      ix_save_state(c->auxiid, IX_DIRTY);
      stats->numvals = 0;
      stats->nummiss = 0;
      gdirty = true;
    } else {
      ix_save_state(c->auxiid, IX_CLEAN);
    }
  }
  // When both components fail, the main component's code is the one returned.
  hs_int32_t result = mainrc ? mainrc : grc;
  // For an append with a global component the status also depends on the rows covered: with last
  // 500 and a highobs of 480, finstat becomes IX_RC_HIGHOBS even if both finishes returned 0.
  if (!c->append_mode || !c->auxiid)
    stats->finstat = result;
  else if (stats->highobs == last && (!c->iid || local.highobs == stats->highobs))
    stats->finstat = result;
  else
    stats->finstat = IX_RC_HIGHOBS;
  CloseComp(c->auxiid, gdirty ? DA_IDXDIRTY : DA_IDXCLEAN);
  // A main component opened for direct I/O (the B-trees') keeps its
  // record state at its close: a clean finish is recorded here, or the
  // next open of the table finds the index dirty.
  if (c->iid && !mdirty && dasetstate(c->iid, DA_IDXCLEAN) != 0) {
    mdirty = true;
    if (result == 0) result = IX_RC_FAIL;
  }
  CloseComp(c->iid, mdirty ? DA_IDXDIRTY : DA_IDXCLEAN);
  // The handle is gone even when an error is returned, so it must not be passed to abort
  // afterwards. The early return for a null stats pointer is the exception.
  FreeBuild(f);
  return result;
}

// Both components are aborted even if the first one fails, then closed as dirty, and the handle is
// freed. The index is not dropped from the table. The main component's error is reported first.
hs_int32_t ix_unique_abort(IX_FILE_T* f) {
  IX_COMMON_T* c = Com(f);
  if (!c) return IX_RC_FAIL;
  hs_int32_t mrc = 0, grc = 0;
  if (c->iid)
    mrc = c->specific.abort ? Map1(c->specific.abort(c->specific.ix_private)) : IX_RC_FAIL;
  if (c->auxiid)
    grc = c->gspecific.abort ? Map1(c->gspecific.abort(c->gspecific.ix_private)) : IX_RC_FAIL;
  CloseComp(c->iid, DA_IDXDIRTY);
  CloseComp(c->auxiid, DA_IDXDIRTY);
  FreeBuild(f);
  return mrc ? mrc : grc;
}

// ------------------------------------------------------------ other slots
hs_int32_t ix_delete_not_defined(IX_FILE_T*, const void*, hs_obsno_t) { return IX_RC_FAIL; }
hs_int32_t ix_update_not_defined(IX_FILE_T*, const void*, const void*, hs_obsno_t) {
  return IX_RC_FAIL;
}
hs_int32_t ix_trunc_not_defined(IX_FILE_T*, hs_obsno_t) { return IX_RC_FAIL; }

// Writes out the selected components while the build stays open. The two are handled
// independently, so a global failure does not keep the main one from being flushed; the global
// code is returned first. A selector of 0, or one naming an absent component, gives IX_RC_INVALID.
hs_int32_t ix_flush(IX_FILE_T* f, int32_t selector) {
  IX_COMMON_T* c = Com(f);
  if (!c) return IX_RC_FAIL;
  if (selector == 0) return IX_RC_INVALID;
  hs_int32_t grc = 0, mrc = 0;
  if (selector & IX_FL_GLOBAL) {
    if (!c->auxiid || !c->gspecific.flush) {
      grc = IX_RC_INVALID;
    } else {
      grc = Map1(c->gspecific.flush(nullptr, c->auxiid, &c->gspecific, c->data_set, &c->name));
      // The component is refreshed only after a successful flush.
      if (grc == 0 && c->auxiid->mt.refidx) c->auxiid->mt.refidx(c->auxiid, nullptr);
    }
  }
  if (selector & IX_FL_MAIN) {
    if (!c->iid || !c->specific.flush) {
      mrc = IX_RC_INVALID;
    } else {
      IX_HEADER_D hdr;
      memset(&hdr, 0, sizeof hdr);
      hdr.version = IX_VERSION;
      hdr.type = IX_UNKTYPE;
      hdr.segment_size = c->segment_size;
      hdr.value_len = c->skbp->info.colkeylen;
      // Still dirty, because more rows may follow; the clean state is left to ix_unique_fin.
      hdr.state = IX_DIRTY;
      mrc = Map1(c->specific.flush(&hdr, c->iid, &c->specific, c->data_set, &c->name));
      if (mrc == 0 && c->iid->mt.refidx) c->iid->mt.refidx(c->iid, nullptr);
    }
  }
  return grc ? grc : mrc;
}

// Looks in the global tree if it can search, otherwise in a hybrid main component. The component's
// code is returned without Map1, so a 1 reaches the caller unchanged.
hs_int32_t ix_find(IX_FILE_T* f, const void* row, hs_obsno_t obsno, hs_obsno_t* found) {
  IX_COMMON_T* c = Com(f);
  if (!c) return IX_RC_FAIL;
  unsigned char* key = KeyBuf(c, 0);
  int missing = 0;
  hs_int32_t rc = MakeKey(c, row, obsno, key, &missing);
  if (rc != 0) return rc;
  if (c->auxiid && c->gspecific.find)
    return c->gspecific.find(c->gspecific.ix_private, key, obsno, found);
  if (c->is_hybrid && c->specific.find)
    return c->specific.find(c->specific.ix_private, key, obsno, found);
  return IX_RC_FAIL;
}

// Removes the row's key from both components. The main one is tried even after a global failure,
// but skipped for a missing key; the global code is returned first.
hs_int32_t ix_unique_delete(IX_FILE_T* f, const void* row, hs_obsno_t obsno) {
  IX_COMMON_T* c = Com(f);
  if (!c) return IX_RC_FAIL;
  unsigned char* key = KeyBuf(c, 0);
  int missing = 0;
  hs_int32_t rc = MakeKey(c, row, obsno, key, &missing);
  if (rc != 0) return rc;
  hs_int32_t grc = 0, mrc = 0;
  if (c->auxiid)
    grc = c->gspecific.del ? Map1(c->gspecific.del(c->gspecific.ix_private, key, obsno))
                           : IX_RC_FAIL;
  if (!missing && c->iid && c->specific.del)
    mrc = Map1(c->specific.del(c->specific.ix_private, key, obsno));
  return grc ? grc : mrc;
}

hs_int32_t ix_unique_update(IX_FILE_T* f, const void* oldrow, const void* newrow,
                            hs_obsno_t obsno) {
  IX_COMMON_T* c = Com(f);
  if (!c) return IX_RC_FAIL;
  // Old and new key are needed at the same time, so the old one gets its own memory while the new
  // one uses the buffer of thread 0.
  unsigned char* oldkey = (unsigned char*)malloc((size_t)KeySize(c->skbp));
  if (!oldkey) return IX_RC_NOMEM;
  unsigned char* newkey = KeyBuf(c, 0);
  int m1 = 0, m2 = 0;
  hs_int32_t rc = MakeKey(c, oldrow, obsno, oldkey, &m1);
  if (rc == 0) rc = MakeKey(c, newrow, obsno, newkey, &m2);
  // Just the colkeylen bytes are compared. Equal keys end the update with IX_RC_SAMEKEY before
  // either component is touched.
  if (rc == 0 && c->skbp->mt.cmp(oldkey, newkey, (size_t)c->skbp->info.colkeylen) == 0)
    rc = IX_RC_SAMEKEY;
  if (rc == 0 && c->iid)
    rc = c->specific.update ? Map1(c->specific.update(c->specific.ix_private, oldkey, newkey,
                                                      obsno))
                            : IX_RC_FAIL;
  if (rc == 0 && c->auxiid)
    rc = c->gspecific.update ? Map1(c->gspecific.update(c->gspecific.ix_private, oldkey, newkey,
                                                        obsno))
                             : IX_RC_FAIL;
  free(oldkey);
  return rc;
}

hs_int32_t ix_unique_truncate(IX_FILE_T* f, hs_obsno_t obsno) {
  IX_COMMON_T* c = Com(f);
  if (!c) return IX_RC_FAIL;
  // A hybrid index without a global component, or a global-only B-tree.
  if (c->is_hybrid && !c->auxiid && c->specific.trunc)
    return Map1(c->specific.trunc(c->specific.ix_private, obsno));
  // An index with both components matches neither case and fails.
  if (!c->iid && c->auxiid && c->rank_type == IX_GLOBAL_BTREE && c->gspecific.trunc)
    return Map1(c->gspecific.trunc(c->gspecific.ix_private, obsno));
  return IX_RC_FAIL;
}

IX_FILE_T* ixgetfile(IX_FILE_T* f, int32_t) { return f; }

// Copies colkeylen bytes to key, which must have room for them. On success the result is the
// missing flag rather than a plain 0. The buffer of thread 0 is overwritten on the way.
hs_int32_t ixbuildkey(IX_FILE_T* f, const void* row, void* key) {
  IX_COMMON_T* c = Com(f);
  if (!c || !key) return IX_RC_FAIL;
  unsigned char* buf = KeyBuf(c, 0);
  int missing = 0;
  hs_int32_t rc = MakeKey(c, row, 0, buf, &missing);
  if (rc != 0) return rc;
  memcpy(key, buf, (size_t)c->skbp->info.colkeylen);
  return missing;
}

// The memory belongs to the handle and is freed by finish or abort. It starts with the slice of
// thread 0, which the next key built there overwrites.
void* ix_keybuf(IX_FILE_T* f) {
  IX_COMMON_T* c = Com(f);
  return c ? c->key_buf : nullptr;
}

// Finishes a hybrid's dynamic changes without closing a component or freeing the handle, in
// contrast to ix_unique_fin.
hs_int32_t ix_dyn_finish(IX_FILE_T* f, hs_obsno_t numobs, DA_KEYSTAT* stats) {
  IX_COMMON_T* c = Com(f);
  if (!c || !stats) return IX_RC_FAIL;
  hs_int32_t rc = ixtypetab->hydynfin(c->specific.ix_private, stats);
  if (rc != 0) return Map1(rc);
  // Raises highobs but does not lower it: 90 with numobs 100 becomes 100, and 120 stays 120.
  if (stats->highobs < numobs) stats->highobs = numobs;
  DA_FIDMT* mt = &c->data_set->head.mt;
  if (!mt->setkeystat || mt->setkeystat(c->data_set, &c->name, stats) != 0) return IX_RC_FAIL;
  // The record is marked clean only after the statistics are stored, so a failure there leaves its
  // state as it was.
  if (!c->iid || dasetstate(c->iid, DA_IDXCLEAN) != 0) return IX_RC_FAIL;
  return 0;
}

}  // extern "C"
