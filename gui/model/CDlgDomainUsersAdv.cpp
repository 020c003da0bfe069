/*
 * Passes the LDAP base DN between the domain record and one text box, which Check holds to
 * kMaxBaseChars.
 */
#include "gui/model/CDlgDomainUsersAdv.h"

#include "gui/model/FieldText.h"
#include "records/CSDomain.h"

void CDlgDomainUsersAdv::Load(const CSDomain& domain) {
  baseDn = domain.directoryPath;
}

void CDlgDomainUsersAdv::Store(CSDomain& domain) const {
  domain.directoryPath = baseDn;
}

std::string CDlgDomainUsersAdv::Check() const {
  return CheckFieldText("LDAP base DN", baseDn, kMaxBaseChars);
}
