/*
 * Keeps each entry in its own heap allocation and finds it by position. The accessors share one
 * bounds check, At, and hand out pointers to the strings inside the entry, so growing the vector
 * or removing a neighbour does not move them. Both ways of adding go through Append, which is told
 * which group of three texts to fill.
 */
#include "platform/CUT_StringList.h"

namespace {

std::optional<std::string> Copy(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

const std::string* Get(const std::optional<std::string>& text) {
  return text ? &*text : nullptr;
}

}  // namespace

CUT_StringList::CUT_StringList(const CUT_StringList& other) {
  Assign(other);
}

CUT_StringList& CUT_StringList::operator=(const CUT_StringList& other) {
  return Assign(other);
}

CUT_StringList& CUT_StringList::Assign(const CUT_StringList& other) {
  if (this == &other) return *this;
  // The copy is completed before the old entries are dropped, so a failed allocation leaves this
  // list unchanged.
  std::vector<std::unique_ptr<Entry>> copy;
  copy.reserve(other.entries_.size());
  // Copies the entry itself, not the pointer, so the two lists share no text.
  for (const auto& entry : other.entries_) copy.push_back(std::make_unique<Entry>(*entry));
  entries_ = std::move(copy);
  return *this;
}

void CUT_StringList::AddEntry(std::string_view text1, std::optional<std::string_view> text2,
                              std::optional<std::string_view> text3) {
  Append(&Entry::text, text1, text2, text3);
}

void CUT_StringList::AddNarrowEntry(std::string_view text1, std::optional<std::string_view> text2,
                                    std::optional<std::string_view> text3) {
  Append(&Entry::narrow, text1, text2, text3);
}

void CUT_StringList::Append(Texts Entry::*slots, std::string_view text1,
                            std::optional<std::string_view> text2,
                            std::optional<std::string_view> text3) {
  auto entry = std::make_unique<Entry>();
  // The pointer to member selects the text or the narrow group; the other group stays empty.
  Texts& texts = (*entry).*slots;
  texts[0] = std::string(text1);
  texts[1] = Copy(text2);
  texts[2] = Copy(text3);
  entries_.push_back(std::move(entry));
}

void CUT_StringList::RemoveAll() {
  entries_.clear();
}

bool CUT_StringList::RemoveEntry(int index) {
  if (!At(index)) return false;
  // Later entries move down by one: after removing index 1 of three, the former index 2 answers to
  // 1.
  entries_.erase(entries_.begin() + index);
  return true;
}

const CUT_StringList::Entry* CUT_StringList::At(int index) const {
  if (index < 0 || index >= EntryCount()) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

CUT_StringList::Entry* CUT_StringList::At(int index) {
  // Casting const away is allowed here because this overload runs on a non-const list.
  return const_cast<Entry*>(static_cast<const CUT_StringList*>(this)->At(index));
}

const std::string* CUT_StringList::EntryText(int index) const {
  const Entry* entry = At(index);
  return entry ? Get(entry->text[0]) : nullptr;
}

const std::string* CUT_StringList::NarrowEntryText(int index) const {
  const Entry* entry = At(index);
  return entry ? Get(entry->narrow[0]) : nullptr;
}

const std::string* CUT_StringList::EntryExtra(int index) const {
  const Entry* entry = At(index);
  return entry ? Get(entry->extra) : nullptr;
}

bool CUT_StringList::GetEntry(int index, const std::string** text1, const std::string** text2,
                              const std::string** text3) const {
  const Entry* entry = At(index);
  if (!entry) return false;
  // A null output pointer means the caller does not want that text.
  if (text1) *text1 = Get(entry->text[0]);
  if (text2) *text2 = Get(entry->text[1]);
  if (text3) *text3 = Get(entry->text[2]);
  return true;
}

bool CUT_StringList::SetEntryExtra(int index, std::optional<std::string_view> text) {
  Entry* entry = At(index);
  if (!entry) return false;
  entry->extra = Copy(text);
  return true;
}
