/*
 * Edits the domain's ban time and failure limit as two number boxes, which Check should pass
 * before Store converts them.
 */
#include "gui/model/CDlgDomainBan.h"

#include "gui/model/CDlgDomainFields.h"
#include "records/CSDomain.h"

void CDlgDomainBan::Load(const CSDomain& domain) {
  banSeconds = BoxText(domain.banSeconds);
  failures = BoxText(domain.failuresBeforeBan);
}

void CDlgDomainBan::Store(CSDomain& domain) const {
  domain.banSeconds = BoxNumber(banSeconds);
  domain.failuresBeforeBan = BoxNumber(failures);
}

std::string CDlgDomainBan::Check() const {
  // The first failing box ends the check, so one message is shown at a time.
  if (std::string error = CheckNumberBox("Seconds to ban", banSeconds); !error.empty())
    return error;
  return CheckNumberBox("Failed attempts before ban", failures);
}
