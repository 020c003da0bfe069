/*
 * Declares a form page that edits a group's name and description in a model it refers to but does
 * not own.
 */
#pragma once

#include <QLineEdit>

#include "gui/widgets/CPropsPage.h"

class CGroupPropsGeneral;

// The group's General page (1052): name 1271, description 1273.
class CGroupPropsGeneralWidget : public CPropsPage {
public:
  CGroupPropsGeneralWidget(CGroupPropsGeneral& model, QWidget* parent);
  void Exchange(bool save) override;

private:
  CGroupPropsGeneral& model_;
  QLineEdit* name_;
  QLineEdit* description_;
};
