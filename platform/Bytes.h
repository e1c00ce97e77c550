#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace atr {

// File contents, sector data and whole image files travel as Bytes.
using Bytes = std::vector<std::uint8_t>;

// Gives out memory like std::allocator, but an element made without a value
// is left as the memory was: resize(n) and a count-only constructor do not
// clear what a read is about to overwrite.
template <class T> struct UnclearedAllocator {
  using value_type = T;
  UnclearedAllocator() = default;
  template <class U> UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
  template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <class U> bool operator==(const UnclearedAllocator<U>&) const noexcept { return true; }
};

// A disk image's sector data: 16 MB of it are read whole when an image is
// opened, and clearing them first would cost about as much again as the read.
// Whoever grows it gives the new bytes' value (resize(n, 0)); everything
// else is as with Bytes.
#if defined(ZORVA_FUZZING)
// The fuzzer's build takes the plain vector: with an allocator of its own, a
// vector copies and frees element by element, and under the sanitizers every
// image copy became a checked loop over its bytes. What grows without a value
// is overwritten at once, so the two hold the same bytes.
using SectorBytes = Bytes;
#else
using SectorBytes = std::vector<std::uint8_t, UnclearedAllocator<std::uint8_t>>;
#endif

} // namespace atr
