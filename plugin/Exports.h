#pragma once
// Declarations of the exported entry points, so that native tests can call
// them exactly as a host does. The Windows DLL exports them through zorva.def.
#include "plugin/WcxApi.h"

#if defined(_WIN32)
#define ZORVA_EXPORT
#else
#define ZORVA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ZORVA_EXPORT atr::wcx::Handle OpenArchive(atr::wcx::OpenArchiveData* data);
ZORVA_EXPORT atr::wcx::Handle OpenArchiveW(atr::wcx::OpenArchiveDataW* data);
ZORVA_EXPORT int ReadHeader(atr::wcx::Handle handle, atr::wcx::HeaderData* record);
ZORVA_EXPORT int ReadHeaderEx(atr::wcx::Handle handle, atr::wcx::HeaderDataEx* record);
ZORVA_EXPORT int ReadHeaderExW(atr::wcx::Handle handle, atr::wcx::HeaderDataExW* record);
ZORVA_EXPORT int ProcessFile(atr::wcx::Handle handle, int operation, char* destPath,
                             char* destName);
ZORVA_EXPORT int ProcessFileW(atr::wcx::Handle handle, int operation, atr::wcx::WChar* destPath,
                              atr::wcx::WChar* destName);
ZORVA_EXPORT int CloseArchive(atr::wcx::Handle handle);
ZORVA_EXPORT int CanYouHandleThisFile(char* fileName);
ZORVA_EXPORT int CanYouHandleThisFileW(atr::wcx::WChar* fileName);
ZORVA_EXPORT int GetPackerCaps();
ZORVA_EXPORT void SetProcessDataProc(atr::wcx::Handle handle, atr::wcx::ProcessDataProc callback);
ZORVA_EXPORT void SetProcessDataProcW(atr::wcx::Handle handle, atr::wcx::ProcessDataProcW callback);
ZORVA_EXPORT void SetChangeVolProc(atr::wcx::Handle handle, atr::wcx::ChangeVolProc callback);
ZORVA_EXPORT void SetChangeVolProcW(atr::wcx::Handle handle, atr::wcx::ChangeVolProcW callback);
ZORVA_EXPORT void PackSetDefaultParams(atr::wcx::PackDefaultParamStruct* params);
ZORVA_EXPORT int GetBackgroundFlags();
ZORVA_EXPORT int PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList,
                           int flags);
ZORVA_EXPORT int PackFilesW(atr::wcx::WChar* packedFile, atr::wcx::WChar* subPath,
                            atr::wcx::WChar* srcPath, atr::wcx::WChar* addList, int flags);
ZORVA_EXPORT int DeleteFiles(char* packedFile, char* deleteList);
ZORVA_EXPORT int DeleteFilesW(atr::wcx::WChar* packedFile, atr::wcx::WChar* deleteList);
ZORVA_EXPORT void ConfigurePacker(void* parent, void* dllInstance);
}
