// zorva add: host files and folders into an image.
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"
#include "names/AtariNames.h"
#include "platform/Console.h"
#include "plugin/Archive.h"
#include "plugin/Packing.h"
#include "settings/Settings.h"
#include "templates/NewImage.h"

#include <algorithm>

namespace atr::cli {

namespace {

struct PackItem {
  std::u16string source;   // host path
  std::string archivePath; // below the target directory, backslashes
  bool isDirectory = false;
};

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
    std::u16string source = folder + u"\\" + child.name;
    std::string inImage = joinArchivePath(archivePath, platform::toNarrow(child.name));
    if (child.isLinkedDirectory) {
      // A link may lead back up the tree: its folder is not walked.
      printMessage("not followed, a link to a folder: " + shown(source));
      continue;
    }
    items.push_back({source, inImage, child.isDirectory});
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
      items.push_back({path, platform::toNarrow(lastComponent(path)), false});
      continue;
    }
    std::u16string name = lastComponent(path);
    std::string base;
    if (name != u"." && name != u".." && !name.empty() && path != u"/") {
      base = platform::toNarrow(name);
      items.push_back({path, base, true});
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

} // namespace

int addCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  bool keepCase = line.has("--keep-case");
  auto items = itemsFor(std::span(line.operands).subspan(1), line.has("--flat"));
  std::string key =
      platform::toNarrow(line.value("--template", platform::toWide(Settings{}.NewTemplate)));

  DiskImage disk;
  aboutImage(image, [&] {
    if (isEmptyFile(image)) {
      disk = imageFromTemplate(key, platform::ownModuleDirectory());
    } else {
      disk.open(image);
    }
    auto fs = openFileSystem(disk);
    bool dirs = fs->hasDirectories();
    std::string base = dirs ? normaliseArchivePath(platform::toNarrow(line.value("--to"))) : "";
    DirectoryMemo memo;
    ProgressBar bar("adding", items.size());
    for (const PackItem& item : items) {
      bar.step();
      if (item.isDirectory) {
        if (dirs) {
          ensureDirectoryPath(*fs, joinArchivePath(base, item.archivePath), keepCase, &memo);
        }
        continue;
      }
      std::string dir =
          dirs ? ensureDirectoryPath(*fs, joinArchivePath(base, parentPart(item.archivePath)),
                                     keepCase, &memo)
               : "";
      auto file = loadHostFile(item.source);
      if (!file) {
        throw AtrError("cannot read " + shown(item.source));
      }
      fs->addFile(dir, hostToAtariName(fileNamePart(item.archivePath), keepCase), file->bytes,
                  file->time);
    }
    fs.reset();
    disk.save(image);
  });
  return 0;
}

} // namespace atr::cli
