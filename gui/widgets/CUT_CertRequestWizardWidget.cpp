/*
 * Walks the user through the details of a certificate request and has the model create it when
 * Finish is pressed on the preview. The pages share one model: edits are written to it as they are
 * typed, and it decides whether a page may be left. If creation fails, failed_ reroutes the
 * preview to the error page, and going Back from there clears it so that Finish can be tried
 * again.
 */
#include "gui/widgets/CUT_CertRequestWizardWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWizardPage>
#include <functional>
#include <vector>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

namespace {

using Page = CUT_CertRequestWizard::Page;

// A page whose edits write straight into the model; Next follows the model's rule for the page.
class RequestPage : public QWizardPage {
public:
  RequestPage(CUT_CertRequestWizard& model, Page page, int id, const QString& title,
              const QString& subTitle)
      : model_(model), page_(page), form_(new QFormLayout(this)) {
    setObjectName(ControlName(id));
    setTitle(title);
    setSubTitle(subTitle);
  }

  // The edit is filled before the signal is connected, so the initial text does not trigger
  // Changed. The handler keeps a reference to `member`, which must live as long as the page; the
  // callers pass fields of the wizard's own model.
  QLineEdit* AddEdit(int id, const QString& label, std::string& member) {
    auto* edit = NewControl<QLineEdit>(this, id);
    edit->setText(ToQ(member));
    form_->addRow(label, edit);
    connect(edit, &QLineEdit::textChanged, this, [this, &member](const QString& text) {
      member = FromQ(text);
      Changed();
    });
    return edit;
  }
  void AddRow(const QString& label, QWidget* control) { form_->addRow(label, control); }
  void AddRow(QWidget* control) { form_->addRow(control); }

  // Runs after every change of the page's values.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  void SetOnInit(std::function<void()> onInit) { onInit_ = std::move(onInit); }
  void SetNext(std::function<int()> next) { next_ = std::move(next); }
  void SetOnBack(std::function<void()> onBack) { onBack_ = std::move(onBack); }

  // The hook runs first; completeChanged then makes the wizard ask isComplete again and update its
  // buttons to match.
  void Changed() {
    if (onChange_) onChange_();
    emit completeChanged();
  }
  [[nodiscard]] bool isComplete() const override { return model_.CanLeave(page_); }
  // QWizard calls this when the page is reached going forward, not when Back returns to it;
  // cleanupPage runs when Back leaves the page.
  void initializePage() override {
    if (onInit_) onInit_();
  }
  void cleanupPage() override {
    if (onBack_) onBack_();
  }
  // Without a hook the pages follow in order of their ids. A result of -1 means that no page
  // follows, and the wizard then offers Finish.
  [[nodiscard]] int nextId() const override { return next_ ? next_() : QWizardPage::nextId(); }

private:
  CUT_CertRequestWizard& model_;
  Page page_;
  QFormLayout* form_;
  std::function<void()> onChange_;
  std::function<void()> onInit_;
  std::function<int()> next_;
  std::function<void()> onBack_;
};

}  // namespace

CUT_CertRequestWizardWidget::CUT_CertRequestWizardWidget(DialogPrompter& prompter,
                                                         TextViewer& viewer,
                                                         const std::filesystem::path& certFolder,
                                                         uint32_t storeFlags, QWidget* parent)
    : QWizard(parent), model_(prompter, viewer, certFolder, storeFlags) {
  setObjectName(QStringLiteral("CUT_CertRequestWizard"));
  setWindowTitle(tr("Certificate Request Wizard"));
  setWizardStyle(QWizard::ModernStyle);
  resize(560, 420);
  AddPages();
}

