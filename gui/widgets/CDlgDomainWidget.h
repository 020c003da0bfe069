#pragma once

#include <filesystem>
#include <functional>

#include "gui/widgets/CDlgDomainForm.h"

class CDlgDomain;
class CRegFuncSrvr;
struct CSDomain;

// "Domain properties" (1032): the domain's general values, its rule boxes and the buttons of its
// sub-dialogs and of other windows' dialogs (disabled while the model has no opener for them).
class CDlgDomainWidget : public CDlgDomainForm {
public:
  // Called on every domain dialog before it runs, to give the model its openers.
  using Setup = std::function<void(CDlgDomainWidget& dialog)>;

  CDlgDomainWidget(CDlgDomain& model, CRegFuncSrvr& store, DialogPrompter& prompter,
                   QWidget* parent = nullptr);

  [[nodiscard]] CDlgDomain& Model() { return model_; }
  // Enables each control as the model says.
  void ApplyEnabled();

  // The opener's run: the record into the dialog (a new domain, one without a section yet, gets
  // "IPv4" checked), the dialog, and on OK the dialog back into the record; true on OK.
  static bool Edit(CRegFuncSrvr& store, DialogPrompter& prompter,
                   const std::filesystem::path& certFolder, CSDomain& domain, const Setup& setup,
                   QWidget* parent);

private:
  // Reads the controls, runs `handler`, shows the members and the enabling again.
  void Run(const std::function<void()>& handler);
  template <class Widget, class Values>
  void OpenSubDialog(Values& values, bool marksChanged);

  CDlgDomain& model_;
  CRegFuncSrvr& store_;
};
