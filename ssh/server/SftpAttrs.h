#pragma once

#include <cstdint>

namespace ssh {

class SftpReader;
class SftpWriter;

// SSH_FILEXFER_ATTR flag bits.
inline constexpr uint32_t kAttrSize = 0x1;
inline constexpr uint32_t kAttrUidGid = 0x2;  // below version 4
inline constexpr uint32_t kAttrPermissions = 0x4;
inline constexpr uint32_t kAttrAccessTime = 0x8;  // below version 4: access and modification
inline constexpr uint32_t kAttrCreateTime = 0x10;
inline constexpr uint32_t kAttrModifyTime = 0x20;
inline constexpr uint32_t kAttrAcl = 0x40;
inline constexpr uint32_t kAttrOwnerGroup = 0x80;
inline constexpr uint32_t kAttrSubsecondTimes = 0x100;
inline constexpr uint32_t kAttrExtended = 0x80000000;

// Permission type bits and version 4 file types.
inline constexpr uint32_t kModeFolder = 0x4000;
inline constexpr uint32_t kModeRegular = 0x8000;
inline constexpr uint8_t kFileTypeRegular = 1;
inline constexpr uint8_t kFileTypeFolder = 2;
inline constexpr uint8_t kFileTypeSpecial = 4;

// The attributes of one file as the protocol carries them.
struct SftpAttrs {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t permissions = 0;
  uint32_t accessTime = 0;
  uint32_t modifyTime = 0;
  uint8_t type = 0;  // version 4: 1 regular, 2 folder, 0 unset

  // Appends the ATTRS block: only size, uid/gid (below 4), permissions and times are written.
  void Put(int version, SftpWriter& out) const;
  // Reads an ATTRS block of a request field by field; the fields the server does not keep
  // (owner, group, ACL, sub-second times, extensions) are skipped. The reader's error tells a
  // short block.
  void Get(int version, SftpReader& in);
};

}  // namespace ssh
