// zorva extract: files out of an image, with their dates.
#include "archive/HostFiles.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"

#include <optional>

namespace atr::cli {

namespace {

// Every component of an entry's path must be a plain name: the names that
// come out of a listing never climb out of the destination.
void checkPlainPath(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") {
      throw AtrError("bad name in the image: " + path);
    }
    start = end + 1;
  }
}

// Makes a host folder and the folders above it that are missing.
void makeHostDirectories(const std::u16string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
      std::u16string prefix = path.substr(0, i);
      auto info = platform::fileInfo(prefix);
      if (!info) {
        platform::createDirectory(prefix);
      }
    }
  }
  auto info = platform::fileInfo(path);
  if (!info || !info->isDirectory) {
    throw AtrError("cannot make the directory " + shown(path));
  }
}

std::u16string parentOf(const std::u16string& path) {
  std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

} // namespace

int extractCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  auto opened = openImage(image);
  auto entries = aboutImage(image, [&] { return opened->fs->list(false); });
  entries = aboutImage(image,
                       [&] { return selectEntries(entries, std::span(line.operands).subspan(1)); });

  // Everything is read before anything is written: a file that cannot be
  // read stops the command before a single host file changes, unless the
  // listing already knows it to be damaged. A damaged file is written as far
  // as it reads (not at all when it does not), then named, and the command
  // fails; the intact files around it are written all the same.
  std::vector<Bytes> contents(entries.size());
  std::vector<std::optional<std::string>> unreadable(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    checkPlainPath(entries[i].path);
    if (entries[i].isDirectory) {
      continue;
    }
    if (!entries[i].chainDamaged) {
      contents[i] = aboutImage(image, [&] { return opened->fs->read(entries[i]); });
      continue;
    }
    try {
      contents[i] = opened->fs->read(entries[i]);
    } catch (const AtrError& e) {
      unreadable[i] = e.what();
    }
  }

  std::u16string destination = line.value("-C", u".");
  auto targetOf = [&](const FileEntry& e) {
    return destination + u"\\" + platform::toWide(e.path);
  };
  // The image itself is never written over, however the two are named.
  const auto self = platform::fileIdentity(image);
  for (const FileEntry& e : entries) {
    if (!e.isDirectory && self && platform::fileIdentity(targetOf(e)) == self) {
      throw AtrError("the image cannot be extracted over itself: " + shown(targetOf(e)));
    }
  }
  makeHostDirectories(destination);
  // The bar goes before the damaged files are named.
  std::optional<ProgressBar> bar(std::in_place, "extracting", entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    std::u16string target = targetOf(e);
    if (e.isDirectory) {
      makeHostDirectories(target);
    } else if (!unreadable[i]) {
      makeHostDirectories(parentOf(target));
      // Each file is written whole beside an existing one and replaces it
      // only when complete.
      std::string why;
      if (!writeExtractedFile(target, contents[i], e, opened->fileTime, &why)) {
        throw AtrError("cannot write " + shown(target) + ": " + why);
      }
    }
    bar->step();
  }
  bar.reset();
  int status = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    if (e.chainDamaged && !e.isDirectory) {
      printMessage(shown(image) + ": damaged file: " + shownInImage(e.path) +
                   (unreadable[i] ? " (not written: " + *unreadable[i] + ")" : ""));
      status = 1;
    }
  }
  return status;
}

} // namespace atr::cli
