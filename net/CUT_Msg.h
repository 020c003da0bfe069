#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/CUT_BufferDataSource.h"

// A mail message: header fields addressed by kind, a text body and attachments, with the MIME
// encoder that writes body and attachments as one multipart body.
class CUT_Msg {
public:
  // Header field kinds.
  enum : int {
    UTM_TO = 2,
    UTM_CC = 3,
    UTM_BCC = 4,
    UTM_FROM = 5,
    UTM_SUBJECT = 6,
    UTM_CUSTOM_FIELD = 13,  // the whole line, "Name: value"
  };

  CUT_Msg();

  void AddHeaderField(std::string_view value, int kind) { fields_.emplace_back(kind, value); }
  [[nodiscard]] int GetHeaderCount(int kind) const;
  // The `index`-th field of the kind (0-based), or nullptr.
  [[nodiscard]] const std::string* GetHeaderByType(int kind, int index = 0) const;

  void SetMessageBody(std::string_view body) { body_ = body; }
  [[nodiscard]] const std::string& GetMessageBody() const { return body_; }

  void AddAttachment(std::string_view fileName, std::string_view data);
  [[nodiscard]] int GetAttachmentNumber() const { return static_cast<int>(attachments_.size()); }

  // The header lines the encoder writes for a message with attachments, without line ends.
  [[nodiscard]] std::vector<std::string> GetGlobalHeaders() const;
  // True when a header line named `name` (compared without letter case) is one the encoder
  // writes itself.
  [[nodiscard]] static bool IsEncoderHeader(std::string_view name);
  // Writes the body and every attachment as a multipart/mixed body: 0.
  [[nodiscard]] int Encode(CUT_BufferDataSource& out) const;

private:
  struct Attachment {
    std::string name;
    std::string data;
  };

  std::vector<std::pair<int, std::string>> fields_;
  std::string body_;
  std::vector<Attachment> attachments_;
  std::string boundary_;
};
