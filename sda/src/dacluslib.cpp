// The cluster control block: the open entry of clusters (dacopen), the
// lookup of a shared block, the open of an existing definition file, the
// creation of a cluster with its first members, the switch of a shared
// block to another mode and the release of a block.
#include <endian.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dacix.h"
#include "dacl.h"
#include "dacol.h"
#include "dacodec.h"
#include "dafcbp.h"
#include "damem.h"
#include "darc.h"
#include "darcmeta.h"
#include "datbl.h"
#include "zdate.h"

namespace {

// Exactly 32 blanks with no closing null. It is copied with the size of the destination, so a
// locale or collate field longer than 32 bytes would read past its end.
const char kBlanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                          ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                          ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Stands in for the stored encoding, together with a blank locale, when dagcb->nlstranscode is
// off.
constexpr int32_t kAsciiCe = 28;

// Open flags of the definition file: create, and open (plus read-write 1
// or read-only 2).
constexpr uint32_t kCreateCdf = DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_FORCEPATH | DA_FD_CREATE;
constexpr uint32_t kOpenCdf = DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_SHARE | DA_FD_CHECKREV;

int32_t Me() { return (int32_t)gettid(); }

bool ValidMode(int32_t mode) { return mode >= DA_OMINPUT && mode <= DA_OMUTIL; }

// A name that starts with a blank counts as no name, whatever its length says.
bool Unnamed(const U_SNAME* n) { return n->len == 0 || n->name[0] == ' '; }

// FindFile compares against this lower-case form and OpenFile builds the file name from it, so it
// must be set before either can work. The length is held between 0 and U_SNAMELEN, and iname needs
// one byte more for the null.
void SetIname(CD_FCB* fcb, const U_SNAME* n) {
  int32_t len = n->len < 0 ? 0 : (n->len > U_SNAMELEN ? U_SNAMELEN : n->len);
  for (int32_t i = 0; i < len; i++) fcb->iname[i] = (char)tolower((unsigned char)n->name[i]);
  fcb->iname[len] = '\0';
  fcb->inameLen = len;
}

// A new block linked at the head of the library's list.
CD_FCB* NewBlock(DA_LIBP* lib, const DA_OPNSTR* ostr) {
  // The zeroed memory matters: FreeFile tests or frees each pointer, so a block may be released at
  // whatever point its building failed.
  CD_FCB* fcb = (CD_FCB*)calloc(1, sizeof(CD_FCB));
  if (!fcb) return nullptr;
  fcb->refCount = 1;
  fcb->lib = lib;
  fcb->mode = ostr->mode;
  fcb->oflags = ostr->flags;
  // Slot 0 is a real slot, so "none" has to be -1 for appnum and gopen.
  fcb->appnum = -1;
  fcb->gopen = -1;
  pthread_mutex_init(&fcb->cntLock, nullptr);
  hslinit(&fcb->icbs);
  hslinit(&fcb->cvblist);
  // The block is in the list before it is filled. The library lock must therefore be held until it
  // is either complete or released again, or another thread's FindFile could return it half built.
  hslinshead(&lib->cdfcbs, &fcb->list);
  return fcb;
}

// The path list is borrowed from the library, not copied. The name is left null for the caller to
// fill in.
void FdRequest(DA_FDSTR* r, DA_LIBP* lib, uint32_t flags) {
  memset(r, 0, sizeof *r);
  r->numpath = lib->pub.nummeta;
  r->paths = lib->pub.meta;
  r->flags = flags;
  r->perms = 0666;
  r->maxpar = -1;
  r->fiboff = -1;
  r->minfree = -1;
}

// Opens or creates the definition file named after iname.
hs_int32_t OpenFile(CD_FCB* fcb, DA_FDSTR* r) {
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(DA_NTDSCDF, fcb->iname, fcb->inameLen, nullptr, 0, comp);
  if (clen < 0) return DA_RC_ASSERT;
  r->name = comp;
  r->namelen = clen;
  hs_int32_t rc = dafdopn(r, &fcb->cdfd);
  // The name pointed to the local buffer comp, which ends with this function; the request outlives
  // it.
  r->name = nullptr;
  r->namelen = 0;
  // FreeFile closes whatever cdfd holds, so a failed open must leave null there.
  if (rc < 0) fcb->cdfd = nullptr;
  return rc;
}

// Reads fcb->encoding and fcb->locale, which both the open and the creation must have set
// beforehand.
hs_int32_t MakeNls(CD_FCB* fcb) {
  return hsnlsgetenv((hs_nlscei_t)fcb->encoding, fcb->locale, -1, 0, &fcb->nlsenv);
}

// The most slots a cluster of a kind may have.
int32_t MaxSlots(int32_t kind) { return kind == CD_KLIST ? CD_MAXLIST : CD_MAXMEMNUM; }

// Reads a fixed-size record whose link must be set.
hs_int32_t ReadFixed(CD_FCB* fcb, int32_t link, void* rec, int32_t size) {
  // The link is the record's offset in the definition file, with -1 for an absent record.
  int64_t off = fcb->dshdr.links[link];
  if (off < 0) return DA_RC_ASSERT;
  hs_int32_t rc = dardods(fcb->cdfd, rec, size, off);
  if (rc != 0) return rc;
  const DA_ODSHEAD* h = (const DA_ODSHEAD*)rec;
  // The stored length must equal the size of the structure exactly. It is tested before the
  // version, so a record of another length answers DA_RC_ASSERT even if its version is too new as
  // well.
  if (h->length != size) return DA_RC_ASSERT;
  if ((uint32_t)h->version >= CD_VER_END) return DA_RC_BADVER;
  return 0;
}

// Step 3 of the open: the attributes an existing cluster gives back in the
// request, and the open's buffer size.
hs_int32_t FillRequest(CD_FIDP* fp, DA_OPNSTR* ostr) {
  // Runs for a first open and for one that joins a shared block, so every successful open of an
  // existing cluster gets the same attributes back. A buffer size asked for is not taken as it is
  // but rounded to whole records or blocks.
  CD_FCB* fcb = fp->fcb;
  const DA_XOEHEAD* x = &fcb->xoe.xoe;
  ostr->dsorg = x->dsorg;
  memcpy(ostr->diskcomp, x->diskcomp, sizeof ostr->diskcomp);
  ostr->idxsegsize = x->idxsegsize;
  ostr->sysid = x->sysid;
  memcpy(ostr->dstype, x->dstype, sizeof ostr->dstype);
  memcpy(ostr->who_created, x->who_created, sizeof ostr->who_created);
  int16_t llen = x->label.len;
  // A stored label length outside the text field is treated as an empty label, which keeps the
  // copy below within bounds.
  if (llen < 0 || llen > (int16_t)sizeof x->label.text) llen = 0;
  ostr->label.len = llen;
  memcpy(ostr->label.text, x->label.text, (size_t)llen);
  memcpy(ostr->lang, x->lang, sizeof ostr->lang);
  ostr->ltype = x->ltype;
  DA_FID* f = &fp->pub;
  // Without a size of its own the open takes over the cluster's block layout.
  if (ostr->blocksize == 0) {
    f->blockfactor = x->blockfactor;
    f->blocksize = x->blocksize;
    ostr->blocksize = x->blocksize;
    return 0;
  }
  int64_t ioreclen = x->ioreclen;
  // Without a record length there is nothing to divide by; the size goes back as 0.
  if (ioreclen < 1) {
    ostr->blocksize = 0;
    return 0;
  }
  int64_t bf;
  if (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) {
    if (x->blocksize < 1 || x->blockfactor < 1) return DA_ASSERT();
    // Compressed data is handled in whole stored blocks, at least one. With stored blocks of 8000
    // bytes holding 10 records of 800, a request for 20000 gives n = 2, so 20 records and a buffer
    // of 16000 bytes.
    int64_t n = ostr->blocksize / x->blocksize;
    bf = (n < 1 ? 1 : n) * x->blockfactor;
  } else {
    // Otherwise as many whole records as fit, and at least one. With records of 300 bytes, 8192
    // gives 27 records and 8100 bytes, while 100 gives one record and 300 bytes.
    bf = ostr->blocksize / ioreclen;
    if (bf < 1) bf = 1;
  }
  // Tested by division so that the product below cannot exceed a 32-bit integer.
  if (bf > INT32_MAX / ioreclen) return DA_RC_INVALID;
  f->blockfactor = (int32_t)bf;
  f->blocksize = (int32_t)(bf * ioreclen);
  ostr->blocksize = f->blocksize;
  return 0;
}

// Step 4: the open's public fields point into the block.
void PointAtBlock(CD_FIDP* fp, DA_OPNSTR* ostr) {
  // The open gets pointers, not copies, so all opens of a shared block see the same counts and
  // columns. The pointers hold only as long as the block's arrays do: code that replaces vars,
  // keytab or indexes has to run dacpointat again for the open.
  CD_FCB* fcb = fp->fcb;
  DA_FID* f = &fp->pub;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  // The top byte is the major and the next byte the minor version. 0x07020000 gives major 7 and
  // minor 2, and f->version becomes 0x0702.
  uint32_t version = (uint32_t)fcb->dshdr.version;
  ostr->dsver.major = (uint16_t)(version >> 24);
  ostr->dsver.minor = (uint16_t)((version >> 16) & 0xFF);
  f->xoehdr = x;
  f->vars = fcb->vars;
  f->sortinfo = &fcb->sort.sort;
  f->owninfo = fcb->owner.token;
  f->segsize = x->idxsegsize;
  f->vbvstat = (x->flags & DA_XOE_COMPRESS) ? fcb->vbstat : nullptr;
  f->version = (int32_t)(version >> 16);
  f->numvar = &x->nvar;
  f->numindex = &x->nindexes;
  f->allvars = fcb->vars;
  f->maxsegratio = -1;
  // The cast only satisfies the field's type; the table is a shared constant and must not be
  // written through this pointer.
  f->ixtrap = const_cast<ix_trap_t*>(&DA_CDFIXTRAP);
  f->backup = &fcb->backup.backup;
  f->keytab = fcb->keytab;
  f->keysum = &fcb->keysum;
  f->indexes = fcb->indexes;
  f->allindexes = fcb->indexes;
  f->cdfhdr = fcb->cdfhdr;
  f->rv_120 = &fcb->reqvec;
  f->nlsenv = fcb->nlsenv;
  if (!dagcb->nlstranscode) f->fidflags |= DA_FIDF_NOTRANS;
}

// Each table is a member of the definition once: a slot naming the table
// of another slot would serve its rows twice (and an update would write
// them through two opens).  Names compared as their files are named, in
// lower case; a slot whose name cannot name a file is left to its open.
hs_int32_t CheckMembersOnce(CD_FCB* fcb) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  struct Named {
    char n[U_SNAMELEN + 1];
  };
  int32_t inuse = 0;
  // A gennum of -1 marks a free slot. The count sizes the name array, and the second pass cannot
  // exceed it because it skips the same free slots.
  for (int32_t i = 0; i < h->genmax; i++) inuse += cdmem(h, i)->gennum != -1;
  if (inuse < 2) return 0;
  Named* names = (Named*)calloc((size_t)inuse, sizeof(Named));
  if (!names) return DA_RC_NOMEM;
  int32_t used = 0;
  for (int32_t i = 0; i < h->genmax; i++) {
    U_SNAME n;
    if (cdmem(h, i)->gennum == -1 || dacmemname(fcb, i, &n) != 0) continue;
    // The entry counts only if a name could be made; otherwise the next slot reuses it.
    if (damemnam(&n, names[used].n) >= 0) used++;
  }
  // Sorting puts equal names side by side, so comparing neighbours is enough. Slots sales, costs
  // and SALES become costs, sales, sales, and the pair is found at i = 2.
  qsort(names, (size_t)used, sizeof(Named),
        [](const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); });
  bool twice = false;
  for (int32_t i = 1; i < used && !twice; i++) twice = strcmp(names[i - 1].n, names[i].n) == 0;
  free(names);
  return twice ? dadamaged(fcb->name.name, fcb->name.len, "its definition lists one member twice") : 0;
}

