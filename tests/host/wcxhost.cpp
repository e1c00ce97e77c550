// A small stand-in for the file manager: loads a packer plugin library and
// drives it the way the host does, printing what it sees. Built for Windows
// (run under Wine against zorva.wcx64, reading the records as Total Commander
// does) and natively (against zorva.wcx, reading them as Double Commander does
// on Linux). Entries print in one form on both, so that the two runs compare:
// "/" between folders, d/r for folder and read-only, the local time the host
// shows (to the even second, the resolution of DOS dates).
//
//   wcxhost PLUGIN [--interface 2.10] COMMAND [ARGS]
//   commands: caps | canhandle FILE | open FILE | list FILE [--ansi|--ex]
//             test FILE [--stop-after N] | extract FILE DESTDIR
//             pack FILE SRCDIR SUBPATH FLAGS ITEM... | delete FILE ITEM...
//
// The interface version goes to PackSetDefaultParams (2.22 unless given); the
// Linux host passes the wide record with the 64-bit modification time from
// 2.22 on and without it before.
#include "plugin/WcxApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace atr::wcx;

namespace {

using OpenArchiveFn = Handle (*)(OpenArchiveData*);
using OpenArchiveWFn = Handle (*)(OpenArchiveDataW*);
using ReadHeaderFn = int (*)(Handle, void*);
using ProcessFileWFn = int (*)(Handle, int, WChar*, WChar*);
using CloseArchiveFn = int (*)(Handle);
using CanHandleFn = int (*)(char*);
using CanHandleWFn = int (*)(WChar*);
using IntFn = int (*)();
using SetProcW = void (*)(Handle, ProcessDataProcW);
using SetDefaults = void (*)(PackDefaultParamStruct*);
using PackFilesWFn = int (*)(WChar*, WChar*, WChar*, WChar*, int);
using DeleteFilesWFn = int (*)(WChar*, WChar*);

void* gLibrary = nullptr;
unsigned gInterfaceHi = 2;
unsigned gInterfaceLow = 22;

void* symbol(const char* name) {
#if defined(_WIN32)
  void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(gLibrary), name));
#else
  void* p = dlsym(gLibrary, name);
#endif
  if (p == nullptr) {
    std::printf("missing export %s\n", name);
    std::exit(3);
  }
  return p;
}

template <class Fn> Fn fn(const char* name) { return reinterpret_cast<Fn>(symbol(name)); }

// ---- the header records as this host lays them out ---------------------------
// Both hosts put the names first and the integer fields right after them at the
// same places; they differ in the record's length (Total Commander aligns the
// comment pointer and the end, Double Commander packs), and newer Linux hosts
// append MfileTime to the wide record.
enum class Kind { Narrow, Ex, Wide };

struct Layout {
  std::size_t nameBytes; // ArcName (and FileName) capacity in bytes
  std::size_t size;      // bytes the host hands over
  bool ex;               // PackSizeHigh and UnpSizeHigh present
};

bool linuxHost() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

bool hostTakesModificationTime() {
  return linuxHost() && (gInterfaceHi > 2 || (gInterfaceHi == 2 && gInterfaceLow >= 22));
}

Layout layout(Kind kind) {
  switch (kind) {
  case Kind::Narrow:
    return {260, linuxHost() ? 576u : 584u, false};
  case Kind::Ex:
    return {1024, linuxHost() ? 3136u : 3144u, true};
  case Kind::Wide:
    break;
  }
  return {2048, linuxHost() ? (hostTakesModificationTime() ? 5192u : 5184u) : 5192u, true};
}

constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

struct Header {
  std::string name; // FileName in the common form
  unsigned size = 0;
  unsigned packSize = 0;
  int attr = 0;
  int time = 0;
  std::uint64_t modificationTime = 0;
};

