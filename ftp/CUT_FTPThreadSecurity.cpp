// The session's own commands and its security commands: QUIT, ACCT/SMNT/REIN, SYST, NOOP,
// CLNT, HELP, FEAT, AUTH, PBSZ, PROT and CCC.

#include <sys/socket.h>

#include "common/CActivityLog.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpCommands.h"
#include "ftp/FtpText.h"
#include "net/TlsConstants.h"
#include "net/TlsSession.h"
#include "session/TlsNames.h"

using namespace ftp;

namespace {

// Seconds a CCC waits for the client's end of TLS.
constexpr int kCccWaitSeconds = 10;

constexpr std::string_view kHelpReply =
    "214-The following commands are implemented\r\n"
    "     USER  PASS  ACCT  QUIT  PORT  RETR\r\n"
    "     STOR  DELE  RNFR  PWD   CWD   CDUP\r\n"
    "     MKD   RMD   NOOP  TYPE  MODE  STRU\r\n"
    "     LIST  NLST  HELP  FEAT  UTF8  PASV\r\n"
    "     MDTM  REST  PBSZ  PROT  OPTS  CCC\r\n"
    "     XCRC  SIZE  MFMT  CLNT  ABORT\r\n"
    "214  HELP command successful\r\n";

}  // namespace

void CUT_FTPThread::OnQuit() {
  SendGoodbye();
  Reply("221 Goodbye\r\n");
  Pause(100);
  endSession_.store(1);
}

void CUT_FTPThread::OnNotSupported() { Refuse("502 Command not supported\r\n"); }

void CUT_FTPThread::OnSyst() { Reply("215 UNIX Type: L8\r\n"); }

void CUT_FTPThread::OnNoop() { Reply("200 NOOP command successful\r\n"); }

void CUT_FTPThread::OnClnt() {
  if (argument_.empty()) {
    Refuse("501 CLNT: Invalid parameter...\r\n");
    return;
  }
  Reply("200 CLNT command successful\r\n");
}

void CUT_FTPThread::OnHelp() { Reply(kHelpReply); }

void CUT_FTPThread::OnFeat() {
  const FtpServerSettings& settings = ftpServer_->Settings();
  std::string reply = "211-Extensions supported\r\n";
  if (tlsAvailable_) reply += " AUTH SSL\r\n AUTH TLS\r\n";
  if (settings.modeZAllowed) reply += " MODE Z\r\n";
  if (settings.machineListings) reply += " MLST type*;size*;create*;modify*;\r\n MLSD\r\n";
  if (settings.charsetMode != 0) reply += " UTF8\r\n";
  if (PeerAddress().ss_family == AF_INET6) reply += " EPRT\r\n EPSV\r\n";
  if (settings.clntOffered) reply += " CLNT\r\n";
  reply += "211 END\r\n";
  Reply(reply);
}

void CUT_FTPThread::OnAuth() {
  if (!tlsAvailable_) {
    Refuse("504 AUTH: Security not enabled\r\n");
    return;
  }
  if (argument_.empty()) {
    Refuse("500 AUTH: command not understood\r\n");
    return;
  }
  if (IsTlsEnabled() && HasTlsContext()) {
    Refuse("503 AUTH: TLS is already active\r\n");
    return;
  }
  const bool ssl = EqualsNoCase(argument_, "SSL");
  if (ssl && ftpServer_->Settings().refuseSsl3) {
    // Clients that try AUTH SSL first go on with AUTH TLS.
    constexpr std::string_view kRefusal = "SSLv3 disabled (try AUTH TLS)...";
    Refuse("500 " + std::string(kRefusal) + "\r\n");
    (void)ftpServer_->WriteLog(kLogStatus, kRefusal);
    return;
  }
  if (!ssl && !EqualsNoCase(argument_, "TLS")) {
    Refuse("504 Unknown security\r\n");
    return;
  }
  Reply("234 SSL/TLS enabled... start negotiation\r\n");
  EnableTls(true);
  if (CUT_SecureSocket::StartTls(Socket(), "") != 0) {
    EnableTls(false);
    Refuse("421  SSL/TLS negotiation failed during handshake...\r\n");
    endSession_.store(1);
    (void)LogCommand(commandId_, commandLine_, 0);
    return;
  }
  if (CheckTlsProtocolPolicy() == 0) {
    endSession_.store(1);
    return;
  }
  net::TlsConnectionInfo info;
  if (QueryConnectionInfo(info)) (void)LogSessionEvent(kLogLogins, session::AuthTlsLine(info));
  controlTls_ = true;
  // After AUTH TLS data connections stay clear until PROT P; after AUTH SSL they are protected.
  clearData_ = !ssl;
}

void CUT_FTPThread::OnPbsz() {
  if (argument_.empty()) {
    Refuse("501 PBSZ: Invalid parameter...\r\n");
    return;
  }
  Reply("200 PBSZ set to " + NeutralizeClientText(argument_) + "\r\n");
}

void CUT_FTPThread::OnProt() {
  clearData_ = false;
  if (EqualsNoCase(argument_, "C")) {
    clearData_ = true;
    Reply("200 PROT command OK.  Using clear data connection.\r\n");
    return;
  }
  if (!IsTlsEnabled()) {
    Refuse("504 AUTH: Security not enabled\r\n");
    return;
  }
  Reply("200 PROT command OK.  Using private data connection.\r\n");
}

void CUT_FTPThread::OnCcc() {
  Reply("200 Command channel is now clear text...\r\n");
  if (!IsTlsEnabled() || !session_) return;
  // Both ends of TLS close, ours first; everything the client sends until its own close
  // notification is dropped, so nothing of TLS is left to be read as a command.
  (void)session_->Shutdown();
  char scratch[256];
  while (WaitReadable(kCccWaitSeconds, 0) == 0) {
    if (SocketRecv(Socket(), scratch, sizeof scratch, 0) <= 0) break;
  }
  (void)SendCloseNotify(Socket());
  EnableTls(false);
}
