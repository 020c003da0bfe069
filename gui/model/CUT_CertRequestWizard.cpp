/*
 * Collects the fields of a certificate request page by page and builds the request at the end.
 * CanLeave gates each page by its required fields, OnFinish passes all fields to the certificate
 * manager, and `result_` keeps the outcome for ErrorText and the error page.
 */
#include "gui/model/CUT_CertRequestWizard.h"

#include "gui/model/DialogPrompter.h"
#include "gui/model/TextViewer.h"
#include "net/CUT_CertificateManager.h"
#include "net/CUT_ERR.h"

namespace {

constexpr std::string_view kCaption = "Certificate Request Wizard";
// The key lengths offered, as indexes of CUT_CertificateManager::BuildCertificateRequest.
constexpr int kFirstKeyLengthIndex = 2;

}  // namespace

CUT_CertRequestWizard::CUT_CertRequestWizard(DialogPrompter& prompter, TextViewer& viewer,
                                             const std::filesystem::path& certFolder,
                                             uint32_t storeFlags)
    : requestFile((certFolder / "CertReq.txt").string()),
      prompter_(prompter),
      viewer_(viewer),
      storeFlags_(storeFlags) {}

const std::vector<std::string>& CUT_CertRequestWizard::KeyLengthChoices() {
  static const std::vector<std::string> choices{"2048", "4096"};
  return choices;
}

// Only emptiness is tested. Country and the contact fields are not required, and the error page
// cannot be left this way.
bool CUT_CertRequestWizard::CanLeave(Page page) const {
  switch (page) {
    case kKey:
      return !keyName.empty();
    case kCommonName:
      return !commonName.empty();
    case kOrganization:
      return !organization.empty() && !unit.empty();
    case kGeography:
      return !state.empty() && !city.empty();
    case kContact:
    case kPreview:
      return true;
    case kFile:
      return !requestFile.empty();
    case kError:
      return false;
  }
  return false;
}

bool CUT_CertRequestWizard::OnFinish() {
  requestText_.clear();
  const CertificateRequestFields fields{keyName, commonName, organization, unit,  country,
                                        state,   city,       fullName,     email, phone};
  // Choice 0 ("2048") becomes index 2 and choice 1 ("4096") index 3; other values fall back to
  // index 2. KeyLengthChoices must keep this order.
  const int index = kFirstKeyLengthIndex + (keyLength == 1 ? 1 : 0);
  result_ = CUT_CertificateManager().BuildCertificateRequest(fields, storeFlags_, index,
                                                             &requestText_, requestFile);
  // `result_` is already set here, as ErrorText reads it for the message.
  if (result_ != 0) {
    prompter_.Message(ErrorText() + " error(" + std::to_string(result_) + ")", kCaption);
    return false;
  }
  prompter_.Message("Certificate Request was successfully created.", kCaption);
  // The request exists by now, so a viewer that fails to open does not turn success into failure.
  if (openInViewer != 0) (void)viewer_.OpenFile(requestFile);
  return true;
}

std::string CUT_CertRequestWizard::ErrorText() const {
  return CUT_ERR::GetErrorString(result_);
}