// The records and members of an existing cluster (steps 2 to 10 of the
// open); the block is released by the caller on failure.
hs_int32_t LoadCluster(CD_FCB* fcb, DA_OPNSTR* ostr) {
  // The order follows what each record needs. The header gives the links, the definition record
  // gives the kind and slot count, and these decide which other records must exist and which slots
  // are opened. A failure returns at once, leaving the parts already loaded in the block for
  // FreeFile.
  DA_LIBP* lib = fcb->lib;
  DA_FDSTR fr;
  FdRequest(&fr, lib, kOpenCdf | (ostr->mode == DA_OMINPUT ? DA_FD_RDONLY : DA_FD_RDWR));
  hs_int32_t rc = OpenFile(fcb, &fr);
  if (rc < 0) return rc;
  if (fcb->cdfd->p_req_vec)
    memcpy(fcb->reqvec.dsreqv, fcb->cdfd->p_req_vec->dsreqv, sizeof fcb->reqvec.dsreqv);
  // UpdatePool later rewrites the header at this offset.
  fcb->hdrOff = fcb->cdfd->baseoff;

  rc = dardods(fcb->cdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, fcb->hdrOff);
  if (rc != 0) return rc;
  // The version is tested before the length, so a newer header of another size is reported as a
  // bad version and not as damage. The unsigned cast refuses negative versions too.
  if ((uint32_t)fcb->dshdr.version >= CD_VER_END) return DA_RC_BADVER;
  if (fcb->dshdr.length != (int32_t)sizeof fcb->dshdr) return DA_RC_ASSERT;
  // -1 stands for an absent record; anything lower cannot be an offset.
  for (int64_t l : fcb->dshdr.links)
    if (l < -1) return DA_RC_ASSERT;
  int64_t* links = fcb->dshdr.links;
  if (links[CD_LINK_CDF] < 0) return DA_RC_ASSERT;
  rc = dardcdf(fcb->cdfd, links[CD_LINK_CDF], &fcb->cdfhdr);
  if (rc != 0) return rc;
  DA_CDFHEAD* h = fcb->cdfhdr;
  int32_t kind = CD_KIND(h->flags);
  // Member names must fit: "name#NNN", "#name".
  if (fcb->name.len > (kind == CD_KLIST ? CD_MAXNAMELIST : CD_MAXNAME)) return DA_RC_ASSERT;
  rc = CheckMembersOnce(fcb);
  if (rc != 0) return rc;
  if (kind == CD_KPART) {
    if (links[CD_LINK_PBV] < 0) return DA_RC_ASSERT;
    rc = dardpbv(fcb->cdfd, links[CD_LINK_PBV], links[CD_LINK_RNG], h->genmax, &fcb->pbvhdr,
                 &fcb->rngval);
    if (rc != 0) return rc;
  }
  rc = ReadFixed(fcb, CD_LINK_XOE, &fcb->xoe, (int32_t)sizeof fcb->xoe);
  if (rc != 0) return rc;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  // Later steps and FreeFile use such counts as loop limits, so negative ones are stopped here.
  if (x->nvar < 0 || x->nindexes < 0 || x->numobs < 0 || x->numdelete < 0) return DA_RC_ASSERT;

  if (dagcb->nlstranscode) {
    fcb->encoding = x->encoding_cei;
    memcpy(fcb->locale, x->locale, sizeof fcb->locale);
    if (fcb->locale[0] == '\0') memcpy(fcb->locale, kBlanks, sizeof fcb->locale);
  } else {
    fcb->encoding = kAsciiCe;
    memcpy(fcb->locale, kBlanks, sizeof fcb->locale);
  }
  rc = MakeNls(fcb);
  if (rc != 0) return rc;

  rc = ReadFixed(fcb, CD_LINK_SORT, &fcb->sort, (int32_t)sizeof fcb->sort);
  if (rc == 0) rc = ReadFixed(fcb, CD_LINK_OWNER, &fcb->owner, (int32_t)sizeof fcb->owner);
  if (rc != 0) return rc;
  if (fcb->sort.sort.nvars < 0 || fcb->sort.sort.nvars > 128) return DA_RC_ASSERT;
  if (fcb->owner.toklen < 0 || fcb->owner.toklen > DA_TOKENLEN) return DA_RC_ASSERT;
  if (x->nvar > 0) {
    if (links[CD_LINK_STRP] < 0 || links[CD_LINK_VARS] < 0) return DA_RC_ASSERT;
    // The pool must be loaded before the columns, whose names are read through its handle. It is
    // given UpdatePool and this block so that a new pool offset reaches the definition file's
    // header.
    rc = dastrpld(fcb->cdfd, links[CD_LINK_STRP], UpdatePool, fcb, &fcb->phdl);
    if (rc == 0)
      rc = daldv7nam(fcb->phdl, links[CD_LINK_VARS], x->nvar, links[CD_LINK_VSTAT], &fcb->vars);
    if (rc != 0) return rc;
  }
  rc = dacldidx(fcb);
  if (rc != 0) return rc;
  // Members of an encrypted cluster would need the cluster's key at every
  // member creation, and nothing here can check a key given for a cluster
  // without members: such clusters are refused rather than served.
  if (x->flags & DA_XOE_ENCRYPT) {
    hsprint("OpenCluster: encrypted clusters are not supported. Member=%.*s\n", fcb->name.len,
            fcb->name.name);
    return DA_RC_NOTSUPP;
  }

  // The slots to open.
  int32_t gmin = 0, gmax = h->genmax - 1;
  bool gen = (ostr->flags & CD_OF_GEN) != 0;
  if (kind == CD_KPART) {
    if (ostr->mode != DA_OMINPUT) {
      if (ostr->mode == DA_OMUPDATE && ostr->gennum_max != 0) return DA_RC_INVALID;
    } else {
      rc = ComputeRange(fcb, ostr, &gmin, &gmax);
      if (rc != 0) return rc;
      if (gen) fcb->gopen = gmin;
    }
    if (ostr->rangesize == 0) ostr->rangesize = h->genmax;
  } else if (ostr->mode == DA_OMUPDATE) {
    // A member list has no next generation to write into, so it cannot be opened for update.
    if (kind == CD_KLIST) return DA_RC_NOTSUPP;
    rc = ComputeRollout(fcb, ostr, &gmin, &gmax);
    if (rc != 0) return rc;
    if (gen) fcb->gopen = gmin;
  } else if (ostr->mode == DA_OMINPUT) {
    rc = ComputeRange(fcb, ostr, &gmin, &gmax);
    if (rc != 0) return rc;
    if (gen) fcb->gopen = gmin;
  }
  // The vector covers all slots although only gmin to gmax are opened now; entries outside that
  // range keep a null fid, and loops over the members have to skip them.
  fcb->memvec = (CD_MEM*)calloc((size_t)h->genmax, sizeof(CD_MEM));
  if (!fcb->memvec) return DA_RC_NOMEM;
  rc = OpenMembers(fcb, ostr, gmin, gmax);
  if (rc != 0) return rc;
  if (kind == CD_KLIST) {
    fcb->glbmem = (CD_MEM*)calloc(1, sizeof(CD_MEM));
    if (!fcb->glbmem) return DA_RC_NOMEM;
    // Builds "#" followed by the cluster name: "sales" with length 5 becomes "#sales" with length
    // 6. The length check near the start of the load leaves room for the extra character.
    U_SNAME* g = &fcb->glbmem->name;
    memset(g->name, ' ', sizeof g->name);
    g->name[0] = '#';
    memcpy(g->name + 1, fcb->name.name, (size_t)fcb->name.len);
    g->len = (int16_t)(fcb->name.len + 1);
    // The entry and its name exist for every member list, but a table is opened for it only if the
    // cluster has global indexes to serve, as dacanyglobal tells.
    if (dacanyglobal(fcb)) {
      // Works on a copy, because the cluster flag and generation number belong to the caller's
      // request and must not reach the open of a single table.
      DA_OPNSTR r = *ostr;
      r.flags &= ~(uint32_t)DA_OF_CLUSTER;
      r.gennum_max = 0;
      r.name = *g;
      rc = daropen(&lib->pub, &r, &fcb->glbmem->fid);
      if (rc < 0) {
        fcb->glbmem->fid = nullptr;
        return rc;
      }
    }
  }
  // A slot was chosen for appending but has no table yet, so the table is made now. Without a
  // rollout the number passed is the slot plus one, so slot 2 passes 3; with a rollout it is 0.
  if (fcb->appnum != -1 && !fcb->memvec[fcb->appnum].fid) {
    int32_t a = fcb->appnum;
    rc = CreateNewMem(fcb, a, fcb->nroll < 1 ? a + 1 : 0);
    if (rc != 0) return rc;
    // The table now belongs to the cluster, and a release must not take it for the leftover of a
    // failed creation.
    fcb->memvec[a].made = 0;
    if (!fcb->refmem) fcb->refmem = &fcb->memvec[a];
    if (gen) fcb->gopen = cdmem(h, a)->gennum;
  }
  return 0;
}

