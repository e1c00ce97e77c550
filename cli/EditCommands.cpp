// zorva delete, mkdir and new: changes that add no host files.
#include "archive/ArchivePaths.h"
#include "archive/Deleting.h"
#include "archive/HostFiles.h"
#include "archive/NoDosDisks.h"
#include "archive/Packer.h"
#include "cli/Commands.h"
#include "cli/ImageAccess.h"
#include "cli/NoDosBuild.h"
#include "image/ImageLock.h"
#include "nodos/NoDosFormat.h"
#include "platform/Text.h"
#include "settings/Settings.h"
#include "templates/NewImage.h"

namespace atr::cli {

namespace {

// Writes the image back (through its temporary file) when it changed.
void saveIfChanged(OpenImage& opened, const SectorBytes& before) {
  if (opened.image.data != before) {
    aboutImage(opened.path, [&] { opened.image.save(opened.path); });
  }
}

} // namespace

int deleteCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  platform::ChangeLock lock = aboutImage(image, [&] { return lockImageForChange(image, false); });
  auto opened = openImage(image);
  FileSystem& fs = *opened->fs;
  auto paths = std::span(line.operands).subspan(1);
  std::vector<FileEntry> chosen;
  aboutImage(image, [&] {
    auto entries = fs.list(false);
    for (const std::u16string& path : paths) {
      if (normaliseArchivePath(platform::utf16ToUtf8(path)).empty()) {
        throw AtrError("not a file or directory: " + shown(path));
      }
      selectEntries(entries, std::span(&path, 1)); // every PATH is there
    }
    chosen = selectEntries(entries, paths);
  });
  if (isNoDosDisk(opened->image)) {
    // No file system to change: the disk is built again without them.
    aboutImage(image, [&] {
      buildNoDos({}, [&](const NoDosProgress& progress) {
        return deleteFromNoDosDisk(opened->image, chosen, image, noDosOptions(line), progress);
      });
    });
    return 0;
  }
  SectorBytes before = opened->image.data;
  aboutImage(image, [&] {
    for (const std::u16string& path : paths) {
      // Found again: deleting an earlier path may have moved its entry.
      if (auto entry = findEntry(fs, platform::utf16ToUtf8(path))) {
        deleteEntryTree(fs, *entry);
      }
    }
  });
  opened->fs.reset();
  saveIfChanged(*opened, before);
  return 0;
}

int mkdirCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  if (normaliseArchivePath(platform::utf16ToUtf8(line.operands[1])).empty()) {
    throw AtrError("not a directory name: " + shown(line.operands[1]));
  }
  platform::ChangeLock lock = aboutImage(image, [&] { return lockImageForChange(image, false); });
  auto opened = openImage(image);
  SectorBytes before = opened->image.data;
  aboutImage(image, [&] {
    ensureDirectoryPath(*opened->fs, platform::utf16ToUtf8(line.operands[1]),
                        line.has("--keep-case"));
  });
  opened->fs.reset();
  saveIfChanged(*opened, before);
  return 0;
}

int newCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  if (!isEmptyFile(image)) {
    throw AtrError(shown(image) + ": the file exists already");
  }
  std::string key =
      platform::utf16ToUtf8(line.value("--template", platform::toWide(Settings{}.NewTemplate)));
  aboutImage(image, [&] {
    platform::ChangeLock lock = lockImageForChange(image, true);
    if (!isEmptyFile(image)) {
      throw AtrError("the file exists already"); // made by another program meanwhile
    }
    createFromTemplate(key, image, platform::userDataDirectory());
  });
  return 0;
}

} // namespace atr::cli
