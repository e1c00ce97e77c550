#pragma once
// The host's packer-plugin interface (64-bit WCX), declared from its published
// record layouts and codes. Wide strings are UTF-16 (the host's WCHAR).
// Total Commander on Windows lays the records out with natural alignment;
// Double Commander on Linux declares them packed, without any padding.
#include <cstddef>
#include <cstdint>

namespace atr::wcx {

using WChar = char16_t;
using Handle = void*;

// Return codes.
constexpr int kOk = 0;
constexpr int kEndArchive = 10;
constexpr int kNoMemory = 11;
constexpr int kBadData = 12;
constexpr int kBadArchive = 13;
constexpr int kUnknownFormat = 14;
constexpr int kEOpen = 15;
constexpr int kECreate = 16;
constexpr int kEClose = 17;
constexpr int kERead = 18;
constexpr int kEWrite = 19;
constexpr int kSmallBuf = 20;
constexpr int kEAborted = 21;
constexpr int kNoFiles = 22;
constexpr int kTooManyFiles = 23;
constexpr int kNotSupported = 24;

// ProcessFile operations.
constexpr int kSkip = 0;
constexpr int kTest = 1;
constexpr int kExtract = 2;

// PackFiles flags.
constexpr int kPackMoveFiles = 1;
constexpr int kPackSavePaths = 2;

// GetPackerCaps flags.
constexpr int kCapsNew = 1;
constexpr int kCapsModify = 2;
constexpr int kCapsMultiple = 4;
constexpr int kCapsDelete = 8;
constexpr int kCapsOptions = 16;
constexpr int kCapsMemPack = 32;
constexpr int kCapsByContent = 64;
constexpr int kCapsSearchText = 128;

#if !defined(_WIN32)
#pragma pack(push, 1)
#endif

struct OpenArchiveData {
  char* ArcName;
  int OpenMode;
  int OpenResult;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

struct OpenArchiveDataW {
  WChar* ArcName;
  int OpenMode;
  int OpenResult;
  WChar* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

struct HeaderData {
  char ArcName[260];
  char FileName[260];
  int Flags;
  int PackSize;
  int UnpSize;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

struct HeaderDataEx {
  char ArcName[1024];
  char FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};

struct HeaderDataExW {
  WChar ArcName[1024];
  WChar FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};

#if !defined(_WIN32)
// Linux hosts from interface 2.22 on append the modification time, a UTC file
// time (100-nanosecond intervals since 1601), to the wide record.
struct HeaderDataExWTime {
  HeaderDataExW header;
  std::uint64_t MfileTime;
};

#pragma pack(pop)
#endif

struct PackDefaultParamStruct {
  int size;
  std::uint32_t PluginInterfaceVersionLow;
  std::uint32_t PluginInterfaceVersionHi;
  char DefaultIniName[260];
};

using ProcessDataProc = int (*)(char* fileName, int size);
using ProcessDataProcW = int (*)(WChar* fileName, int size);
using ChangeVolProc = int (*)(char* arcName, int mode);
using ChangeVolProcW = int (*)(WChar* arcName, int mode);

#if defined(_WIN32) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(HeaderData) == 584);
static_assert(offsetof(HeaderData, FileName) == 260);
static_assert(offsetof(HeaderData, Flags) == 520);
static_assert(offsetof(HeaderData, PackSize) == 524);
static_assert(offsetof(HeaderData, UnpSize) == 528);
static_assert(offsetof(HeaderData, FileTime) == 540);
static_assert(offsetof(HeaderData, FileAttr) == 552);
static_assert(sizeof(HeaderDataEx) == 3144);
static_assert(offsetof(HeaderDataEx, Flags) == 2048);
static_assert(offsetof(HeaderDataEx, PackSize) == 2052);
static_assert(offsetof(HeaderDataEx, PackSizeHigh) == 2056);
static_assert(offsetof(HeaderDataEx, UnpSize) == 2060);
static_assert(offsetof(HeaderDataEx, UnpSizeHigh) == 2064);
static_assert(offsetof(HeaderDataEx, FileTime) == 2076);
static_assert(offsetof(HeaderDataEx, FileAttr) == 2088);
static_assert(sizeof(HeaderDataExW) == 5192);
static_assert(offsetof(HeaderDataExW, Flags) == 4096);
static_assert(offsetof(HeaderDataExW, UnpSize) == 4108);
static_assert(offsetof(HeaderDataExW, FileTime) == 4124);
static_assert(offsetof(HeaderDataExW, FileAttr) == 4136);
static_assert(sizeof(OpenArchiveData) == 40);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(HeaderData) == 576);
static_assert(offsetof(HeaderData, FileName) == 260);
static_assert(offsetof(HeaderData, Flags) == 520);
static_assert(offsetof(HeaderData, PackSize) == 524);
static_assert(offsetof(HeaderData, UnpSize) == 528);
static_assert(offsetof(HeaderData, FileTime) == 540);
static_assert(offsetof(HeaderData, FileAttr) == 552);
static_assert(offsetof(HeaderData, CmtBuf) == 556);
static_assert(sizeof(HeaderDataEx) == 3136);
static_assert(offsetof(HeaderDataEx, Flags) == 2048);
static_assert(offsetof(HeaderDataEx, PackSize) == 2052);
static_assert(offsetof(HeaderDataEx, PackSizeHigh) == 2056);
static_assert(offsetof(HeaderDataEx, UnpSize) == 2060);
static_assert(offsetof(HeaderDataEx, UnpSizeHigh) == 2064);
static_assert(offsetof(HeaderDataEx, FileTime) == 2076);
static_assert(offsetof(HeaderDataEx, FileAttr) == 2088);
static_assert(offsetof(HeaderDataEx, CmtBuf) == 2092);
static_assert(offsetof(HeaderDataEx, Reserved) == 2112);
static_assert(sizeof(HeaderDataExW) == 5184);
static_assert(offsetof(HeaderDataExW, Flags) == 4096);
static_assert(offsetof(HeaderDataExW, UnpSize) == 4108);
static_assert(offsetof(HeaderDataExW, FileTime) == 4124);
static_assert(offsetof(HeaderDataExW, FileAttr) == 4136);
static_assert(offsetof(HeaderDataExW, CmtBuf) == 4140);
static_assert(offsetof(HeaderDataExW, Reserved) == 4160);
static_assert(sizeof(HeaderDataExWTime) == 5192);
static_assert(offsetof(HeaderDataExWTime, MfileTime) == 5184);
static_assert(sizeof(OpenArchiveData) == 36);
static_assert(offsetof(OpenArchiveData, OpenResult) == 12);
static_assert(sizeof(OpenArchiveDataW) == 36);
static_assert(offsetof(OpenArchiveDataW, OpenResult) == 12);
static_assert(sizeof(PackDefaultParamStruct) == 272);
#endif

} // namespace atr::wcx
