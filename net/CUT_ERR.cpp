/*
 * Turns a numeric result code into a fixed English text. The code is used directly as an index
 * into one constant table, so a text's position is its meaning and the table must stay in step
 * with the enumeration and kCodeCount in the header. GetErrorString is the way in from outside, as
 * the table is local to this file. It answers bad codes with a text of their own, so callers get a
 * printable string for whatever int they pass.
 */
#include "net/CUT_ERR.h"

#include <array>
#include <cstddef>

namespace CUT_ERR {
namespace {

// The position of an entry is its code; the numbers at the right are comments that the compiler
// does not check. Inserting or removing a line in the middle shifts the later texts, so that 121
// would no longer describe a store that cannot be opened. New texts belong at the end, together
// with a larger kCodeCount: more entries than that do not compile, while fewer leave null pointers
// at the end. Adjacent literals join into one entry, as 32 does on purpose, so a forgotten comma
// merges two texts and moves the rest down by one.
constexpr std::array<const char*, kCodeCount> kTexts = {
    "Operation completed successfully.",                                  // 0
    "Operation failed.",                                                  // 1
    "The connection failed.",                                             // 2
    "The connection was rejected.",                                       // 3
    "The connection was terminated.",                                     // 4
    "The connection timed-out.",                                          // 5
    "There was no connection.",                                           // 6
    "Name lookup failed.",                                                // 7
    "Data port could not be opened.",                                     // 8
    "Accept failed.",                                                     // 9
    "The request was denied by the server.",                              // 10
    "The request is not supported by the server.",                        // 11
    "There was no response from the server.",                             // 12
    "Permission denied by the server.",                                   // 13
    "The Server failed to connect on the data port.",                     // 14
    "The socket is not opened.",                                          // 15
    "The socket is already opened or in use.",                            // 16
    "The socket creation failed.",                                        // 17
    "The socket binding to local port failed.",                           // 18
    "The socket connection failed.",                                      // 19
    "A timeout occurred.",                                                // 20
    "A receive socket error occurred.",                                   // 21
    "Winsock send command failed.",                                       // 22
    "The listen process failed.",                                         // 23
    "A client socket closure  caused a failure.",                         // 24
    "A server socket closure caused failure.",                            // 25
    "An error occurred as a result of an invalid file type.",             // 26
    "An error occurred as a result of not being able to open a file.",    // 27
    "An error occurred as a result of not being able to create a file.",  // 28
    "A file read error occurred.",                                        // 29
    "A file write error occurred.",                                       // 30
    "Error trying to close file.",                                        // 31
    "There was no output file name provided, and no output file name was included with the "
    "attachment.",                                                                   // 32
    "File format error.",                                                            // 33
    "Get temporary file name failed.",                                               // 34
    "An error resulted due to the buffer being too short.",                          // 35
    "An error resulted due to a NULL buffer",                                        // 36
    "An error occurred as a result of an invalid or negative response.",             // 37
    "There was no response.",                                                        // 38
    "The index value was out of range.",                                             // 39
    "The user name was invalid.",                                                    // 40
    "The password was invalid.",                                                     // 41
    "This is a malformed message.",                                                  // 42
    "Invalid format.",                                                               // 43
    "Not a MIME file.",                                                              // 44
    "A bad URL was given.",                                                          // 45
    "An invalid command.",                                                           // 46
    "MAIL command failed.",                                                          // 47
    "The RETR command failed.",                                                      // 48
    "The PORT command failed.",                                                      // 49
    "The LIST command failed.",                                                      // 50
    "The STOR command failed.",                                                      // 51
    "The DATA command failed.",                                                      // 52
    "The USER command failed.",                                                      // 53
    "The HELLO command failed.",                                                     // 54
    "The PASS command failed.",                                                      // 55
    "The STAT command failed.",                                                      // 56
    "The TOP command failed.",                                                       // 57
    "The UIDL command failed.",                                                      // 58
    "The DELE command failed.",                                                      // 59
    "The RSET command failed.",                                                      // 60
    "The XOVER command failed.",                                                     // 61
    "The USER command was not accepted.",                                            // 62
    "The PASS command was not accepted.",                                            // 63
    "The ACCT command was not accepted.",                                            // 64
    "The RNFR command not accepted.",                                                // 65
    "The RNTO command not accepted.",                                                // 66
    "The RCPT command failed. The specified account does not exsist.",               // 67
    "Bad article, posting rejected by server",                                       // 68
    "Posting is not allowed.",                                                       // 69
    "Posting rejected by server",                                                    // 70
    "The AUTHINFO USER command failed.",                                             // 71
    "The AUTHINFO PASS command failed.",                                             // 72
    "The XOVER command failed.",                                                     // 73
    "Can't open message data source.",                                               // 74
    "Close message data source failed.",                                             // 75
    "Failed to write a line to the message data source.",                            // 76
    "Failed to read a line from the message data source.",                           // 77
    "There is no any attachments in the message data source.",                       // 78
    "Message body exceeds maximum length.",                                          // 79
    "Failed to add attachment to the message.",                                      // 80
    "Failed to open data source.",                                                   // 81
    "Failed to close data source.",                                                  // 82
    "Failed to write to the data source.",                                           // 83
    "Invalid character in the stream.",                                              // 84
    "Too many characters on one line.",                                              // 85
    "Server login failed. Username or password invalid.",                            // 86
    "NOOP command failed.",                                                          // 87
    "Command unknown or arguments invalid.",                                         // 88
    "Unknown response.",                                                             // 89
    "You must login first.",                                                         // 90
    "You must select the mailbox first.",                                            // 91
    "Unable to load the required RAS DLLs",                                          // 92
    "An error occurred during the dialing process",                                  // 93
    "An error occurred when attempting to dial",                                     // 94
    "An invalid RAS handle was given",                                               // 95
    "An error occurred when performing a RAS enumeration",                           // 96
    "An invalid or non-existant RAS entry name was given",                           // 97
    "Aborted by user.",                                                              // 98
    "A bad hostname format.",                                                        // 99
    "The address is not valid.",                                                     // 100
    "The address format is not valid.",                                              // 101
    "User terminated the process.",                                                  // 102
    "The authorized name server was not found.",                                     // 103
    "Unable to set the server name.",                                                // 104
    "Parameter too long.",                                                           // 105
    "Invalid value of the parameter.",                                               // 106
    "Get temorary filename failed.",                                                 // 107
    "Out of memory.",                                                                // 108
    "Update of group information failed.",                                           // 109
    "No selected news group.",                                                       // 110
    "Internal error.",                                                               // 111
    "Already in use.",                                                               // 112
    "No current message set.",                                                       // 113
    "The Quote Command was empty",                                                   // 114
    "The REST command is not supported by the server",                               // 115
    "Failed to load system information.",                                            // 116
    "Failed to load user information.",                                              // 117
    "User with this name is alredy existing.",                                       // 118
    "Mailbox with this name is alredy existing.",                                    // 119
    "Can't load the security libraries.",                                            // 120
    "Can't open the certificate store.",                                             // 121
    "Can't find the certificate.",                                                   // 122
    "Can't create security credentials.",                                            // 123
    "Failed to initialize security context.",                                        // 124
    "Failed to accept security context.",                                            // 125
    "Security handshake failed.",                                                    // 126
    "Failed to query the certificate.",                                              // 127
    "Failed to get the certificate chain.",                                          // 128
    "Failed to verify the certificate chain.",                                       // 129
    "Failed to verify the certificate trust.",                                       // 130
    "Failed to get the security stream sizes.",                                      // 131
    "Failed to apply control token.",                                                // 132
    "Failed to receive the security message.",                                       // 133
    "Security context expired.",                                                     // 134
    "Failed to decrypt security message.",                                           // 135
    "Failed to encrypt security message.",                                           // 136
    "String parameter contains invalid characters.",                                 // 137
    "Failed to create security key.",                                                // 138
    "Failed to export security key.",                                                // 139
    "The certificate store is not opened.",                                          // 140
    "Failed to create the Certificate Enrollment object.",                           // 141
    "Server does not support SSL. Connection failed.",                               // 142
    "Security certificate date is not valid.",                                       // 143
    "STARTTLS not supported by the IMAP4 server.",                                   // 144
    "STARTTLS not supported by the SMTP server.",                                    // 145
    "TLS not supported by the POP3 server.",                                         // 146
    "Base Cryptographic Provider does not support Key Lengths more than 512 bits.",  // 147
    "Wrong encoding type. Must be 'Q' or 'B'.",                                      // 148
    "Invalid character in the CharSet string.",                                      // 149
    "Character set name is too big.",                                                // 150
    "Invalid encoding format.",                                                      // 151
};

}  // namespace

// Works for results that follow the CUT_ERR numbering. CUT_CertificateStore's do: 121 gives "Can't
// open the certificate store." and 140 gives "The certificate store is not opened." Other
// conventions must be translated first: the 1 that ListSystemStores returns on success would read
// "Operation failed.", and the -1 of a CUT_DataSource would give the out of bounds text. Callers
// must not free the result. They should compare codes, not texts, because 61 and 73 share the same
// wording, and should not count on a closing full stop, which some entries such as 36 and 92 lack.
const char* GetErrorString(int code) {
  // Both ends are tested on the signed value, before the cast below. The last valid code is 151;
  // 152 equals kCodeCount and is already outside. A negative code such as -1 would become a very
  // large size_t and read far beyond the table. The answer is an ordinary text rather than a null
  // pointer, so it can go straight into a message or log, but a caller that must tell an unknown
  // code from a known one has to check the range itself.
  if (code < 0 || code >= kCodeCount) return "CUT_ERR::GetErrorString: Array out of bounds!";
  // operator[] of std::array is not required to check its index, so this line relies on the test
  // above. The table is constexpr and therefore filled before any code runs, which lets static
  // initializers in other files call this function too, and concurrent calls need no lock because
  // nothing here is written.
  const char* text = kTexts[static_cast<size_t>(code)];
  // A null entry arises when the table has fewer texts than kCodeCount, since the missing elements
  // at the end are value-initialized. If kCodeCount were raised to 153 without a new text, code
  // 152 would pass the range test and end here. The separate wording tells a gap in the table from
  // a code that is out of range.
  return text ? text : "CUT_ERR::GetErrorString: ErrorString array improperly initialized";
}

}  // namespace CUT_ERR
