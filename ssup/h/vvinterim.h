// INTERIM: the part of the thread service that the server core calls, until
// the real control blocks and thread service are in (then this header and
// ssup/src/vvinterim.cpp go, and callers include the service's own header).
// The declarations are those of the real service.
//
// What the stand-in does: vvinit only makes the thread key; vvcthrl starts a
// thread that carries a small record under that key (its exit handlers and
// user identity) and returns once the thread runs; the exit handlers run in
// registration order when the thread ends, by vvthrlexit, by returning, or by
// pthread_exit (the key's destructor).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#define VV_MAXEXIT 10

#define VV_OWNFMT 0x2
#define VV_OWNLIBREF 0x4
#define VV_OWNEXTF 0x80
#define VV_THR_DETACHED 0x40

// The 28-byte user token of a thread's user.
struct PSTOKEN {
  unsigned char tok[28];
};
static_assert(sizeof(PSTOKEN) == 28);

typedef void (*vv_exitfp_t)(void*);
typedef void* (*vv_thrrtn_t)(void*);

extern "C" {

int vvinit(void);
int32_t vvcthrl(void* stack, size_t size, vv_thrrtn_t rtn, void* arg, long flags,
                pthread_t* thrid, int lcbflag);
int32_t vvthrlexit(void* status);
int32_t vvaexit(vv_exitfp_t exitfp, void* exitap);
void vvsetuser(const char* plainuser, const char* plaingroup, const PSTOKEN* usertok);

}  // extern "C"
