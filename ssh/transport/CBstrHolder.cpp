/*
 * Converts held text to and from the locale's character set, rebuilding the narrow copy on each
 * GetAnsi call.
 */
#include "ssh/transport/CBstrHolder.h"

#include "ssh/transport/AnsiText.h"

namespace ssh {

CBstrHolder& CBstrHolder::operator=(const CBstrHolder& other) {
  if (this != &other) {
    text_ = other.text_;
    // The narrow copy was made from the old text.
    narrow_.reset();
  }
  return *this;
}

CBstrHolder CBstrHolder::FromAnsi(const char* narrow) {
  CBstrHolder holder;
  if (narrow == nullptr) return holder;
  auto text = AnsiToUtf8(narrow);
  if (text) holder.text_ = std::move(*text);
  return holder;
}

const char* CBstrHolder::GetAnsi() {
  narrow_.reset();
  if (Text().empty()) return "";
  narrow_ = Utf8ToAnsi(Text());
  return narrow_->c_str();
}

}  // namespace ssh
