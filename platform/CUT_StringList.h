#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small ordered list of text entries addressed by position (0-based). An entry holds up to
// three texts, up to three narrow texts (entries made by AddNarrowEntry, used by the mail
// encoder for text already in its wire form) and one extra text. Every text is the list's own
// copy; a missing text is reported as nullptr. Pointers stay valid until their entry is removed
// or replaced.
class CUT_StringList {
 public:
  CUT_StringList() = default;
  // Copies every entry whole: all its texts, narrow texts and the extra text.
  CUT_StringList(const CUT_StringList& other);
  CUT_StringList& operator=(const CUT_StringList& other);
  CUT_StringList(CUT_StringList&&) noexcept = default;
  CUT_StringList& operator=(CUT_StringList&&) noexcept = default;
  virtual ~CUT_StringList() = default;

  // Replaces the content by a copy of `other` (whole entries); assigning a list to itself leaves
  // it unchanged.
  CUT_StringList& Assign(const CUT_StringList& other);

  // Appends an entry with copies of the given texts; its extra text is none.
  void AddEntry(std::string_view text1, std::optional<std::string_view> text2 = std::nullopt,
                std::optional<std::string_view> text3 = std::nullopt);
  // Appends an entry that holds narrow texts only.
  void AddNarrowEntry(std::string_view text1, std::optional<std::string_view> text2 = std::nullopt,
                      std::optional<std::string_view> text3 = std::nullopt);

  void RemoveAll();
  // False when there is no entry at `index`.
  bool RemoveEntry(int index);

  [[nodiscard]] int EntryCount() const { return static_cast<int>(entries_.size()); }
  // Text 1 of the entry, or nullptr (no such entry or no text).
  [[nodiscard]] const std::string* EntryText(int index) const;
  // Narrow text 1 of the entry, or nullptr.
  [[nodiscard]] const std::string* NarrowEntryText(int index) const;
  // The extra text, or nullptr.
  [[nodiscard]] const std::string* EntryExtra(int index) const;
  // The three texts of the entry (each may be nullptr); false, with the outputs untouched, when
  // there is no entry at `index`.
  [[nodiscard]] bool GetEntry(int index, const std::string** text1, const std::string** text2,
                              const std::string** text3) const;
  // Replaces the extra text by a copy of `text`, or clears it for nullopt; false when there is
  // no entry at `index`.
  bool SetEntryExtra(int index, std::optional<std::string_view> text);

 private:
  using Texts = std::array<std::optional<std::string>, 3>;
  struct Entry {
    Texts text;
    Texts narrow;
    std::optional<std::string> extra;
  };

  void Append(Texts Entry::*slots, std::string_view text1, std::optional<std::string_view> text2,
              std::optional<std::string_view> text3);

  const Entry* At(int index) const;
  Entry* At(int index);

  std::vector<std::unique_ptr<Entry>> entries_;
};