// Steps 3 to 12 of the creation; the block is released by the caller on
// failure.
hs_int32_t BuildCluster(CD_FCB* fcb, DA_OPNSTR* ostr, int32_t kind) {
  // Everything is first set up in memory, then the definition file is made and written, and the
  // member tables come last. The made and madefile marks tell FreeFile what to delete if a later
  // step fails.
  DA_DSFHEAD* d = &fcb->dshdr;
  d->version = CD_DSF_VER;
  d->length = (int32_t)sizeof *d;
  d->origtime = (int32_t)time(nullptr);
  d->zulver = 7;
  d->flags = ostr->semtype != DA_SEMRYXOACL ? 1 : 0;
  d->mdtype = 1;
  // No record has a place in the file yet; 0 would pass for a valid offset.
  for (int64_t& l : d->links) l = -1;

  DA_XOEHEAD* x = &fcb->xoe.xoe;
  hs_int32_t xrc = dacrxoe(&fcb->xoe, ostr);
  if (xrc != 0) return xrc;
  x->partsize = ostr->partsize;
  // This assignment replaces whatever flags dacrxoe left, so it must stay ahead of the lines that
  // add single bits. 0x80 marks the row header as a cluster's, and dacluopen refuses a table that
  // carries it.
  x->flags = DA_XOE_F20 | DA_XOE_F40 | 0x80;
  if (ostr->flags & DA_OF_COMPRESS) {
    x->flags |= DA_XOE_COMPRESS;
    memcpy(x->diskcomp, ostr->diskcomp, sizeof x->diskcomp);
  }
  if ((ostr->flags & DA_OF_KEEPKEY) && ostr->keylen >= 1) {
    // More than 12 bytes is refused here; a length below 1 skips the whole step and leaves the
    // kept-key flag off.
    if (ostr->keylen > 12) return DA_RC_INVALID;
    // The key is kept enciphered, as a table keeps it.
    hs_int32_t rc = daxckeep(ostr->encrypt_key, ostr->keylen, x->credate, x->zulpw);
    if (rc != 0) return rc;
    x->flags |= DA_XOE_KEPTKEY;
  }
  if (ostr->flags & DA_OF_F10000) x->flags |= DA_XOE_F10;
  if (ostr->flags & DA_OF_F20000000) x->flags |= DA_XOE_F800;
  if (ostr->flags & DA_OF_RANDPATH) x->flags |= 0x2000;
  if (ostr->transfersize > 0) ostr->transfersize = 0;

  if (ostr->encoding_cei == 0) return DA_RC_NOENCODING;
  if (ostr->locale[0] == '\0') return DA_RC_NOLOCALE;
  // The row header keeps the requested encoding and locale in both cases; only the block's working
  // copy falls back to kAsciiCe when transcoding is off.
  x->encoding_cei = ostr->encoding_cei;
  memcpy(x->locale, ostr->locale, sizeof x->locale);
  if (dagcb->nlstranscode) {
    fcb->encoding = x->encoding_cei;
    memcpy(fcb->locale, x->locale, sizeof fcb->locale);
  } else {
    fcb->encoding = kAsciiCe;
    memcpy(fcb->locale, kBlanks, sizeof fcb->locale);
  }

  // Each record carries its own version and length because ReadFixed compares both when the
  // cluster is next opened.
  fcb->sort.head.version = CD_REC_VER;
  fcb->sort.head.length = (int32_t)sizeof fcb->sort;
  memcpy(fcb->sort.sort.collate, kBlanks, sizeof fcb->sort.sort.collate);
  fcb->owner.version = CD_REC_VER;
  fcb->owner.length = (int32_t)sizeof fcb->owner;
  fcb->owner.toklen = DA_TOKENLEN;
  memcpy(fcb->owner.token, ostr->owner_token, sizeof fcb->owner.token);

  int32_t n = ostr->gennum_max;
  // The fixed head is followed by 64 bytes for each slot, so 10 slots add 640. CreateCluster has
  // already limited n, which keeps the product small.
  int32_t len = CD_CDFHEADLEN + 64 * n;
  DA_CDFHEAD* h = (DA_CDFHEAD*)calloc(1, (size_t)len);
  if (!h) return DA_RC_NOMEM;
  fcb->cdfhdr = h;
  h->ods.version = CD_REC_VER;
  h->ods.length = len;
  h->flags = (uint32_t)kind;
  h->genmax = n;
  // No slot is used yet. The number of used members is taken as genhigh + 1, so -1 stands for
  // none.
  h->genhigh = -1;
  h->memoffset = CD_CDFHEADLEN;
  h->nextnum = 1;
  double base = 0;
  hs_int32_t rc = 0;
  if (ostr->gendate != 0) {
    rc = dagenbase((uint32_t)kind, ostr->gendate, &base);
    if (rc != 0) return rc;
  } else {
    base = ztoday();
  }
  h->gendate = base;
  fcb->memvec = (CD_MEM*)calloc((size_t)n, sizeof(CD_MEM));
  if (!fcb->memvec) return DA_RC_NOMEM;
  if (kind == CD_KPART) {
    int32_t plen = CD_PBVHEADLEN + 40 * n;
    fcb->pbvhdr = (DA_CDFPBV*)calloc(1, (size_t)plen);
    if (!fcb->pbvhdr) return DA_RC_NOMEM;
    fcb->pbvhdr->ods.version = CD_REC_VER;
    fcb->pbvhdr->ods.length = plen;
    fcb->pbvhdr->rngOffset = CD_PBVHEADLEN;
  }
  // Each slot gets its own date from the common base and starts free. The vector entries point
  // into the definition record and the range record, so neither may be moved or freed while memvec
  // is in use.
  for (int32_t i = 0; i < n; i++) {
    DA_CDFMEM* m = cdmem(h, i);
    rc = dagenint((uint32_t)kind, base, i, &m->gendate);
    if (rc != 0) return rc;
    m->genmod = ostr->moddate;
    m->gennum = -1;
    CD_MEM* e = &fcb->memvec[i];
    e->cmem = m;
    if (kind == CD_KPART) e->rngtbl = cdrange(fcb->pbvhdr, i);
  }

  DA_FDSTR fr;
  FdRequest(&fr, fcb->lib, kCreateCdf);
  // These two fields are stored in the file in big-endian order, whatever the machine's own order
  // is.
  fr.ds_rv_wr.rvhead.dsrvver = (int16_t)htobe16(1);
  fr.ds_rv_wr.rvhead.dsrvlen = (int16_t)htobe16(128);
  fr.ds_rv_wr.reqvec = ostr->rv_120;
  if (!Unnamed(&ostr->name)) {
    SetIname(fcb, &ostr->name);
    fcb->name = ostr->name;
    rc = OpenFile(fcb, &fr);
  } else {
    U_SNAME tmp;
    // For an unnamed cluster the name is made together with the file. It goes back to the caller
    // in the request and into the block, since the member names are built from it.
    rc = dacrtmdf(DA_NTDSCDF, &fr, &fcb->cdfd, &tmp);
    if (rc >= 0) {
      fcb->name = tmp;
      SetIname(fcb, &tmp);
      ostr->name = tmp;
    } else {
      fcb->cdfd = nullptr;
    }
  }
  if (rc < 0) return rc;
  // Set only once the file really was created here, so that a creation that failed because of an
  // existing file does not delete that file.
  fcb->madefile = 1;
  memcpy(fcb->reqvec.dsreqv, ostr->rv_120.dsreqv, sizeof fcb->reqvec.dsreqv);

  int64_t* links = d->links;
  // The header is written twice. The first write fixes its place at the front while its links are
  // still -1; the records after it then fill in their links, and the second write stores the
  // completed header at the same offset.
  fcb->hdrOff = -1;
  rc = dacwrrec(fcb, d, (int32_t)sizeof *d, &fcb->hdrOff);
  if (rc == 0) rc = dacwrcdf(fcb);
  if (rc == 0) rc = dacwrrec(fcb, &fcb->xoe, (int32_t)sizeof fcb->xoe, &links[CD_LINK_XOE]);
  if (rc == 0) rc = dacwrrec(fcb, &fcb->sort, (int32_t)sizeof fcb->sort, &links[CD_LINK_SORT]);
  if (rc == 0) rc = dacwrrec(fcb, &fcb->owner, (int32_t)sizeof fcb->owner, &links[CD_LINK_OWNER]);
  if (rc == 0 && kind == CD_KPART) rc = dacwrpbv(fcb);
  if (rc == 0) {
    int64_t off = fcb->hdrOff;
    rc = fcb->cdfd->mt.fdwrite(fcb->cdfd, d, (int32_t)sizeof *d, &off);
  }
  if (rc != 0) return rc;
  // The header in the file now agrees with the one in memory.
  fcb->flags &= ~(uint32_t)CD_DSF;
  rc = MakeNls(fcb);
  if (rc != 0) return rc;

  fcb->appnum = 0;
  // With ranges every slot gets its table at once: for n = 4, slots 0 to 3 with numbers 1 to 4. A
  // member list starts with no tables, and the other kinds start with slot 0 alone.
  if (kind == CD_KPART) {
    for (int32_t i = 0; i < n && rc == 0; i++) rc = CreateNewMem(fcb, i, i + 1);
  } else if (kind != CD_KLIST) {
    rc = CreateNewMem(fcb, 0, 1);
  }
  if (rc != 0) return rc;
  fcb->refmem = &fcb->memvec[0];
  return 0;
}

