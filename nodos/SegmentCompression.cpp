#include "nodos/SegmentCompression.h"

#include "platform/AtrError.h"
#include "zx02/Zx02.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace atr {
namespace {

constexpr std::uint32_t kMinimumLength = 16;     // shorter segments stay raw
constexpr std::uint32_t kFirstExcluded = 0xC000; // segments ending here or above stay raw

struct Job {
  std::size_t file;
  std::size_t segment;
  std::uint32_t length;
};

std::vector<Job> chooseJobs(std::span<const XexFile> files) {
  std::vector<Job> jobs;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& segments = files[f].segments;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const XexSegment& segment = segments[s];
      if (segment.length() >= kMinimumLength && segment.end < kFirstExcluded) {
        jobs.push_back({f, s, segment.length()});
      }
    }
  }
  // Longest first, so that the threads finish close together.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& a, const Job& b) { return a.length > b.length; });
  return jobs;
}

// What the workers share: the jobs, the next job number, the result slots
// (one writer each) and the flags.
struct Work {
  std::span<const XexFile> files;
  std::vector<Job> jobs;
  CompressedSegments results;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> abandoned{false};

  void run() noexcept {
    while (!abandoned.load(std::memory_order_relaxed)) {
      const std::size_t k = next.fetch_add(1);
      if (k >= jobs.size()) {
        return;
      }
      const Job& job = jobs[k];
      try {
        const XexFile& file = files[job.file];
        const XexSegment& segment = file.segments[job.segment];
        const auto first = file.bytes.begin() + static_cast<std::ptrdiff_t>(segment.dataOffset);
        Bytes data(first, first + segment.length());
        results[job.file][job.segment] = zx02Compress(data, kZx02OffsetLimit);
      } catch (...) {
        failed.store(true);
        return;
      }
    }
  }
};

} // namespace

CompressedSegments compressSegments(std::span<const XexFile> files) {
  return compressSegments(files, platform::logicalProcessorCount());
}

CompressedSegments compressSegments(std::span<const XexFile> files, unsigned threads) {
  Work work;
  work.files = files;
  work.jobs = chooseJobs(files);
  work.results.resize(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    work.results[f].resize(files[f].segments.size());
  }
  const std::size_t total =
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(work.jobs.size(), 1));

  std::vector<std::thread> workers;
  bool started = true;
  try {
    workers.reserve(total - 1);
    for (std::size_t t = 1; t < total; ++t) {
      workers.emplace_back([&work] { work.run(); });
    }
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  if (started) {
    work.run();
  } else {
    work.abandoned.store(true);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (!started) {
    throw AtrError("ZX02: cannot start the compression threads");
  }
  if (work.failed.load()) {
    throw AtrError("ZX02: not enough memory");
  }
  return std::move(work.results);
}

} // namespace atr
