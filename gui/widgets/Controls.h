#pragma once

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

class CSecureEdit;

// Making controls with the names tests find them by, and moving values between a model's members
// and the controls (in both directions, as `save` says).

// "c" + the control id ("c1206").
inline QString ControlName(int id) {
  return QStringLiteral("c%1").arg(id);
}

// A control of type T with parent `parent` and the name of control `id`.
template <class T, class... Args>
T* NewControl(QWidget* parent, int id, Args&&... args) {
  auto* control = new T(std::forward<Args>(args)..., parent);
  control->setObjectName(ControlName(id));
  return control;
}

// Number boxes take digits only; with `negative` also a leading "-".
void MakeNumberBox(QLineEdit* edit, bool negative = false);
// Date pickers end at the last moment the records' 32-bit times hold.
void MakeDatePicker(QDateTimeEdit* picker);

void Exchange(QLineEdit* edit, std::string& text, bool save);
// A password box: its real text, shown masked.
void Exchange(CSecureEdit* edit, std::string& text, bool save);
void Exchange(QCheckBox* box, int& value, bool save);
void Exchange(QDateTimeEdit* picker, int64_t& seconds, bool save);
void Exchange(QLabel* label, const std::string& text);
