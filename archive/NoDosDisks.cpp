#include "archive/NoDosDisks.h"

#include "names/AtariNames.h"
#include "nodos/NoDosContents.h"
#include "platform/Text.h"

#include <algorithm>

namespace atr {

namespace {

// The listing row of file i of a NoDOS disk (after BOOT.BIN) has this
// dirIndex plus i.
constexpr std::uint32_t kNoDosFileIndex = 2;

NoDosDiskContents readBack(const DiskImage& disk) {
  try {
    return readNoDosDisk(disk);
  } catch (const AtrError& e) {
    throw AtrError(std::string("the NoDOS disk cannot be read back whole: ") + e.what());
  }
}

// Builds the disk from these programs with their titles; the disk's own menu
// text (with these titles) and picture unless new ones are given.
NoDosResult rebuild(const NoDosDiskContents& contents, std::vector<NoDosFile> programs,
                    const std::vector<Bytes>& titles, const std::u16string& menuText,
                    const std::u16string& path, const NoDosOptions& options,
                    const NoDosProgress& progress) {
  NoDosInputs inputs;
  inputs.programs = std::move(programs);
  const bool keptText = menuText.empty() && contents.menu;
  if (!menuText.empty()) {
    inputs.menuText = NoDosFile{menuText, std::nullopt};
  } else if (keptText) {
    inputs.menuText = NoDosFile{u"menu.txt", noDosMenuText(contents.intro, titles)};
  }
  if (options.picturePath.empty()) {
    inputs.pictureScreen = contents.picture;
  }
  NoDosResult result = buildNoDosDisk(inputs, path, options, progress);
  if (keptText && contents.replacedCharacters) {
    result.warnings.insert(result.warnings.begin(),
                           "the menu had characters that its text cannot keep, they are now '?'");
  }
  return result;
}

} // namespace

NoDosPart noDosPartOf(std::u16string_view path) {
  const std::size_t dot = path.rfind(u'.');
  const std::string extension =
      dot == std::u16string_view::npos ? "" : toUpperAscii(platform::utf16ToUtf8(path.substr(dot)));
  return extension == ".TXT"   ? NoDosPart::MenuText
         : extension == ".SCR" ? NoDosPart::Picture
                               : NoDosPart::Program;
}

NoDosResult addToNoDosDisk(const DiskImage& disk, const std::vector<std::u16string>& programs,
                           const std::u16string& menuText, const std::u16string& path,
                           const NoDosOptions& options, const NoDosProgress& progress) {
  NoDosDiskContents contents = readBack(disk);
  std::vector<NoDosFile> files;
  std::vector<Bytes> titles;
  std::vector<bool> replaced(contents.programs.size(), false);
  for (NoDosDiskProgram& p : contents.programs) {
    files.push_back({platform::utf8ToUtf16(p.name), std::move(p.xex)});
    titles.push_back(std::move(p.title));
  }
  for (const std::u16string& program : programs) {
    const std::string name = toUpperAscii(noDosProgramName(program));
    auto same =
        std::find_if(contents.programs.begin(), contents.programs.end(),
                     [&](const NoDosDiskProgram& p) { return toUpperAscii(p.name) == name; });
    const auto at = static_cast<std::size_t>(same - contents.programs.begin());
    if (same != contents.programs.end() && !replaced[at]) {
      replaced[at] = true;
      files[at] = {program, std::nullopt};
    } else {
      files.push_back({program, std::nullopt});
      titles.emplace_back();
    }
  }
  return rebuild(contents, std::move(files), titles, menuText, path, options, progress);
}

NoDosResult deleteFromNoDosDisk(const DiskImage& disk, const std::vector<FileEntry>& rows,
                                const std::u16string& path, const NoDosOptions& options,
                                const NoDosProgress& progress) {
  NoDosDiskContents contents = readBack(disk);
  const std::size_t first = kNoDosFileIndex + contents.firstProgramFile;
  std::vector<bool> deleted(contents.programs.size(), false);
  for (const FileEntry& row : rows) {
    if (row.dirIndex < first || row.dirIndex - first >= contents.programs.size()) {
      throw AtrError("only programs can be deleted from a NoDOS disk: " + row.path);
    }
    deleted[row.dirIndex - first] = true;
  }
  if (std::all_of(deleted.begin(), deleted.end(), [](bool d) { return d; })) {
    throw AtrError("a NoDOS disk keeps at least one program");
  }
  std::vector<NoDosFile> files;
  std::vector<Bytes> titles;
  for (std::size_t i = 0; i < contents.programs.size(); ++i) {
    if (!deleted[i]) {
      files.push_back({platform::utf8ToUtf16(contents.programs[i].name), contents.programs[i].xex});
      titles.push_back(contents.programs[i].title);
    }
  }
  return rebuild(contents, std::move(files), titles, u"", path, options, progress);
}

} // namespace atr
