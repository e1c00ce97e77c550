// The exported entry points of the packer plugin. Each is a thin shell: it
// checks its handle, converts strings and calls a core; nothing escapes.
#include "plugin/Exports.h"
#include "plugin/Archive.h"
#include "plugin/HostForm.h"
#include "plugin/Packing.h"
#include "settings/SetupDialog.h"

#include <new>

using namespace atr;

namespace {

ArchiveHandle* asArchive(wcx::Handle handle) { return static_cast<ArchiveHandle*>(handle); }

std::u16string wideOrEmpty(const char* s) { return s ? platform::toWide(s) : std::u16string(); }

std::u16string wideOrEmpty(const wcx::WChar* s) { return s ? std::u16string(s) : std::u16string(); }

// Both open records: the name converted, the result code always set.
template <class Record> wcx::Handle openShell(Record* data) {
  if (data == nullptr) {
    return nullptr;
  }
  try {
    return openArchiveCore(wideOrEmpty(data->ArcName), data->OpenResult).release();
  } catch (const std::bad_alloc&) {
    data->OpenResult = wcx::kNoMemory;
  } catch (...) {
    data->OpenResult = wcx::kUnknownFormat;
  }
  return nullptr;
}

template <class Record> int readHeader(wcx::Handle handle, Record* record) {
  if (handle == nullptr || record == nullptr) {
    return wcx::kBadArchive;
  }
  try {
    return nextHeader(*asArchive(handle), *record);
  } catch (const std::bad_alloc&) {
    return wcx::kNoMemory;
  } catch (...) {
    return wcx::kBadData;
  }
}

int processFile(wcx::Handle handle, int operation, const std::u16string& path,
                const std::u16string& name) {
  if (handle == nullptr) {
    return wcx::kBadArchive;
  }
  try {
    return processCurrentEntry(*asArchive(handle), operation,
                               joinDestination(path.c_str(), name.c_str()));
  } catch (const std::bad_alloc&) {
    return wcx::kNoMemory;
  } catch (...) {
    return wcx::kBadData;
  }
}

int canHandle(const std::u16string& path) {
  try {
    return looksLikeImage(path) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

} // namespace

extern "C" {

ZORVA_EXPORT wcx::Handle OpenArchive(wcx::OpenArchiveData* data) { return openShell(data); }

ZORVA_EXPORT wcx::Handle OpenArchiveW(wcx::OpenArchiveDataW* data) { return openShell(data); }

ZORVA_EXPORT int ReadHeader(wcx::Handle handle, wcx::HeaderData* record) {
  return readHeader(handle, record);
}

ZORVA_EXPORT int ReadHeaderEx(wcx::Handle handle, wcx::HeaderDataEx* record) {
  return readHeader(handle, record);
}

ZORVA_EXPORT int ReadHeaderExW(wcx::Handle handle, wcx::HeaderDataExW* record) {
#if !defined(_WIN32)
  // The host said that its record is the longer one.
  if (hostTakesModificationTime()) {
    return readHeader(handle, reinterpret_cast<wcx::HeaderDataExWTime*>(record));
  }
#endif
  return readHeader(handle, record);
}

ZORVA_EXPORT int ProcessFile(wcx::Handle handle, int operation, char* destPath, char* destName) {
  try {
    return processFile(handle, operation, wideOrEmpty(destPath), wideOrEmpty(destName));
  } catch (...) {
    return wcx::kBadData;
  }
}

ZORVA_EXPORT int ProcessFileW(wcx::Handle handle, int operation, wcx::WChar* destPath,
                              wcx::WChar* destName) {
  try {
    return processFile(handle, operation, wideOrEmpty(destPath), wideOrEmpty(destName));
  } catch (...) {
    return wcx::kBadData;
  }
}

ZORVA_EXPORT int CloseArchive(wcx::Handle handle) {
  // Destroys the entries, the file system, then the image.
  std::unique_ptr<ArchiveHandle> owned(asArchive(handle));
  return wcx::kOk;
}

ZORVA_EXPORT int CanYouHandleThisFile(char* fileName) {
  try {
    return canHandle(wideOrEmpty(fileName));
  } catch (...) {
    return 0;
  }
}

ZORVA_EXPORT int CanYouHandleThisFileW(wcx::WChar* fileName) {
  try {
    return canHandle(wideOrEmpty(fileName));
  } catch (...) {
    return 0;
  }
}

ZORVA_EXPORT int GetPackerCaps() {
  // The options capability only where the setup dialog can be shown.
  return wcx::kCapsNew | wcx::kCapsModify | wcx::kCapsMultiple | wcx::kCapsDelete |
         (platform::modalDialogsAvailable() ? wcx::kCapsOptions : 0) | wcx::kCapsByContent |
         wcx::kCapsSearchText;
}

ZORVA_EXPORT void SetProcessDataProc(wcx::Handle, wcx::ProcessDataProc callback) {
  setProgressCallback(callback);
}

ZORVA_EXPORT void SetProcessDataProcW(wcx::Handle, wcx::ProcessDataProcW callback) {
  setProgressCallbackW(callback);
}

ZORVA_EXPORT void SetChangeVolProc(wcx::Handle, wcx::ChangeVolProc) {}

ZORVA_EXPORT void SetChangeVolProcW(wcx::Handle, wcx::ChangeVolProcW) {}

ZORVA_EXPORT void PackSetDefaultParams(wcx::PackDefaultParamStruct* params) {
  notePackDefaults(params);
}

ZORVA_EXPORT int GetBackgroundFlags() { return 0; }

ZORVA_EXPORT int PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList,
                           int flags) {
  try {
    return packCore(wideOrEmpty(packedFile), wideOrEmpty(subPath), wideOrEmpty(srcPath),
                    parseFileList(addList), flags);
  } catch (...) {
    return wcx::kEWrite;
  }
}

ZORVA_EXPORT int PackFilesW(wcx::WChar* packedFile, wcx::WChar* subPath, wcx::WChar* srcPath,
                            wcx::WChar* addList, int flags) {
  try {
    return packCore(wideOrEmpty(packedFile), wideOrEmpty(subPath), wideOrEmpty(srcPath),
                    parseFileList(addList), flags);
  } catch (...) {
    return wcx::kEWrite;
  }
}

ZORVA_EXPORT int DeleteFiles(char* packedFile, char* deleteList) {
  try {
    return deleteCore(wideOrEmpty(packedFile), parseFileList(deleteList));
  } catch (...) {
    return wcx::kEWrite;
  }
}

ZORVA_EXPORT int DeleteFilesW(wcx::WChar* packedFile, wcx::WChar* deleteList) {
  try {
    return deleteCore(wideOrEmpty(packedFile), parseFileList(deleteList));
  } catch (...) {
    return wcx::kEWrite;
  }
}

ZORVA_EXPORT void ConfigurePacker(void* parent, void*) {
  try {
    Settings settings = loadSettings();
    showSetupDialog(parent, settings);
  } catch (...) {
  }
}

} // extern "C"
