// boardsim [--board SPEC]... [--report FILE] [--transcript FILE]
//          [--catalogue DIR] [--usbfs-memory-mb N] -- PROGRAM [ARGS...]
//
// Puts emulated boards on an emulated USB bus, runs PROGRAM against it (under
// the umockdev preload), waits for it to end, writes the boards' report and
// the transcript as JSON, and exits with PROGRAM's exit status.
#include "boardsim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// There is no slash in the name, so the dynamic loader looks for it in its usual library folders.
constexpr const char* kPreload = "libumockdev-preload.so.0";
// Above this length a TMPDIR may push the testbed's socket paths past the
// 108 bytes of a Unix socket address.
constexpr size_t kMaxTmpdirLength = 40;

// The pid of PROGRAM while it runs, otherwise -1. forward_signal reads it, so main resets it after
// the wait; a late signal then cannot hit a pid the system has given to another process.
pid_t g_child = -1;

// Runs as a signal handler, where kill is allowed. The test matters: kill with pid -1 would signal
// every process the user may signal.
void forward_signal(int sig) {
  if (g_child > 0) kill(g_child, sig);
}

// Exits with status 2. A null reason, as for --help, prints the usage text alone. Callers rely on
// it not returning.
[[noreturn]] void usage(const char* why) {
  if (why) std::fprintf(stderr, "boardsim: %s\n", why);
  std::fprintf(stderr,
               "usage: boardsim [--board SPEC]... [--report FILE] [--transcript FILE]\n"
               "                [--catalogue DIR] [--usbfs-memory-mb N] -- PROGRAM [ARGS...]\n"
               "SPEC: kind=K7r,mode=rom|loader,info=NoRm|AuTo|TeSt|StOp,serial=...,program-ms=...\n"
               "      (see tests/boardsim/README.md); FILE '-' is standard output.\n");
  std::exit(2);
}

// Returns false when the file cannot be opened, because the stream is then already in a failed
// state.
bool write_text(const std::string& path, const std::string& text) {
  if (path == "-") {
    std::cout << text << std::flush;
    return true;
  }
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> specs;
  std::string report_path, transcript_path, catalogue;
  unsigned usbfs_memory_mb = boardsim::kDefaultUsbfsMemoryMb;
  // Index of PROGRAM in argv; it stays -1 when no "--" was given.
  int program = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option. It captures i by reference, so the loop steps
    // over the value.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--") {
      program = i + 1;
      break;
    } else if (a == "--board") {
      specs.push_back(value());
    } else if (a == "--report") {
      report_path = value();
    } else if (a == "--transcript") {
      transcript_path = value();
    } else if (a == "--catalogue") {
      catalogue = value();
    } else if (a == "--usbfs-memory-mb") {
      const std::string text = value();
      char* end = nullptr;
      const unsigned long mb = std::strtoul(text.c_str(), &end, 10);
      // strtoul stops at the first character that is not a digit, so "16x" leaves *end at 'x'. The
      // upper bound keeps the cast below from dropping bits.
      if (text.empty() || *end || mb > 0xFFFFFFFFul) usage(("bad --usbfs-memory-mb " + text).c_str());
      usbfs_memory_mb = static_cast<unsigned>(mb);
    } else if (a == "-h" || a == "--help") {
      usage(nullptr);
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  // A "--" in last place gives program == argc, with nothing to run.
  if (program < 0 || program >= argc) usage("no PROGRAM after --");

  // Boards and uevents need this process under the umockdev preload.
  if (!boardsim::Bus::preload_active()) {
    const char* old = std::getenv("LD_PRELOAD");
    std::string preload = kPreload;
    // The caller's own preloads stay in force, after ours.
    if (old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // The loader reads LD_PRELOAD only when a process starts, hence the exec of the same binary
    // with the same arguments. It returns only on failure.
    execv("/proc/self/exe", argv);
    std::perror("boardsim: re-executing under the umockdev preload");
    return 2;
  }

  // A short temporary folder for the testbed; PROGRAM keeps the caller's.
  const char* tmp = std::getenv("TMPDIR");
  // A copy, since the setenv below may invalidate the pointer from getenv. had_tmpdir tells an
  // unset variable from an empty one.
  std::string caller_tmpdir = tmp ? tmp : "";
  bool had_tmpdir = tmp != nullptr;
  std::string own_tmp;
  if (std::string(tmp ? tmp : "/tmp").size() > kMaxTmpdirLength) {
    char templ[] = "/tmp/bsim.XXXXXX";
    if (!mkdtemp(templ)) {
      std::perror("boardsim: mkdtemp");
      return 2;
    }
    own_tmp = templ;
    setenv("TMPDIR", own_tmp.c_str(), 1);
  }

  int status = 0;
  {
    boardsim::BusOptions options;
    options.catalogue = catalogue;
    options.usbfs_memory_mb = usbfs_memory_mb;
    // Lives in this inner block so that it is destroyed before the rmdir below, which removes only
    // an empty folder.
    boardsim::Bus bus(options);
    try {
      for (const std::string& spec : specs) bus.add_board(spec);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "boardsim: %s\n", e.what());
      return 2;
    }

    // The flags stay zero, without SA_RESTART, so a signal interrupts waitpid and the loop there
    // has to retry on EINTR.
    struct sigaction sa {};
    sa.sa_handler = forward_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

    g_child = fork();
    if (g_child < 0) {
      std::perror("boardsim: fork");
      return 2;
    }
    if (g_child == 0) {
      if (!own_tmp.empty()) {
        if (had_tmpdir) setenv("TMPDIR", caller_tmpdir.c_str(), 1);
        else unsetenv("TMPDIR");
      }
      execvp(argv[program], argv + program);
      std::fprintf(stderr, "boardsim: cannot run %s: %s\n", argv[program], std::strerror(errno));
      // _exit skips exit handlers and the flushing of stdio buffers copied from the parent. 127 is
      // the shell's status for a command it cannot find.
      _exit(127);
    }
    bus.trust_process(g_child);
    while (waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = -1;

    bool ok = true;
    // &= evaluates its right side in any case, so a failed report does not keep the transcript
    // from being written.
    if (!report_path.empty()) ok &= write_text(report_path, bus.report_json());
    if (!transcript_path.empty()) ok &= write_text(transcript_path, bus.transcript_json());
    for (boardsim::Board* b : bus.boards()) {
      boardsim::Report r = b->report();
      std::fprintf(stderr, "boardsim: board %d (%s): %s, %zu address(es), %zu image(s) programmed%s\n",
                   r.board, r.kind.c_str(), boardsim::phase_name(r.phase), r.presences.size(),
                   r.programs.size(),
                   r.protocol_errors.empty() ? "" : ", protocol errors (see the report)");
    }
    if (!ok) std::fprintf(stderr, "boardsim: could not write the report or transcript\n");
  }
  if (!own_tmp.empty()) rmdir(own_tmp.c_str());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a PROGRAM ended by SIGTERM, signal 15, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
