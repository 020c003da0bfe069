#pragma once

#include <string>
#include <string_view>

// Shapes of folder paths. The native form and the client form both separate with "/"; a folder
// path ends with "/".

// Makes `path` a native folder path in place. A text shorter than 2 characters, one that begins
// with "%" (a "%HOME%" style template) or one that ends with "/" stays as it is. Otherwise "/" is
// appended, and a text that holds a "/" without beginning with one also gets "/" in front:
// dir -> dir/, /srv/pub -> /srv/pub/, a/b -> /a/b/.
void NormalizeDirPath(std::string& path);

// NormalizeDirPath on a copy.
[[nodiscard]] std::string NormalizeDirPathStr(std::string_view path);

// The client-form twin of NormalizeDirPath: the same rules without the "%" template rule.
void NormalizeSlashDirPath(std::string& path);

// Client form of a path for the SSH file commands. With `simple` it is ToSlashPathSimple.
// Otherwise an empty text gives "/", adjacent separator pairs that hold a "/" ("//", "/\", "\/")
// merge into one (at most 500 merges), and every remaining "\" becomes "/".
[[nodiscard]] std::string ToSlashPath(std::string_view source, bool simple);

// An empty text gives "/"; otherwise a copy with every "\" turned into "/".
[[nodiscard]] std::string ToSlashPathSimple(std::string_view source);

// Native form of a client path: "\" separates like "/", so every "\" becomes "/".
[[nodiscard]] std::string ToNativePath(std::string_view source);
