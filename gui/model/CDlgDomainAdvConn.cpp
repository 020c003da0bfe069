/*
 * Edits the domain's listen backlog as text. Check takes 0 to 2147483647 and should pass before
 * Store converts the box.
 */
#include "gui/model/CDlgDomainAdvConn.h"

#include "gui/model/CDlgDomainFields.h"
#include "records/CSDomain.h"

void CDlgDomainAdvConn::Load(const CSDomain& domain) {
  acceptMaximum = BoxText(domain.listenBacklog);
}

void CDlgDomainAdvConn::Store(CSDomain& domain) const {
  domain.listenBacklog = BoxNumber(acceptMaximum);
}

std::string CDlgDomainAdvConn::Check() const {
  return CheckNumberBox("Accept connection maximum", acceptMaximum);
}