// The kind a creation asks for, or 0.
int32_t CreateKind(const DA_OPNSTR* ostr) {
  // The first match wins: a month or year flag outweighs a range size, and a range size outweighs
  // the list flag.
  if (ostr->flags & CD_OF_MONTH) return CD_KMONTH;
  if (ostr->flags & CD_OF_YEAR) return CD_KYEAR;
  if (ostr->rangesize > 0) return CD_KPART;
  if (ostr->flags & CD_OF_LIST) return CD_KLIST;
  return 0;
}

}  // namespace

extern "C" {

// Lets a thread that already holds the lock enter again without blocking on itself. The unlocked
// read is enough, because only this thread ever stores its own id, so another thread's change can
// never make the comparison true. The answer tells whether the lock was taken here and must be
// handed to dacullib.
bool daclklib(DA_LIBP* lib) {
  if (__atomic_load_n(&lib->locktid, __ATOMIC_RELAXED) == Me()) return false;
  pthread_mutex_lock(&lib->libLock);
  __atomic_store_n(&lib->locktid, Me(), __ATOMIC_RELAXED);
  return true;
}

// An inner holder passes false and leaves the lock to the outer one. The id is cleared while the
// mutex is still held; doing so afterwards could wipe the id of the next holder.
void dacullib(DA_LIBP* lib, bool taken) {
  if (!taken) return;
  __atomic_store_n(&lib->locktid, 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&lib->libLock);
}

// Limits names to letters, digits and underscores, because they become parts of file names. The
// limit max depends on the kind of cluster, since member names add characters of their own.
hs_int32_t dacckname(const U_SNAME* name, int32_t max) {
  if (!name || name->len < 1 || name->len > max || name->len > U_SNAMELEN) return DA_RC_ASSERT;
  const char* p = name->name;
  int32_t len = name->len;
  // The form an unnamed creation makes: "$", six hexadecimal digits, "#".
  if (len == 8 && p[0] == '$' && p[7] == '#') {
    for (int32_t i = 1; i < 7; i++)
      if (!isxdigit((unsigned char)p[i])) return DA_RC_ASSERT;
    return 0;
  }
  for (int32_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)p[i];
    // isascii comes first because isalnum may accept further characters in some locales.
    if (!(isascii(c) && (isalnum(c) || c == '_'))) return DA_RC_ASSERT;
  }
  return 0;
}

