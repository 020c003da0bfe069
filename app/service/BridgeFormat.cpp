/*
 * Turns activity records and administrator commands into flat text for shared memory, and back. A
 * session becomes a record, then an escaped row that ActivityRegionWriter places in the region,
 * and ReadActivityRows walks the same bytes to rebuild the records. Commands travel as a kind
 * prefix with its data, cut out by BridgeCommandText and checked by ParseBridgeCommand. Escaping
 * keeps commas and NUL bytes out of field text, so a plain search finds the separators. No lock is
 * taken here; that is left to the caller.
 */
#include "app/service/BridgeFormat.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/AddressFailures.h"

namespace {

constexpr size_t kFieldCount = 6;
// Indexed by the value of BridgeCommandKind, so the order must follow the enum; the digit in each
// prefix equals that value.
constexpr std::string_view kKindPrefixes[] = {"0::", "1::", "2::", "3::", "4::"};
constexpr std::string_view kAddressEnd = "\r\n";

// The byte must be unsigned: bytes from 0x80 up, such as those of UTF-8 letters, would be negative
// as signed char and count as control characters.
bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '%' || c == ',';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whole days are dropped, so the clock restarts after 24 hours: 90061 seconds leave 3661 in the
// day and give "01:01:01". A start time of 0 or less, or one not yet a second past, gives an empty
// text.
std::string ConnectedText(int64_t connectTime, int64_t now) {
  const int64_t elapsed = now - connectTime;
  if (connectTime <= 0 || elapsed < 1) return {};
  const int64_t inDay = elapsed % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(inDay / 3600),
                static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return text;
}

bool IsAddressText(std::string_view text) {
  Address16 address{};
  bool ipv6 = false;
  return ParseAddressText(text, address, ipv6);
}

// The addresses of a removal: each ended by CR LF, nothing after the last one.
std::optional<std::vector<std::string>> ParseAddressLines(std::string_view text) {
  std::vector<std::string> addresses;
  while (!text.empty()) {
    const size_t end = text.find(kAddressEnd);
    // An address without its CR LF refuses the whole list, including the good addresses before it.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view address = text.substr(0, end);
    if (!IsAddressText(address)) return std::nullopt;
    addresses.emplace_back(address);
    text.remove_prefix(end + kAddressEnd.size());
  }
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

// Splits at the first comma. A second one stays in the user part, where DecodeBridgeField refuses
// it, so a raw comma cannot slip into a name. The kind is left at its default, which is
// kDisconnect.
std::optional<BridgeCommand> ParseDisconnect(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::optional<std::string> address = DecodeBridgeField(text.substr(0, comma));
  std::optional<std::string> user = DecodeBridgeField(text.substr(comma + 1));
  if (!address || !user || address->empty() || user->empty()) return std::nullopt;
  BridgeCommand command;
  command.address = std::move(*address);
  command.user = std::move(*user);
  return command;
}

}  // namespace

ActivityRecord MakeActivityRecord(const session::SessionActivity& session,
                                  std::string_view domainName, unsigned port, int64_t now) {
  ActivityRecord record;
  record.address = session.peerAddress;
  record.domain = std::string(domainName) + " (" + std::to_string(port) + ")";
  record.user = session.userName;
  record.connected = ConnectedText(session.connectTime, now);
  record.action = session.action;
  record.detail = session.commandLine;
  return record;
}

std::string EscapeBridgeField(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!NeedsEscape(byte)) {
      escaped += c;
      continue;
    }
    escaped += '%';
    escaped += kDigits[byte >> 4];
    escaped += kDigits[byte & 0xF];
  }
  return escaped;
}

