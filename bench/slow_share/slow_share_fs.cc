// kestrel-slow-share: a read-only passthrough of a folder, mounted with FUSE,
// that answers as a file server across a network would: every read costs a
// round trip plus its bytes over one link shared by all requests
// (link_model.h), every open, getattr and readdir a round trip. It counts the
// requests per file (share_stats.h) and writes them to --stats FILE on
// SIGUSR1 and at unmount; SIGUSR2 sets the counts back to zero.
//
//   kestrel-slow-share [--rtt-ms MS] [--mbps MB_PER_S] [--actimeo S]
//       [--stats FILE] SOURCE MOUNTPOINT [FUSE options: -f, -o max_threads=N]
//
// What it stands in for: a Windows share mounted with cifs while the business
// system has its files open for writing, so that the client holds no read
// lease (oplock). cifs with cache=strict then reads nothing from the page
// cache: each read() becomes SMB2 READ requests of at most rsize bytes, each a
// round trip to the server. Here the files are opened with direct_io and
// without keep_cache, so each read() of a client reaches this program as FUSE
// READ requests (of at most 1 MiB) and nothing is kept between them, as
// there. Attributes and names are kept by the kernel for --actimeo seconds
// (1 unless given, cifs's actimeo default), after which a getattr goes to the
// "server" again. Requests are served by many threads at once (64 unless -o
// max_threads says), so that concurrent readers overlap their round trips as
// SMB's credits let a client keep several requests in flight.

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>  // fuse_parse_cmdline

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/slow_share/link_model.h"
#include "bench/slow_share/share_stats.h"

