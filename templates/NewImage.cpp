#include "templates/NewImage.h"

#include "fs/FileSystem.h"
#include "names/AtariNames.h"
#include "platform/Platform.h"
#include "templates/TemplateCatalog.h"

#include <algorithm>
#include <vector>

namespace atr {

namespace {

constexpr std::uint32_t kSpartaVaryingByte = 39;

std::vector<std::string> keepList(const std::string& keepFiles) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < keepFiles.size()) {
    std::size_t end = keepFiles.find(';', start);
    if (end == std::string::npos) {
      end = keepFiles.size();
    }
    if (end > start) {
      names.push_back(toUpperAscii(keepFiles.substr(start, end - start)));
    }
    start = end + 1;
  }
  return names;
}

// The template disk: the user's own file (see findUserTemplate), or else the
// built-in resource. Only catalog keys become file names.
Bytes templateBytes(const TemplateInfo& row, const std::u16string& dir) {
  if (auto own = findUserTemplate(row.key, dir)) {
    if (auto bytes = platform::readWholeFile(*own)) {
      return *bytes;
    }
  }
  auto resource = platform::findResource(row.resourceId);
  if (resource.empty()) {
    throw AtrError("template resource missing: " + row.key);
  }
  return Bytes(resource.begin(), resource.end());
}

} // namespace

bool isNoDosTemplate(std::string_view key) {
  auto row = findTemplate(key);
  return row && row->resourceId == 0;
}

void createFromTemplate(std::string_view key, const std::u16string& path) {
  createFromTemplate(key, path, platform::userDataDirectory());
}

std::u16string userTemplatePath(std::string_view key, const std::u16string& userDir) {
  return userDir + u"\\templates\\" + platform::toWide(key) + u".atr";
}

std::optional<std::u16string> findUserTemplate(std::string_view key,
                                               const std::u16string& userDir) {
  if (userDir.empty()) {
    return std::nullopt;
  }
  // The folder of the program or plugin is where user templates lived before
  // there was a data folder of the user's (POSIX); on Windows the two are one.
  const std::u16string moduleDir = platform::ownModuleDirectory();
  for (const std::u16string* dir : {&userDir, &moduleDir}) {
    if (dir->empty() || (dir == &moduleDir && moduleDir == userDir)) {
      continue;
    }
    std::u16string path = userTemplatePath(key, *dir);
    auto info = platform::fileInfo(path);
    if (info && !info->isDirectory) {
      return path;
    }
  }
  return std::nullopt;
}

void giveFormOfName(DiskImage& image, const std::u16string& path) {
  ImageForm form = imageFormForName(path).value_or(ImageForm{});
  image.convertTo(form.container);
  image.gzipped = form.gzipped;
}

void createFromTemplate(std::string_view key, const std::u16string& path,
                        const std::u16string& userDir) {
  DiskImage image = imageFromTemplate(key, userDir);
  giveFormOfName(image, path);
  image.save(path);
}

DiskImage imageFromTemplate(std::string_view key, const std::u16string& userDir) {
  auto row = findTemplate(key);
  if (!row) {
    throw AtrError("unknown template: " + std::string(key));
  }
  if (row->resourceId == 0) {
    throw AtrError("a NoDOS disk is made from one XEX file: use -x in the command line, or pack "
                   "one XEX file in the plugin");
  }
  DiskImage image;
  image.load(templateBytes(*row, userDir));
  if (row->keepFiles == "*") {
    return image;
  }
  auto fs = openFileSystem(image);
  std::vector<std::string> keep = keepList(row->keepFiles);
  auto entries = fs->list(false);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (std::find(keep.begin(), keep.end(), toUpperAscii(it->path)) == keep.end()) {
      fs->remove(*it);
    }
  }
  fs->wipeFreeSpace();
  std::string name = fs->dosName();
  if (name.size() >= 6 && name.find("Sparta") != std::string::npos) {
    std::uint32_t t1 = platform::tickCount();
    std::uint32_t t2 = platform::tickCount();
    image.sector(1)[kSpartaVaryingByte] = static_cast<std::uint8_t>((t2 >> 8) ^ t1);
  }
  fs.reset();
  return image;
}

} // namespace atr