void dacpointat(CD_FIDP* fp, DA_OPNSTR* ostr) { PointAtBlock(fp, ostr); }

// Depends on the open's flags and mode, so both must be set before the call. The method is given
// only to a dynamic open that reads; otherwise it is null.
void dacsharemethod(CD_FIDP* fp) {
  bool reads = (fp->flags & CD_FP_DYNAMIC) && fp->mode == DA_OMINPUT;
  fp->pub.head.mt.setshare = reads ? dacsetshare : nullptr;
}

// Opens the definition file alone, with no control block, so the caller owns the handle and has to
// close it. The name must already be in lower case; access adds the read-only or read-write flag.
hs_int32_t dacopencdf(DA_LIBP* lib, const char* lower, int32_t len, uint32_t access, DA_FD** fd) {
  *fd = nullptr;
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(DA_NTDSCDF, lower, len, nullptr, 0, comp);
  if (clen < 0) return DA_RC_ASSERT;
  DA_FDSTR r;
  FdRequest(&r, lib, kOpenCdf | access);
  r.name = comp;
  r.namelen = clen;
  hs_int32_t rc = dafdopn(&r, fd);
  if (rc < 0) *fd = nullptr;
  return rc;
}

// Walks the library's list, so the caller must hold the library lock. Upper and lower case are the
// same here: "Sales" finds the block of "sales". The reference count is not raised; that is up to
// the caller.
hs_int32_t FindFile(DA_LIBP* lib, DA_OPNSTR* ostr, CD_FCB** rfcb) {
  *rfcb = nullptr;
  int32_t len = ostr->name.len;
  if (len < 1 || len > U_SNAMELEN) return DA_RC_NOTFOUND;
  char lower[U_SNAMELEN];
  for (int32_t i = 0; i < len; i++) lower[i] = (char)tolower((unsigned char)ostr->name.name[i]);
  for (DA_LIST* l = lib->cdfcbs.next; l != &lib->cdfcbs; l = l->next) {
    // The cast works only while list is the first member of CD_FCB.
    CD_FCB* fcb = reinterpret_cast<CD_FCB*>(l);
    if (fcb->inameLen == len && memcmp(fcb->iname, lower, (size_t)len) == 0) {
      *rfcb = fcb;
      return 0;
    }
  }
  return DA_RC_NOTFOUND;
}

