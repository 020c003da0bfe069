/*
 * Copies a domain's logging fields into dialog values and back, and works out which boxes can be
 * changed. Load reduces the flags to 0 or 1, while Save writes the values as they stand.
 * OnCommands and OnLogAll both set detailsEnabled, so in OnInitDialog the one called last decides
 * it.
 */
#include "gui/model/CDlgLogOpt.h"

#include "records/CSDomain.h"

namespace {

// The event boxes in their order on the dialog ("L2" to "L9").
constexpr std::array<int32_t CSDomain::*, CDlgLogOpt::kEventCount> kEventFields = {
    &CSDomain::logStatus,   &CSDomain::logUploads,        &CSDomain::logDownloads,
    &CSDomain::logLogins,   &CSDomain::logFolderCreation, &CSDomain::logDeletions,
    &CSDomain::logCommands, &CSDomain::logReplies};

int Flag(int32_t value) {
  return value != 0 ? 1 : 0;
}

}  // namespace

void CDlgLogOpt::Load(const CSDomain& domain) {
  logOn = Flag(domain.activityLogOn);
  logAll = Flag(domain.logAll);
  // Both arrays share the index, so kCommands (6) and kReplies (7) must keep matching logCommands
  // and logReplies in the table.
  for (size_t i = 0; i < kEventCount; ++i) events[i] = Flag(domain.*kEventFields[i]);
  commandDetails = Flag(domain.logCommandDetails);
  period = domain.logRollOver;
  fileName = domain.logFolder;
  localTime = Flag(domain.localLogTime);
  perUser = Flag(domain.perUserLog);
}

void CDlgLogOpt::Save(CSDomain& domain) const {
  domain.activityLogOn = logOn;
  domain.logAll = logAll;
  for (size_t i = 0; i < kEventCount; ++i) domain.*kEventFields[i] = events[i];
  domain.logCommandDetails = commandDetails;
  domain.logRollOver = period;
  domain.logFolder = fileName;
  domain.localLogTime = localTime;
  domain.perUserLog = perUser;
}

void CDlgLogOpt::OnInitDialog() {
  OnCommands();
  OnLogAll();
}

void CDlgLogOpt::OnLogAll() {
  eventsEnabled = logAll == 0;
  detailsEnabled = logAll == 0;
}

void CDlgLogOpt::OnCommands() {
  detailsEnabled = events[kCommands] != 0 || events[kReplies] != 0;
  // Drops the detail choice once both command boxes are off; checking one again does not bring it
  // back.
  if (!detailsEnabled) commandDetails = 0;
}

void CDlgLogOpt::OnMore(const LoggingEditor& editor) {
  // The editor works on a separate copy of the four values, so a cancelled dialog changes nothing
  // here.
  CDlgLogging logging(kMaxFileChars);
  logging.period = period;
  logging.fileTemplate = fileName;
  logging.localTime = localTime;
  logging.perUser = perUser;
  logging.offerPerUser = true;
  if (!editor(logging)) return;
  period = logging.period;
  fileName = logging.fileTemplate;
  localTime = logging.localTime;
  perUser = logging.perUser;
}
