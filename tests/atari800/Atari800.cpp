#include "atari800/Atari800.h"

#include "platform/AtrError.h"
#include "support/TempDir.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace atr::atari800 {

namespace {

constexpr std::uint16_t kColdStartPortbStore = 0xEF19; // AltirraOS: STX PORTB
constexpr std::uint16_t kRtclok = 0x0012;
constexpr std::size_t kAddressSpace = 0x10000;
constexpr std::size_t kDumpBytes = 256;     // one M command shows 16 lines of 16
constexpr std::size_t kPokeChunk = 32;      // the monitor reads lines of up to 127 characters
constexpr rlim_t kLargestOutput = 64 << 20; // a run that writes more has gone wrong

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

std::string hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// The monitor commands, one a line, that the steps ask for.
std::string monitorScript(const Options& options) {
  std::string script;
  auto line = [&script](const std::string& text) { script += text + "\n"; };
  if (options.basic) {
    line("SETX FD");
    line("BPC " + hex4(options.steps.front().at));
    line("CONT");
  }
  for (std::size_t i = 0; i < options.steps.size(); ++i) {
    const Step& step = options.steps[i];
    line("M " + hex4(kRtclok));
    for (const Range& range : step.reads) {
      for (std::size_t done = 0; done < range.length; done += kDumpBytes) {
        line("M " + hex4(static_cast<unsigned>(range.start + done)));
      }
    }
    for (const Poke& poke : step.pokes) {
      for (std::size_t done = 0; done < poke.bytes.size(); done += kPokeChunk) {
        std::string command = "C " + hex4(static_cast<unsigned>(poke.address + done));
        for (std::size_t k = done; k < poke.bytes.size() && k < done + kPokeChunk; ++k) {
          command += " " + hex2(poke.bytes[k]);
        }
        line(command);
      }
    }
    if (i + 1 < options.steps.size()) {
      line("BPC " + hex4(options.steps[i + 1].at));
      line("CONT");
    } else {
      line("QUIT");
    }
  }
  return script;
}

std::string diskName(std::size_t index, const Bytes& image) {
  const auto startsWith = [&image](std::uint8_t a, std::uint8_t b) {
    return image.size() >= 2 && image[0] == a && image[1] == b;
  };
  const char* ending = startsWith(0x96, 0x02) ? ".atr" : startsWith(0x1F, 0x8B) ? ".atz" : ".xfd";
  return "d" + std::to_string(index + 1) + ending;
}

// The emulator as a child process in a process group of its own; killed
// with the group unless it has been waited for.
class Child {
public:
  Child(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("TERM=")) {
        env.emplace_back(entry);
      }
    }
    // No configuration but the run's own; a plain terminal for readline.
    env.push_back("HOME=" + folder.string());
    env.push_back("TERM=dumb");
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
      envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const std::string dir = folder.string();
    const std::string in = (folder / "monitor.in").string();
    const std::string out = (folder / "monitor.out").string();
    const std::string err = (folder / "monitor.err").string();

    pid_ = ::fork();
    if (pid_ < 0) {
      throw AtrError("cannot start atari800");
    }
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      ::setpgid(0, 0);
      const int inFd = ::open(in.c_str(), O_RDONLY);
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (inFd < 0 || outFd < 0 || errFd < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(inFd, 0) < 0 ||
          ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
        ::_exit(126);
      }
      const rlimit limit{kLargestOutput, kLargestOutput};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill();
    }
  }

  // Waits until the child ends or the time is up (then kills it); the exit
  // status, or nullopt after a kill.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      siginfo_t info{};
      const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc == 0 && info.si_pid == pid_) {
        // Ended; not yet reaped, so the group is still its own: anything it
        // left behind there goes with it.
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
      }
      if (rc < 0 && errno != EINTR) {
        kill();
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill();
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

private:
  void kill() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

// The last count lines of text.
std::string lastLines(const std::string& text, int count) {
  std::size_t start = text.size();
  if (start > 0 && text[start - 1] == '\n') {
    --start;
  }
  for (int n = 0; n < count; ++n) {
    const std::size_t nl = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
    if (nl == std::string::npos) {
      return text;
    }
    start = nl;
  }
  return text.substr(start + 1);
}

} // namespace

std::optional<std::string> unavailable() {
  const char* path = std::getenv("ZORVA_ATARI800");
  if (path == nullptr || *path == '\0') {
    return std::string("the emulator stage runs these (tests/atari800/stage.sh, or "
                       "ctest --preset atari800 after building the emulator)");
  }
  if (::access(path, X_OK) != 0) {
    return std::string("no emulator at ") + path +
           " (tests/atari800/stage.sh builds it from ../shared/tools/atari800)";
  }
  return std::nullopt;
}