template <class T> T field(const std::vector<unsigned char>& record, std::size_t offset) {
  T value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

// The host's separator becomes "/"; a Linux host expects "/" already and
// prints whatever it gets.
std::string commonPath(std::string name) {
  if (!linuxHost()) {
    for (char& c : name) {
      if (c == '\\') {
        c = '/';
      }
    }
  }
  return name;
}

std::string narrow(const WChar* s) {
  std::string out;
  for (; *s; ++s) {
    out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  }
  return out;
}

// Calls one ReadHeader variant with a cleared record of the host's length
// followed by guard bytes; a plugin that writes past the record is reported.
int readHeader(Handle h, Kind kind, Header& out) {
  static const char* const kExport[] = {"ReadHeader", "ReadHeaderEx", "ReadHeaderExW"};
  Layout l = layout(kind);
  std::vector<unsigned char> record(l.size + kGuard, kGuardByte);
  std::memset(record.data(), 0, l.size);
  int rc = fn<ReadHeaderFn>(kExport[static_cast<int>(kind)])(h, record.data());
  for (std::size_t i = l.size; i < record.size(); ++i) {
    if (record[i] != kGuardByte) {
      std::printf("%s wrote past its %zu-byte record\n", kExport[static_cast<int>(kind)], l.size);
      std::exit(4);
    }
  }
  if (rc != 0) {
    return rc;
  }
  std::size_t f = 2 * l.nameBytes; // Flags
  std::size_t step = l.ex ? 8 : 4; // PackSize(High), then UnpSize(High)
  out.packSize = field<unsigned>(record, f + 4);
  out.size = field<unsigned>(record, f + 4 + step);
  out.time = field<int>(record, f + 4 + 2 * step + 8);
  out.attr = field<int>(record, f + 4 + 2 * step + 20);
  if (kind == Kind::Wide) {
    std::vector<WChar> name(l.nameBytes / 2 + 1, 0);
    std::memcpy(name.data(), record.data() + l.nameBytes, l.nameBytes);
    out.name = commonPath(narrow(name.data()));
    if (l.size == 5192 && linuxHost()) {
      out.modificationTime = field<std::uint64_t>(record, 5184);
    }
  } else {
    std::string name(
        reinterpret_cast<const char*>(record.data() + l.nameBytes),
        strnlen(reinterpret_cast<const char*>(record.data() + l.nameBytes), l.nameBytes));
    out.name = commonPath(name);
  }
  return 0;
}

// The local time the host shows: Total Commander unpacks the DOS date, Double
// Commander on Linux takes MfileTime when set, else FileTime as seconds since
// 1970, in local time.
std::string shownTime(const Header& hd) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!linuxHost()) {
    auto t = static_cast<unsigned>(hd.time);
    year = static_cast<int>(t >> 25) + 1980;
    month = static_cast<int>((t >> 21) & 15);
    day = static_cast<int>((t >> 16) & 31);
    hour = static_cast<int>((t >> 11) & 31);
    minute = static_cast<int>((t >> 5) & 63);
    second = static_cast<int>(t & 31) * 2;
  } else {
#if !defined(_WIN32)
    std::time_t t = static_cast<std::time_t>(static_cast<unsigned>(hd.time));
    if (hd.modificationTime != 0) {
      t = static_cast<std::time_t>(hd.modificationTime / 10000000) - 11644473600LL;
    }
    struct tm tm {};
    localtime_r(&t, &tm);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    hour = tm.tm_hour;
    minute = tm.tm_min;
    second = tm.tm_sec & ~1;
#endif
  }
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

std::string shownKind(int attr) {
  bool directory = linuxHost() ? (attr & 0170000) == 0040000 : (attr & 0x10) != 0;
  bool readOnly = linuxHost() ? (attr & 0222) == 0 : (attr & 0x01) != 0;
  return std::string(directory ? "d" : "-") + (readOnly ? "r" : "-");
}

// Host paths: UTF-8 on the command line, UTF-16 for the W exports.
std::u16string widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) {
    out.push_back(static_cast<char16_t>(c)); // the checks use ASCII paths
  }
  return out;
}

int gProgressCalls = 0;
int gStopAfter = -1;
std::string gDest;

// The destination folder prints as DEST, separators as "/".
std::string portable(std::string name) {
  if (!gDest.empty() && name.compare(0, gDest.size(), gDest) == 0) {
    name = "DEST" + name.substr(gDest.size());
  }
  for (char& c : name) {
    if (c == '\\') {
      c = '/';
    }
  }
  return name;
}

int progressW(WChar* name, int size) {
  ++gProgressCalls;
  std::printf("progress %s %d\n", portable(narrow(name)).c_str(), size);
  return (gStopAfter >= 0 && gProgressCalls > gStopAfter) ? 0 : 1;
}

void announceInterface() {
  PackDefaultParamStruct params{};
  params.size = sizeof params;
  params.PluginInterfaceVersionHi = gInterfaceHi;
  params.PluginInterfaceVersionLow = gInterfaceLow;
  fn<SetDefaults>("PackSetDefaultParams")(&params);
}

Handle openW(const std::string& file) {
  std::u16string name = widen(file);
  OpenArchiveDataW data{};
  data.ArcName = name.data();
  data.OpenMode = 0; // list
  Handle h = fn<OpenArchiveWFn>("OpenArchiveW")(&data);
  std::printf("open %s result %d\n", h ? "ok" : "null", data.OpenResult);
  return h;
}

int listArchive(const std::string& file, const std::string& mode) {
  Kind kind = mode == "--ansi" ? Kind::Narrow : mode == "--ex" ? Kind::Ex : Kind::Wide;
  Handle h = nullptr;
  if (kind != Kind::Wide) {
    std::string name = file;
    OpenArchiveData data{};
    data.ArcName = name.data();
    h = fn<OpenArchiveFn>("OpenArchive")(&data);
    std::printf("open %s result %d\n", h ? "ok" : "null", data.OpenResult);
  } else {
    h = openW(file);
  }
  if (h == nullptr) {
    return 0;
  }
  auto process = fn<ProcessFileWFn>("ProcessFileW");
  for (;;) {
    Header hd;
    int rc = readHeader(h, kind, hd);
    if (rc != 0) {
      std::printf("end %d\n", rc);
      break;
    }
    std::printf("entry %s size %u pack %u attr %s time %s\n", hd.name.c_str(), hd.size, hd.packSize,
                shownKind(hd.attr).c_str(), shownTime(hd).c_str());
    int prc = process(h, kSkip, nullptr, nullptr);
    if (prc != 0) {
      std::printf("skip returned %d\n", prc);
    }
  }
  std::printf("close %d\n", fn<CloseArchiveFn>("CloseArchive")(h));
  return 0;
}

