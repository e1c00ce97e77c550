#include "plugin/Packing.h"

#include "fs/Detection.h"
#include "image/ImageLock.h"
#include "names/AtariNames.h"
#include "nodos/NoDosFormat.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/HostForm.h"
#include "plugin/NoDosRoad.h"
#include "plugin/WcxApi.h"
#include "templates/NewImage.h"

#include <new>
#include <optional>

namespace atr {

namespace {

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

// The ordinary road: files through the image's file system, into the disk
// read from the target (existing) or, for an empty target, a new one made
// from the template in memory. The image is saved once, at the end. Returns
// a host code; AtrError escapes to the caller.
int packIntoFileSystem(const std::u16string& packedFile, const std::vector<PackItem>& items,
                       const PackOptions& options, std::optional<DiskImage> existing,
                       const Settings& settings, const std::u16string& userTemplateDir) {
  refuseRelativePaths(items, options);
  DiskImage image;
  if (existing) {
    image = std::move(*existing);
  } else {
    image = imageFromTemplate(settings.NewTemplate, userTemplateDir);
    giveFormOfName(image, packedFile);
  }
  auto progress = [](const std::u16string& source, std::size_t size) {
    return reportProgress(source, static_cast<int>(size));
  };
  switch (packIntoImage(image, items, options, progress).outcome) {
  case PackOutcome::SourceUnreadable:
    return wcx::kERead;
  case PackOutcome::Stopped:
    return wcx::kEAborted;
  case PackOutcome::Done:
    break;
  }
  image.save(packedFile);
  return wcx::kOk;
}

} // namespace

std::vector<PackItem> packItems(const std::u16string& srcPath,
                                const std::vector<std::u16string>& items, int flags) {
  std::vector<PackItem> out;
  for (const auto& item : items) {
    std::string h = normaliseArchivePath(platform::utf16ToUtf8(item));
    if (!(flags & wcx::kPackSavePaths)) {
      h = fileNamePart(h);
    }
    out.push_back({joinSource(srcPath, item), h, endsWithSeparator(item), item});
  }
  return out;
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

std::u16string joinSource(const std::u16string& srcPath, const std::u16string& item) {
  return joinHostPath(srcPath, item);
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
                  platform::userDataDirectory());
}

int packCore(const std::u16string& packedFile, const std::u16string& subPath,
             const std::u16string& srcPath, const std::vector<std::u16string>& items, int flags,
             const Settings& settings, const std::u16string& userTemplateDir) {
  try {
    std::vector<PackItem> toPack = packItems(srcPath, items, flags);
    // The image is held from the first look at it until its new contents
    // are in place: another program's change waits meanwhile.
    platform::ChangeLock lock = lockImageForChange(packedFile, true);
    refuseTargetAmongItems(packedFile, toPack);
    // The road: NoDOS disks are built whole by the NoDOS builder. An empty
    // target takes it when the template is the NoDOS one; for any other the
    // disk it holds decides.
    std::optional<DiskImage> existing;
    if (!isEmptyFile(packedFile)) {
      existing.emplace();
      existing->open(packedFile);
    }
    int result = 0;
    if (existing ? isNoDosDisk(*existing) : isNoDosTemplate(settings.NewTemplate)) {
      result = packNoDosDisk(packedFile, srcPath, items, settings, existing ? &*existing : nullptr);
    } else {
      result = packIntoFileSystem(packedFile, toPack, {subPath, settings.KeepCase},
                                  std::move(existing), settings, userTemplateDir);
    }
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
  Settings settings;
  try {
    settings = loadSettings();
  } catch (const std::bad_alloc&) {
    showError("Cannot delete files: not enough memory");
    return wcx::kEWrite;
  }
  return deleteCore(packedFile, items, settings);
}

int deleteCore(const std::u16string& packedFile, const std::vector<std::u16string>& items,
               const Settings& settings) {
  try {
    platform::ChangeLock lock = lockImageForChange(packedFile, false);
    DiskImage image;
    image.open(packedFile);
    auto fs = openFileSystem(image);
    std::vector<FileEntry> noDosRows;
    const bool noDos = isNoDosDisk(image);
    for (const auto& item : items) {
      std::string n = platform::toNarrow(item);
      bool wholeDirectory = takeWholeDirectoryMark(n);
      // A directory named without \*.* and a name that matches nothing stay.
      auto entry = findEntry(*fs, n);
      if (entry && noDos) {
        noDosRows.push_back(*entry);
      } else if (entry && (!entry->isDirectory || wholeDirectory)) {
        deleteEntryTree(*fs, *entry);
      }
    }
    fs.reset();
    if (noDos) {
      // A NoDOS disk is built again without the programs.
      return noDosRows.empty() ? wcx::kOk
                               : deleteNoDosPrograms(packedFile, image, noDosRows, settings);
    }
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
