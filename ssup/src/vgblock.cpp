// The block store of code generation: the block being filled, closed
// blocks, exit branches and their sizes.
//
// Closed blocks and branch records come from the stream's code-generation
// pool.  When that pool is exhausted code generation stops with 0x80010003
// (the client's jump buffer, or the request is abandoned): it never goes on
// with a missing block.
#include <cstring>

#include "vg.h"
#include "vginst.h"
#include "xm.h"

extern "C" {

void* alcmem(VGSEGHD* root, long length) {
  void* p = root->codegen_pool ? xmalloc(root->codegen_pool, length, 0) : nullptr;
  if (!p && root->err_jbuf) vvgnomem(root);
  return p;
}

void prel(VGSEGHD* root, int type) { root->rel_type = (int16_t)type; }

void putinst(VGSEGHD* root, INST* inst) {
  INST* slot = &root->cbuf[root->cblk.nloc];
  *slot = *inst;
  slot->rel_type = root->rel_type;
  root->rel_type = 0;
  if (++root->cblk.nloc >= VG_BLKINST) cpyb(root);
}

void cpyb(VGSEGHD* root) {
  BLK* cb = &root->cblk;
  if (cb->nloc == 0 && !cb->out) return;
  long size = (long)sizeof(BLK) + cb->nloc * (long)sizeof(INST);
  BLK* b = static_cast<BLK*>(alcmem(root, size));
  if (!b) vvgnomem(root);
  b->link = nullptr;
  b->nloc = cb->nloc;
  b->nbytes = cb->nbytes;
  b->out = cb->out;
  memcpy(blkinst(b), root->cbuf, (size_t)cb->nloc * sizeof(INST));
  if (root->lblk)
    root->lblk->link = b;
  else
    root->fblk = b;
  root->lblk = b;
  ++root->cbn;
  cb->nloc = 0;
  cb->nbytes = 0;
  cb->out = nullptr;
}

TRG* bout(VGSEGHD* root, int type, int maxlen, int opcode, int cc) {
  TRG* t = static_cast<TRG*>(alcmem(root, sizeof(TRG)));
  if (!t) vvgnomem(root);
  memset(t, 0, sizeof *t);
  t->type = (uint8_t)type;
  t->maxlen = (int16_t)maxlen;
  t->opcode = (int16_t)opcode;
  t->cc = (int16_t)cc;
  root->cblk.out = t;
  cpyb(root);
  return t;
}

int get_codesize_for_block(VGSEGHD* root, BLK* blk) {
  int size = 0;
  INST* in = blkinst(blk);
  for (int i = 0; i < blk->nloc; ++i) size += gencode(root, &in[i], GC_SIZE, nullptr);
  return size;
}

}  // extern "C"
