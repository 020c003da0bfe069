#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QWidget>
#include <functional>
#include <initializer_list>

// The row of a dialog's OK (1, the default button) and Cancel (2) buttons, right-aligned after
// `leading`. Cancel rejects; OK runs `onOk`, which accepts when the dialog may end.
QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk,
                         std::initializer_list<QWidget*> leading = {});
