/*
 * Turns a numeric result code into a fixed English sentence by searching one constant table. The
 * table holds code and text pairs, and the lookup walks it from the top until a code is equal.
 * Nothing is allocated or changed by a call, so concurrent calls share no mutable state.
 */
#include "ssh/transport/ErrorTextLookup.h"

#include <utility>

namespace ssh {
namespace {

// Codes from several ranges share this table: small system codes such as 6, 87 and 995 to 997,
// socket codes from 10004 to 11004, and key and server messages from 30000 to 30011. The rows are
// not sorted by code (10042 follows 10101, and 6 follows 10044), so a binary search would miss
// entries. Codes are unique at present; were one repeated, the earlier row would win.
constexpr std::pair<int, const char*> kErrorTexts[] = {
    {0, "No error."},
    {13, "Type mismatch."},
    {380, "Invalid Property Value."},
    {10004, "System level interrupt interrupted socket operation."},
    {10009, "Generic error for invalid format, bad format."},
    {10013, "Generic error for access violation."},
    {10014, "Generic error for fault."},
    {10022, "Generic error for invalid format, entry, etc."},
    {10024, "Generic error for file error."},
    {10025, "The IP address provided is not valid or the host specified by the IP does not exist."},
    {10038, "Invalid socket or not connected to remote."},
    {10048, "The specified address is already in use."},
    {10049, "The specified address is not available."},
    {10050, "The connected network is not available."},
    {10051, "The connected network is not reachable."},
    {10052, "The connected network connection has been reset."},
    {10053, "The current connection has been aborted by the network or intermediate services."},
    {10054, "The current socket connection has been reset."},
    {10057, "The current socket has not been connected."},
    {10058, "The connection has been shutdown."},
    {10060, "The current connection has timed-out."},
    {10061, "The requested connection has been refused by the remote host."},
    {10063, "Specified host name is too long."},
    {10064, "Remote host is currently unavailable."},
    {10065, "Remote host is currently unreachable. "},
    {10091, "Remote system is not ready."},
    {10092, "Current socket version not supported by application."},
    {10093, "Socket API is not initialized."},
    {10101, "Socket has been disconnected."},
    {10042, "Bad protocol option."},
    {11001, "Host not found."},
    {10047, "Address family not supported by protocol family."},
    {10037, "Operation already in progress."},
    {10039, "Destination address required."},
    {10036, "Operation now in progress."},
    {10056, "Socket is already connected."},
    {10040, "Message too long."},
    {10055, "No buffer space available."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10067, "Too many processes."},
    {10043, "Protocol not supported."},
    {10041, "Protocol wrong type for socket."},
    {10044, "Socket type not supported."},
    {6, "Specified event object handle is invalid."},
    {87, "One or more parameters are invalid."},
    {996, "Overlapped I/O event object not in signaled state."},
    {997, "Overlapped operations will complete later."},
    {8, "Insufficient memory available."},
    {11004, "Valid name, no data record of requested type."},
    {11003, "This is a non-recoverable error."},
    {11002, "Non-authoritative host not found."},
    {995, "Overlapped operation aborted."},
    {10035, "Resource temporary unavailable."},
    {30000, "Password too short. Please enter at least 4 characters."},
    {30001, "Failed to create file on disk."},
    {30002, "Invalid key type."},
    {30003, "Failed to write key."},
    {30004, "Failed to generate new key."},
    {30005, "Failed to open key file."},
    {30006, "Failed to import key from file."},
    {30007, "Unknown key format."},
    {30008, "Invalid service index."},
    {30009, "Invalid data format."},
    {30010, "Keys not loaded or generated."},
    {30011, "Cannot change protocol at this time. Stop server first."},
};

}  // namespace

const char* ErrorTextLookup(int code) {
  // A linear scan fits the unsorted rows; code 10061, for example, is compared with each row
  // before its own and then yields the refused-connection text.
  for (const auto& [value, text] : kErrorTexts) {
    // The pointer refers to a string literal, so it stays valid for the whole run and the caller
    // must not free it.
    if (value == code) return text;
  }
  // Reached for any code without a row, negative ones included, so the result is never null.
  return "Unrecognized Error.";
}

}  // namespace ssh
