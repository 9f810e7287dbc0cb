// The metadata file of a table, read as a table open reads it: the file
// header and its links, the row header, the sort, owner, backup and codec
// records, the string pool and the column records with their strings and
// statistics.  Input: the file's bytes (the header at offset 0).
#include "dacol.h"
#include "damdf.h"
#include "dastrp.h"
#include "fuzzutil.h"
#include "memfd.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::MemFd file(data, size);
  DA_FD* fd = file.fd();
  DA_DSFHEAD hdr;
  for (int64_t& l : hdr.links) l = -1;
  if (dardods(fd, &hdr, (int32_t)sizeof hdr, 0) != 0) return 0;
  if (((uint32_t)hdr.version >> 16) > DA_DSF_MAXMAJOR) return 0;
  const int64_t* links = hdr.links;
  DA_SINODS sort;
  DA_OWNODS own;
  DA_BACKUPODS backup;
  DA_XCHEAD xc;
  if (links[DA_LINK_SORT] != -1) dardods(fd, &sort, (int32_t)sizeof sort, links[DA_LINK_SORT]);
  if (links[DA_LINK_OWNER] != -1) dardods(fd, &own, (int32_t)sizeof own, links[DA_LINK_OWNER]);
  if (links[DA_LINK_BACKUP] != -1) dardods(fd, &backup, (int32_t)sizeof backup, links[DA_LINK_BACKUP]);
  if (links[DA_LINK_XC] != -1) dardods(fd, &xc, (int32_t)sizeof xc, links[DA_LINK_XC]);
  DA_XOEODS xoe;
  if (dardxoe(fd, &xoe, links[DA_LINK_XOE]) != 0) return 0;
  if (links[DA_LINK_STRP] == -1) return 0;
  DA_STRPHDL* phdl = nullptr;
  if (dastrpld(fd, links[DA_LINK_STRP], nullptr, nullptr, &phdl) != 0) return 0;
  int32_t nvar = xoe.xoe.nvar;
  if (nvar >= 1 && nvar <= 4096 && links[DA_LINK_VARS] != -1) {
    DA_NAMESTR* v = nullptr;
    if (daldv7nam(phdl, links[DA_LINK_VARS], nvar, links[DA_LINK_VSTAT], &v) == 0) {
      // Every string a column points at is readable in full.
      volatile char sum = 0;
      for (int32_t i = 0; i < nvar; i++) {
        const DA_NAMESTR& c = v[i];
        if (c.name == nullptr || c.name_l < 1) abort();
        for (int k = 0; k < c.name_l; k++) sum = (char)(sum + c.name[k]);
        for (int k = 0; c.label && k < c.label_l; k++) sum = (char)(sum + c.label[k]);
        for (int k = 0; c.nform && k < c.nform_l; k++) sum = (char)(sum + c.nform[k]);
        for (int k = 0; c.niform && k < c.niform_l; k++) sum = (char)(sum + c.niform[k]);
      }
      free(v);
    }
  }
  dafrstrp(phdl);
  return 0;
}