hs_int32_t OpenCluster(DA_LIBP* lib, DA_OPNSTR* ostr, CD_FCB** newfcb) {
  *newfcb = nullptr;
  CD_FCB* fcb = NewBlock(lib, ostr);
  if (!fcb) return DA_RC_NOMEM;
  fcb->name = ostr->name;
  SetIname(fcb, &ostr->name);
  hs_int32_t rc = LoadCluster(fcb, ostr);
  // What the load checks is the definition file's own bytes: a record that
  // does not hold together is the cluster's damage.
  if (rc == DA_RC_ASSERT)
    rc = dadamaged(fcb->name.name, fcb->name.len, "its definition file does not hold together");
  if (rc < 0) {
    // FreeFile reports a block that is still counted as an error. Passing false keeps the files of
    // an existing cluster in place.
    fcb->refCount = 0;
    FreeFile(fcb, false);
    return rc;
  }
  *newfcb = fcb;
  return 0;
}

hs_int32_t CreateCluster(DA_LIBP* lib, DA_OPNSTR* ostr, CD_FCB** newfcb) {
  *newfcb = nullptr;
  // Dated kinds need a starting date; a list or a cluster with ranges can do without.
  if (!(ostr->flags & CD_OF_LIST) && ostr->gendate == 0 && ostr->rangesize == 0)
    return CD_RC_NOBASE;
  int32_t kind = CreateKind(ostr);
  if (kind == 0) return DA_RC_ASSERT;
  // Encryption is not carried to the members (see LoadCluster): refused
  // before anything is made, never stored in the clear.
  if (ostr->flags & DA_OF_ENCRYPT) {
    hsprint("CreateCluster: encrypted clusters are not supported. Member=%.*s\n",
            ostr->name.len, ostr->name.name);
    return DA_RC_NOTSUPP;
  }
  // The slot count makes the record's length: at least one slot, and no
  // more than member numbers (or, for a member list, CD_MAXLIST).
  int32_t slots = ostr->gennum_max;
  // Equal numbers ask for one slot more: a range size and slot count of 12 both become 13. The
  // test uses a copy, and the limit is checked before the increment, so that a refused request
  // returns with its counts unchanged.
  if (ostr->rangesize > 0 && ostr->rangesize == slots) {
    if (slots >= MaxSlots(kind)) return DA_RC_INVALID;
    slots++;
  }
  if (slots < 1 || slots > MaxSlots(kind)) return DA_RC_INVALID;
  if (!Unnamed(&ostr->name)) {
    hs_int32_t rc = dacckname(&ostr->name, kind == CD_KLIST ? CD_MAXNAMELIST : CD_MAXNAME);
    if (rc != 0) return rc;
    // A plain table of the name would share its member names.
    int32_t other = 0;
    if (dafindds(&lib->pub, &ostr->name, &other) == 0) return DA_RC_EXISTS;
  }
  if (ostr->rangesize > 0 && ostr->rangesize == ostr->gennum_max) {
    ostr->rangesize++;
    ostr->gennum_max++;
  }
  CD_FCB* fcb = NewBlock(lib, ostr);
  if (!fcb) return DA_RC_NOMEM;
  hs_int32_t rc = BuildCluster(fcb, ostr, kind);
  if (rc != 0) {
    fcb->refCount = 0;
    // Passing true also deletes the definition file and member tables made so far, but only those
    // marked as made here.
    FreeFile(fcb, true);
    return rc;
  }
  // From here on the files are a finished cluster. Clearing the marks keeps a later release from
  // deleting them.
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) fcb->memvec[i].made = 0;
  fcb->madefile = 0;
  *newfcb = fcb;
  return 0;
}

