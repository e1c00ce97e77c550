// A small stand-in for the file manager: loads a packer plugin library and
// drives it the way the host does, printing what it sees. Built for Windows
// (run under Wine against zorva.wcx64) and natively (against zorva.wcx).
//
//   wcxhost PLUGIN caps
//   wcxhost PLUGIN canhandle FILE
//   wcxhost PLUGIN open FILE
//   wcxhost PLUGIN list FILE [--ansi|--ex]
//   wcxhost PLUGIN test FILE [--stop-after N]
//   wcxhost PLUGIN extract FILE DESTDIR
//   wcxhost PLUGIN pack FILE SRCDIR SUBPATH FLAGS ITEM...
//   wcxhost PLUGIN delete FILE ITEM...
#include "plugin/WcxApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using ReadHeaderFn = int (*)(Handle, HeaderData*);
using ReadHeaderExFn = int (*)(Handle, HeaderDataEx*);
using ReadHeaderExWFn = int (*)(Handle, HeaderDataExW*);
using ProcessFileFn = int (*)(Handle, int, char*, char*);
using ProcessFileWFn = int (*)(Handle, int, WChar*, WChar*);
using CloseArchiveFn = int (*)(Handle);
using CanHandleFn = int (*)(char*);
using CanHandleWFn = int (*)(WChar*);
using IntFn = int (*)();
using SetProcW = void (*)(Handle, ProcessDataProcW);
using PackFilesWFn = int (*)(WChar*, WChar*, WChar*, WChar*, int);
using DeleteFilesWFn = int (*)(WChar*, WChar*);

void* gLibrary = nullptr;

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

// Host paths: UTF-8 on the command line, UTF-16 for the W exports.
std::u16string widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) {
    out.push_back(static_cast<char16_t>(c)); // the checks use ASCII paths
  }
  return out;
}

std::string narrow(const WChar* s) {
  std::string out;
  for (; *s; ++s) {
    out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  }
  return out;
}

int gProgressCalls = 0;
int gStopAfter = -1;
std::string gDest;

// The destination folder prints as DEST and separators as "/", so that runs
// on Windows and on Linux print the same lines.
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

Handle openW(const std::string& file) {
  std::u16string name = widen(file);
  OpenArchiveDataW data{};
  data.ArcName = name.data();
  data.OpenMode = 0; // list
  Handle h = fn<OpenArchiveWFn>("OpenArchiveW")(&data);
  std::printf("open %s result %d\n", h ? "ok" : "null", data.OpenResult);
  return h;
}

void printEntry(const char* name, int attr, unsigned size, unsigned packSize, int time) {
  std::printf("entry %s size %u pack %u attr 0x%02x time 0x%08x\n", name, size, packSize, attr,
              static_cast<unsigned>(time));
}

int listArchive(const std::string& file, const std::string& mode) {
  Handle h = nullptr;
  if (mode == "--ansi" || mode == "--ex") {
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
    int rc = 0;
    if (mode == "--ansi") {
      HeaderData hd{};
      rc = fn<ReadHeaderFn>("ReadHeader")(h, &hd);
      if (rc == 0) {
        printEntry(hd.FileName, hd.FileAttr, static_cast<unsigned>(hd.UnpSize),
                   static_cast<unsigned>(hd.PackSize), hd.FileTime);
      }
    } else if (mode == "--ex") {
      HeaderDataEx hd{};
      rc = fn<ReadHeaderExFn>("ReadHeaderEx")(h, &hd);
      if (rc == 0) {
        printEntry(hd.FileName, hd.FileAttr, hd.UnpSize, hd.PackSize, hd.FileTime);
      }
    } else {
      HeaderDataExW hd{};
      rc = fn<ReadHeaderExWFn>("ReadHeaderExW")(h, &hd);
      if (rc == 0) {
        printEntry(narrow(hd.FileName).c_str(), hd.FileAttr, hd.UnpSize, hd.PackSize, hd.FileTime);
      }
    }
    if (rc != 0) {
      std::printf("end %d\n", rc);
      break;
    }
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
  auto readHeader = fn<ReadHeaderExWFn>("ReadHeaderExW");
  auto process = fn<ProcessFileWFn>("ProcessFileW");
  for (;;) {
    HeaderDataExW hd{};
    int rc = readHeader(h, &hd);
    if (rc != 0) {
      std::printf("end %d\n", rc);
      break;
    }
    std::string name = narrow(hd.FileName);
    int prc = 0;
    if (operation == kExtract) {
      std::u16string path = widen(dest);
      std::u16string entryName(hd.FileName);
      prc = process(h, kExtract, path.data(), entryName.data());
    } else {
      prc = process(h, kTest, nullptr, nullptr);
    }
    std::printf("process %s -> %d\n", name.c_str(), prc);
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
    std::fprintf(stderr, "usage: wcxhost PLUGIN COMMAND [ARGS]\n");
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
  std::string command = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);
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
