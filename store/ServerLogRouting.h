#pragma once

#include <string>
#include <string_view>

class CActivityLog;
class CRegFuncSrvr;
class LogSink;

// Sends one server log line to its places, each independent of the others: the log window when
// there is one; the system log when it is on and the line has no domain (0) or the domain keeps
// no activity log of its own; the domain's activity log when it is on (to `explicitFile`, a
// per-user file, when given). Any of the places may be null.
void RouteServerLogLine(LogSink* logWindow, CRegFuncSrvr* store, long domain,
                        CActivityLog* activityLog, int kind, std::string_view text,
                        const std::string* explicitFile = nullptr);
