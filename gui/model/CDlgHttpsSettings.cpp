/*
 * Carries the port text and three templates between the dialog and a domain record. The port is
 * one text here but two fields in the record, hence the conversion both ways. Store checks nothing
 * itself, so Check belongs before it.
 */
#include "gui/model/CDlgHttpsSettings.h"

#include "gui/model/CDlgDomainFields.h"
#include "records/CSDomain.h"

void CDlgHttpsSettings::Load(const CSDomain& domain) {
  port = PortText(domain.httpsPort, domain.httpsPorts);
  row = domain.pageRow;
  header = domain.pageHeader;
  footer = domain.pageFooter;
}

void CDlgHttpsSettings::Store(CSDomain& domain) const {
  StorePortText(port, domain.httpsPort, domain.httpsPorts);
  domain.pageRow = row;
  domain.pageHeader = header;
  domain.pageFooter = footer;
}

std::string CDlgHttpsSettings::Check() const {
  if (std::string error = CheckPortText("Port", port); !error.empty()) return error;
  return CheckTexts({{"HTML", row, kMaxTemplateChars},
                     {"Header", header, kMaxTemplateChars},
                     {"Footer", footer, kMaxTemplateChars}});
}
