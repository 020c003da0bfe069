#include "web/WebServer.h"

#include <cerrno>
#include <string>

#include "common/CActivityLog.h"
#include "common/SystemInfo.h"
#include "session/UploadTemporaries.h"
#include "web/WebConnectionThread.h"

namespace web {

WebServer::~WebServer() {
  StopAndWait();
}

std::unique_ptr<CUT_WSThread> WebServer::CreateConnectionObject() {
  return std::make_unique<WebConnectionThread>(this);
}

void WebServer::ReportUploadNote(int error) {
  if (error == ENFILE) error = EMFILE;  // the same want of descriptors
  if (noteFailure_.exchange(error) == error || error == 0) return;
  std::string why = GetErrorText(error);
  if (error == EMFILE) why = "too few descriptors";
  if (error == ELOOP) why = "a link, which is not followed";
  (void)WriteLog(kLogStatus, "Upload refused: can't make its note in '" +
                                 session::UploadNotesFolder() + "' (" + why + ")");
}

}  // namespace web
