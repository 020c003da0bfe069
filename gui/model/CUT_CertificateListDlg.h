#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/CUT_Certificate.h"
#include "net/CUT_CertificateStore.h"

class DialogPrompter;

// The certificate list: a tree of the locations ("Current User", "Local Machine") and their
// stores, and the certificates of the selected store. In browse mode a double click shows a
// certificate; in select mode it ends the dialog with the certificate chosen.
class CUT_CertificateListDlg {
public:
  enum Mode { kBrowse = 0, kSelect = 1 };
  enum Column { kIssuedTo, kIssuedBy, kExpireDate, kPublicKey, kColumnCount };

  // A location (level 1) or one of its stores (level 2).
  struct TreeItem {
    std::string text;
    int level = 1;
    uint32_t flags = 0;  // the location's CERT_SYSTEM_STORE_* flags
    std::string store;   // level 2: the store's name
  };
  struct Row {
    CUT_Certificate cert;
    std::array<std::string, kColumnCount> texts;
  };
  // The context menu of the list: "&Refresh", "&View", "&Delete", "&Certificate Request".
  struct Menu {
    bool shown = false;
    bool canView = false;
    bool showDelete = false;
    bool showRequest = false;
  };

  // CUT_CertRequestWizard for the location of `storeFlags`.
  using RequestWizard = std::function<void(uint32_t storeFlags)>;
  // Shows a certificate's text read-only.
  using Viewer = std::function<void(const std::string& title, const std::string& text)>;

  explicit CUT_CertificateListDlg(DialogPrompter& prompter) : prompter_(prompter) {}

  void SetRequestWizard(RequestWizard wizard) { wizard_ = std::move(wizard); }
  void SetViewer(Viewer viewer) { viewer_ = std::move(viewer); }

  // Fills the tree and selects its first store.
  void OnInit();
  [[nodiscard]] const std::vector<TreeItem>& Tree() const { return tree_; }
  [[nodiscard]] int SelectedTreeItem() const { return selectedItem_; }
  // Selecting a tree item lists the store's certificates (none for a location).
  void OnStoreSelected(int item);

  [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
  [[nodiscard]] int SelectionMark() const { return mark_; }
  void SelectRow(int row);

  // Sorts by the column; the sort column clicked again reverses the order.
  void OnColumnClick(int column);

  [[nodiscard]] Menu ContextMenu() const;
  void OnRefresh();
  void OnView();
  void OnDelete();
  void OnCertificateRequest();
  // True when the dialog ends with OK (select mode); browse mode shows the certificate.
  [[nodiscard]] bool OnDoubleClick();
  // With OK the selected certificate becomes the chosen one; the rows are dropped.
  void EndWithResult(bool ok);

  [[nodiscard]] static std::string StoreDisplayName(std::string_view name);
  // Whether a store-name list ("MY,ROOT,") names the store: an empty list names every store, one
  // that begins with "-" none.
  [[nodiscard]] static bool ListMatches(std::string_view list, std::string_view store);
  // A certificate as OpenSSL prints it, and its thumbprint.
  [[nodiscard]] static std::string CertificateText(const CUT_Certificate& cert);
  // "%d/%d/%d" (month, day, year, UTC) of a FILETIME.
  [[nodiscard]] static std::string FormatExpiry(uint64_t fileTime);

  int mode = kBrowse;
  uint8_t keyUsageFilter = 0;  // 0 shows all; else the first key-usage byte must share a bit
  std::string storeFilter = "MY,ROOT,TRUST,CA,";
  std::string deleteList = "MY,";
  std::string requestList = "MY,";
  CUT_Certificate chosen;

private:
  void FillStoreTree();
  void FillCertificateList();
  void Sort();
  [[nodiscard]] const TreeItem* SelectedStore() const;

  DialogPrompter& prompter_;
  RequestWizard wizard_;
  Viewer viewer_;
  CUT_CertificateStore store_;
  std::vector<TreeItem> tree_;
  int selectedItem_ = -1;
  std::vector<Row> rows_;
  int mark_ = -1;
  int sortColumn_ = -1;
  int sortDirection_ = 1;
};
