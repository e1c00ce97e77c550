#pragma once
// The catalog of template disks that new images are made from.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace atr {

struct TemplateInfo {
  std::string key;              // lower case, as stored in the settings
  std::string description;      // one line for the setup dialog
  std::uint16_t resourceId = 0; // RT_RCDATA resource holding the ATR; 0 = none
  std::string keepFiles;        // paths kept on a new disk, ";"-separated; "*" = keep all
};

// Every row, in catalog order; built once on first use.
std::span<const TemplateInfo> templateCatalog();

// The first row whose key equals key without regard to case.
std::optional<TemplateInfo> findTemplate(std::string_view key);

} // namespace atr
