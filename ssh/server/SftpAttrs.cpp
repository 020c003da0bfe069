/*
 * Converts file attributes to and from the SFTP ATTRS block, whose layout depends on the protocol
 * version: below 4 it has uid/gid and paired 32-bit times, from 4 on a type byte and separate
 * 64-bit times. The fields carry no tags, so both directions must handle them in exactly this
 * order, guided by the flag bits alone.
 */
#include "ssh/server/SftpAttrs.h"

#include "ssh/server/SftpPacket.h"

namespace ssh {

namespace {

// A version 4 time: 64-bit seconds (kept as the low 32 bits) and, with sub-second times,
// 32-bit nanoseconds.
uint32_t GetTime4(uint32_t flags, SftpReader& in) {
  const uint64_t seconds = in.Int64();
  // The nanoseconds are read although they are dropped, so that the next field starts at the right
  // byte.
  if ((flags & kAttrSubsecondTimes) != 0) (void)in.Int();
  return static_cast<uint32_t>(seconds);
}

}  // namespace

void SftpAttrs::Put(int version, SftpWriter& out) const {
  // The flags go out unfiltered, so the caller sets just the bits whose fields are written below;
  // any other bit would announce bytes that do not follow.
  out.Int(flags);
  if (version >= 4) out.Byte(type);
  if ((flags & kAttrSize) != 0) out.Int64(size);
  if (version < 4 && (flags & kAttrUidGid) != 0) {
    out.Int(uid);
    out.Int(gid);
  }
  if ((flags & kAttrPermissions) != 0) out.Int(permissions);
  if (version < 4) {
    if ((flags & kAttrAccessTime) != 0) {
      out.Int(accessTime);
      out.Int(modifyTime);
    }
    return;
  }
  if ((flags & kAttrAccessTime) != 0) out.Int64(accessTime);
  if ((flags & kAttrModifyTime) != 0) out.Int64(modifyTime);
}

void SftpAttrs::Get(int version, SftpReader& in) {
  flags = in.Int();
  if (version >= 4) type = in.Byte();
  if ((flags & kAttrSize) != 0) size = in.Int64();
  if (version < 4 && (flags & kAttrUidGid) != 0) {
    uid = in.Int();
    gid = in.Int();
  }
  if (version >= 4 && (flags & kAttrOwnerGroup) != 0) {
    (void)in.String();
    (void)in.String();
  }
  if ((flags & kAttrPermissions) != 0) permissions = in.Int();
  if (version < 4) {
    if ((flags & kAttrAccessTime) != 0) {
      accessTime = in.Int();
      modifyTime = in.Int();
    }
  } else {
    if ((flags & kAttrAccessTime) != 0) accessTime = GetTime4(flags, in);
    if ((flags & kAttrCreateTime) != 0) (void)GetTime4(flags, in);
    if ((flags & kAttrModifyTime) != 0) modifyTime = GetTime4(flags, in);
    if ((flags & kAttrAcl) != 0) (void)in.String();
  }
  if ((flags & kAttrExtended) == 0) return;
  const uint32_t count = in.Int();
  // The count is the client's: stopping at the first short read keeps a huge count in a small
  // block from running billions of empty rounds.
  for (uint32_t i = 0; i < count && !in.Truncated(); ++i) {
    (void)in.String();
    (void)in.String();
  }
}

}  // namespace ssh
