/*
 * Lists the certificates of one machine store as sorted rows and works on them by thumbprint. Fill
 * rebuilds the rows and drops the selection, since row numbers may then mean other certificates;
 * deleting and choosing open the store anew and look the certificate up again, as it may have gone
 * since the listing.
 */
#include "gui/model/CDlgCertDelete.h"

#include <algorithm>
#include <tuple>

#include "gui/model/DialogPrompter.h"
#include "net/CUT_CertificateStore.h"

namespace {

constexpr std::string_view kNotFound = "Can't locate certificate";

[[nodiscard]] bool OpenMachineMy(CUT_CertificateStore& store) {
  return store.OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE) == 0;
}

}  // namespace

bool CDlgCertDelete::OnInitDialog() {
  if (Fill()) return true;
  prompter_.Message("No permission to access certificates");
  return false;
}

bool CDlgCertDelete::Fill() {
  rows_.clear();
  selected_ = -1;
  CUT_CertificateStore store;
  if (!OpenMachineMy(store)) return false;
  (void)store.LoadCertificates();
  CUT_Certificate cert;
  // The index runs until CertificateAt reports an error, which ends the list.
  for (int i = 0; store.CertificateAt(i, cert) == 0; ++i)
    rows_.push_back({cert.SubjectDisplayName(), cert.GetContext()->thumbprint});
  // The thumbprint settles the order of certificates with the same name.
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
    return std::tie(a.name, a.thumbprint) < std::tie(b.name, b.thumbprint);
  });
  return true;
}

void CDlgCertDelete::Select(int row) {
  // A row outside the list clears the selection.
  selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

void CDlgCertDelete::OnDelete() {
  if (selected_ < 0) return;
  const Row row = rows_[selected_];
  if (!prompter_.AskYesNo("Delete " + row.name + "?", "Delete cert")) return;
  CUT_CertificateStore store;
  CUT_Certificate cert;
  // A certificate that is no longer found needs no message; the new listing shows what is left.
  if (OpenMachineMy(store) &&
      store.FindCertificate(cert, row.thumbprint, CUT_CertificateStore::FindType::kThumbprint) ==
          0) {
    (void)store.DeleteCertificate(cert);
  }
  (void)Fill();
}

bool CDlgCertDelete::OnSelect() {
  CUT_CertificateStore store;
  CUT_Certificate cert;
  if (selected_ < 0 || !OpenMachineMy(store) ||
      store.FindCertificate(cert, rows_[selected_].thumbprint,
                            CUT_CertificateStore::FindType::kThumbprint) != 0) {
    prompter_.Message(kNotFound);
    return false;
  }
  chosenName = rows_[selected_].name;
  found = 1;
  return true;
}
