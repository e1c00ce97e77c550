#include "plugin/Packing.h"

#include "fs/Detection.h"
#include "names/AtariNames.h"
#include "plugin/Archive.h"
#include "plugin/WcxApi.h"
#include "templates/NewImage.h"

#include <new>

namespace atr {

namespace {

constexpr std::uint64_t kHostFileLimit = 16u * 1024u * 1024u;

bool endsWithSeparator(const std::u16string& item) {
  return !item.empty() && (item.back() == u'\\' || item.back() == u'/');
}

template <class Char> std::vector<std::u16string> parseList(const Char* list) {
  std::vector<std::u16string> items;
  if (list == nullptr) {
    return items;
  }
  while (*list != 0) {
    std::basic_string<Char> item(list);
    list += item.size() + 1;
    if constexpr (std::is_same_v<Char, char>) {
      items.push_back(platform::toWide(item));
    } else {
      items.push_back(std::u16string(item));
    }
  }
  return items;
}

// The road a pack takes: NoDOS disks are rebuilt whole by the NoDOS builder.
bool takesNoDosRoad(const std::u16string& packedFile, bool empty, const Settings& settings) {
  if (empty) {
    return settings.NewTemplate == "nodos";
  }
  DiskImage scratch;
  scratch.open(packedFile);
  return isNoDosDisk(scratch);
}

void moveSources(const std::u16string& srcPath, const std::vector<std::u16string>& items) {
  for (const auto& item : items) {
    if (item.empty() || item.back() != u'\\') {
      platform::deleteFile(joinSource(srcPath, item));
    }
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (!it->empty() && it->back() == u'\\') {
      platform::removeDirectory(joinSource(srcPath, *it));
    }
  }
}

// The ordinary road: files through the image's file system. Returns a host
// code; AtrError escapes to the caller.
int packIntoFileSystem(const std::u16string& packedFile, const std::u16string& subPath,
                       const std::u16string& srcPath, const std::vector<std::u16string>& items,
                       int flags, bool empty, const Settings& settings,
                       const std::u16string& userTemplateDir) {
  if (empty) {
    createFromTemplate(settings.NewTemplate, packedFile, userTemplateDir);
  }
  DiskImage image;
  image.open(packedFile);
  auto fs = openFileSystem(image);
  bool dirs = fs->hasDirectories();
  std::string base = dirs ? normaliseArchivePath(platform::toNarrow(subPath)) : "";
  DirectoryMemo memo;
  for (const auto& item : items) {
    bool isDir = endsWithSeparator(item);
    std::string h = normaliseArchivePath(platform::toNarrow(item));
    if (!(flags & wcx::kPackSavePaths)) {
      h = fileNamePart(h);
    }
    std::u16string source = joinSource(srcPath, item);
    if (isDir) {
      if (dirs) {
        ensureDirectoryPath(*fs, joinArchivePath(base, h), settings.KeepCase, &memo);
      }
      continue;
    }
    std::string dir = dirs ? ensureDirectoryPath(*fs, joinArchivePath(base, parentPart(h)),
                                                 settings.KeepCase, &memo)
                           : "";
    auto file = loadHostFile(source);
    if (!file) {
      return wcx::kERead;
    }
    if (!reportProgress(source, static_cast<int>(file->bytes.size()))) {
      return wcx::kEAborted;
    }
    std::string name = hostToAtariName(fileNamePart(h), settings.KeepCase);
    fs->addFile(dir, name, file->bytes, file->time);
  }
  fs.reset();
  image.save(packedFile);
  return wcx::kOk;
}

} // namespace

std::vector<std::u16string> parseFileList(const char16_t* list) { return parseList(list); }

std::vector<std::u16string> parseFileList(const char* list) { return parseList(list); }

std::string normaliseArchivePath(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/' || c == '>') {
      c = '\\';
    }
  }
  std::size_t start = out.find_first_not_of('\\');
  if (start == std::string::npos) {
    return {};
  }
  std::size_t end = out.find_last_not_of('\\');
  return out.substr(start, end - start + 1);
}

std::string joinArchivePath(std::string_view a, std::string_view b) {
  if (b.empty()) {
    return std::string(a);
  }
  if (a.empty()) {
    return std::string(b);
  }
  return std::string(a) + "\\" + std::string(b);
}

std::string parentPart(std::string_view s) {
  std::size_t cut = s.rfind('\\');
  return cut == std::string_view::npos ? std::string() : std::string(s.substr(0, cut));
}

std::string fileNamePart(std::string_view s) {
  std::size_t cut = s.rfind('\\');
  return std::string(cut == std::string_view::npos ? s : s.substr(cut + 1));
}

std::u16string joinSource(const std::u16string& srcPath, const std::u16string& item) {
  std::u16string out = srcPath;
  if (!out.empty() && out.back() != u'\\') {
    out.push_back(u'\\');
  }
  return out + item;
}

