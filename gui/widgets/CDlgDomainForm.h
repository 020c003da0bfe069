#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

class DialogPrompter;

// The frame of the domain dialogs: controls bound to model members (most in labelled rows), and
// OK 1 and Cancel 2.
class CDlgDomainForm : public QDialog {
protected:
  CDlgDomainForm(const QString& className, const QString& title, DialogPrompter& prompter,
                 QWidget* parent);

  // An edit box bound to `text`, placed by the caller; a number box takes digits (and with
  // `negative` a leading "-").
  QLineEdit* BindEdit(int id, std::string& text, bool number = false, bool negative = false);
  QCheckBox* BindCheck(int id, const QString& label, int& value);
  // The same in a row of their own.
  QLineEdit* AddEdit(int id, const QString& label, std::string& text, bool number = false,
                     bool negative = false);
  QCheckBox* AddCheck(int id, const QString& label, int& value);
  // A row of its own for `widget` (spanning both columns without a label).
  void AddRow(QWidget* widget, const QString& label = {});
  // Moves a value the rows above do not bind.
  void AddBinding(std::function<void(bool save)> binding);
  // The OK and Cancel row; OK reads the controls and accepts when `onOK` returns true.
  void Finish(std::function<bool()> onOK);
  // True for an empty check result; otherwise shows it.
  [[nodiscard]] bool Passes(const std::string& error);
  void Exchange(bool save);

  DialogPrompter& prompter_;

private:
  QGridLayout* grid_;
  std::vector<std::function<void(bool)>> bindings_;
};
