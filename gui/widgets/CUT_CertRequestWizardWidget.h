#pragma once

#include <QWizard>
#include <cstdint>
#include <filesystem>

#include "gui/model/CUT_CertRequestWizard.h"

// The certificate request wizard: pages (by CUT_CertRequestWizard::Page, object names "c" +
// dialog id) 134 key name 1110 and length 1111; 130 common name 1102; 135 organization 1116 and
// unit 1117; 133 country 1107, state 1108, city 1109; 131 full name 1103, e-mail 1104, phone 1105;
// 137 request file 1129 and "Open in text &viewer" 1130; 136 preview; 132 the error (1106),
// shown after a failed Finish.
class CUT_CertRequestWizardWidget : public QWizard {
public:
  CUT_CertRequestWizardWidget(DialogPrompter& prompter, TextViewer& viewer,
                              const std::filesystem::path& certFolder, uint32_t storeFlags,
                              QWidget* parent = nullptr);

  [[nodiscard]] CUT_CertRequestWizard& Model() { return model_; }
  // Finish on the preview makes the request; a failure moves on to the error page.
  bool validateCurrentPage() override;

private:
  void AddPages();

  CUT_CertRequestWizard model_;
  bool failed_ = false;
};
