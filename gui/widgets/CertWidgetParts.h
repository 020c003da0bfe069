#pragma once

#include <QComboBox>
#include <string>
#include <vector>

// Pieces the certificate dialogs share.

// An editable combo box offering `choices`.
QComboBox* NewChoiceBox(QWidget* parent, int id, const std::vector<std::string>& choices);
void Exchange(QComboBox* box, std::string& text, bool save);
