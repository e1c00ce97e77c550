// The Atari name functions: properties, not only "no crash".
#include "fuzz/HarnessSupport.h"
#include "names/AtariNames.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

std::string rstripSpaces(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && p[n - 1] == ' ') {
    --n;
  }
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool retained(std::uint8_t c, bool keepCase) {
  if (!keepCase && c >= 'a' && c <= 'z') {
    return false;
  }
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '@' || c == '_' || c >= 0x80;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 11) {
    const std::uint8_t* name = data;
    const std::uint8_t* ext = data + 8;
    std::string host = atr::atariToHostName(name, ext);
    // A legal host name: printable ASCII, none of the forbidden characters.
    for (char c : host) {
      auto b = static_cast<std::uint8_t>(c);
      check(b >= 0x21 && b <= 0x7E && std::string("\\/:*?\"<>|").find(c) == std::string::npos);
    }
    // Never empty, never ending in a dot (which the host would drop), and at
    // most one literal dot: the one before the extension.
    check(!host.empty() && host.back() != '.');
    check(std::count(host.begin(), host.end(), '.') <= 1);
    // Reversible: splitting the host name gives back both stored fields.
    auto back = atr::splitAtariName(host);
    check(std::equal(back.name.begin(), back.name.end(), name));
    check(std::equal(back.ext.begin(), back.ext.end(), ext));
    std::string n = rstripSpaces(name, 8);
    std::string e = rstripSpaces(ext, 3);
    // Names made of retained characters survive the round trip to fields.
    bool plain = !n.empty();
    for (std::size_t i = 0; i < 8 && plain; ++i) {
      plain = i < n.size() ? retained(name[i], true) : name[i] == ' ';
    }
    for (std::size_t i = 0; i < 3 && plain; ++i) {
      plain = i < e.size() ? retained(ext[i], true) : ext[i] == ' ';
    }
    if (plain) {
      auto fields = atr::splitAtariName(atr::hostToAtariName(host, true));
      check(std::equal(fields.name.begin(), fields.name.end(), name));
      check(std::equal(fields.ext.begin(), fields.ext.end(), ext));
    }
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool keepCase : {false, true}) {
    std::string atari = atr::hostToAtariName(text, keepCase);
    std::size_t dot = atari.find('.');
    std::string base = atari.substr(0, dot);
    check(!base.empty() && base.size() <= 8);
    check(dot == std::string::npos || (atari.size() - dot - 1 >= 1 && atari.size() - dot - 1 <= 3));
    for (char c : atari) {
      check(c == '.' || retained(static_cast<std::uint8_t>(c), keepCase));
    }
    auto fields = atr::splitAtariName(atari);
    (void)fields;
  }
  check(atr::toUpperAscii(text).size() == text.size());
  check(atr::decodeEscapes(text).size() <= text.size());
  return 0;
}
