#include "plugin/NoDosRoad.h"

#include "archive/NoDosDisks.h"
#include "names/AtariNames.h"
#include "nodos/NoDosBuilder.h"
#include "platform/AtrError.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/Packing.h"
#include "plugin/WcxApi.h"

namespace atr {

namespace {

constexpr char kWarningIntro[] = "NoDOS: the disk was made, but\n";

// The item's extension from its last dot, dot included, upper-cased.
std::string extensionOf(const std::u16string& item) {
  const std::size_t dot = item.rfind(u'.');
  if (dot == std::u16string::npos) {
    return {};
  }
  return toUpperAscii(platform::toNarrow(item.substr(dot)));
}

} // namespace

NoDosItems sortNoDosItems(const std::u16string& srcPath, const std::vector<std::u16string>& items) {
  NoDosItems sorted;
  std::size_t menuTexts = 0;
  std::size_t pictures = 0;
  std::u16string menuTextItem;
  std::u16string pictureItem;
  for (const auto& item : items) {
    if (!item.empty() && (item.back() == u'\\' || item.back() == u'/')) {
      continue;
    }
    std::u16string full = joinSource(srcPath, item);
    const std::string extension = extensionOf(item);
    if (extension == ".TXT") {
      sorted.menuText = std::move(full);
      menuTextItem = item;
      ++menuTexts;
    } else if (extension == ".SCR") {
      sorted.picture = std::move(full);
      pictureItem = item;
      ++pictures;
    } else {
      sorted.programs.push_back(std::move(full));
    }
  }
  if (menuTexts > 1) {
    sorted.warnings.push_back(
        lastOfSeveralWarning("menu texts (.txt)", menuTexts, platform::utf16ToUtf8(menuTextItem)));
  }
  if (pictures > 1) {
    sorted.warnings.push_back(lastOfSeveralWarning("loading pictures (.scr)", pictures,
                                                   platform::utf16ToUtf8(pictureItem)));
  }
  return sorted;
}

namespace {

NoDosOptions optionsOf(const Settings& settings) {
  NoDosOptions options;
  options.loadingDisplay = settings.NoDosLoading;
  options.flash = settings.NoDosFlash;
  options.pack = settings.NoDosPack;
  options.highSpeed = settings.NoDosHs;
  return options;
}

// The host hears of the bytes worked through, compression included.
bool progress(const platform::HostString& file, std::uint64_t bytes) {
  return reportProgress(file, static_cast<int>(std::min<std::uint64_t>(bytes, INT32_MAX)));
}

// The host code of a build; its warnings, after those found before it
// (earlier), in one box.
int finish(const NoDosResult& result, std::vector<std::string> earlier = {}) {
  if (result.stopped) {
    return wcx::kEAborted;
  }
  std::vector<std::string> warnings = std::move(earlier);
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  if (!warnings.empty()) {
    std::string text = kWarningIntro;
    for (const std::string& warning : warnings) {
      text += "\n- " + warning;
    }
    platform::showMessage(text, "ZORVA", platform::MessageKind::Warning);
  }
  return wcx::kOk;
}

} // namespace

int packNoDosDisk(const std::u16string& packedFile, const std::u16string& srcPath,
                  const std::vector<std::u16string>& items, const Settings& settings,
                  const DiskImage* existing) {
  NoDosItems sorted = sortNoDosItems(srcPath, items);
  if (sorted.programs.empty() && existing == nullptr) {
    throw AtrError("a NoDOS disk is made from XEX files");
  }
  const std::u16string& first = sorted.programs.empty()
                                    ? (sorted.menuText.empty() ? sorted.picture : sorted.menuText)
                                    : sorted.programs.front();
  if (!reportProgress(first, 0)) {
    return wcx::kEAborted;
  }
  NoDosOptions options = optionsOf(settings);
  options.picturePath = sorted.picture;
  // The disk is written straight to the target: DiskImage::save puts it in
  // place in one step.
  if (existing != nullptr) {
    return finish(
        addToNoDosDisk(*existing, sorted.programs, sorted.menuText, packedFile, options, progress),
        std::move(sorted.warnings));
  }
  return finish(buildNoDosDisk(sorted.programs, sorted.menuText, packedFile, options, progress),
                std::move(sorted.warnings));
}

int deleteNoDosPrograms(const std::u16string& packedFile, const DiskImage& image,
                        const std::vector<FileEntry>& rows, const Settings& settings) {
  return finish(deleteFromNoDosDisk(image, rows, packedFile, optionsOf(settings), progress));
}

} // namespace atr
