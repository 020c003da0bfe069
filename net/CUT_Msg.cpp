/*
 * Holds a mail message as header fields, a text body and attachments, and encodes body plus
 * attachments as one multipart/mixed body. The boundary is made once, in the constructor, and used
 * by both GetGlobalHeaders and Encode, so header lines and encoded body match only when they come
 * from the same object.
 */
#include "net/CUT_Msg.h"

#include <openssl/rand.h>
#include <strings.h>

#include <cstdio>

#include "net/CBase64Coding.h"

namespace {

constexpr const char* kEncoderHeaders[] = {"MIME-Version", "Content-Type"};

// Twelve random bytes become 24 hex digits, so with the 7-character prefix such a boundary has 31
// characters, within MIME's limit of 70.
std::string MakeBoundary() {
  unsigned char random[12] = {};
  if (RAND_bytes(random, sizeof random) != 1) return "=_kest_boundary_0";
  std::string text = "=_kest_";
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

// A file name fit for a quoted MIME parameter: no quotes, backslashes or control characters.
std::string QuotedName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 32) continue;
    out += c;
  }
  return out;
}

}  // namespace

CUT_Msg::CUT_Msg() : boundary_(MakeBoundary()) {}

int CUT_Msg::GetHeaderCount(int kind) const {
  int count = 0;
  for (const auto& field : fields_) count += field.first == kind ? 1 : 0;
  return count;
}

const std::string* CUT_Msg::GetHeaderByType(int kind, int index) const {
  for (const auto& field : fields_) {
    // The index counts down on fields of this kind alone, as && skips the decrement for others; a
    // negative index finds nothing.
    if (field.first == kind && index-- == 0) return &field.second;
  }
  return nullptr;
}

void CUT_Msg::AddAttachment(std::string_view fileName, std::string_view data) {
  attachments_.push_back({std::string(fileName), std::string(data)});
}

std::vector<std::string> CUT_Msg::GetGlobalHeaders() const {
  return {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"" + boundary_ + "\""};
}

bool CUT_Msg::IsEncoderHeader(std::string_view name) {
  for (const char* header : kEncoderHeaders) {
    // Without the length test "MIME" would match, since the compare stops after name.size()
    // characters.
    if (name.size() == std::char_traits<char>::length(header) &&
        ::strncasecmp(name.data(), header, name.size()) == 0) {
      return true;
    }
  }
  return false;
}

int CUT_Msg::Encode(CUT_BufferDataSource& out) const {
  const std::string delimiter = "--" + boundary_ + "\r\n";
  out.Write("This is a multi-part message in MIME format.\r\n\r\n");
  out.Write(delimiter);
  out.Write("Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n");
  out.Write(body_);
  // A delimiter counts only at the start of a line, so the body is closed with CR LF whatever it
  // ends in.
  out.Write("\r\n");
  for (const Attachment& a : attachments_) {
    const std::string name = QuotedName(a.name);
    out.Write(delimiter);
    out.Write("Content-Type: application/octet-stream; name=\"" + name + "\"\r\n");
    out.Write("Content-Transfer-Encoding: base64\r\n");
    out.Write("Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n");
    out.Write(CBase64Coding::EncodeLines(a.data));
  }
  out.Write("--" + boundary_ + "--\r\n");
  return 0;
}
