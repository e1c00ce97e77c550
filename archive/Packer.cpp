#include "archive/Packer.h"

#include "archive/ArchivePaths.h"
#include "archive/HostFiles.h"
#include "names/AtariNames.h"
#include "platform/Text.h"

#include <algorithm>

namespace atr {

namespace {

// The host form of an Atari name given as NAME.EXT bytes: what listings show
// for the entry once it is on the disk.
std::string hostFormOf(std::string_view atariName) {
  AtariNameFields fields = splitAtariName(atariName);
  return atariToHostName(fields.name.data(), fields.ext.data());
}

// The first `count` components of a path in an image.
std::string leadingComponents(const std::string& path, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    end = path.find('\\', i == 0 ? 0 : end + 1);
    if (end == std::string::npos) {
      return path;
    }
  }
  return path.substr(0, end);
}

std::size_t componentCount(const std::string& path) {
  return path.empty() ? 0
                      : static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
}

// A host path without its last `count` components (either separator; a
// folder item may end in one).
std::u16string withoutLastComponents(std::u16string path, std::size_t count) {
  while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) {
    path.pop_back();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t cut = path.find_last_of(u"\\/");
    path.resize(cut == std::u16string::npos ? 0 : cut);
  }
  return path;
}

// The Atari names given out during one pack, keyed by directory (without
// regard to case, as directories are found) and the exact stored fields. Two
// host names that meet on one Atari name would leave only one of them (the
// later file replaces the earlier, folders merge), so that is refused. A
// folder is met again with every item inside it: only another host name for
// it is a clash.
class NameClaims {
public:
  void claimFile(const std::string& dir, const std::string& name, const std::u16string& label) {
    claim(dir, name, {false, {}, label});
  }
  // hostPath: the folder's path among the packed items, as the host names it.
  void claimFolder(const std::string& parent, const std::string& name, const std::string& hostPath,
                   const std::u16string& label) {
    claim(parent, name, {true, hostPath, label});
  }

private:
  struct Owner {
    bool folder = false;
    std::string hostPath;
    std::u16string label;
  };

  void claim(const std::string& dir, const std::string& name, Owner owner) {
    AtariNameFields fields = splitAtariName(name);
    std::string key = toUpperAscii(dir);
    key.push_back('\0');
    key.append(fields.name.begin(), fields.name.end());
    key.append(fields.ext.begin(), fields.ext.end());
    auto [at, added] = owners_.emplace(std::move(key), owner);
    const Owner& first = at->second;
    if (added || (first.folder && owner.folder && first.hostPath == owner.hostPath)) {
      return;
    }
    const char* what = first.folder && owner.folder ? "two folders"
                       : first.folder               ? "a folder and a file"
                       : owner.folder               ? "a file and a folder"
                                                    : "two files";
    throw AtrError(std::string(what) +
                   " get the same Atari name: " + platform::utf16ToUtf8(first.label) + " and " +
                   platform::utf16ToUtf8(owner.label));
  }

  std::map<std::string, Owner> owners_;
};

// Claims the folders of an item below the target folder (hostFolders, the
// host's names joined by backslashes; label names the last of them): dir is
// where they ended up in the image, baseDepth the target folder's depth.
void claimFolders(NameClaims& claims, const std::string& dir, std::size_t baseDepth,
                  std::string_view hostFolders, const std::u16string& label) {
  // Split as ensureDirectoryPath splits them: one folder in the image each.
  const std::string folders = normaliseArchivePath(hostFolders);
  const std::size_t depth = componentCount(folders);
  for (std::size_t i = 1; i <= depth; ++i) {
    const std::string path = leadingComponents(dir, baseDepth + i);
    claims.claimFolder(parentPart(path), fileNamePart(path), leadingComponents(folders, i),
                       withoutLastComponents(label, depth - i));
  }
}

} // namespace

void refuseRelativePaths(const std::vector<PackItem>& items, const PackOptions& options) {
  if (hasRelativeComponent(normaliseArchivePath(platform::utf16ToUtf8(options.subPath)))) {
    throw AtrError("invalid folder in the image: " + platform::utf16ToUtf8(options.subPath));
  }
  for (const auto& item : items) {
    if (hasRelativeComponent(item.archivePath)) {
      throw AtrError("invalid folder in a packed path: " + platform::utf16ToUtf8(item.label));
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
      throw AtrError("the image cannot be packed into itself: " +
                     platform::utf16ToUtf8(item.label));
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
  std::string base = dirs ? normaliseArchivePath(platform::utf16ToUtf8(options.subPath)) : "";
  DirectoryMemo memo;
  NameClaims claims;
  const std::size_t baseDepth = componentCount(base);
  for (const auto& item : items) {
    if (item.isDirectory) {
      if (dirs) {
        std::string dir = ensureDirectoryPath(*fs, joinArchivePath(base, item.archivePath),
                                              options.keepCase, &memo);
        claimFolders(claims, dir, baseDepth, item.archivePath, item.label);
      }
      continue;
    }
    std::string dir;
    if (dirs) {
      const std::string folders = parentPart(item.archivePath);
      dir = ensureDirectoryPath(*fs, joinArchivePath(base, folders), options.keepCase, &memo);
      claimFolders(claims, dir, baseDepth, folders, withoutLastComponents(item.label, 1));
    }
    auto file = loadHostFile(item.source);
    if (!file) {
      return {PackOutcome::SourceUnreadable, item.source};
    }
    if (progress && !progress(item.source, file->bytes.size())) {
      return {PackOutcome::Stopped, {}};
    }
    std::string name = hostToAtariName(fileNamePart(item.archivePath), options.keepCase);
    claims.claimFile(dir, name, item.label);
    fs->addFile(dir, name, file->bytes, file->time);
  }
  return {};
}

} // namespace atr
