#include "archive/Packer.h"

#include "archive/ArchivePaths.h"
#include "archive/HostFiles.h"
#include "names/AtariNames.h"

namespace atr {

namespace {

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
  // Records that an item is stored as name in dir; two items of one pack
  // that meet on one name would leave only the later one, so that is refused.
  void claim(const std::string& dir, const std::string& name, const std::u16string& label) {
    AtariNameFields fields = splitAtariName(name);
    std::string key = toUpperAscii(dir);
    key.push_back('\0');
    key.append(fields.name.begin(), fields.name.end());
    key.append(fields.ext.begin(), fields.ext.end());
    auto [at, added] = owners_.emplace(std::move(key), label);
    if (!added) {
      throw AtrError("two files get the same Atari name: " + platform::toNarrow(at->second) +
                     " and " + platform::toNarrow(label));
    }
  }

private:
  std::map<std::string, std::u16string> owners_;
};

} // namespace

void refuseRelativePaths(const std::vector<PackItem>& items, const PackOptions& options) {
  if (hasRelativeComponent(normaliseArchivePath(platform::toNarrow(options.subPath)))) {
    throw AtrError("invalid folder in the image: " + platform::toNarrow(options.subPath));
  }
  for (const auto& item : items) {
    if (hasRelativeComponent(item.archivePath)) {
      throw AtrError("invalid folder in a packed path: " + platform::toNarrow(item.label));
    }
  }
}

void refuseTargetAmongItems(const std::u16string& imagePath, const std::vector<PackItem>& items) {
  auto target = platform::fileIdentity(imagePath);
  if (!target) {
    return;
  }
  for (const auto& item : items) {
    if (!item.isDirectory && platform::fileIdentity(item.source) == target) {
      throw AtrError("the image cannot be packed into itself: " + platform::toNarrow(item.label));
    }
  }
}

std::string ensureDirectoryPath(FileSystem& fs, std::string_view path, bool keepCase,
                                DirectoryMemo* memo) {
  std::string rest = normaliseArchivePath(path);
  std::string result;
  std::string requested; // the components of rest walked so far
  bool madeParent = false;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string::npos) {
      end = rest.size();
    }
    std::string component = rest.substr(start, end - start);
    start = end + 1;
    requested = joinArchivePath(requested, component);
    std::string memoKey = toUpperAscii(requested);
    if (memo != nullptr) {
      if (auto known = memo->find(memoKey); known != memo->end()) {
        result = known->second;
        continue;
      }
    }
    std::string wanted = toUpperAscii(joinArchivePath(result, component));
    std::string taken;
    bool found = false;
    bool namesFile = false;
    // A directory made a moment ago holds nothing yet: no need to look.
    if (!madeParent) {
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
      madeParent = true;
    }
    result = joinArchivePath(result, taken);
    if (memo != nullptr) {
      (*memo)[memoKey] = result;
    }
  }
  return result;
}

PackResult packIntoImage(DiskImage& image, const std::vector<PackItem>& items,
                         const PackOptions& options, const PackProgress& progress) {
  auto fs = openFileSystem(image);
  bool dirs = fs->hasDirectories();
  std::string base = dirs ? normaliseArchivePath(platform::toNarrow(options.subPath)) : "";
  DirectoryMemo memo;
  NameClaims claims;
  for (const auto& item : items) {
    if (item.isDirectory) {
      if (dirs) {
        ensureDirectoryPath(*fs, joinArchivePath(base, item.archivePath), options.keepCase, &memo);
      }
      continue;
    }
    std::string dir =
        dirs ? ensureDirectoryPath(*fs, joinArchivePath(base, parentPart(item.archivePath)),
                                   options.keepCase, &memo)
             : "";
    auto file = loadHostFile(item.source);
    if (!file) {
      return {PackOutcome::SourceUnreadable, item.source};
    }
    if (progress && !progress(item.source, file->bytes.size())) {
      return {PackOutcome::Stopped, {}};
    }
    std::string name = hostToAtariName(fileNamePart(item.archivePath), options.keepCase);
    claims.claim(dir, name, item.label);
    fs->addFile(dir, name, file->bytes, file->time);
  }
  return {};
}

} // namespace atr
