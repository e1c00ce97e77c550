// zorva add: host files and folders into an image.
#include "archive/ArchivePaths.h"
#include "archive/HostFiles.h"
#include "archive/NoDosDisks.h"
#include "archive/Packer.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"
#include "cli/NoDosBuild.h"
#include "image/ImageLock.h"
#include "nodos/NoDosFormat.h"
#include "platform/Console.h"
#include "platform/Text.h"
#include "settings/Settings.h"
#include "templates/NewImage.h"

#include <algorithm>
#include <optional>

namespace atr::cli {

namespace {

std::u16string trimSeparators(std::u16string path) {
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) {
    path.pop_back();
  }
  return path;
}

std::u16string lastComponent(const std::u16string& path) {
  std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Everything below a host folder, folders before what they hold, by name.
void walkFolder(const std::u16string& folder, const std::string& archivePath,
                std::vector<PackItem>& items) {
  auto children = platform::listDirectory(folder);
  if (!children) {
    throw AtrError("cannot open " + shown(folder));
  }
  std::sort(children->begin(), children->end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::DirectoryItem& child : *children) {
    std::u16string source = folder + char16_t(platform::kHostSeparator) + child.name;
    std::string inImage = joinArchivePath(archivePath, platform::utf16ToUtf8(child.name));
    if (platform::isWorkFile(child.name)) {
      continue; // a file being written beside its image, or a stray one
    }
    if (child.isLinkedDirectory) {
      // A link may lead back up the tree: its folder is not walked.
      printMessage("not followed, a link to a folder: " + shown(source));
      continue;
    }
    items.push_back({source, inImage, child.isDirectory, source});
    if (child.isDirectory) {
      walkFolder(source, inImage, items);
    }
  }
}

// The items for the FILE and DIR operands: a file by its name, a folder by
// its name with everything in it, a folder written as DIR/. by its contents.
std::vector<PackItem> itemsFor(std::span<const std::u16string> operands, bool flat) {
  std::vector<PackItem> items;
  for (const std::u16string& operand : operands) {
    auto info = platform::fileInfo(operand);
    if (!info) {
      throw AtrError("cannot open " + shown(operand));
    }
    std::u16string path = trimSeparators(operand);
    if (!info->isDirectory) {
      items.push_back({path, platform::utf16ToUtf8(lastComponent(path)), false, path});
      continue;
    }
    std::u16string name = lastComponent(path);
    std::string base;
    if (name != u"." && name != u".." && !name.empty() && path != u"/") {
      base = platform::utf16ToUtf8(name);
      items.push_back({path, base, true, path});
    }
    walkFolder(path, base, items);
  }
  if (flat) {
    std::erase_if(items, [](const PackItem& i) { return i.isDirectory; });
    for (PackItem& i : items) {
      i.archivePath = fileNamePart(i.archivePath);
    }
  }
  return items;
}

// Why a source could not be packed.
std::string unreadable(const std::u16string& source) {
  auto info = platform::fileInfo(source);
  bool tooLarge = info && !info->isDirectory && info->size >= kHostFileLimit;
  return (tooLarge ? "file too large: " : "cannot read ") + shown(source);
}

// The NoDOS road: the files (folders count for nothing) become programs,
// the menu text and the loading picture of a new disk, or join those of the
// NoDOS disk that existing holds.
void addToNoDos(const ParsedLine& line, const std::u16string& image,
                const std::vector<PackItem>& items, const DiskImage* existing) {
  std::vector<std::u16string> programs;
  std::u16string menuText;
  NoDosOptions options = noDosOptions(line);
  for (const PackItem& item : items) {
    if (item.isDirectory) {
      continue;
    }
    switch (noDosPartOf(item.source)) {
    case NoDosPart::Program:
      programs.push_back(item.source);
      break;
    case NoDosPart::MenuText:
      menuText = item.source;
      break;
    case NoDosPart::Picture:
      options.picturePath = item.source;
      break;
    }
  }
  if (programs.empty() && existing == nullptr) {
    throw AtrError("a NoDOS disk is made from XEX files");
  }
  buildNoDos(programs, [&](const NoDosProgress& progress) {
    return existing != nullptr
               ? addToNoDosDisk(*existing, programs, menuText, image, options, progress)
               : buildNoDosDisk(programs, menuText, image, options, progress);
  });
}

} // namespace

int addCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  auto items = itemsFor(std::span(line.operands).subspan(1), line.has("--flat"));
  PackOptions options{line.value("--to"), line.has("--keep-case")};
  std::string key =
      platform::utf16ToUtf8(line.value("--template", platform::toWide(Settings{}.NewTemplate)));

  // The image is made or read, filled and written once: a failure at any
  // step leaves the file as it was (a missing image stays missing).
  PackResult result;
  aboutImage(image, [&] {
    // Held from the first look until the new image is in place: another
    // program's change waits meanwhile.
    platform::ChangeLock lock = lockImageForChange(image, true);
    refuseTargetAmongItems(image, items);
    refuseRelativePaths(items, options);
    std::optional<DiskImage> existing;
    if (!isEmptyFile(image)) {
      existing.emplace();
      existing->open(image);
    }
    if (existing ? isNoDosDisk(*existing) : isNoDosTemplate(key)) {
      addToNoDos(line, image, items, existing ? &*existing : nullptr);
      return;
    }
    DiskImage disk;
    if (existing) {
      disk = std::move(*existing);
    } else {
      disk = imageFromTemplate(key, platform::userDataDirectory());
      giveFormOfName(disk, image);
    }
    ProgressBar bar("adding", std::count_if(items.begin(), items.end(),
                                            [](const PackItem& i) { return !i.isDirectory; }));
    result = packIntoImage(disk, items, options, [&](const std::u16string&, std::size_t) {
      bar.step();
      return true;
    });
    if (result.outcome == PackOutcome::Done) {
      disk.save(image);
    }
  });
  if (result.outcome != PackOutcome::Done) {
    throw AtrError(unreadable(result.source));
  }
  return 0;
}

} // namespace atr::cli
