#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ssh {

// A text value (the program's UTF-8) with a narrow copy in the locale's character set made on
// demand. An absent text reads as empty.
class CBstrHolder {
public:
  CBstrHolder() = default;
  explicit CBstrHolder(std::string_view text) : text_(std::string(text)) {}
  CBstrHolder(const CBstrHolder& other) : text_(other.text_) {}
  CBstrHolder& operator=(const CBstrHolder& other);
  CBstrHolder(CBstrHolder&&) noexcept = default;
  CBstrHolder& operator=(CBstrHolder&&) noexcept = default;

  // From narrow text in the locale's character set; null text or a failed conversion gives an
  // empty holder.
  [[nodiscard]] static CBstrHolder FromAnsi(const char* narrow);

  bool IsAbsent() const { return !text_.has_value(); }
  std::string_view Text() const { return text_ ? std::string_view(*text_) : std::string_view(); }

  // The text converted to the locale's character set; valid until the next call or the
  // holder's destruction.
  const char* GetAnsi();

private:
  std::optional<std::string> text_;
  std::optional<std::string> narrow_;
};

}  // namespace ssh
