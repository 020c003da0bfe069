#pragma once

#include "gui/model/TextViewer.h"

// Opens files with the desktop's viewer for their type (QDesktopServices).
class DesktopTextViewer : public TextViewer {
public:
  bool OpenFile(const std::string& path) override;
};
