#pragma once

#include <cstddef>
#include <span>

#include "records/CSDomain.h"
#include "ssh/transport/AlgorithmCodes.h"

// The four algorithm lists of the SSH/SFTP settings, edited by one list dialog and one picker.
enum class SshAlgorithmList { kKex, kHostKey, kCipher, kMac };

// What tells the four list dialogs and their pickers apart: names, control ids, texts, the table
// whose rows the letters stand for ('A' + row).
struct SshAlgorithmKind {
  SshAlgorithmList list;
  std::string CSDomain::*domainCode;  // the domain value that keeps the code
  const char* listClass;
  const char* listCaption;
  int listBox;
  int addButton;
  int deleteButton;
  int clearButton;
  const char* clearQuestion;
  const char* note;
  const char* pickerClass;
  const char* pickerCaption;
  int pickerList;
  std::span<const ssh::AlgorithmCodeRow> (*table)();
  // A list that starts with row A ("any") keeps an empty code empty.
  bool firstRowKeepsEmpty;
};

[[nodiscard]] std::span<const SshAlgorithmKind> SshAlgorithmKinds();
[[nodiscard]] const SshAlgorithmKind& SshAlgorithmKindOf(SshAlgorithmList list);
