#include "engine/share_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <thread>

#include "engine/share_reads.h"
#include "platform/regular_file.h"

namespace kestrel::engine {

namespace fs = std::filesystem;

namespace {

// The bytes at the start of a logical file that are looked at again on the
// share after its copy: an index's header (its counts, root and free chain)
// or record zero of a file of records, with room to spare.
constexpr std::size_t kCheckedBytes = 4096;

constexpr std::size_t kPageSize = 4096;

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw EngineError(err::kPathAccess, "ShareSnapshot", "Path/File access error: " + path + ": " + what);
}

// A file as stat sees it: what an in-place rewrite or a replacement changes.
struct FileState {
  bool there = false;
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{}, changed{};

  bool operator==(const FileState& other) const {
    return there == other.there && size == other.size && device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileState StateOf(const struct stat& info) {
  FileState state;
  state.there = true;
  state.size = info.st_size;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.modified = info.st_mtim;
  state.changed = info.st_ctim;
  return state;
}

FileState StateOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return StateOf(info);
}

FileState StateOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  return StateOf(info);
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads `size` bytes at `offset` of the share's file `fd` into `out`, each
// read call counted as the share's; fewer at its end.
std::size_t ReadShare(int fd, const std::string& share_path, char* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(share_path, std::strerror(errno));
    }
    ShareReads::Process().Add(share_path, static_cast<std::uint64_t>(n));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}


// Copies the first `size` bytes of the share's file `in` to `dest`, in
// reads of options.read_size, options.reads_in_flight at once. Returns the
// bytes copied.
std::uint64_t CopyFile(int in, const std::string& share_path, const fs::path& dest, std::int64_t size,
                       const SnapshotOptions& options) {
  Descriptor out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) Fail(dest.string(), std::strerror(errno));
  const std::size_t chunk = std::max<std::size_t>(options.read_size, 4096);
  const std::int64_t chunks = (size + static_cast<std::int64_t>(chunk) - 1) / static_cast<std::int64_t>(chunk);
  std::atomic<std::int64_t> next{0};
  std::atomic<std::uint64_t> copied{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    // On a page boundary: a read into a buffer that is not spans a page
    // more, and a share that reads into the caller's pages (direct I/O, as
    // FUSE without a page cache) splits it in two requests.
    const std::size_t pages = (chunk + kPageSize - 1) / kPageSize;
    std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char*>(std::aligned_alloc(kPageSize, pages * kPageSize)), &std::free);
    if (!buffer) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::make_exception_ptr(std::bad_alloc());
      next = chunks;
      return;
    }
    for (std::int64_t i = next++; i < chunks; i = next++) {
      try {
        if (options.stop && options.stop->load()) {
          throw EngineError(err::kPathAccess, "ShareSnapshot", "the copy of " + share_path + " was stopped");
        }
        const off_t at = static_cast<off_t>(i) * static_cast<off_t>(chunk);
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), size - at));
        const std::size_t got = ReadShare(in, share_path, buffer.get(), want, at);
        std::size_t written = 0;
        while (written < got) {
          const ssize_t n = ::pwrite(out.fd, buffer.get() + written, got - written, at + static_cast<off_t>(written));
          if (n < 0) {
            if (errno == EINTR) continue;
            Fail(dest.string(), std::strerror(errno));
          }
          written += static_cast<std::size_t>(n);
        }
        copied += got;
        if (options.after_chunk) options.after_chunk(share_path, at + static_cast<std::int64_t>(got));
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next = chunks;  // the others stop
      }
    }
  };
  const int threads = static_cast<int>(std::clamp<std::int64_t>(options.reads_in_flight, 1, std::max<std::int64_t>(chunks, 1)));
  std::vector<std::thread> readers;
  for (int t = 1; t < threads; ++t) readers.emplace_back(work);
  work();
  for (std::thread& reader : readers) reader.join();
  if (failure) std::rethrow_exception(failure);
  return copied;
}

// A share file of the snapshot and what it is checked by.
struct Member {
  std::string share_path;
  fs::path local;  // the share's file on this machine
  fs::path copy;
  bool directory = false;
  FileState before;
  // Open on the share while it is copied and looked at again: a round trip
  // less than opening it again, and an in-place rewrite is seen through it
  // (a file put in its place is seen by its path's state).
  std::shared_ptr<Descriptor> share;
};

// The first bytes of the logical file `short_name` in its data file, by the
// directory file's entry for it: where they start, from the copied directory.
std::optional<std::int64_t> StartOf(const std::string& directory_bytes, const std::string& short_name) {
  for (std::size_t at = 0; at + kDirectoryEntryReadSize <= directory_bytes.size(); at += kDirectoryEntrySize) {
    std::string_view raw = std::string_view(directory_bytes).substr(at, kDirectoryEntrySize);
    if (TrunView(raw.substr(0, kDirectoryNameSize), 1) != short_name) continue;
    return static_cast<std::int64_t>(DirectoryEntry::Decode(raw).Position) * kBlockSize;
  }
  return std::nullopt;
}

