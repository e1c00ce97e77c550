#include "plugin/Packing.h"

#include "fs/Detection.h"
#include "names/AtariNames.h"
#include "plugin/Archive.h"
#include "plugin/HostForm.h"
#include "plugin/NoDosRoad.h"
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
// The template key is matched without regard to case, like the catalog does.
bool takesNoDosRoad(const std::u16string& packedFile, bool empty, const Settings& settings) {
  if (empty) {
    return toUpperAscii(settings.NewTemplate) == "NODOS";
  }
  DiskImage scratch;
  scratch.open(packedFile);
  return isNoDosDisk(scratch);
}

// The components of a normalised archive path, split at backslashes; an
// empty path has none, a doubled backslash gives an empty component.
std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> parts;
  if (path.empty()) {
    return parts;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// "." and ".." name no folder of their own, and neither does an empty
// component: none of them may become a directory in the image.
bool hasRelativeComponent(const std::string& path) {
  for (const auto& part : pathComponents(path)) {
    if (part.empty() || part == "." || part == "..") {
      return true;
    }
  }
  return false;
}

// The archive path an item is stored under (before its names are mapped).
std::string itemArchivePath(const std::u16string& item, int flags) {
  std::string h = normaliseArchivePath(platform::toNarrow(item));
  return (flags & wcx::kPackSavePaths) ? h : fileNamePart(h);
}

// The host form of an Atari name given as NAME.EXT bytes: what listings show
// for the entry once it is on the disk.
std::string hostFormOf(std::string_view atariName) {
  AtariNameFields fields = splitAtariName(atariName);
  return atariToHostName(fields.name.data(), fields.ext.data());
}

// The Atari names given out during one pack, keyed by directory (without
// regard to case, as directories are found) and the exact stored fields.
class NameClaims {
public:
  // Records that item is stored as name in dir; two items of one pack that
  // meet on one name would leave only the later one, so that is refused.
  void claim(const std::string& dir, const std::string& name, const std::u16string& item) {
    AtariNameFields fields = splitAtariName(name);
    std::string key = toUpperAscii(dir);
    key.push_back('\0');
    key.append(fields.name.begin(), fields.name.end());
    key.append(fields.ext.begin(), fields.ext.end());
    auto [at, added] = owners_.emplace(std::move(key), item);
    if (!added) {
      throw AtrError("two files get the same Atari name: " + platform::toNarrow(at->second) +
                     " and " + platform::toNarrow(item));
    }
  }

private:
  std::map<std::string, std::u16string> owners_;
};

// The ordinary road: files through the image's file system. Returns a host
// code; AtrError escapes to the caller.
int packIntoFileSystem(const std::u16string& packedFile, const std::u16string& subPath,
                       const std::u16string& srcPath, const std::vector<std::u16string>& items,
                       int flags, bool empty, const Settings& settings,
                       const std::u16string& userTemplateDir) {
  refuseRelativePaths(subPath, items, flags);
  if (empty) {
    createFromTemplate(settings.NewTemplate, packedFile, userTemplateDir);
  }
  DiskImage image;
  image.open(packedFile);
  auto fs = openFileSystem(image);
  bool dirs = fs->hasDirectories();
  std::string base = dirs ? normaliseArchivePath(platform::toNarrow(subPath)) : "";
  DirectoryMemo memo;
  NameClaims claims;
  for (const auto& item : items) {
    bool isDir = endsWithSeparator(item);
    std::string h = itemArchivePath(item, flags);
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
    claims.claim(dir, name, item);
    fs->addFile(dir, name, file->bytes, file->time);
  }
  fs.reset();
  image.save(packedFile);
  return wcx::kOk;
}

} // namespace

void refuseRelativePaths(const std::u16string& subPath, const std::vector<std::u16string>& items,
                         int flags) {
  std::string base = normaliseArchivePath(platform::toNarrow(subPath));
  if (hasRelativeComponent(base)) {
    throw AtrError("invalid folder in the image: " + platform::toNarrow(subPath));
  }
  for (const auto& item : items) {
    if (hasRelativeComponent(itemArchivePath(item, flags))) {
      throw AtrError("invalid folder in a packed path: " + platform::toNarrow(item));
    }
  }
}

void refuseTargetAmongItems(const std::u16string& packedFile, const std::u16string& srcPath,
                            const std::vector<std::u16string>& items) {
  auto target = platform::fileIdentity(packedFile);
  if (!target) {
    return; // a missing target is none of the items
  }
  for (const auto& item : items) {
    if (!endsWithSeparator(item) && platform::fileIdentity(joinSource(srcPath, item)) == target) {
      throw AtrError("the image cannot be packed into itself: " + platform::toNarrow(item));
    }
  }
}

void moveSources(const std::u16string& packedFile, const std::u16string& srcPath,
                 const std::vector<std::u16string>& items) {
  auto target = platform::fileIdentity(packedFile);
  auto isDirectoryItem = [](const std::u16string& item) {
    return !item.empty() && isHostSeparator(item.back());
  };
  for (const auto& item : items) {
    if (!isDirectoryItem(item)) {
      std::u16string source = joinSource(srcPath, item);
      if (!target || platform::fileIdentity(source) != target) {
        platform::deleteFile(source);
      }
    }
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (isDirectoryItem(*it)) {
      platform::removeDirectory(joinSource(srcPath, *it));
    }
  }
}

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
  return joinHostPath(srcPath, item);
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
    bool namesFile = false;
    for (const FileEntry& e : fs.list(false)) {
      if (toUpperAscii(e.path) == wanted) {
        if (e.isDirectory) {
          taken = e.name;
          found = true;
        } else {
          namesFile = true;
        }
      }
    }
    if (!found && namesFile) {
      // A file of that name: a directory made from it would drop its
      // extension and put the packed files somewhere else.
      throw AtrError("not a directory: " + joinArchivePath(result, component));
    }
    if (!found) {
      std::string n = hostToAtariName(component, keepCase);
      n = n.substr(0, n.find('.'));
      fs.makeDirectory(result, n, nowDateTime());
      // Further lookups go by the name the listing shows for it.
      taken = hostFormOf(n);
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
    refuseTargetAmongItems(packedFile, srcPath, items);
    bool empty = isEmptyFile(packedFile);
    int result = wcx::kOk;
    if (takesNoDosRoad(packedFile, empty, settings)) {
      result = packNoDosDisk(packedFile, srcPath, items, settings);
      if (result == wcx::kOk && (flags & wcx::kPackMoveFiles)) {
        moveSources(packedFile, srcPath, items);
      }
      return result;
    }
    result = packIntoFileSystem(packedFile, subPath, srcPath, items, flags, empty, settings,
                                userTemplateDir);
    if (result == wcx::kOk && (flags & wcx::kPackMoveFiles)) {
      moveSources(packedFile, srcPath, items);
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
      bool wholeDirectory = takeWholeDirectoryMark(n);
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
