#include "nodos/SegmentCompression.h"

#include "platform/AtrError.h"
#include "zx02/Zx02.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace atr {
namespace {

constexpr std::uint32_t kMinimumLength = 16;     // shorter segments stay raw
constexpr std::uint32_t kFirstExcluded = 0xC000; // segments ending here or above stay raw
constexpr std::chrono::milliseconds kReportInterval{50};
constexpr std::chrono::milliseconds kWaitSlice{10};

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
// (one writer each), the bytes done and the flags. Only the calling thread
// reports progress.
struct Work {
  std::span<const XexFile> files;
  std::vector<Job> jobs;
  CompressedSegments results;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> abandoned{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<unsigned> running{0}; // workers still at work
  std::uint64_t total = 0;
  unsigned threadsPerJob = 1; // two when there are threads for two per job
  const CompressionProgress* progress = nullptr;
  bool stopped = false; // progress answered stop
  std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();

  // On the calling thread: tells progress how far the work is, now and then.
  void report() {
    if (progress == nullptr || !*progress || stopped) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport < kReportInterval) {
      return;
    }
    lastReport = now;
    if (!(*progress)(done.load(), total)) {
      stopped = true;
      abandoned.store(true);
    }
  }

  void run(bool caller) noexcept {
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
        std::size_t counted = 0;
        const Zx02Poll poll = [&](std::size_t parsed) {
          done.fetch_add(parsed - counted, std::memory_order_relaxed);
          counted = parsed;
          if (caller) {
            report();
          }
          return !abandoned.load(std::memory_order_relaxed);
        };
        std::optional<Bytes> packed = zx02Compress(data, kZx02OffsetLimit, poll, threadsPerJob);
        if (!packed) {
          return;
        }
        done.fetch_add(segment.length() - counted, std::memory_order_relaxed);
        results[job.file][job.segment] = std::move(*packed);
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
  return *compressSegments(files, threads, CompressionProgress{});
}

std::optional<CompressedSegments> compressSegments(std::span<const XexFile> files, unsigned threads,
                                                   const CompressionProgress& progress) {
  Work work;
  work.files = files;
  work.jobs = chooseJobs(files);
  work.progress = &progress;
  for (const Job& job : work.jobs) {
    work.total += job.length;
  }
  work.results.resize(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    work.results[f].resize(files[f].segments.size());
  }
  const std::size_t total =
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(work.jobs.size(), 1));
  // Few jobs on many processors: each job on two threads, never more threads
  // in all than asked for.
  if (!work.jobs.empty() && threads >= 2 * work.jobs.size()) {
    work.threadsPerJob = 2;
  }

  std::vector<std::thread> workers;
  bool started = true;
  try {
    workers.reserve(total - 1);
    for (std::size_t t = 1; t < total; ++t) {
      work.running.fetch_add(1);
      try {
        workers.emplace_back([&work] {
          work.run(false);
          work.running.fetch_sub(1);
        });
      } catch (...) {
        work.running.fetch_sub(1);
        throw;
      }
    }
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  if (started) {
    work.run(true);
    // The host hears on while the last segments are compressed elsewhere.
    while (progress && work.running.load() > 0) {
      std::this_thread::sleep_for(kWaitSlice);
      work.report();
    }
  } else {
    work.abandoned.store(true);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (!started) {
    throw AtrError("ZX02: cannot start the compression threads");
  }
  if (work.stopped) {
    return std::nullopt;
  }
  if (work.failed.load()) {
    throw AtrError("ZX02: not enough memory");
  }
  if (progress && !progress(work.total, work.total)) {
    return std::nullopt;
  }
  return std::move(work.results);
}

} // namespace atr
