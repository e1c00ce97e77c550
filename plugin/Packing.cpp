#include "plugin/Packing.h"

#include "fs/Detection.h"
#include "names/AtariNames.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/HostForm.h"
#include "plugin/NoDosRoad.h"
#include "plugin/WcxApi.h"
#include "templates/NewImage.h"

#include <new>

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

// The ordinary road: files through the image's file system. Returns a host
// code; AtrError escapes to the caller.
int packIntoFileSystem(const std::u16string& packedFile, const std::vector<PackItem>& items,
                       const PackOptions& options, bool empty, const Settings& settings,
                       const std::u16string& userTemplateDir) {
  refuseRelativePaths(items, options);
  if (empty) {
    createFromTemplate(settings.NewTemplate, packedFile, userTemplateDir);
  }
  DiskImage image;
  image.open(packedFile);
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
    refuseTargetAmongItems(packedFile, toPack);
    bool empty = isEmptyFile(packedFile);
    if (takesNoDosRoad(packedFile, empty, settings)) {
      int result = packNoDosDisk(packedFile, srcPath, items, settings);
      if (result == wcx::kOk && (flags & wcx::kPackMoveFiles)) {
        moveSources(packedFile, srcPath, items);
      }
      return result;
    }
    int result = packIntoFileSystem(packedFile, toPack, {subPath, settings.KeepCase}, empty,
                                    settings, userTemplateDir);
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
      // A directory named without \*.* and a name that matches nothing stay.
      auto entry = findEntry(*fs, n);
      if (entry && (!entry->isDirectory || wholeDirectory)) {
        deleteEntryTree(*fs, *entry);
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