// Switches the definition file, then the open members, then the global member. If a member fails,
// everything is put back to the old mode and the first failure is answered.
hs_int32_t ReopenCluster(CD_FCB* fcb, DA_OPNSTR* ostr) {
  if (fcb->mode == ostr->mode) return 0;
  // refCount already includes the open that is joining. A block shared in a mode other than input
  // stays as it is, so a reader joining an updater does not take the updater's write access away.
  if (fcb->refCount > 1 && fcb->mode != DA_OMINPUT) return 0;
  DA_FDROB rob = {ostr->mode != DA_OMINPUT ? (uint32_t)DA_FD_RDWR : (uint32_t)DA_FD_RDONLY, 0};
  hs_int32_t rc = fcb->cdfd->mt.fdcntl(fcb->cdfd, DA_FDREOPEN, &rob);
  if (rc != 0) return rc;
  DA_OPNSTR r = *ostr;
  r.flags &= ~(uint32_t)DA_OF_CLUSTER;
  r.gennum_max = 0;
  int32_t n = fcb->cdfhdr->genmax;
  hs_int32_t first = 0;
  for (int32_t i = 0; i < n; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    r.name = e->name;
    rc = e->fid->head.mt.reopenfid(e->fid, &r);
    if (rc < 0) {
      first = rc;
      break;
    }
  }
  // The global member follows the members' mode.
  CD_MEM* g = fcb->glbmem;
  if (first == 0 && g && g->fid) {
    r.name = g->name;
    rc = g->fid->head.mt.reopenfid(g->fid, &r);
    if (rc < 0) first = rc;
  }
  if (first == 0) {
    // Recorded only after the last switch has worked, because the way back below needs the old
    // mode and flags.
    fcb->mode = ostr->mode;
    fcb->oflags = ostr->flags;
    return 0;
  }
  // Back to the old mode; a member or file left in the new one makes the
  // block unusable.
  bool lost = false;
  r.mode = fcb->mode;
  r.flags = fcb->oflags & ~(uint32_t)DA_OF_CLUSTER;
  // All open members are put back, including those the first loop did not reach.
  for (int32_t i = 0; i < n; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    r.name = e->name;
    if (e->fid->head.mt.reopenfid(e->fid, &r) < 0) lost = true;
  }
  if (g && g->fid) {
    r.name = g->name;
    if (g->fid->head.mt.reopenfid(g->fid, &r) < 0) lost = true;
  }
  rob.flags = fcb->mode != DA_OMINPUT ? (uint32_t)DA_FD_RDWR : (uint32_t)DA_FD_RDONLY;
  rob.ownpid = 0;
  if (fcb->cdfd->mt.fdcntl(fcb->cdfd, DA_FDREOPEN, &rob) != 0) lost = true;
  // With its parts in different modes the block can serve no one, and the flag makes dacopen turn
  // away later opens that find it.
  if (lost) {
    fcb->flags |= CD_UNUSABLE;
    return DA_RC_UNUSABLE;
  }
  return first;
}

