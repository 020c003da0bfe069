/*
 * Builds the HTTPs form from four text fields tied to the caller's model, with a sample of the row
 * template; OK goes through the model's Check.
 */
#include "gui/widgets/CDlgHttpsSettingsWidget.h"

#include <QLabel>

#include "gui/model/CDlgHttpsSettings.h"

CDlgHttpsSettingsWidget::CDlgHttpsSettingsWidget(CDlgHttpsSettings& model, DialogPrompter& prompter,
                                                 QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgHttpsSettings"), tr("HTTPs settings"), prompter, parent) {
  resize(520, 220);
  AddEdit(1425, tr("Port"), model.port);
  AddEdit(1451, tr("HTML"), model.row);
  auto* example = new QLabel(
      tr("Example: <tr><td>FILE_NAME</td><td>FILE_SIZE</td><td>FILE_TIME</td></tr>"), this);
  // Without this QLabel would detect the tags as rich text and draw a table instead of showing the
  // markup.
  example->setTextFormat(Qt::PlainText);
  AddRow(example);
  AddEdit(1521, tr("Header"), model.header);
  AddEdit(1524, tr("Footer"), model.footer);
  Finish([this, &model] { return Passes(model.Check()); });
}