int walk(const std::string& file, int operation, const std::string& dest) {
  fn<SetProcW>("SetProcessDataProcW")(nullptr, &progressW);
  Handle h = openW(file);
  if (h == nullptr) {
    return 0;
  }
  auto process = fn<ProcessFileWFn>("ProcessFileW");
  for (;;) {
    Header hd;
    int rc = readHeader(h, Kind::Wide, hd);
    if (rc != 0) {
      std::printf("end %d\n", rc);
      break;
    }
    int prc = 0;
    if (operation == kExtract) {
      // The entry's own name as the host got it, separators and all.
      std::string hostName = hd.name;
      if (!linuxHost()) {
        for (char& c : hostName) {
          if (c == '/') {
            c = '\\';
          }
        }
      }
      std::u16string path = widen(dest);
      std::u16string entryName = widen(hostName);
      prc = process(h, kExtract, path.data(), entryName.data());
    } else {
      prc = process(h, kTest, nullptr, nullptr);
    }
    std::printf("process %s -> %d\n", hd.name.c_str(), prc);
    if (prc == kEAborted) {
      break;
    }
  }
  std::printf("close %d\n", fn<CloseArchiveFn>("CloseArchive")(h));
  return 0;
}

// A host list: each item zero-terminated, the list ended by an empty one.
std::u16string hostList(const std::vector<std::string>& items) {
  std::u16string list;
  for (const auto& item : items) {
    list += widen(item);
    list.push_back(0);
  }
  list.push_back(0);
  return list;
}

int pack(const std::vector<std::string>& args) {
  std::u16string file = widen(args[0]);
  std::u16string src = widen(args[1]);
  std::u16string sub = widen(args[2]);
  int flags = std::atoi(args[3].c_str());
  std::u16string list = hostList({args.begin() + 4, args.end()});
  int rc = fn<PackFilesWFn>("PackFilesW")(file.data(), sub.empty() ? nullptr : sub.data(),
                                          src.data(), list.data(), flags);
  std::printf("pack %d\n", rc);
  return 0;
}

int remove(const std::vector<std::string>& args) {
  std::u16string file = widen(args[0]);
  std::u16string list = hostList({args.begin() + 1, args.end()});
  std::printf("delete %d\n", fn<DeleteFilesWFn>("DeleteFilesW")(file.data(), list.data()));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wcxhost PLUGIN [--interface X.YY] COMMAND [ARGS]\n");
    return 2;
  }
#if defined(_WIN32)
  gLibrary = reinterpret_cast<void*>(LoadLibraryA(argv[1]));
#else
  gLibrary = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
#endif
  if (gLibrary == nullptr) {
    std::printf("cannot load %s\n", argv[1]);
    return 3;
  }
  int next = 2;
  if (std::string(argv[next]) == "--interface" && argc > next + 2) {
    unsigned hi = 0, low = 0;
    if (std::sscanf(argv[next + 1], "%u.%u", &hi, &low) != 2) {
      std::fprintf(stderr, "bad interface version %s\n", argv[next + 1]);
      return 2;
    }
    gInterfaceHi = hi;
    gInterfaceLow = low;
    next += 2;
  }
  announceInterface();
  std::string command = argv[next];
  std::vector<std::string> args(argv + next + 1, argv + argc);
  if (command == "caps") {
    std::printf("caps %d\n", fn<IntFn>("GetPackerCaps")());
    std::printf("background %d\n", fn<IntFn>("GetBackgroundFlags")());
    return 0;
  }
  if (args.empty()) {
    std::fprintf(stderr, "%s needs a file\n", command.c_str());
    return 2;
  }
  if (command == "canhandle") {
    std::string name = args[0];
    std::u16string wide = widen(args[0]);
    std::printf("canhandle %d %d\n", fn<CanHandleFn>("CanYouHandleThisFile")(name.data()),
                fn<CanHandleWFn>("CanYouHandleThisFileW")(wide.data()));
    return 0;
  }
  if (command == "open") {
    Handle h = openW(args[0]);
    if (h != nullptr) {
      fn<CloseArchiveFn>("CloseArchive")(h);
    }
    return 0;
  }
  if (command == "list") {
    return listArchive(args[0], args.size() > 1 ? args[1] : "");
  }
  if (command == "test") {
    if (args.size() > 2 && args[1] == "--stop-after") {
      gStopAfter = std::atoi(args[2].c_str());
    }
    return walk(args[0], kTest, "");
  }
  if (command == "extract" && args.size() > 1) {
    gDest = args[1];
    return walk(args[0], kExtract, args[1]);
  }
  if (command == "pack" && args.size() > 4) {
    return pack(args);
  }
  if (command == "delete" && args.size() > 1) {
    return remove(args);
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
