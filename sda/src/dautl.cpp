// Utility files: open and create with the owner header, and the eight
// operations of DA_UFMT.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dalib.h"
#include "damdf.h"
#include "damem.h"
#include "darc.h"
#include "dautl.h"

namespace {

// The private record behind a DA_UF.
struct DA_UFP {
  DA_UF pub;
  DA_FD* ufd;          // the open file, null after utldelete
  int64_t hdroff;      // where the header begins: the file's base offset
  int64_t dataoff;     // hdroff + 156
  int64_t datasize;    // bytes after the header; pub.filesize points here
  uint32_t opnflags;   // the caller's open flags
  DA_UTLHEAD utlhdr;
  int32_t nameLen;
  char fileName[DA_NAMEMAX + 1];  // the component name
};

// The cast holds only because pub is the first member of DA_UFP, so both share one address. It may
// be used only on a DA_UF that daoputl made.
inline DA_UFP* Priv(DA_UF* uf) { return reinterpret_cast<DA_UFP*>(uf); }

// Generated names tried before giving up.
constexpr int kNameTries = 100000;

// Works out the data size again from the descriptor's own size, so it must follow whatever may
// change the file: a write, a truncation or a lock just gained. Callers see the new value at once,
// since pub.filesize points at datasize. With the header at 0, a file of 1000 bytes gives 844.
void SetSize(DA_UFP* p) {
  int64_t n = *p->ufd->filesize - p->dataoff;
  if (n < 0) {
    DA_ASSERT();
    n = 0;
  }
  p->datasize = n;
}

// A file opened with the create flag counts as writable unless the read-only flag is set too.
// daufclo and daufrepl rely on this before they touch the header.
bool Writing(uint32_t opnflags) {
  return (opnflags & DA_UTLO_RDWR) ||
         ((opnflags & DA_UTLO_CREATE) && !(opnflags & DA_UTLO_RDONLY));
}

// A caller's offset of length n bytes as a file offset: 0x80000220 when it
// is negative or would run past the largest offset.
hs_int32_t FileOffset(const DA_UFP* p, int64_t off, int64_t n, int64_t* at) {
  // The limit is found by subtraction, so the test itself cannot overflow. The sign of n is tested
  // before that subtraction uses it.
  if (off < 0 || n < 0 || off > INT64_MAX - p->dataoff - n) return DA_RC_INVALID;
  *at = off + p->dataoff;
  return 0;
}

hs_int32_t OpenFile(DA_LIB* lp, const char* name, int32_t nlen, const char* type, int32_t tlen,
                    uint32_t flags, DA_UFP* p) {
  // The component name is built straight into the record, because the open request below points at
  // it and later messages print it.
  int32_t clen = dadsnam(DA_NTUTIL, name, nlen, type, tlen, p->fileName);
  if (clen < 0) return DA_RC_ASSERT;
  p->nameLen = clen;
  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  r.name = p->fileName;
  r.namelen = clen;
  r.numpath = lp->numutil;
  r.paths = lp->util;
  r.flags = flags;
  r.perms = 0666;
  r.maxpar = -1;
  r.fiboff = -1;
  r.minfree = -1;
  r.fibsize = -1;
  hs_int32_t rc = dafdopn(&r, &p->ufd);
  // Only a negative answer is a failure; a positive one becomes 0, because daoputl treats whatever
  // is not 0 as an error.
  return rc < 0 ? rc : 0;
}

// Reads the header of an existing file, or writes one into a new file.
hs_int32_t Header(DA_UFP* p, char* owner, da_flags_t ioflags) {
  DA_FD* fd = p->ufd;
  DA_UTLHEAD* h = &p->utlhdr;
  memset(h, 0, sizeof *h);
  // The size alone tells an existing file from a new one. Anything shorter than a full header,
  // such as an empty file, takes the path that writes one.
  if (*fd->filesize >= p->dataoff) {
    hs_int32_t rc = dardods(fd, h, DA_UTLHDRLEN, p->hdroff);
    if (rc != 0) return rc;
    // The major version is the upper half of the word, so 0x00020001 gives 2. The cast to unsigned
    // keeps a set top bit from spreading in the shift.
    if (((uint32_t)h->h2.version >> 16) > DA_UTLVERMAJOR) return DA_RC_BADVER;
    if (daulayout1(h)) {
      // The older layout holds a shorter owner. The rest of the caller's buffer is zeroed, so it
      // gets DA_UTLTOKLEN defined bytes from either layout.
      memcpy(owner, h->h1.token, DA_UTLOWN1LEN);
      memset(owner + DA_UTLOWN1LEN, 0, DA_UTLTOKLEN - DA_UTLOWN1LEN);
    } else {
      if (h->h2.toklen < DA_UTLTOKLEN) DA_ASSERT();
      memcpy(owner, h->h2.token, DA_UTLTOKLEN);
    }
    return 0;
  }
  // Without update or create access no header can be written, so a file too short to have one is
  // refused.
  if (!(ioflags & (DA_UTLO_RDWR | DA_UTLO_CREATE))) return DA_RC_BADVER;
  h->h2.version = DA_UTLVERSION;
  h->h2.length = DA_UTLHDRLEN;
  h->h2.flags = (ioflags & DA_UTLF_TWIN) ? DA_UTLF_TWIN : 0;
  h->h2.toklen = DA_UTLTOKLEN;
  // For a new file owner is input, while the path above fills it as output. The caller's buffer
  // must hold DA_UTLTOKLEN bytes in both cases.
  memcpy(h->h2.token, owner, DA_UTLTOKLEN);
  int64_t off = p->hdroff;
  hs_int32_t rc = fd->mt.fdwrite(fd, h, DA_UTLHDRLEN, &off);
  // A file whose header could not be written is deleted here; daoputl then closes the descriptor
  // and frees the record.
  if (rc != 0) fd->mt.fddelete(fd, -1);
  return rc;
}

}  // namespace

