// The INI file object reading a damaged or hand-edited file: lookups, a change, and the write
// of what it read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "store/CIniEx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::FuzzFolder folder;
  const std::filesystem::path file = folder.Path() / "config.ini";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  CIniEx ini;
  if (!ini.OpenIni(file, false, size % 2 == 0)) return 0;
  for (int section = 0; section <= ini.LastSectionIndex(); ++section) {
    const std::string name = ini.SectionNameAt(section);
    (void)ini.FindSection(name);
    (void)ini.LookupValue(name, "Cfg", "");
  }
  (void)ini.StoreValue("Domains\\1", "D1", "fuzz");
  (void)ini.DropSection("Global");
  (void)ini.WriteIni();
  return 0;
}
