#pragma once
// Atari binary load files (XEX): a $FF $FF marker, then segments of
// start, end (little-endian words) and end - start + 1 data bytes.
#include "platform/Bytes.h"
#include "platform/Platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace atr {

struct XexSegment {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint64_t dataOffset = 0; // first data byte in XexFile::bytes

  std::uint32_t length() const { return end - start + 1; }
};

struct XexFile {
  Bytes bytes; // the whole file, unchanged
  std::vector<XexSegment> segments;
  std::uint32_t firstAddress = 0;
  std::uint32_t runAddressValue = 0;
  bool hasRunAddress = false;

  // Where the program starts: RUNAD when a segment sets it, else the first
  // segment's start.
  std::uint32_t runAddress() const { return hasRunAddress ? runAddressValue : firstAddress; }
};

// The whole host file; "cannot open " + path when it cannot be opened.
Bytes readHostFile(const platform::HostString& path);

// The file name of a host path (after its last "\", "/" or ":"), in UTF-8,
// as messages name a file.
std::string hostFileName(const platform::HostString& path);

// Checks and splits a binary load file. path names the file in the message
// for a file that is none (no marker, no segments); with nameTheFile the
// other messages name it too, at their end in parentheses (which of a menu's
// programs is at fault).
XexFile parseXex(Bytes bytes, const platform::HostString& path, bool nameTheFile = false);

} // namespace atr