extern "C" {

// Opens or creates a utility file and hands back its DA_UF, which the caller releases with
// daufclo. *newuf stays null on each failure after the argument check. The header can be handled
// only after the open, because the base offset comes from the descriptor.
hs_int32_t daoputl(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner,
                   da_flags_t ioflags, DA_UF** newuf) {
  if (!lp || !memname || !memtype || !owner || !newuf) return DA_RC_INVALID;
  *newuf = nullptr;
  char type[9];
  int32_t tlen = damemtyp(memtype, type);
  if (tlen < 0) return DA_RC_INVALID;
  bool unnamed = memname->len < 1 || memname->name[0] == ' ';
  char name[U_SNAMELEN + 1];
  int32_t nlen = 0;
  if (!unnamed) {
    nlen = damemnam(memname, name);
    if (nlen < 0) return DA_RC_INVALID;
  }
  DA_UFP* p = (DA_UFP*)calloc(1, sizeof(DA_UFP));
  if (!p) return DA_RC_NOMEM;
  // The twin bit belongs to the file's header, so it is taken out before the flags reach dafdopn.
  // Header still sees it in ioflags.
  uint32_t flags = (ioflags & ~(uint32_t)DA_UTLF_TWIN) | DA_FD_SHARE | DA_FD_GROW;
  hs_int32_t rc;
  if (unnamed) {
    // The clock seeds the name and each collision adds one. A value of 0x65a1b2c3 prints as
    // 65a1b2c3 and becomes $5a1b2c3, so the seven low digits tell names apart.
    uint32_t t = (uint32_t)time(nullptr);
    rc = DA_RC_EXISTS;
    for (int i = 0; i < kNameTries && rc == DA_RC_EXISTS; i++, t++) {
      snprintf(name, sizeof name, "%8.8x", t);
      name[0] = '$';
      nlen = 8;
      rc = OpenFile(lp, name, nlen, type, tlen, flags, p);
    }
    if (rc == 0) {
      // The generated name goes back to the caller, padded with blanks, as it has no other way to
      // learn it.
      memname->len = 8;
      memset(memname->name, ' ', sizeof memname->name);
      memcpy(memname->name, name, 8);
    }
  } else {
    rc = OpenFile(lp, name, nlen, type, tlen, flags, p);
  }
  if (rc != 0) {
    free(p);
    return rc;
  }
  p->opnflags = ioflags;
  p->hdroff = p->ufd->baseoff;
  p->dataoff = p->hdroff + DA_UTLHDRLEN;
  p->pub.filesize = &p->datasize;
  p->pub.blocksize = DA_UTLBLKSIZE;
  rc = Header(p, owner, ioflags);
  if (rc != 0) {
    p->ufd->mt.fdclose(p->ufd);
    free(p);
    return rc;
  }
  DA_UFMT* mt = &p->pub.mt;
  mt->utlclose = daufclo;
  mt->utltrunc = dauftrc;
  // This pointer is also the mark by which daufrepl knows a DA_UF made here.
  mt->utlrename = daufren;
  mt->utlread = daufread;
  mt->utlwrite = daufwrite;
  mt->utllock = dauflock;
  mt->utldelete = daufdelete;
  mt->utlreopen = daufreopen;
  SetSize(p);
  *newuf = &p->pub;
  return 0;
}

// Stores nonzero cflags in the header of a writable file, then closes and frees. A failed header
// write is only printed, and the answer is 0 either way. It also releases a record whose file
// daufdelete has already closed.
hs_int32_t daufclo(DA_UF* uf, da_flags_t cflags) {
  if (!uf) return 0;
  DA_UFP* p = Priv(uf);
  if (p->ufd && Writing(p->opnflags) && cflags != 0) {
    DA_UTLHEAD* h = &p->utlhdr;
    // The older layout takes cflags as its whole value, the newer one adds the bits. Flags 1 and
    // cflags 4 end as 4 in the first and 5 in the second.
    if (daulayout1(h))
      h->h1.flags = (int32_t)cflags;
    else
      h->h2.flags |= (int32_t)cflags;
    int64_t off = p->hdroff;
    hs_int32_t rc = p->ufd->mt.fdwrite(p->ufd, h, DA_UTLHDRLEN, &off);
    if (rc != 0)
      hsprint("Utility file header writeback failed on %s: Reason=%s\n", p->fileName, hsstrer(rc));
  }
  if (p->ufd) p->ufd->mt.fdclose(p->ufd);
  free(p);
  return 0;
}

// endoff counts from the start of the data, so 0 keeps just the header. The size is taken again
// even after a failure.
hs_int32_t dauftrc(DA_UF* uf, int64_t endoff) {
  DA_UFP* p = uf ? Priv(uf) : nullptr;
  if (!p || !p->ufd) return DA_RC_INVALID;
  int64_t at = 0;
  hs_int32_t rc = FileOffset(p, endoff, 0, &at);
  if (rc != 0) return rc;
  rc = p->ufd->mt.fdtrunc(p->ufd, at);
  SetSize(p);
  return rc;
}

hs_int32_t daufren(DA_UF* uf, U_SNAME* newname, const char* newtype) {
  DA_UFP* p = uf ? Priv(uf) : nullptr;
  if (!p || !p->ufd || !newname || !newtype) return DA_RC_INVALID;
  char name[U_SNAMELEN + 1], type[9];
  int32_t nlen = damemnam(newname, name);
  int32_t tlen = damemtyp(newtype, type);
  if (nlen < 0 || tlen < 0) return DA_RC_INVALID;
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(DA_NTUTIL, name, nlen, type, tlen, comp);
  if (clen < 0) return DA_RC_ASSERT;
  // The new name waits in comp until the rename succeeds, so fileName still names the file after a
  // failure.
  hs_int32_t rc = p->ufd->mt.fdrename(p->ufd, -1, comp, clen);
  if (rc == 0) {
    memcpy(p->fileName, comp, (size_t)clen + 1);
    p->nameLen = clen;
  }
  return rc;
}

hs_int32_t daufread(DA_UF* uf, void* buf, int32_t bsize, int64_t off, int32_t* nread) {
  DA_UFP* p = uf ? Priv(uf) : nullptr;
  if (!p || !p->ufd || (bsize > 0 && !buf)) return DA_RC_INVALID;
  int64_t at = 0;
  hs_int32_t rc = FileOffset(p, off, bsize, &at);
  if (rc != 0) return rc;
  int32_t got = 0;
  rc = p->ufd->mt.fdread(p->ufd, buf, bsize, at, &got);
  // The count is passed on even when the read failed, but it is left untouched when the arguments
  // were refused above.
  if (nread) *nread = got;
  return rc;
}

hs_int32_t daufwrite(DA_UF* uf, const void* buf, int32_t bsize, int64_t off) {
  DA_UFP* p = uf ? Priv(uf) : nullptr;
  if (!p || !p->ufd || (bsize > 0 && !buf)) return DA_RC_INVALID;
  int64_t at = 0;
  hs_int32_t rc = FileOffset(p, off, bsize, &at);
  if (rc != 0) return rc;
  rc = p->ufd->mt.fdwrite(p->ufd, buf, bsize, &at);
  // The size is taken again after a failed write too, since part of the data may have reached the
  // file.
  SetSize(p);
  return rc;
}

hs_int32_t dauflock(DA_UF* uf, da_flags_t flags) {
  DA_UFP* p = uf ? Priv(uf) : nullptr;
  if (!p || !p->ufd) return DA_RC_INVALID;
  DA_FD* fd = p->ufd;
  // Unlock is tested first and the first matching bit wins below, so a request with both the write
  // and read bits takes the write lock.
  if (flags & DA_UTLK_UNLOCK) return fd->mt.fdcntl(fd, DA_FDUNSYNC, nullptr);
  int32_t req;
  DA_FDSCB scb = {DA_UTLK_WAIT, 0};
  if (flags & DA_UTLK_WRITE) {
    req = DA_FDSYNCWR;
  } else if (flags & DA_UTLK_READ) {
    req = DA_FDSYNCRD;
  } else if (flags & DA_UTLK_WRITENOW) {
    req = DA_FDSYNCWR;
    scb = {0, DA_FDSCB_NOWAIT};
  } else if (flags & DA_UTLK_READNOW) {
    req = DA_FDSYNCRD;
    scb = {0, DA_FDSCB_NOWAIT};
  } else {
    return DA_RC_INVALID;
  }
  hs_int32_t rc = fd->mt.fdcntl(fd, req, &scb);
  // Another process may have changed the file's size.
  if (rc == 0) SetSize(p);
  return rc;
}

// Closes the descriptor whether or not the delete worked, but keeps the record. The caller must
// still call daufclo; the other methods answer DA_RC_INVALID from then on.
hs_int32_t daufdelete(DA_UF* uf) {
  DA_UFP* p = uf ? Priv(uf) : nullptr;
  if (!p || !p->ufd) return DA_RC_INVALID;
  hs_int32_t rc = p->ufd->mt.fddelete(p->ufd, -1);
  p->ufd->mt.fdclose(p->ufd);
  p->ufd = nullptr;
  p->datasize = 0;
  return rc;
}

hs_int32_t daufrepl(DA_UF* uf, DA_UF* old) {
  // Comparing the rename pointers shows that both files come from daoputl, which must be known
  // before Priv reads their private fields.
  if (!uf || !old || uf->mt.utlrename != daufren || old->mt.utlrename != daufren) return DA_RC_INVALID;
  DA_UFP* p = Priv(uf);
  DA_UFP* o = Priv(old);
  if (!p->ufd || !o->ufd || !Writing(p->opnflags)) return DA_RC_INVALID;
  // The file that takes the place keeps the twin mark of the one it
  // replaces: its table still goes with it when it is deleted.
  int32_t* pflags = daulayout1(&p->utlhdr) ? &p->utlhdr.h1.flags : &p->utlhdr.h2.flags;
  const int32_t oflags = daulayout1(&o->utlhdr) ? o->utlhdr.h1.flags : o->utlhdr.h2.flags;
  if ((oflags & DA_UTLF_TWIN) && !(*pflags & DA_UTLF_TWIN)) {
    *pflags |= DA_UTLF_TWIN;
    // The mark is written before the replacement, so a failure here leaves both files in place
    // under their own names.
    int64_t off = p->hdroff;
    hs_int32_t wrc = p->ufd->mt.fdwrite(p->ufd, &p->utlhdr, DA_UTLHDRLEN, &off);
    if (wrc != 0) return wrc;
  }
  hs_int32_t rc = dafdrepl(p->ufd, o->ufd);
  if (rc == 0) {
    memcpy(p->fileName, o->fileName, sizeof p->fileName);
    p->nameLen = o->nameLen;
  }
  return rc;
}

hs_int32_t daufreopen(DA_UF* uf, da_flags_t flags) {
  DA_UFP* p = uf ? Priv(uf) : nullptr;
  if (!p || !p->ufd) return DA_RC_INVALID;
  DA_FDROB rob = {flags & DA_UTLO_MODES, 0};
  hs_int32_t rc = p->ufd->mt.fdcntl(p->ufd, DA_FDREOPEN, &rob);
  // Only the mode bits change, and they are taken from rob after the call. Writing judges by
  // opnflags, so it must follow the descriptor.
  if (rc == 0) p->opnflags = (p->opnflags & ~(uint32_t)DA_UTLO_MODES) | rob.flags;
  return rc;
}

}  // extern "C"