std::optional<std::string> DecodeBridgeField(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == ',' || byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (byte != '%') {
      decoded += text[i];
      continue;
    }
    // Two digits must follow the percent sign: "%2" is refused here, while "%2C" passes and gives
    // 2 * 16 + 12 = 44, a comma.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// Empty fields keep their commas, so a record with nothing in it still gives ",,,,,". A row is
// therefore never empty and cannot be taken for the end of the list.
std::string EncodeActivityRecord(const ActivityRecord& record) {
  const std::array<const std::string*, kFieldCount> fields = {&record.address, &record.domain,
                                                              &record.user,    &record.connected,
                                                              &record.action,  &record.detail};
  std::string row = EscapeBridgeField(*fields.front());
  for (size_t i = 1; i < kFieldCount; ++i) row += ',' + EscapeBridgeField(*fields[i]);
  return row;
}

std::optional<ActivityRecord> DecodeActivityRecord(std::string_view text) {
  ActivityRecord record;
  const std::array<std::string*, kFieldCount> fields = {&record.address, &record.domain,
                                                        &record.user,    &record.connected,
                                                        &record.action,  &record.detail};
  for (size_t i = 0; i < kFieldCount; ++i) {
    const size_t comma = text.find(',');
    const bool last = i + 1 == kFieldCount;
    // The last field must have no comma after it and each earlier one must have one, which refuses
    // both too few and too many fields.
    if (last != (comma == std::string_view::npos)) return std::nullopt;
    std::optional<std::string> field = DecodeBridgeField(text.substr(0, comma));
    if (!field) return std::nullopt;
    *fields[i] = std::move(*field);
    if (!last) text.remove_prefix(comma + 1);
  }
  return record;
}

// Append relies on this zeroing: it writes no NUL itself, so the row ends and the empty last row
// are bytes left at zero here.
ActivityRegionWriter::ActivityRegionWriter(std::span<char> region)
    : used_(region.first(std::min(region.size(), kBridgeUsedSize))) {
  std::memset(used_.data(), 0, used_.size());
}

bool ActivityRegionWriter::Append(const ActivityRecord& record) {
  const std::string row = EncodeActivityRecord(record);
  // The row, its NUL and the empty row that ends the list.
  if (used_.size() - at_ < row.size() + 2) return false;
  // With 10 bytes free, a row of 8 just fits: at_ moves by 9 and one zero byte remains to end the
  // list. A dropped row leaves at_ alone, so a shorter one may still fit later.
  std::memcpy(used_.data() + at_, row.data(), row.size());
  at_ += row.size() + 1;
  return true;
}

std::vector<ActivityRecord> ReadActivityRows(std::span<const char> used) {
  std::vector<ActivityRecord> rows;
  const std::string_view bytes(used.data(), used.size());
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos || end == at) break;
    if (std::optional<ActivityRecord> row = DecodeActivityRecord(bytes.substr(at, end - at))) {
      rows.push_back(std::move(*row));
    }
    // Moves on after a malformed row too, so one bad row does not hide those behind it.
    at = end + 1;
  }
  return rows;
}

std::string FormatBridgeCommand(const BridgeCommand& command) {
  std::string text(kKindPrefixes[static_cast<size_t>(command.kind)]);
  switch (command.kind) {
    case BridgeCommandKind::kDisconnect:
      return text + EscapeBridgeField(command.address) + ',' + EscapeBridgeField(command.user);
    case BridgeCommandKind::kDumpServerBans:
    case BridgeCommandKind::kDumpTempBans:
      return text;
    case BridgeCommandKind::kRemoveServerBans:
    case BridgeCommandKind::kRemoveTempBans:
      for (const std::string& address : command.addresses)
        text += address + std::string(kAddressEnd);
      return text;
  }
  return text;
}

std::vector<BridgeCommand> RemovalCommands(BridgeCommandKind kind,
                                           std::span<const std::string> addresses) {
  std::vector<BridgeCommand> commands;
  size_t size = 0;
  for (const std::string& address : addresses) {
    const size_t line = address.size() + kAddressEnd.size();
    if (commands.empty() || size + line + 1 > kBridgeUsedSize) {
      commands.push_back({kind, "", "", {}});
      size = kKindPrefixes[static_cast<size_t>(kind)].size();
    }
    commands.back().addresses.push_back(address);
    size += line;
  }
  return commands;
}

std::optional<BridgeCommand> ParseBridgeCommand(std::string_view text) {
  for (size_t kind = 0; kind < std::size(kKindPrefixes); ++kind) {
    if (!text.starts_with(kKindPrefixes[kind])) continue;
    const std::string_view rest = text.substr(kKindPrefixes[kind].size());
    BridgeCommand command;
    switch (static_cast<BridgeCommandKind>(kind)) {
      case BridgeCommandKind::kDisconnect:
        return ParseDisconnect(rest);
      case BridgeCommandKind::kDumpServerBans:
      case BridgeCommandKind::kDumpTempBans:
        if (!rest.empty()) return std::nullopt;
        command.kind = static_cast<BridgeCommandKind>(kind);
        return command;
      case BridgeCommandKind::kRemoveServerBans:
      case BridgeCommandKind::kRemoveTempBans: {
        std::optional<std::vector<std::string>> addresses = ParseAddressLines(rest);
        if (!addresses) return std::nullopt;
        command.kind = static_cast<BridgeCommandKind>(kind);
        command.addresses = std::move(*addresses);
        return command;
      }
    }
  }
  return std::nullopt;
}

// The result is a view into the caller's bytes and is valid only as long as they are. A leading
// NUL gives an empty text, not nothing; ParseBridgeCommand then refuses it.
std::optional<std::string_view> BridgeCommandText(std::span<const char> used) {
  const std::string_view bytes(used.data(), used.size());
  const size_t end = bytes.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return bytes.substr(0, end);
}