void CUT_CertRequestWizardWidget::AddPages() {
  auto* key = new RequestPage(model_, Page::kKey, 134, tr("Key Name and Length"),
                              tr("Type the name of the key to be generated for the certificate. "
                                 "This name should be easy for you to remember."));
  key->AddEdit(1110, tr("Key &Name:"), model_.keyName);
  auto* length = NewControl<QComboBox>(key, 1111);
  for (const std::string& choice : CUT_CertRequestWizard::KeyLengthChoices())
    length->addItem(ToQ(choice));
  length->setCurrentIndex(model_.keyLength);
  // The model keeps the index into KeyLengthChoices, not the length itself. The handler bypasses
  // Changed, so a new choice does not re-evaluate Next.
  connect(length, &QComboBox::currentIndexChanged, key,
          [this](int index) { model_.keyLength = index; });
  key->AddRow(tr("Key &Length:"), length);
  setPage(Page::kKey, key);

  auto* name = new RequestPage(model_, Page::kCommonName, 130, tr("Common Name"),
                               tr("Type the common name for your site. If the server is on the "
                                  "Internet, use a valid DNS name."));
  name->AddEdit(1102, tr("Common &Name:"), model_.commonName);
  setPage(Page::kCommonName, name);

  auto* organization =
      new RequestPage(model_, Page::kOrganization, 135, tr("Organization Information"),
                      tr("Type your organization's name and the name of your division or "
                         "department."));
  organization->AddEdit(1116, tr("&Organization:"), model_.organization);
  organization->AddEdit(1117, tr("Organization &Unit:"), model_.unit);
  setPage(Page::kOrganization, organization);

  auto* geography = new RequestPage(model_, Page::kGeography, 133, tr("Geographical Information"),
                                    tr("Type the two character country code and full name of the "
                                       "state and city."));
  geography->AddEdit(1107, tr("&Country/Region:"), model_.country)->setMaxLength(2);
  geography->AddEdit(1108, tr("&State/Province:"), model_.state);
  geography->AddEdit(1109, tr("City/&Locality:"), model_.city);
  setPage(Page::kGeography, geography);

  auto* contact = new RequestPage(model_, Page::kContact, 131, tr("Contact Information"),
                                  tr("Type the contact information."));
  contact->AddEdit(1103, tr("Full &Name:"), model_.fullName);
  contact->AddEdit(1104, tr("Email &Address:"), model_.email);
  contact->AddEdit(1105, tr("&Phone Number:"), model_.phone);
  setPage(Page::kContact, contact);

  auto* file = new RequestPage(model_, Page::kFile, 137, tr("Request File Name"),
                               tr("Type the file name of the new certificate request."));
  file->AddEdit(1129, tr("&File Name:"), model_.requestFile);
  auto* open = NewControl<QCheckBox>(file, 1130, tr("Open in text &viewer"));
  open->setChecked(model_.openInViewer != 0);
  connect(open, &QCheckBox::toggled, file, [this](bool on) { model_.openInViewer = on ? 1 : 0; });
  file->AddRow(open);
  // Edits look the hook up when they happen, so it can be set after AddEdit has connected its
  // handler, once the checkbox exists. Typing a name enables the box, and emptying the field
  // disables it.
  file->SetOnChange([this, open] { open->setEnabled(!model_.requestFile.empty()); });
  setPage(Page::kFile, file);

  auto* preview = new RequestPage(model_, Page::kPreview, 136, tr("Request Preview"),
                                  tr("Click Finish if you want to generate a request with the "
                                     "specified information."));
  struct Shown {
    QString label;
    const std::string* text;
  };
  // A null text marks the row whose value is not a string in the model; it is looked up from the
  // key length index when the labels are filled.
  const std::string* keyLength = nullptr;
  const std::vector<Shown> shown{{tr("Key Name:"), &model_.keyName},
                                 {tr("Key Length:"), keyLength},
                                 {tr("Issued To:"), &model_.commonName},
                                 {tr("Organization:"), &model_.organization},
                                 {tr("Unit:"), &model_.unit},
                                 {tr("Full Name:"), &model_.fullName},
                                 {tr("Phone:"), &model_.phone},
                                 {tr("Email:"), &model_.email},
                                 {tr("Country:"), &model_.country},
                                 {tr("State:"), &model_.state},
                                 {tr("File Name:"), &model_.requestFile}};
  std::vector<std::pair<QLabel*, const std::string*>> labels;
  for (const Shown& row : shown) {
    auto* label = new QLabel(preview);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview->AddRow(row.label, label);
    labels.emplace_back(label, row.text);
  }
  // The labels are filled on entry because the fields can still change on earlier pages. The text
  // pointers stay valid since the model is a member of the wizard, and the list is copied because
  // this runs after AddPages has returned.
  preview->SetOnInit([this, labels] {
    for (const auto& [label, text] : labels) {
      label->setText(text != nullptr
                         ? ToQ(*text)
                         : ToQ(CUT_CertRequestWizard::KeyLengthChoices()[model_.keyLength]));
    }
  });
  // Until a failure, -1 makes the preview the final page with Finish; after one, the error page
  // follows.
  preview->SetNext([this] { return failed_ ? static_cast<int>(Page::kError) : -1; });
  setPage(Page::kPreview, preview);

  auto* error = new RequestPage(model_, Page::kError, 132, tr("Certificate Request Wizard Error "),
                                tr("The system was unable to create a certificate request."));
  auto* errorText = NewControl<QLabel>(error, 1106);
  errorText->setWordWrap(true);
  error->AddRow(errorText);
  error->SetOnInit([this, errorText] { errorText->setText(ToQ(model_.ErrorText())); });
  // Back from the error page makes the preview final again, so the next Finish calls OnFinish
  // anew.
  error->SetOnBack([this] { failed_ = false; });
  setPage(Page::kError, error);
}

bool CUT_CertRequestWizardWidget::validateCurrentPage() {
  // next() below validates the preview a second time. With failed_ already set, that call takes
  // the base path and does not run OnFinish again.
  if (currentId() != Page::kPreview || failed_) return QWizard::validateCurrentPage();
  if (model_.OnFinish()) return true;
  // Set before next(), since the preview's nextId reads it to pick the error page.
  failed_ = true;
  next();
  // False stops the Finish still in progress, so the wizard stays open on the error page.
  return false;
}