std::string ReadLocal(const fs::path& path) {
  std::string bytes;
  platform::FileProblem problem;
  if (!platform::ReadRegularFile(path, bytes, problem)) Fail(path.string(), problem.why);
  return bytes;
}

// Whether the share still holds what was copied: every file as stat saw it
// before its copy, each directory file as copied, each logical file's first
// bytes as copied.
bool StillTheSame(const std::vector<Member>& members, const std::vector<cBusinessBasic::ShareFiles>& logical) {
  for (const Member& m : members) {
    if (!(StateOf(m.local) == m.before)) return false;
  }
  auto member = [&](const std::string& share_path) -> const Member* {
    for (const Member& m : members) {
      if (platform::EqualNoCase(m.share_path, share_path)) return &m;
    }
    return nullptr;
  };
  for (const Member& m : members) {
    if (!m.directory || !m.share) continue;
    const std::string copied = ReadLocal(m.copy);
    std::string now(copied.size() + 1, '\0');  // a byte more, to see one that grew
    now.resize(ReadShare(m.share->fd, m.share_path, now.data(), now.size(), 0));
    if (now != copied) return false;
  }
  for (const cBusinessBasic::ShareFiles& files : logical) {
    const Member* directory = member(files.directory);
    const Member* data = member(files.data);
    if (!directory || !data || !directory->share || !data->share) continue;
    const std::optional<std::int64_t> start = StartOf(ReadLocal(directory->copy), files.short_name);
    if (!start) continue;
    Descriptor copy{::open(data->copy.c_str(), O_RDONLY | O_CLOEXEC)};
    if (copy.fd < 0) return false;
    std::string now(kCheckedBytes, '\0'), copied(kCheckedBytes, '\0');
    now.resize(ReadShare(data->share->fd, data->share_path, now.data(), now.size(), static_cast<off_t>(*start)));
    const ssize_t n = ::pread(copy.fd, copied.data(), copied.size(), static_cast<off_t>(*start));
    copied.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    if (now != copied) return false;
  }
  return true;
}

std::atomic<std::uint64_t> g_snapshots{0};

std::string Text(const FileState& s) {
  if (!s.there) return "none";
  return std::to_string(s.size) + " " + std::to_string(s.device) + ":" + std::to_string(s.inode) + " " +
         std::to_string(s.modified.tv_sec) + "." + std::to_string(s.modified.tv_nsec) + " " +
         std::to_string(s.changed.tv_sec) + "." + std::to_string(s.changed.tv_nsec);
}

// `size` bytes at `offset` of the share's file at `local` (fewer at its end;
// empty when it cannot be opened).
std::string ReadShareBytes(const fs::path& local, const std::string& share_path, std::size_t size, off_t offset) {
  platform::FileProblem problem;
  Descriptor in{platform::OpenRegularFile(local, false, problem)};
  if (in.fd < 0) return {};
  std::string bytes(size, '\0');
  bytes.resize(ReadShare(in.fd, share_path, bytes.data(), bytes.size(), offset));
  return bytes;
}

}  // namespace

struct ShareSnapshot::Checked {
  std::vector<Member> members;
  std::vector<cBusinessBasic::ShareFiles> logical;
};

bool ShareSnapshot::StillOnShare() const {
  if (!checked_) return true;
  std::vector<Member> members = checked_->members;
  for (Member& m : members) {
    if (copies_.find(m.share_path) == copies_.end()) continue;  // not copied: the walk read none of it
    platform::FileProblem problem;
    auto share = std::make_shared<Descriptor>();
    share->fd = platform::OpenRegularFile(m.local, false, problem);
    if (share->fd < 0) return false;
    m.share = std::move(share);
  }
  const bool same = StillTheSame(members, checked_->logical);
  return same;
}

ShareFingerprint ShareFingerprint::Take(const cBusinessBasic& engine, const std::vector<std::string>& logical_names) {
  ShareFingerprint print;
  for (const std::string& name : logical_names) {
    std::optional<cBusinessBasic::ShareFiles> files = engine.ShareFilesOf(name);
    if (!files) continue;
    const std::optional<fs::path> directory = engine.share_paths().Map(files->directory);
    const std::optional<fs::path> data = engine.share_paths().Map(files->data);
    if (!directory || !data) continue;
    const FileState directory_state = StateOf(*directory);
    print.looked_at_.push_back(Text(directory_state) + " " + Text(StateOf(*data)));
    const std::string entries =
        ReadShareBytes(*directory, files->directory, static_cast<std::size_t>(std::max<off_t>(directory_state.size, 0)) + 1, 0);
    print.looked_at_.push_back(entries);
    if (const std::optional<std::int64_t> start = StartOf(entries, files->short_name)) {
      print.looked_at_.push_back(ReadShareBytes(*data, files->data, kCheckedBytes, static_cast<off_t>(*start)));
    }
  }
  return print;
}

