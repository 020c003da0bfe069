/*
 * Gives the domain's web listener its connection threads, and logs a failure to note an upload
 * once per cause, through an atomic its sessions share.
 */
#include "web/WebServer.h"

#include <cerrno>
#include <string>

#include "common/CActivityLog.h"
#include "common/SystemInfo.h"
#include "session/ReservedNotes.h"
#include "web/WebConnectionThread.h"

namespace web {

WebServer::~WebServer() {
  // Stops here because settings_ and noteFailure_ still exist at this point.
  StopAndWait();
}

std::unique_ptr<CUT_WSThread> WebServer::CreateConnectionObject() {
  return std::make_unique<WebConnectionThread>(this);
}

void WebServer::ReportUploadNote(int error) {
  if (error == ENFILE) error = EMFILE;  // the same want of descriptors
  // Storing and comparing in one exchange lets just one of several threads reporting the same
  // cause write the line.
  if (noteFailure_.exchange(error) == error || error == 0) return;
  (void)WriteLog(kLogStatus, "Upload refused: " + session::NoteFailure(error));
}

}  // namespace web
