#pragma once

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <string>
#include <vector>

// Pieces the certificate dialogs share.

// A row with `ok` (control 1, the default button, titled `okText`) and Cancel (control 2) at its
// right; Cancel rejects the dialog, `ok` is the caller's to connect.
QHBoxLayout* OkCancelRow(QDialog* dialog, QPushButton*& ok, const QString& okText);

// An editable combo box offering `choices`.
QComboBox* NewChoiceBox(QWidget* parent, int id, const std::vector<std::string>& choices);
void Exchange(QComboBox* box, std::string& text, bool save);
