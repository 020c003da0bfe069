#pragma once

namespace CUT_ERR {

// Result codes of network, TLS, certificate and mail operations: 0 is success, every code from
// 0 to 151 has one text (GetErrorString). The names cover the codes the system returns.
enum : int {
  kSuccess = 0,
  kError = 1,
  kConnectFailed = 2,
  kConnectRejected = 3,
  kConnectTerminated = 4,
  kConnectTimeout = 5,
  kNotConnected = 6,
  kNameLookupFailed = 7,
  kDataPortFailed = 8,
  kAcceptFailed = 9,
  kNoResponse = 12,
  kSocketNotOpen = 15,
  kSocketAlreadyOpen = 16,
  kSocketCreateFailed = 17,
  kSocketBindFailed = 18,
  kSocketConnectFailed = 19,
  kTimeout = 20,
  kSocketRecvError = 21,
  kSocketSendError = 22,
  kListenFailed = 23,
  kInvalidFileType = 26,
  kFileOpenError = 27,
  kFileCreateError = 28,
  kFileReadError = 29,
  kFileWriteError = 30,
  kBufferTooShort = 35,
  kNullBuffer = 36,
  kIndexOutOfRange = 39,
  kDataCommandFailed = 52,
  kUserCommandFailed = 53,
  kHelloCommandFailed = 54,
  kPassCommandFailed = 55,
  kRcptFailed = 67,
  kDsOpenFailed = 81,
  kDsCloseFailed = 82,
  kDsWriteFailed = 83,
  kAborted = 98,
  kBadHostname = 99,
  kInvalidAddress = 100,
  kParameterTooLong = 105,
  kInvalidParameter = 106,
  kOutOfMemory = 108,
  kInternalError = 111,
  kLoadSecurityLibraries = 120,
  kOpenCertStore = 121,
  kCertNotFound = 122,
  kCreateCredentials = 123,
  kInitSecurityContext = 124,
  kAcceptSecurityContext = 125,
  kHandshakeFailed = 126,
  kQueryCertificate = 127,
  kCertificateChain = 128,
  kVerifyCertificateChain = 129,
  kCertificateTrust = 130,
  kStreamSizes = 131,
  kApplyControlToken = 132,
  kReceiveSecurityMessage = 133,
  kContextExpired = 134,
  kDecryptFailed = 135,
  kEncryptFailed = 136,
  kInvalidCharacters = 137,
  kCreateKey = 138,
  kExportKey = 139,
  kStoreNotOpen = 140,
  kEnrollmentObject = 141,
  kNoSslSupport = 142,
  kCertificateDate = 143,
  kSmtpNoStartTls = 145,
  kKeyLengthNotSupported = 147,
};

// Number of codes with a text: 0 to kCodeCount - 1.
inline constexpr int kCodeCount = 152;

// The text of a result code; "CUT_ERR::GetErrorString: Array out of bounds!" for a code outside
// 0..151. The texts are constant for the life of the process.
[[nodiscard]] const char* GetErrorString(int code);

}  // namespace CUT_ERR
