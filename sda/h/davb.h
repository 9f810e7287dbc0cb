// The stored form of the block directory of a variable-block table
// (storage kind 3): the head record at link 7 of the metadata file, the
// directory nodes and the piece header of a chained block in the data
// file.  Vectors of block offsets hang below the nodes of level 0; each
// vector covers vbvspan consecutive blocks:
//
//   offsets      8 x vbvspan      data-file offset of each block, -1 when
//                                 not written
//   chained      4 x words        one bit per block, most significant bit
//                                 of word 0 for the first block: the block
//                                 is a chain of pieces
//   allocations  2 or 4 x vbvspan signed: bytes allocated to the block (its
//                                 first piece, header included, when
//                                 chained); negative when stored unconverted
//   next         8                version 2: metadata-file offset of the
//                                 vector written after this one, -1 last
//
// with words = (vbvspan + 31) / 32, the whole rounded up to 8 bytes.  All
// integers are in host order.
#pragma once

#include <cstddef>
#include <cstdint>

#define DA_VBHEAD_VER 0x4000002
#define DA_VBVSHORT 0  // 2-byte allocation entries
#define DA_VBVINT32 1  // 4-byte allocation entries
#define DA_VBDIRENTS 1024
#define DA_VBMAXLEVELS 6

// Statistics of the overflow pieces, kept in the head.
struct DA_VBVSTAT {
  int32_t numoverflow;  // overflow pieces appended so far
  int32_t maxchain;     // most pieces in one block's chain
  int32_t maxchainvbn;  // the block with that chain
  int32_t minovflsize;  // smallest overflow piece (0x7fffffff when none)
  int32_t maxovflsize;  // largest overflow piece
};
static_assert(sizeof(DA_VBVSTAT) == 20);

// The directory head (176 bytes).
struct DA_VBHEAD {
  int32_t version;     // low 16 bits: 1 (no span, no next links) or 2
  int32_t length;      // 176
  int64_t rootOffset;  // top node, -1 before the first
  int32_t vbvecsize;   // bytes per vector
  int32_t vbvtype;     // DA_VBVSHORT or DA_VBVINT32
  int32_t numlevels;   // 1 .. DA_VBMAXLEVELS
  DA_VBVSTAT stat;
  int64_t lastOffset;  // the vector written last, -1 when none
  int32_t vbvspan;     // blocks per vector (2048 for a version-1 head)
  char spare[116];
};
static_assert(sizeof(DA_VBHEAD) == 176);
static_assert(offsetof(DA_VBHEAD, rootOffset) == 8);
static_assert(offsetof(DA_VBHEAD, vbvecsize) == 16);
static_assert(offsetof(DA_VBHEAD, vbvtype) == 20);
static_assert(offsetof(DA_VBHEAD, numlevels) == 24);
static_assert(offsetof(DA_VBHEAD, stat) == 28);
static_assert(offsetof(DA_VBHEAD, stat.maxchain) == 32);
static_assert(offsetof(DA_VBHEAD, stat.maxchainvbn) == 36);
static_assert(offsetof(DA_VBHEAD, stat.minovflsize) == 40);
static_assert(offsetof(DA_VBHEAD, stat.maxovflsize) == 44);
static_assert(offsetof(DA_VBHEAD, lastOffset) == 48);
static_assert(offsetof(DA_VBHEAD, vbvspan) == 56);
static_assert(offsetof(DA_VBHEAD, spare) == 60);

// One directory node (8200 bytes).
struct DA_VBDIR {
  int32_t level;  // 0: entries are vectors; the top node has numlevels - 1
  int32_t nused;  // entries in use, from index 0 without gaps
  int64_t offsets[DA_VBDIRENTS];
};
static_assert(sizeof(DA_VBDIR) == 8200);
static_assert(offsetof(DA_VBDIR, offsets) == 8);

// The header in front of each piece of a chained block (16 bytes).
struct DA_VBFIX {
  int64_t offset;  // next piece, -1 in the last
  int32_t nalloc;  // allocation of the next piece, header included
  int32_t nused;   // data bytes in this piece; negative in the last
};
static_assert(sizeof(DA_VBFIX) == 16);
static_assert(offsetof(DA_VBFIX, nalloc) == 8);
static_assert(offsetof(DA_VBFIX, nused) == 12);