ShareSnapshot ShareSnapshot::Take(const cBusinessBasic& engine, const std::vector<std::string>& logical_names,
                                  const fs::path& folder, const SnapshotOptions& options) {
  ShareSnapshot snapshot;
  snapshot.folder_ = folder / ("kestrel-share-copy-" + std::to_string(::getpid()) + "-" + std::to_string(++g_snapshots));
  std::error_code ec;
  fs::create_directories(snapshot.folder_, ec);
  if (ec) Fail(snapshot.folder_.string(), ec.message());

  std::vector<Member> members;
  std::vector<cBusinessBasic::ShareFiles> logical;
  auto add = [&](const std::string& share_path, bool directory) {
    for (const Member& m : members) {
      if (platform::EqualNoCase(m.share_path, share_path)) return;
    }
    std::optional<fs::path> local = engine.share_paths().Map(share_path);
    if (!local) return;  // a path the walk cannot open either
    Member m;
    m.share_path = share_path;
    m.local = *local;
    m.copy = snapshot.folder_ / (std::to_string(members.size()) + (directory ? ".dir" : ".dat"));
    m.directory = directory;
    members.push_back(std::move(m));
  };
  for (const std::string& name : logical_names) {
    std::optional<cBusinessBasic::ShareFiles> files = engine.ShareFilesOf(name);
    if (!files) continue;
    add(files->directory, true);
    add(files->data, false);
    logical.push_back(*files);
  }

  for (int attempt = 1; attempt <= std::max(1, options.attempts); ++attempt) {
    snapshot.copies_made_ = attempt;
    std::vector<const Member*> copied;
    for (Member& m : members) {
      platform::FileProblem problem;
      m.share = std::make_shared<Descriptor>();
      m.share->fd = platform::OpenRegularFile(m.local, false, problem);
      const Descriptor& in = *m.share;
      m.before = in.fd < 0 ? FileState{} : StateOf(in.fd);
      if (in.fd < 0) {
        m.share.reset();
        m.before = StateOf(m.local);  // as the check after the copy sees it
        // Not there, or no regular file: the walk meets the same and says so.
        if (problem.kind == platform::FileProblem::Kind::kMissing ||
            problem.kind == platform::FileProblem::Kind::kNotRegular ||
            problem.kind == platform::FileProblem::Kind::kFolder) {
          continue;
        }
        Fail(m.share_path, problem.why);
      }
      snapshot.bytes_copied_ += CopyFile(in.fd, m.share_path, m.copy, m.before.size, options);
      copied.push_back(&m);
    }
    const bool same = StillTheSame(members, logical);
    for (Member& m : members) m.share.reset();
    if (same) {
      for (const Member* m : copied) snapshot.copies_[m->share_path] = m->copy.string();
      auto checked = std::make_shared<Checked>();
      checked->members = std::move(members);
      checked->logical = std::move(logical);
      snapshot.checked_ = std::move(checked);
      if (options.after_check) options.after_check();
      return snapshot;
    }
    for (const Member& m : members) fs::remove(m.copy, ec);
  }
  snapshot.torn_ = true;
  return snapshot;
}

ShareSnapshot::ShareSnapshot(ShareSnapshot&& other) noexcept
    : folder_(std::move(other.folder_)),
      copies_(std::move(other.copies_)),
      torn_(other.torn_),
      copies_made_(other.copies_made_),
      bytes_copied_(other.bytes_copied_),
      checked_(std::move(other.checked_)) {
  other.folder_.clear();
}

ShareSnapshot& ShareSnapshot::operator=(ShareSnapshot&& other) noexcept {
  if (this == &other) return *this;
  Remove();
  folder_ = std::move(other.folder_);
  copies_ = std::move(other.copies_);
  torn_ = other.torn_;
  copies_made_ = other.copies_made_;
  bytes_copied_ = other.bytes_copied_;
  checked_ = std::move(other.checked_);
  other.folder_.clear();
  return *this;
}

ShareSnapshot::~ShareSnapshot() { Remove(); }

void ShareSnapshot::Remove() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
  folder_.clear();
  copies_.clear();
  checked_.reset();
}

}  // namespace kestrel::engine
