#pragma once

#include <string>

// Opens a text file in the desktop's viewer for it.
class TextViewer {
public:
  virtual ~TextViewer() = default;
  // False when no viewer could be started.
  virtual bool OpenFile(const std::string& path) = 0;
};
