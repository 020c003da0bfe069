/*
 * Holds one table row per SSH algorithm list, so that shared dialog code can serve all four. The
 * member pointer selects the domain value to edit, and the function pointer supplies the
 * algorithms to offer.
 */
#include "gui/model/SshAlgorithmKinds.h"

namespace {

// Rows must stay in the order of SshAlgorithmList, because SshAlgorithmKindOf uses the enum value
// as the index.
constexpr SshAlgorithmKind kKinds[] = {
    {SshAlgorithmList::kKex, &CSDomain::kexList, "CDlgSSHDHkeys", "DH Key algorithms allowed", 1575,
     1576, 1577, 1578, "Delete all DH algs?", "clearing list allows all DHs", "CDlgSSHDHKeysSelect",
     "Select DH key algorithms", 1579, ssh::KexCodeTable, true},
    {SshAlgorithmList::kHostKey, &CSDomain::hostKeyList, "CDlgSSHHostKeys",
     "Host key algorithms allowed", 1580, 1581, 1582, 1584, "Delete all host keys?",
     "clearing list allows all algs", "CDlgSSHHostKeySelect", "Select hostkey algs", 1585,
     ssh::HostKeyCodeTable, false},
    {SshAlgorithmList::kCipher, &CSDomain::cipherList, "CDlgCiphersSSH", "Ciphers allowed", 1505,
     1401, 1403, 1504, "Delete all ciphers?", "clearing list allows all ciphers",
     "CDlgCipherSSHSelect", "Select ciphers", 1506, ssh::CipherCodeTable, true},
    {SshAlgorithmList::kMac, &CSDomain::macList, "CDlgSSHhmac", "hmac allowed", 1444, 1446, 1448,
     1450, "Delete all hmacs?", "clearing list allows all ciphers", "CDlgSSHhmacSelect",
     "Select hmac", 1452, ssh::MacCodeTable, true},
};

}  // namespace

std::span<const SshAlgorithmKind> SshAlgorithmKinds() {
  return kKinds;
}

const SshAlgorithmKind& SshAlgorithmKindOf(SshAlgorithmList list) {
  // There is no range check: a new enum value needs its own row in the table first.
  return kKinds[static_cast<size_t>(list)];
}
