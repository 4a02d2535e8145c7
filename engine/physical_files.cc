/*
 * Opens, reads, writes and closes the files behind share paths, keeping one open file per path in
 * a table that ignores letter case. Opening takes a local path from the registered copies or else
 * from the path mapper, claims a free file number and registers the descriptor. A failed open or
 * whole-file read leaves its reason under the full path, unless the file is just missing, and a
 * later success clears it. Reads of open files end in ReadInto, with ReadAhead as an optional
 * window in front; files are reopened read-write only when first written.
 */
#include "engine/physical_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "engine/error.h"
#include "engine/share_reads.h"
#include "engine/system.h"
#include "platform/regular_file.h"

namespace kestrel::engine {

namespace {

// Serials are counted for the whole process: engines on other threads open
// files too, and a window could be handed a file of any of them.
std::uint64_t NextOpenSerial() {
  // Serials start at 1 and are not handed out again when a file closes, unlike file numbers and
  // descriptors, so a window can tell a new file from an old one. Relaxed order is enough because
  // only uniqueness matters.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

cOpenFile::cOpenFile(std::int32_t file_number, std::string path, std::int32_t position, int descriptor)
    : vbFileNumber(file_number),
      Path(std::move(path)),
      Position(position),
      descriptor_(descriptor),
      serial_(NextOpenSerial()) {}

cOpenFile::~cOpenFile() { Close(); }

void cOpenFile::Close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    // The -1 lets Close run again from the destructor without closing a descriptor number that the
    // system may have given to another file since.
    descriptor_ = -1;
  }
  vbFileNumber = 0;
}

cOpenFiles::~cOpenFiles() {
  // Other holders may keep their references, so the descriptors are closed here and not left to
  // the last reference.
  for (const OpenFileRef& file : files_.values()) file->Close();
}

OpenFileRef cOpenFiles::Add(std::int32_t file_number, const std::string& path, std::int32_t position,
                            int descriptor, const std::string& key) {
  auto file = std::make_shared<cOpenFile>(file_number, path, position, descriptor);
  // The key must not be in the table yet: the earlier file would stay there and the one returned
  // here would be unregistered. iOpenFile looks the name up first for this reason.
  files_.Add(key, file);
  return file;
}

OpenFileRef cOpenFiles::Find(std::string_view key) const {
  const OpenFileRef* file = files_.Find(key);
  return file ? *file : nullptr;
}

OpenFileRef cOpenFiles::At(std::int32_t index) const {
  const OpenFileRef* file = files_.At(index);
  return file ? *file : nullptr;
}

std::int32_t cOpenFiles::FreeFileNumber() const {
  bool used[kMaxOpenFiles + 1] = {};
  for (const OpenFileRef& file : files_.values()) {
    if (file->vbFileNumber >= 1 && file->vbFileNumber <= kMaxOpenFiles) used[file->vbFileNumber] = true;
  }
  // The lowest free number is given: with 1, 2 and 4 taken the answer is 3. Zero means that none
  // is left.
  for (std::int32_t n = 1; n <= kMaxOpenFiles; ++n) {
    if (!used[n]) return n;
  }
  return 0;
}

PhysicalFiles::PhysicalFiles(const cSystem& system, const platform::PathMapper& paths)
    : system_(system), paths_(paths) {}

std::string PhysicalFiles::FullPath(std::string_view file_name) const {
  if (file_name.find('\\') != std::string_view::npos) return std::string(file_name);
  return system_.LinkShareRoot() + std::string(file_name);
}

void PhysicalFiles::NoteFailure(const std::string& full_path, std::string why) {
  failures_[full_path] = std::move(why);
}

void PhysicalFiles::NoteFailure(const std::string& full_path, const platform::FileProblem& problem) {
  // A file that is simply not there needs no reason.
  if (problem.kind == platform::FileProblem::Kind::kMissing) {
    // Erasing also drops an older reason for this path, so WhyNotOpened gives an empty text for a
    // missing file.
    failures_.erase(full_path);
  } else {
    NoteFailure(full_path, full_path + ": " + problem.why);
  }
}

std::string PhysicalFiles::WhyNotOpened(std::string_view full_path) const {
  auto it = failures_.find(full_path);
  return it == failures_.end() ? std::string() : it->second;
}

OpenFileRef PhysicalFiles::iOpenFile(std::string& file_name) {
  if (file_name.find('\\') == std::string::npos) file_name = FullPath(file_name);
  if (OpenFileRef open = table_.Find(file_name)) return open;

  std::string why;
  auto copy = copies_.find(file_name);
  std::optional<std::filesystem::path> local =
      copy != copies_.end() ? std::optional<std::filesystem::path>(copy->second) : paths_.Map(file_name, &why);
  if (!local) {
    NoteFailure(file_name, why);
    return nullptr;
  }
  // The number is settled before the file is opened, so a full table leaves no descriptor to clean
  // up.
  std::int32_t number = table_.FreeFileNumber();
  if (number == 0) {
    NoteFailure(file_name, file_name + ": " + std::to_string(kMaxOpenFiles) + " files are open already");
    return nullptr;
  }
  // Only regular files count: a folder of that name is not a data file, and a
  // FIFO is refused rather than waited on.
  platform::FileProblem problem;
  int fd = platform::OpenRegularFile(*local, false, problem);
  if (fd < 0) {
    NoteFailure(file_name, problem);
    return nullptr;
  }
  failures_.erase(file_name);
  OpenFileRef opened = table_.Add(number, file_name, 0, fd, file_name);
  opened->on_share = copy == copies_.end();
  return opened;
}

bool PhysicalFiles::ReadWholeFile(const std::string& full_path, std::string& bytes) {
  std::string why;
  auto copy = copies_.find(full_path);
  std::optional<std::filesystem::path> local =
      copy != copies_.end() ? std::optional<std::filesystem::path>(copy->second) : paths_.Map(full_path, &why);
  platform::FileProblem problem;
  if (!local) {
    NoteFailure(full_path, why);
    return false;
  }
  if (!platform::ReadRegularFile(*local, bytes, problem)) {
    NoteFailure(full_path, problem);
    return false;
  }
  // Only a completed read from the share is counted; bytes taken from a registered copy are not.
  if (copy == copies_.end()) ShareReads::Process().Add(full_path, bytes.size());
  failures_.erase(full_path);
  return true;
}

namespace {

void CheckOpen(const OpenFileRef& file, const char* source) {
  if (!file) ThrowObjectNotSet(source);
  if (!file->is_open()) throw EngineError(err::kBadFileNumber, source, "Bad file name or number");
}

[[noreturn]] void ThrowIoError(const char* source, const std::string& path) {
  throw EngineError(err::kPathAccess, source, "Path/File access error: " + path + ": " + std::strerror(errno));
}

}  // namespace

void PhysicalFiles::ReadInto(const OpenFileRef& file, std::string& out, std::int64_t position) {
  CheckOpen(file, "iReadFile");
  if (position < 0) ThrowInvalidArgument("iReadFile");
  // Called only for its check; the returned offset is not needed.
  FileOffset32(position, "iReadFile");
  file->CountRead(out.size());
  if (file->on_share) ShareReads::Process().Add(file->Path, out.size());
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(file->descriptor(), out.data() + done, out.size() - done,
                        static_cast<off_t>(position) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("iReadFile", file->Path);
    }
    // Zero bytes means the end of the file: 10 bytes asked at offset 95 of a 100-byte file give 5
    // bytes and 5 spaces.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // What lies past the end of the file stays as the buffer started: spaces.
  if (done < out.size()) std::memset(out.data() + done, ' ', out.size() - done);
}

std::int64_t ReadAhead::WholeSize(const cOpenFile& file) {
  struct stat info {};
  const bool whole = file.is_open() && ::fstat(file.descriptor(), &info) == 0 && S_ISREG(info.st_mode) &&
                     info.st_size <= kWholeFile;
  // An empty file gives 0 and counts as small; -1 stands for closed, unreadable, not regular or
  // too large.
  return whole ? static_cast<std::int64_t>(info.st_size) : -1;
}

void ReadAhead::Read(PhysicalFiles& files, const OpenFileRef& file, std::string& out, std::int64_t position) {
  const std::size_t n = out.size();
  // Null, closed and negative cases go straight to ReadInto so that it raises the usual errors.
  // Requests as large as the window bypass it and leave its state alone.
  if (!file || !file->is_open() || n >= kWindow || position < 0) {
    files.ReadInto(file, out, position);
    return;
  }
  const bool same_file = file_ == file->serial();
  const std::int64_t window_end = start_ + static_cast<std::int64_t>(window_.size());
  if (same_file && position >= start_ && position + static_cast<std::int64_t>(n) <= window_end) {
    // Inside the window (which holds spaces past the end of the file, as any read does).
    std::memcpy(out.data(), window_.data() + (position - start_), n);
    last_end_ = position + static_cast<std::int64_t>(n);
    return;
  }
  if (sized_ != file->serial()) {
    // Once per file: a small one is read whole.
    sized_ = file->serial();
    const std::int64_t size = WholeSize(*file);
    whole_ = size >= 0;
    if (whole_) {
      window_.assign(static_cast<std::size_t>(size), ' ');
      files.ReadInto(file, window_, 0);
      file_ = file->serial();
      start_ = 0;
      if (position + static_cast<std::int64_t>(n) <= static_cast<std::int64_t>(window_.size())) {
        std::memcpy(out.data(), window_.data() + position, n);
        last_end_ = position + static_cast<std::int64_t>(n);
        return;
      }
    }
  }
  // A larger file gets a window only once reading moves forwards: the first read just records
  // where it ended, and a next read starting there or at most kNear bytes further on fills the
  // window. A step back, even by one byte, reads directly.
  const bool forwards = same_file && !whole_ && position >= last_end_ && position - last_end_ <= kNear;
  if (!forwards) {
    files.ReadInto(file, out, position);
    if (whole_ && same_file) {  // past the end of a file held whole: it stays held
      last_end_ = position + static_cast<std::int64_t>(n);
      return;
    }
    file_ = file->serial();
    start_ = position;
    window_.clear();
    last_end_ = position + static_cast<std::int64_t>(n);
    return;
  }
  window_.resize(kWindow);
  files.ReadInto(file, window_, position);
  file_ = file->serial();
  start_ = position;
  std::memcpy(out.data(), window_.data(), n);
  last_end_ = position + static_cast<std::int64_t>(n);
}

std::string PhysicalFiles::iReadFile(const OpenFileRef& file, std::int32_t bytes_to_read, std::int32_t position) {
  // Tested before the cast, which would turn a negative count into a huge size.
  if (bytes_to_read < 0) ThrowInvalidArgument("iReadFile");
  std::string out(static_cast<std::size_t>(bytes_to_read), ' ');
  ReadInto(file, out, position);
  return out;
}

namespace {

[[noreturn]] void RefuseWrite(const cOpenFile& file, const std::string& why) {
  throw EngineError(err::kPathAccess, "iwriteFile", "Path/File access error: " + file.Path + ": " + why);
}

}  // namespace

// The file stays at its descriptor number, now open read-write, so that
// nothing that holds the record notices the change.
void PhysicalFiles::OpenForWriting(cOpenFile& file) {
  int flags = ::fcntl(file.descriptor(), F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return;
  std::string why;
  auto local = paths_.Map(file.Path, &why);
  if (!local) RefuseWrite(file, why);
  platform::FileProblem problem;
  int fd = platform::OpenRegularFile(*local, true, problem);
  if (fd < 0) RefuseWrite(file, problem.why);
  struct stat now, before;
  // Device and inode together identify a file. The path may have come to name another one since
  // the open, and the writes would then land in a file that was never read.
  if (::fstat(fd, &now) != 0 || ::fstat(file.descriptor(), &before) != 0 || now.st_dev != before.st_dev ||
      now.st_ino != before.st_ino) {
    ::close(fd);
    RefuseWrite(file, "the path names another file than the one opened");
  }
  // dup3 replaces the old descriptor in one step and sets close-on-exec, which a duplicate does
  // not inherit. If it fails, the old descriptor stays as it was.
  int done = ::dup3(fd, file.descriptor(), O_CLOEXEC);
  // Saved at once, because the close below may change errno.
  int error = errno;
  ::close(fd);
  if (done < 0) RefuseWrite(file, std::strerror(error));
}

void PhysicalFiles::iWriteFile(const OpenFileRef& file, std::string_view data, std::int32_t position) {
  if (!file) throw EngineError(err::kNotFound, "iwriteFile", "OpenFile parameter is undefined");
  CheckOpen(file, "iwriteFile");
  // A negative position means the stored one. Writing does not advance it: after 10 bytes at 100,
  // a write at -1 starts at 100 again.
  if (position > -1) file->Position = position;
  if (file->Position < 0) ThrowInvalidArgument("iwriteFile");
  OpenForWriting(*file);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(file->descriptor(), data.data() + done, data.size() - done,
                         static_cast<off_t>(file->Position) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("iwriteFile", file->Path);
    }
    done += static_cast<std::size_t>(n);
  }
}

void PhysicalFiles::CloseFile(std::string& file_name) {
  std::string copy = file_name;
  // The lookup goes through iOpenFile, so a name that is not open is opened first and then closed,
  // and one that cannot be opened ends in the object-not-set error. The copy keeps the caller's
  // string unchanged.
  OpenFileRef file = iOpenFile(copy);
  CloseFile(file);
}

void PhysicalFiles::CloseFile(const OpenFileRef& file) {
  if (!file) ThrowObjectNotSet("CloseFile");
  OpenFileRef registered = table_.Find(file->Path);
  // A file no longer in the table was closed before, and closing it again does nothing.
  if (!registered) return;
  registered->Close();
  // The local reference keeps the object, and so the Path used as key, alive while the table drops
  // its own.
  table_.Remove(registered->Path);
}

}  // namespace kestrel::engine