// Takes a block in any state of completion, frees it even when a step fails, and answers the code
// of the last failure. The count should be 0 by now; if not, that is reported but the release goes
// on.
hs_int32_t FreeFile(CD_FCB* fcb, bool del) {
  if (!fcb) return DA_RC_INVALID;
  int nl = fcb->name.len;
  const char* nm = fcb->name.name;
  hs_int32_t last = 0;
  if (fcb->refCount != 0) last = DA_ASSERT();
  DA_LIB* lp = &fcb->lib->pub;
  // The string pool goes while the definition file is still open, because its callback UpdatePool
  // writes through cdfd.
  if (fcb->phdl) {
    hs_int32_t rc = dafrstrp(fcb->phdl);
    if (rc != 0) {
      hsprint("FreeFCB: dafrstrp failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(rc));
      last = rc;
    }
    fcb->phdl = nullptr;
  }
  // Close the members; a failed creation deletes what it made, and only
  // that.
  auto release = [&](CD_MEM* e) {
    if (e->fid) {
      hs_int32_t rc = e->fid->head.mt.closefid(e->fid);
      e->fid = nullptr;
      if (rc != 0) {
        hsprint("CloseFile: DACLOSE failed. Member=%.*s Reason=%s\n", e->name.len, e->name.name,
                hsstrer(rc));
        hsprint("FreeFCB: CloseFile failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(rc));
        last = rc;
      }
    }
    // Closed first, then deleted, and deleted only if this creation made the table.
    if (del && e->made) {
      hs_int32_t rc = damdfdel(lp, &e->name);
      if (rc != 0) {
        hsprint("FreeFCB: DADELETE failed. Member=%.*s Reason=%s\n", e->name.len, e->name.name,
                hsstrer(rc));
        last = rc;
      }
      e->made = 0;
    }
  };
  // The slot count sits in cdfhdr, so the members must be released before that record is freed.
  if (fcb->memvec && fcb->cdfhdr)
    for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) release(&fcb->memvec[i]);
  if (fcb->glbmem) release(fcb->glbmem);
  free(fcb->memvec);
  fcb->memvec = nullptr;
  fcb->nmemopen = 0;
  fcb->refmem = nullptr;
  free(fcb->glbmem);
  fcb->glbmem = nullptr;
  free(fcb->cdfhdr);
  fcb->cdfhdr = nullptr;
  free(fcb->pbvhdr);
  fcb->pbvhdr = nullptr;
  free(fcb->rngval);
  fcb->rngval = nullptr;
  free(fcb->rollvec);
  fcb->rollvec = nullptr;
  fcb->nroll = 0;
  if (fcb->cdfd) {
    // The deletion goes through the open handle and so has to precede the close. DA_RC_PARTGONE is
    // accepted, since the aim is for the file to be gone.
    if (del && fcb->madefile) {
      hs_int32_t rc = fcb->cdfd->mt.fddelete(fcb->cdfd, -1);
      if (rc != 0 && rc != DA_RC_PARTGONE) {
        hsprint("FreeFCB: DADELETE failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(rc));
        last = rc;
      }
    }
    hs_int32_t rc = fcb->cdfd->mt.fdclose(fcb->cdfd);
    if (rc != 0) {
      hsprint("FreeFile: DAFDCLOSE failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(rc));
      last = rc;
    }
    fcb->cdfd = nullptr;
  }
  if (fcb->nlsenv) nls_release(fcb->nlsenv);
  fcb->nlsenv = nullptr;
  free(fcb->vars);
  fcb->vars = nullptr;
  dacfridx(fcb);
  // At least one entry is freed even without columns. The loop trusts nvar, which must still be
  // the count keytab was built for.
  if (fcb->keytab)
    for (int32_t i = 0; i < (fcb->xoe.xoe.nvar > 0 ? fcb->xoe.xoe.nvar : 1); i++)
      free(fcb->keytab[i]);
  free(fcb->indexes);
  free(fcb->keytab);
  hslunlink(&fcb->list);
  pthread_mutex_destroy(&fcb->cntLock);
  free(fcb);
  return last;
}

// Called by the string pool with its new offset. The header is rewritten at once, so that the link
// in the file follows the pool.
hs_int32_t UpdatePool(void* arg, int64_t newoff) {
  CD_FCB* fcb = (CD_FCB*)arg;
  if (!fcb || !fcb->cdfd) return DA_RC_INVALID;
  fcb->dshdr.links[CD_LINK_STRP] = newoff;
  // fdwrite gets the address of a copy, so the block's own offset cannot be changed by the call.
  int64_t off = fcb->hdrOff;
  return fcb->cdfd->mt.fdwrite(fcb->cdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, &off);
}

hs_int32_t dacinit(DA_GCB* gcb) {
  if (!gcb) return DA_RC_INVALID;
  DA_FIDMT* mt = &gcb->fidmt_c;
  // Fills the whole table first; the lines below then replace the entries that clusters support,
  // so this call has to stay ahead of them.
  danovfid(mt);
  mt->closefid = dacclose;
  mt->reopenfid = dacreopen;
  mt->force = dacforce;
  mt->fix = dacfix;
  mt->defvars = dacdefvars;
  mt->getiocb = dacgetiocb;
  mt->delobs = dacdelobs;
  mt->getdelmap = dacgetdelmap;
  mt->truncobs = dactruncobs;
  mt->setsortinfo = dacsetsortinfo;
  mt->addidx = dacaddidx;
  mt->dropidx = dacdropidx;
  mt->replaceidx = dacreplaceidx;
  mt->openidx = dacopenidx;
  mt->queryidx = dacqueryidx;
  mt->queryicb = dacqueryicb;
  mt->setkeystat = dacsetkeystat;
  mt->dropvars = dacdropvars;
  mt->setbackup = dacsetbackup;
  mt->getinfo = dacgetinfo;
  mt->getcdfobs = dacgetcdfobs;
  mt->vercryptpw = dacvercryptpw;
  mt->setrange = dacwhererange;
  // Decided separately for each open by dacsharemethod.
  mt->setshare = nullptr;
  mt->settranscodenvar0 = dasettransnvar0;
  return 0;
}

// The library lock is held from the linking of the open until it is complete. A mode other than
// output joins a block already in memory or loads the cluster; output always creates, and answers
// DA_RC_EXISTS if the name is already open. Every failure after the linking is undone by dacclose.
hs_int32_t dacopen(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp) {
  if (newfp) *newfp = nullptr;
  if (!lp || !ostr || !newfp || !dagcb) return DA_RC_INVALID;
  if (ostr->semtype == DA_SEMRYXOACL) return DA_RC_INVALID;
  if (!ValidMode(ostr->mode)) return DA_RC_INVALID;
  bool output = ostr->mode == DA_OMOUTPUT;
  // The name becomes file and member names: checked before anything else.
  if (!(output && Unnamed(&ostr->name)) && dacckname(&ostr->name, CD_MAXNAMELIST) != 0)
    return DA_RC_ASSERT;
  DA_LIBP* lib = dalibp(lp);
  CD_FIDP* fp = (CD_FIDP*)calloc(1, sizeof(CD_FIDP));
  if (!fp) return DA_RC_NOMEM;
  bool taken = daclklib(lib);
  hslinshead(&lib->fids, &fp->pub.head.list);
  // A copy for each open, so dacsharemethod can change one open's methods without touching the
  // others.
  fp->pub.head.mt = dagcb->fidmt_c;
  fp->mode = ostr->mode;
  fp->pub.lib = lp;
  fp->pub.thrno = -1;
  fp->pub.maxsegratio = -1;
  pthread_mutex_init(&fp->lock, nullptr);

  hs_int32_t rc = 0;
  CD_FCB* fcb = nullptr;
  if (!output) {
    if (FindFile(lib, ostr, &fcb) != 0) {
      rc = OpenCluster(lib, ostr, &fcb);
      if (rc >= 0) {
        fp->fcb = fcb;
        DA_CDFHEAD* h = fcb->cdfhdr;
        if (ostr->mode == DA_OMUPDATE && fcb->nmemopen == 1 && h->genhigh >= 1) {
          // One generation of several: the saved deleted count comes back;
          // the total waits in the spare bytes until the close.
          h->flags |= CD_CF_SAVED;
          memcpy(&fcb->xoe.xoe.numdelete, fcb->xoe.xoe.spare + 8, 8);
        }
      }
    } else if (fcb->flags & CD_UNUSABLE) {
      // fp->fcb stays null, so the cleanup below does not give back a reference that was never
      // taken.
      rc = DA_RC_UNUSABLE;
    } else {
      // Counted before the checks that may fail: dacclose then finds the block in fp and gives the
      // reference back, and ReopenCluster sees the new open in the count.
      fcb->refCount++;
      fp->fcb = fcb;
      // A block with open members can be joined only as a whole. A request for one generation is
      // refused, and so is joining a block that has only some members open: with genhigh 4 there
      // are five members, and nmemopen 1 answers CD_RC_MEMOPEN.
      if (fcb->nmemopen > 0 && (ostr->flags & CD_OF_GEN))
        rc = CD_RC_GENRANGE;
      else if (fcb->nmemopen > 0 && fcb->nmemopen != fcb->cdfhdr->genhigh + 1)
        rc = CD_RC_MEMOPEN;
      else
        rc = ReopenCluster(fcb, ostr);
    }
    if (rc >= 0) rc = FillRequest(fp, ostr);
  } else {
    if (FindFile(lib, ostr, &fcb) == 0) {
      rc = DA_RC_EXISTS;
    } else {
      if (ostr->blocksize == 0) ostr->blocksize = 8192;
      rc = CreateCluster(lib, ostr, &fcb);
      if (rc >= 0) {
        fp->fcb = fcb;
        fp->pub.blocksize = ostr->blocksize;
      }
    }
  }
  if (rc < 0 || !fp->fcb) {
    if (rc >= 0) rc = DA_ASSERT();
    dacclose(&fp->pub);
    dacullib(lib, taken);
    return rc;
  }
  PointAtBlock(fp, ostr);
  if (ostr->flags & DA_OF_DYNAMIC) {
    fp->flags |= CD_FP_DYNAMIC;
    fp->pub.lcb = ostr->lcb;
  }
  // Comes after the dynamic flag is set, as the choice depends on it.
  dacsharemethod(fp);
  // The open goes before its members in the library's list, so that a
  // library closing its opens from the head closes the cluster first.
  hslunlink(&fp->pub.head.list);
  hslinshead(&lib->fids, &fp->pub.head.list);
  dacullib(lib, taken);
  if (ostr->flags & CD_OF_RELGEN) {
    ostr->flags &= ~(uint32_t)CD_OF_RELGEN;
    ostr->flags |= CD_OF_ABSGEN;
    // Slots count from 0 and generation numbers from 1, so a gopen of 2 goes back to the caller as
    // 3, now marked as an absolute number.
    ostr->gennum_max = fp->fcb->gopen + 1;
  }
  *newfp = &fp->pub;
  return 0;
}

}  // extern "C"
