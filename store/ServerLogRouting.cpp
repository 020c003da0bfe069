/*
 * Hands one log line to up to three sinks in turn, reading the activity log's state once so that
 * the system log's choice and the activity log's write agree about it.
 */
#include "store/ServerLogRouting.h"

#include "common/CActivityLog.h"
#include "common/CLogMsg.h"
#include "common/LogSink.h"
#include "store/CRegFuncSrvr.h"

void RouteServerLogLine(LogSink* logWindow, CRegFuncSrvr* store, long domain,
                        CActivityLog* activityLog, int kind, std::string_view text,
                        const std::string* explicitFile) {
  const bool activityOn = activityLog != nullptr && activityLog->IsOn();
  if (logWindow) PostLogText(logWindow, WM_SERVER_LOG, domain, text);
  if (store && store->SystemLogOn() && (domain == 0 || !activityOn)) store->WriteServerLog(domain, text);
  if (activityOn) activityLog->Write(kind, text, explicitFile);
}
