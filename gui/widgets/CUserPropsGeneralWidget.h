/*
 * Declares the page and the two lists that bind its plain edits and check boxes to model fields.
 * The page owns no settings itself; it refers to the CUserProps given to it, which must outlive
 * it.
 */
#pragma once

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <vector>

#include "gui/widgets/CPropsPage.h"

class CUserProps;
class CSecureEdit;

// The General page (1028) of the user dialog; controls 1141 to 1710 as the model names them.
class CUserPropsGeneralWidget : public CPropsPage {
public:
  CUserPropsGeneralWidget(CUserProps& dialog, QWidget* parent);
  void Exchange(bool save) override;

private:
  struct Text {
    QLineEdit* edit;
    // Points into dialog_.general, so that object must stay at the same address while the page
    // exists.
    std::string* member;
  };
  struct Check {
    QCheckBox* box;
    int* member;
  };
  QLineEdit* AddEdit(int id, const QString& label, std::string* member, bool number,
                     bool negative = false);
  QCheckBox* AddCheck(int id, const QString& text, int* member);
  void EnablePickers();
  void ChooseGroup();
  void ChooseHome();

  CUserProps& dialog_;
  std::vector<Text> texts_;
  std::vector<Check> checks_;
  CSecureEdit* password_;
  QLineEdit* group_;
  QCheckBox* removeOnBox_;
  QCheckBox* disableOnBox_;
  QDateTimeEdit* removeOn_;
  QDateTimeEdit* disableOn_;
  int row_ = 0;
};
