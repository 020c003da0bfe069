/*
 * Shows certificate stores in a two-level tree and lists the selected store's certificates for
 * viewing, deleting or choosing. OnInit builds the tree and selects the first store; each
 * selection reopens `store_` and refills `rows_`. `mark_` is a position in `rows_`, so it is reset
 * whenever they are refilled or sorted. The filter and the two permission lists share the matching
 * rule of ListMatches, and EndWithResult hands over the marked certificate before it releases rows
 * and store.
 */
#include "gui/model/CUT_CertificateListDlg.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "gui/model/DialogPrompter.h"
#include "net/CertificateFolders.h"
#include "platform/CUT_StringList.h"

namespace {

struct Location {
  const char* name;
  uint32_t flags;
};

constexpr Location kLocations[] = {
    {"Current User", net::CERT_SYSTEM_STORE_CURRENT_USER},
    {"Local Machine", net::CERT_SYSTEM_STORE_LOCAL_MACHINE},
};

struct StoreName {
  const char* name;
  const char* display;
};

constexpr StoreName kStoreNames[] = {
    {"MY", "My - Personal"},
    {"ROOT", "Root - Trusted Root Certification Authorities"},
    {"TRUST", "Trust - Enterprise Trust"},
    {"CA", "CA - Intermediate Certification Authorities"},
};

// FILETIME (100 ns units since 1601) to seconds since 1970.
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

std::string Upper(std::string_view text) {
  std::string upper(text);
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string PublicKeyText(const CUT_Certificate& cert) {
  return cert.KeyAlgorithmName() + " (" + std::to_string(cert.KeyBits()) + ")";
}

}  // namespace

std::string CUT_CertificateListDlg::StoreDisplayName(std::string_view name) {
  const std::string upper = Upper(name);
  for (const StoreName& store : kStoreNames) {
    if (upper == store.name) return store.display;
  }
  // A store without a display text is shown under its own name, in its own spelling.
  return std::string(name);
}

// An empty list matches every store and one starting with '-' matches none. Otherwise the name is
// looked for with a comma behind it, regardless of case, so the last name in a list needs its
// comma too: "MY,ROOT," matches "root", "MY,ROOT" does not.
bool CUT_CertificateListDlg::ListMatches(std::string_view list, std::string_view store) {
  if (list.empty()) return true;
  if (list.front() == '-') return false;
  return Upper(list).find(Upper(store) + ",") != std::string::npos;
}

// The time is shown as month/day/year in UTC without leading zeros: 116444736000000000 units are
// 11644473600 seconds, which leaves 0 and gives "1/1/1970". A time gmtime_r cannot convert gives
// an empty text.
std::string CUT_CertificateListDlg::FormatExpiry(uint64_t fileTime) {
  const auto seconds = static_cast<std::time_t>(
      static_cast<int64_t>(fileTime) / kFileTimeUnitsPerSecond - kSecondsFrom1601To1970);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return {};
  return std::to_string(utc.tm_mon + 1) + "/" + std::to_string(utc.tm_mday) + "/" +
         std::to_string(utc.tm_year + 1900);
}

std::string CUT_CertificateListDlg::CertificateText(const CUT_Certificate& cert) {
  const CertificateContext* context = cert.GetContext();
  if (context == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  std::string text;
  // If printing fails, the text stays empty and only the thumbprint line is returned.
  if (X509_print_ex(bio, context->x509.get(), XN_FLAG_ONELINE, 0) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before BIO_free.
    if (length > 0) text.assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return text + "Thumbprint: " + context->thumbprint + "\n";
}

void CUT_CertificateListDlg::OnInit() {
  FillStoreTree();
  // Level 1 items are locations and level 2 items stores, so this finds the first store. With
  // none, -1 leaves the list empty.
  const auto first = std::find_if(tree_.begin(), tree_.end(),
                                  [](const TreeItem& item) { return item.level == 2; });
  OnStoreSelected(first == tree_.end() ? -1 : static_cast<int>(first - tree_.begin()));
}

void CUT_CertificateListDlg::FillStoreTree() {
  tree_.clear();
  std::string filter = Upper(storeFilter);
  // ListMatches needs a comma after each name; without this step "MY,ROOT" would miss ROOT.
  if (!filter.empty() && filter.back() != ',') filter += ',';
  for (const Location& location : kLocations) {
    // The location is listed even when no store follows it.
    tree_.push_back({location.name, 1, location.flags, {}});
    CUT_StringList stores;
    if (ListSystemStores(stores, location.flags) == 0) continue;
    for (int i = 0; i < stores.EntryCount(); ++i) {
      const std::string& name = *stores.EntryText(i);
      // The real store name is kept beside the display text, because opening the store and
      // matching the lists need it.
      if (ListMatches(filter, name))
        tree_.push_back({StoreDisplayName(name), 2, location.flags, name});
    }
  }
}

const CUT_CertificateListDlg::TreeItem* CUT_CertificateListDlg::SelectedStore() const {
  // A location heading can be the selected item but counts as no store, so callers get null for it
  // as well as for no selection.
  if (selectedItem_ < 0 || tree_[selectedItem_].level != 2) return nullptr;
  return &tree_[selectedItem_];
}

void CUT_CertificateListDlg::OnStoreSelected(int item) {
  selectedItem_ = item >= 0 && item < static_cast<int>(tree_.size()) ? item : -1;
  FillCertificateList();
}

void CUT_CertificateListDlg::FillCertificateList() {
  (void)store_.CloseStore();
  rows_.clear();
  mark_ = -1;
  const TreeItem* item = SelectedStore();
  // The old rows are already gone at this point, so a store that does not open shows an empty list
  // rather than the previous store's certificates.
  if (item == nullptr || store_.OpenStore(item->store, item->flags) != 0) return;
  (void)store_.LoadCertificates();
  CUT_Certificate cert;
  // The end of the list is found by the first index for which CertificateAt reports an error.
  for (int i = 0; store_.CertificateAt(i, cert) == 0; ++i) {
    // One common bit is enough: a filter of 0xC0 keeps a certificate with usage 0x80. A filter of
    // 0 keeps all.
    if (keyUsageFilter != 0 && (cert.KeyUsageByte() & keyUsageFilter) == 0) continue;
    rows_.push_back({cert,
                     {cert.SubjectDisplayName(), cert.IssuerDisplayName(),
                      FormatExpiry(cert.ExpiryTime()), PublicKeyText(cert)}});
  }
}

void CUT_CertificateListDlg::SelectRow(int row) {
  mark_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

void CUT_CertificateListDlg::OnColumnClick(int column) {
  if (column < 0 || column >= kColumnCount) return;
  // The direction turns only on a repeated click; another column takes over the current one.
  if (column == sortColumn_) sortDirection_ = -sortDirection_;
  sortColumn_ = column;
  Sort();
}

void CUT_CertificateListDlg::Sort() {
  const int column = sortColumn_;
  const int direction = sortDirection_;
  std::stable_sort(rows_.begin(), rows_.end(), [column, direction](const Row& a, const Row& b) {
    // Dates are compared by their raw time, because as text "10/1/2030" would come before
    // "2/1/2025".
    if (column == kExpireDate) {
      const uint64_t left = a.cert.ExpiryTime();
      const uint64_t right = b.cert.ExpiryTime();
      return direction > 0 ? left < right : right < left;
    }
    const int order = a.texts[column].compare(b.texts[column]);
    // Both directions compare strictly, so equal rows are never "less" than each other, as
    // stable_sort requires, and keep their order.
    return direction > 0 ? order < 0 : order > 0;
  });
  // The mark is a position and would now point at another certificate.
  mark_ = -1;
}

CUT_CertificateListDlg::Menu CUT_CertificateListDlg::ContextMenu() const {
  Menu menu;
  const TreeItem* item = SelectedStore();
  if (item == nullptr) return menu;
  menu.shown = true;
  menu.canView = mark_ >= 0;
  // Deleting and requesting depend on the store alone; whether a row is marked is reported only
  // through `canView`, so OnDelete tests the mark itself.
  menu.showDelete = ListMatches(deleteList, item->store);
  menu.showRequest = ListMatches(requestList, item->store);
  return menu;
}

void CUT_CertificateListDlg::OnRefresh() {
  FillCertificateList();
}

void CUT_CertificateListDlg::OnView() {
  if (mark_ < 0 || !viewer_) return;
  const CUT_Certificate& cert = rows_[mark_].cert;
  viewer_(cert.SubjectDisplayName(), CertificateText(cert));
}

void CUT_CertificateListDlg::OnDelete() {
  const Menu menu = ContextMenu();
  if (mark_ < 0 || !menu.showDelete) return;
  if (!prompter_.AskYesNo("Warning: This will permanently delete the certificate. You will not be "
                          "able to re-install it later.\n\nAre you sure you want to delete the "
                          "certificate?",
                          "Delete Certificate")) {
    return;
  }
  // The certificate is copied out first, since erasing the row destroys the one it holds.
  CUT_Certificate cert = rows_[mark_].cert;
  rows_.erase(rows_.begin() + mark_);
  mark_ = -1;
  (void)store_.DeleteCertificate(cert);
}

void CUT_CertificateListDlg::OnCertificateRequest() {
  // Besides a wizard, this needs an open store and one that `requestList` admits. The wizard is
  // given only the store's location.
  if (!wizard_ || !store_.StoreName() || !ContextMenu().showRequest) return;
  wizard_(store_.StoreLocation());
}

bool CUT_CertificateListDlg::OnDoubleClick() {
  // In select mode a double click ends the dialog with the marked certificate; otherwise it opens
  // the viewer and the dialog stays.
  if (mode == kSelect) {
    EndWithResult(true);
    return true;
  }
  OnView();
  return false;
}

void CUT_CertificateListDlg::EndWithResult(bool ok) {
  // `chosen` must be assigned before the rows are cleared. Without a marked row it keeps its
  // former content, even when `ok` is true.
  if (ok && mark_ >= 0) chosen.Assign(rows_[mark_].cert);
  rows_.clear();
  mark_ = -1;
  (void)store_.CloseStore();
}