namespace kestrel::slow_share {
namespace {

struct Options {
  double rtt_ms = 0.5;
  double mbps = 100;
  double actimeo = 1;
  const char* stats = nullptr;
  const char* source = nullptr;
  int show_help = 0;
};

const fuse_opt kOptionSpecs[] = {
    {"--rtt-ms=%lf", offsetof(Options, rtt_ms), 0},  {"--rtt-ms %lf", offsetof(Options, rtt_ms), 0},
    {"--mbps=%lf", offsetof(Options, mbps), 0},      {"--mbps %lf", offsetof(Options, mbps), 0},
    {"--actimeo=%lf", offsetof(Options, actimeo), 0}, {"--actimeo %lf", offsetof(Options, actimeo), 0},
    {"--stats=%s", offsetof(Options, stats), 0},     {"--stats %s", offsetof(Options, stats), 0},
    {"-h", offsetof(Options, show_help), 1},         {"--help", offsetof(Options, show_help), 1},
    FUSE_OPT_END,
};

// The mounted share: the source folder, the link to it and the counts.
struct Share {
  Share(int root_fd, std::chrono::nanoseconds rtt, double bytes_per_second) : root(root_fd), link(rtt, bytes_per_second) {}
  int root;  // the source folder, opened before the daemon leaves it
  LinkModel link;
  ShareStats stats;
  double actimeo = 1;
  std::string stats_file;  // absolute, or empty without --stats
  std::string header;
};

Share& TheShare() { return *static_cast<Share*>(fuse_get_context()->private_data); }

// The mount's "/a/b" as a path under the source folder.
const char* UnderRoot(const char* path) { return path[1] == '\0' ? "." : path + 1; }

// Counts a request that does not carry data, and answers it one round trip
// after `sent`; `result` (0 or -errno) is the answer.
int Answer(Share& share, const char* path, Request request, Clock::time_point sent, int result) {
  share.stats.Count(path, request);
  WaitUntil(sent + share.link.round_trip());
  return result;
}

// The block size a cifs mount reports (its bsize option's default), which
// is the size cp reads a file in.
constexpr blksize_t kShareBlockSize = 1 << 20;

int ErrnoOr(int ok) { return ok < 0 ? -errno : 0; }

void* Init(fuse_conn_info*, fuse_config* config) {
  Share& share = TheShare();
  config->direct_io = 1;  // every read() of a client reaches us: no page cache
  config->kernel_cache = 0;
  config->auto_cache = 0;
  config->use_ino = 1;
  config->attr_timeout = share.actimeo;
  config->entry_timeout = share.actimeo;
  return &share;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  Share& share = TheShare();
  ShareStats::InFlight busy(share.stats);
  const auto sent = Clock::now();
  const int ok = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st)
                               : ::fstatat(share.root, UnderRoot(path), st, AT_SYMLINK_NOFOLLOW);
  st->st_blksize = kShareBlockSize;
  return Answer(share, path, Request::kGetattr, sent, ErrnoOr(ok));
}

// Counted with getattr: one more request about a name.
int ReadLink(const char* path, char* buffer, std::size_t size) {
  Share& share = TheShare();
  ShareStats::InFlight busy(share.stats);
  const auto sent = Clock::now();
  const ssize_t n = ::readlinkat(share.root, UnderRoot(path), buffer, size - 1);
  if (n >= 0) buffer[n] = '\0';
  return Answer(share, path, Request::kGetattr, sent, n < 0 ? -errno : 0);
}

int Open(const char* path, fuse_file_info* fi) {
  Share& share = TheShare();
  ShareStats::InFlight busy(share.stats);
  const auto sent = Clock::now();
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return Answer(share, path, Request::kOpen, sent, -EROFS);
  const int fd = ::openat(share.root, UnderRoot(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Answer(share, path, Request::kOpen, sent, -errno);
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return Answer(share, path, Request::kOpen, sent, 0);
}

int Read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
  Share& share = TheShare();
  ShareStats::InFlight busy(share.stats);
  const auto sent = Clock::now();
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  if (n < 0) return Answer(share, path, Request::kRead, sent, -errno);
  share.stats.Count(path, Request::kRead, static_cast<std::uint64_t>(n));
  WaitUntil(share.link.Answer(sent, static_cast<std::uint64_t>(n)));
  return static_cast<int>(n);
}

int Release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  Share& share = TheShare();
  ShareStats::InFlight busy(share.stats);
  const auto sent = Clock::now();
  const int fd = ::openat(share.root, UnderRoot(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return Answer(share, path, Request::kReaddir, sent, -error);
  }
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return Answer(share, path, Request::kReaddir, sent, 0);
}

int StatFs(const char*, struct statvfs* st) { return ErrnoOr(::fstatvfs(TheShare().root, st)); }

void WriteStats(const Share& share) {
  if (share.stats_file.empty()) return;
  if (!share.stats.Write(share.stats_file, share.header)) {
    std::fprintf(stderr, "kestrel-slow-share: cannot write %s: %s\n", share.stats_file.c_str(), std::strerror(errno));
  }
}

// Serves SIGUSR1 (write the counts) and SIGUSR2 (forget them) until `stop`
// is set and a SIGUSR2 comes. The signals must be blocked in every thread.
void ServeSignals(Share& share, const std::atomic<bool>& stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (stop.load()) return;
    if (signal == SIGUSR1) WriteStats(share);
    else share.stats.Reset();
  }
}

std::string Absolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// The first argument that is no option is the source folder; the next one,
// the mount point, is left to FUSE.
int TakeSource(void* data, const char* arg, int key, fuse_args*) {
  auto* options = static_cast<Options*>(data);
  if (key == FUSE_OPT_KEY_NONOPT && options->source == nullptr) {
    options->source = arg;
    return 0;
  }
  return 1;
}

void Usage() {
  std::printf(
      "usage: kestrel-slow-share [options] SOURCE MOUNTPOINT\n"
      "  --rtt-ms MS      round trip of every request (default 0.5)\n"
      "  --mbps MB        bandwidth of the link in MB (10^6 bytes) a second, shared\n"
      "                   by all requests; 0 for no limit (default 100)\n"
      "  --actimeo S      seconds the kernel keeps attributes and names (default 1)\n"
      "  --stats FILE     where the counts go on SIGUSR1 and at unmount\n"
      "SIGUSR2 sets the counts to zero. FUSE's options follow:\n");
}

int Run(int argc, char* argv[]) {
  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  Options options;
  if (fuse_opt_parse(&args, &options, kOptionSpecs, TakeSource) != 0) return 2;
  // Many threads unless -o max_threads says otherwise (later options win).
  if (fuse_opt_insert_arg(&args, 1, "-omax_threads=64,ro,fsname=slow-share") != 0) return 2;
  fuse_cmdline_opts cmdline{};
  if (fuse_parse_cmdline(&args, &cmdline) != 0) return 2;
  if (options.show_help || cmdline.show_help) {
    Usage();
    fuse_cmdline_help();
    fuse_lib_help(&args);
    return 0;
  }
  if (options.source == nullptr || cmdline.mountpoint == nullptr || options.rtt_ms < 0 || options.mbps < 0 ||
      options.actimeo < 0) {
    Usage();
    return 2;
  }
  const int root = ::open(options.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::fprintf(stderr, "kestrel-slow-share: %s: %s\n", options.source, std::strerror(errno));
    return 1;
  }
  Share share(root, std::chrono::nanoseconds(static_cast<std::int64_t>(options.rtt_ms * 1e6)), options.mbps * 1e6);
  share.actimeo = options.actimeo;
  if (options.stats != nullptr) share.stats_file = Absolute(options.stats);
  char header[512];
  std::snprintf(header, sizeof header, "%s, round trip %g ms, %g MB/s", Absolute(options.source).c_str(),
                options.rtt_ms, options.mbps);
  share.header = header;

  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.readdir = ReadDir;
  ops.statfs = StatFs;
  fuse* fs = fuse_new(&args, &ops, sizeof ops, &share);
  if (fs == nullptr) return 1;
  int status = 1;
  if (fuse_mount(fs, cmdline.mountpoint) == 0) {
    if (fuse_daemonize(cmdline.foreground) == 0 && fuse_set_signal_handlers(fuse_get_session(fs)) == 0) {
      // Sleeps end within a microsecond, not the 50 us of the default slack:
      // a round trip of 0.5 ms must not become 0.55. Threads made later
      // inherit it, as they inherit the blocked signals.
      ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGUSR1);
      sigaddset(&set, SIGUSR2);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::atomic<bool> stop{false};
      std::thread signals([&] { ServeSignals(share, stop); });

      fuse_loop_config* loop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_clone_fd(loop, static_cast<unsigned>(cmdline.clone_fd));
      if (cmdline.max_idle_threads != UINT_MAX) fuse_loop_cfg_set_idle_threads(loop, cmdline.max_idle_threads);
      fuse_loop_cfg_set_max_threads(loop, cmdline.max_threads);
      status = cmdline.singlethread ? fuse_loop(fs) : fuse_loop_mt(fs, loop);
      fuse_loop_cfg_destroy(loop);

      stop.store(true);
      pthread_kill(signals.native_handle(), SIGUSR2);
      signals.join();
      fuse_remove_signal_handlers(fuse_get_session(fs));
    }
    fuse_unmount(fs);
  }
  fuse_destroy(fs);
  WriteStats(share);
  std::free(cmdline.mountpoint);
  fuse_opt_free_args(&args);
  return status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrel::slow_share

int main(int argc, char* argv[]) { return kestrel::slow_share::Run(argc, argv); }
