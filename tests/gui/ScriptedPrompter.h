/*
 * Lets a test drive dialogs without a user. Each question takes the front entry from the queue of
 * its own kind, so answers are used in the order they were pushed. Messages and questions add
 * their texts to one common list in call order, while the choosers record nothing.
 */
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gui/model/DialogPrompter.h"

// A prompter that answers from queues filled by the test and keeps every text it was shown. An
// empty queue answers No, Cancel or nothing chosen.
class ScriptedPrompter : public DialogPrompter {
public:
  void Message(std::string_view text, std::string_view) override { shown.emplace_back(text); }
  bool AskYesNo(std::string_view text, std::string_view) override {
    shown.emplace_back(text);
    return Take(yesNo).value_or(false);
  }
  std::optional<bool> AskDontAskAgain(std::string_view text) override {
    shown.emplace_back(text);
    // The outer optional from Take says whether an entry was queued, the inner one is the answer,
    // so an empty queue and a queued nullopt look alike.
    return Take(dontAsk).value_or(std::nullopt);
  }
  std::optional<std::string> ChooseFolder(std::string_view) override {
    return Take(folders).value_or(std::nullopt);
  }
  std::optional<std::string> ChooseFile(std::string_view) override {
    return Take(files).value_or(std::nullopt);
  }
  std::optional<std::string> ChooseSaveFile(std::string_view) override {
    return Take(saveFiles).value_or(std::nullopt);
  }

  std::vector<std::string> shown;
  std::deque<bool> yesNo;
  std::deque<std::optional<bool>> dontAsk;
  std::deque<std::optional<std::string>> folders;
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<std::string>> saveFiles;

private:
  template <class T>
  static std::optional<T> Take(std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
  }
};
