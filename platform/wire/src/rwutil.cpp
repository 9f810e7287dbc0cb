// The utility-file requests of a client; see rwutil.h.
#include "rwutil.h"

#include "rwtable.h"

namespace ryxowire {

std::string UtlOpenBody(int32_t libid, const std::string& name, const std::string& type, int32_t mode, int32_t block,
                        int32_t taskid) {
  std::string b;
  PutBE32(&b, libid);
  b += PadText(name, 32) + PadText(type, 8);
  PutBE32(&b, mode);
  PutBE32(&b, block);
  PutBE32(&b, taskid);
  return b;
}

// The counted text at the front is read only to move off past it, and msg is dropped. The fixed
// part behind it takes 4 + 4 + 8 + 8 + 8 = 32 bytes, and bytes beyond that are ignored.
bool ParseUtlOpen(const std::string& body, UtlOpened* o) {
  size_t off = 0;
  std::string msg;
  if (!ReadCounted(body, &off, &msg) || body.size() - off < 32) return false;
  o->block = GetBE32(body, off);
  o->id = GetBE32(body, off + 4);
  o->size = GetBE64(body, off + 8);
  o->user = body.substr(off + 16, 8);
  o->group = body.substr(off + 24, 8);
  // By now *o is already filled in, so its contents mean nothing when this returns false. A size
  // of 0 passes, a block of 0 does not.
  return o->block > 0 && o->size >= 0;
}

std::string UtlCloseBody(int32_t id, int32_t disp) {
  std::string b;
  PutBE32(&b, id);
  PutBE32(&b, disp);
  return b;
}

std::string UtlReadBody(int32_t id, int32_t bytes, int64_t off) {
  std::string b;
  PutBE32(&b, id);
  PutBE32(&b, bytes);
  PutBE64(&b, off);
  return b;
}

bool ParseUtlRead(const std::string& body, std::string* bytes) {
  size_t off = 0;
  std::string msg;
  if (!ReadCounted(body, &off, &msg) || body.size() - off < 4) return false;
  const int32_t n = GetBE32(body, off);
  // The count must match the rest of the body exactly: 10 needs 14 bytes from off on. A count of 0
  // succeeds with empty bytes.
  if (n < 0 || (size_t)n != body.size() - off - 4) return false;
  *bytes = body.substr(off + 4);
  return true;
}

// The offset comes before the count here, the reverse of UtlReadBody.
std::string UtlWriteBody(int32_t id, int64_t off, const std::string& bytes) {
  std::string b;
  PutBE32(&b, id);
  PutBE64(&b, off);
  PutBE32(&b, (int32_t)bytes.size());
  return b + bytes;
}

std::string UtlTruncBody(int32_t id, int64_t off) {
  std::string b;
  PutBE32(&b, id);
  PutBE64(&b, off);
  return b;
}

}  // namespace ryxowire