std::optional<HostFile> loadHostFile(const std::u16string& path) {
  auto file = platform::loadFileLimited(path, kHostFileLimit);
  if (!file) {
    return std::nullopt;
  }
  return HostFile{std::move(file->bytes), localDateTime(file->lastWrite)};
}

DateTime nowDateTime() { return localDateTime(platform::systemTimeNow()); }

std::string ensureDirectoryPath(FileSystem& fs, std::string_view path, bool keepCase,
                                DirectoryMemo* memo) {
  std::string rest = normaliseArchivePath(path);
  std::string result;
  std::string memoKey = toUpperAscii(rest);
  if (memo != nullptr) {
    if (auto known = memo->find(memoKey); known != memo->end()) {
      return known->second;
    }
  }
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string::npos) {
      end = rest.size();
    }
    std::string component = rest.substr(start, end - start);
    start = end + 1;
    std::string wanted = toUpperAscii(joinArchivePath(result, component));
    std::string taken;
    bool found = false;
    for (const FileEntry& e : fs.list(false)) {
      if (e.isDirectory && toUpperAscii(e.path) == wanted) {
        taken = e.name;
        found = true;
      }
    }
    if (!found) {
      std::string n = hostToAtariName(component, keepCase);
      n = n.substr(0, n.find('.'));
      fs.makeDirectory(result, n, nowDateTime());
      taken = n;
    }
    result = joinArchivePath(result, taken);
  }
  if (memo != nullptr) {
    (*memo)[memoKey] = result;
  }
  return result;
}

void deleteEntryTree(FileSystem& fs, const FileEntry& entry) {
  if (!entry.isDirectory) {
    fs.remove(entry);
    return;
  }
  std::string self = toUpperAscii(entry.path);
  std::string prefix = self + "\\";
  auto rows = fs.list(false);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (toUpperAscii(it->path).compare(0, prefix.size(), prefix) == 0) {
      fs.remove(*it);
    }
  }
  for (const FileEntry& e : fs.list(false)) {
    if (toUpperAscii(e.path) == self) {
      fs.remove(e);
      break;
    }
  }
}

int packCore(const std::u16string& packedFile, const std::u16string& subPath,
             const std::u16string& srcPath, const std::vector<std::u16string>& items, int flags) {
  Settings settings;
  try {
    settings = loadSettings();
  } catch (const std::bad_alloc&) {
    showError("Cannot pack files: not enough memory");
    return wcx::kEWrite;
  }
  return packCore(packedFile, subPath, srcPath, items, flags, settings,
                  platform::ownModuleDirectory());
}

int packCore(const std::u16string& packedFile, const std::u16string& subPath,
             const std::u16string& srcPath, const std::vector<std::u16string>& items, int flags,
             const Settings& settings, const std::u16string& userTemplateDir) {
  try {
    bool empty = isEmptyFile(packedFile);
    int result = wcx::kOk;
    if (takesNoDosRoad(packedFile, empty, settings)) {
      throw AtrError("NoDOS disks cannot be built by this version of the plugin");
    }
    result = packIntoFileSystem(packedFile, subPath, srcPath, items, flags, empty, settings,
                                userTemplateDir);
    if (result == wcx::kOk && (flags & wcx::kPackMoveFiles)) {
      moveSources(srcPath, items);
    }
    return result;
  } catch (const AtrError& e) {
    showError(std::string("Cannot pack files: ") + e.what());
  } catch (const std::bad_alloc&) {
    showError("Cannot pack files: not enough memory");
  }
  return wcx::kEWrite;
}

int deleteCore(const std::u16string& packedFile, const std::vector<std::u16string>& items) {
  try {
    DiskImage image;
    image.open(packedFile);
    auto fs = openFileSystem(image);
    for (const auto& item : items) {
      std::string n = platform::toNarrow(item);
      bool wholeDirectory = n.size() >= 4 && n.compare(n.size() - 4, 4, "\\*.*") == 0;
      if (wholeDirectory) {
        n.resize(n.size() - 4);
      }
      std::string key = toUpperAscii(normaliseArchivePath(n));
      for (const FileEntry& e : fs->list(false)) {
        if (toUpperAscii(e.path) == key) {
          if (!e.isDirectory || wholeDirectory) {
            deleteEntryTree(*fs, e);
          }
          break;
        }
      }
    }
    fs.reset();
    image.save(packedFile);
    return wcx::kOk;
  } catch (const AtrError& e) {
    showError(std::string("Cannot delete files: ") + e.what());
  } catch (const std::bad_alloc&) {
    showError("Cannot delete files: not enough memory");
  }
  return wcx::kEWrite;
}

} // namespace atr
