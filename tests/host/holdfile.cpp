// Holds a file open for reading and writing, sharing both, the way an emulator
// keeps a mounted disk image open, until a release file appears (at most one
// minute). Windows only: POSIX has no share modes.
//
//   holdfile FILE RELEASE
// Prints "holding" once the file is open.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: holdfile FILE RELEASE\n");
    return 2;
  }
  HANDLE file =
      CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("cannot open %s\n", argv[1]);
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  constexpr int kSteps = 600; // 100 ms each
  for (int i = 0; i < kSteps && GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
  CloseHandle(file);
  std::printf("released\n");
  return 0;
}