sim::Assembled program(const std::string& name) {
  return sim::loadAssembled(std::string(ZORVA_ATARI800_PROGRAMS) + "/atari800_" + name);
}

Poke keyPress(std::uint8_t keyCode) { return {kCh, Bytes{keyCode}}; }

const MonitorStop& Outcome::stop(std::size_t i) const {
  if (i >= stops.size()) {
    throw AtrError("the emulator did not reach stop " + std::to_string(i + 1) + "\n" + report());
  }
  return stops[i];
}

const MonitorStop& Outcome::last() const {
  if (stops.empty()) {
    throw AtrError("the emulator did not stop at all\n" + report());
  }
  return stops.back();
}

std::string Outcome::report() const {
  std::string text = finished ? "finished" : (timedOut ? "timed out" : "did not finish");
  text += "; " + std::to_string(stops.size()) + " stop(s)\n";
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const MonitorStop& s = stops[i];
    text += "  stop " + std::to_string(i + 1) + ": " + describe(s.registers);
    if (s.illegalOpcode) {
      text += " (illegal opcode)";
    }
    if (s.memory.has(0x12) && s.memory.has(0x14)) {
      text += " frames " + std::to_string(s.frames());
    }
    text += "\n";
  }
  text += "command: " + commandLine + "\nscript:\n" + script;
  text += "output (end):\n" + lastLines(output, 30);
  if (!errors.empty()) {
    text += "errors:\n" + lastLines(errors, 10);
  }
  return text;
}

Outcome run(const Options& options) {
  if (auto why = unavailable()) {
    throw AtrError(*why);
  }
  if (options.steps.empty()) {
    throw AtrError("an emulator run needs at least one step");
  }
  if (options.disks.size() > 8) {
    throw AtrError("the emulator has drives D1 to D8");
  }
  for (const Step& step : options.steps) {
    for (const Range& range : step.reads) {
      if (range.length > kAddressSpace) {
        throw AtrError("a memory range is longer than the address space");
      }
    }
    for (const Poke& poke : step.pokes) {
      if (poke.bytes.size() > kAddressSpace) {
        throw AtrError("a memory change is longer than the address space");
      }
    }
  }
  test::TempDir dir;
  Outcome outcome;
  outcome.script = monitorScript(options);
  dir.write("monitor.in", Bytes(outcome.script.begin(), outcome.script.end()));
  // An empty configuration of its own: the emulator's defaults, and it
  // looks neither beside its binary nor in HOME.
  dir.write("atari800.cfg", {});

  std::vector<std::string> args{std::getenv("ZORVA_ATARI800"),
                                "-config",
                                "atari800.cfg",
                                "-pal",
                                "-xl",
                                "-xl-rev",
                                "altirra"};
  if (options.basic) {
    args.insert(args.end(), {"-basic", "-basic-rev", "altirra"});
  } else {
    args.push_back("-nobasic");
  }
  if (!options.sioPatch) {
    args.push_back("-nopatch");
  }
  if (options.turbo) {
    args.push_back("-turbo");
  }
  args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
  args.push_back("-bpc");
  args.push_back(hex4(options.basic ? kColdStartPortbStore : options.steps.front().at));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < options.disks.size(); ++i) {
    names.push_back(diskName(i, options.disks[i]));
    dir.write(names.back(), options.disks[i]);
    args.push_back(names.back());
  }
  for (const std::string& a : args) {
    outcome.commandLine += (outcome.commandLine.empty() ? "" : " ") + a;
  }

  std::optional<int> status;
  {
    Child child(args, dir.path());
    status = child.wait(options.timeout);
  }
  outcome.timedOut = !status;
  const Bytes out = dir.read("monitor.out");
  const Bytes err = dir.read("monitor.err");
  outcome.output.assign(out.begin(), out.end());
  outcome.errors.assign(err.begin(), err.end());
  for (const std::string& name : names) {
    outcome.disks.push_back(dir.read(name));
  }

  outcome.stops = parseMonitorOutput(outcome.output);
  bool basicStop = true;
  if (options.basic) {
    basicStop =
        !outcome.stops.empty() && outcome.stops.front().registers.pc == kColdStartPortbStore;
    if (basicStop) {
      outcome.stops.erase(outcome.stops.begin());
    }
  }
  bool inOrder = basicStop && outcome.stops.size() == options.steps.size();
  for (std::size_t i = 0; inOrder && i < options.steps.size(); ++i) {
    inOrder = outcome.stops[i].registers.pc == options.steps[i].at;
  }
  outcome.finished = inOrder && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return outcome;
}

} // namespace atr::atari800
