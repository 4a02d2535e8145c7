#include "engine/physical_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "engine/error.h"
#include "engine/links.h"
#include "engine/system.h"

namespace kestrel::engine {

cOpenFile::cOpenFile(std::int32_t file_number, std::string path, std::int32_t position, int descriptor)
    : vbFileNumber(file_number), Path(std::move(path)), Position(position), descriptor_(descriptor) {}

cOpenFile::~cOpenFile() { Close(); }

void cOpenFile::Close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  vbFileNumber = 0;
}

cOpenFiles::~cOpenFiles() {
  for (auto& file : files_) file->Close();
}

OpenFileRef cOpenFiles::Add(std::int32_t file_number, const std::string& path, std::int32_t position,
                            int descriptor, const std::string& key) {
  auto file = std::make_shared<cOpenFile>(file_number, path, position, descriptor);
  files_.push_back(file);
  if (!key.empty()) index_.emplace(UpperKey(key), files_.size() - 1);
  return file;
}

OpenFileRef cOpenFiles::Find(std::string_view key) const {
  auto it = index_.find(UpperKey(key));
  return it == index_.end() ? nullptr : files_[it->second];
}

OpenFileRef cOpenFiles::At(std::int32_t index) const {
  if (index < 1 || index > Count()) return nullptr;
  return files_[static_cast<std::size_t>(index - 1)];
}

void cOpenFiles::Remove(std::string_view key) {
  auto it = index_.find(UpperKey(key));
  if (it == index_.end()) return;
  std::size_t place = it->second;
  index_.erase(it);
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(place));
  for (auto& [k, p] : index_) {
    if (p > place) --p;
  }
}

std::int32_t cOpenFiles::FreeFileNumber() const {
  bool used[kMaxOpenFiles + 1] = {};
  for (const auto& file : files_) {
    if (file->vbFileNumber >= 1 && file->vbFileNumber <= kMaxOpenFiles) used[file->vbFileNumber] = true;
  }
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

OpenFileRef PhysicalFiles::iOpenFile(std::string& file_name) {
  if (file_name.find('\\') == std::string::npos) file_name = FullPath(file_name);
  if (OpenFileRef open = table_.Find(file_name)) return open;

  auto local = paths_.Map(file_name);
  if (!local) return nullptr;
  struct stat st;
  // Only regular files count: a folder of that name is not a data file.
  if (::stat(local->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::int32_t number = table_.FreeFileNumber();
  if (number == 0) return nullptr;  // the pool of 255 file numbers is exhausted
  int fd = ::open(local->c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);  // read-only files count as present
  if (fd < 0) return nullptr;
  return table_.Add(number, file_name, 0, fd, file_name);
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
  if (position > std::numeric_limits<std::int32_t>::max()) ThrowOverflow("iReadFile");
  file->CountRead();
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(file->descriptor(), out.data() + done, out.size() - done,
                        static_cast<off_t>(position) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("iReadFile", file->Path);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // What lies past the end of the file stays as the buffer started: spaces.
  if (done < out.size()) std::memset(out.data() + done, ' ', out.size() - done);
}

void ReadAhead::Read(PhysicalFiles& files, const OpenFileRef& file, std::string& out, std::int64_t position) {
  const std::size_t n = out.size();
  if (!file || !file->is_open() || n >= kWindow || position < 0) {
    files.ReadInto(file, out, position);
    return;
  }
  const bool same_file = file_ == file.get();
  const std::int64_t window_end = start_ + static_cast<std::int64_t>(window_.size());
  if (same_file && position >= start_ && position + static_cast<std::int64_t>(n) <= window_end) {
    // Inside the window (which holds spaces past the end of the file, as any read does).
    std::memcpy(out.data(), window_.data() + (position - start_), n);
    last_end_ = position + static_cast<std::int64_t>(n);
    return;
  }
  const bool forwards = same_file && (position == last_end_ || (position >= start_ && position < window_end + static_cast<std::int64_t>(kWindow)));
  if (!forwards) {
    files.ReadInto(file, out, position);
    file_ = file.get();
    start_ = position;
    window_.clear();
    last_end_ = position + static_cast<std::int64_t>(n);
    return;
  }
  window_.resize(kWindow);
  files.ReadInto(file, window_, position);
  file_ = file.get();
  start_ = position;
  std::memcpy(out.data(), window_.data(), n);
  last_end_ = position + static_cast<std::int64_t>(n);
}

std::string PhysicalFiles::iReadFile(const OpenFileRef& file, std::int32_t bytes_to_read, std::int32_t position) {
  if (bytes_to_read < 0) ThrowInvalidArgument("iReadFile");
  std::string out(static_cast<std::size_t>(bytes_to_read), ' ');
  ReadInto(file, out, position);
  return out;
}

void PhysicalFiles::iWriteFile(const OpenFileRef& file, std::string_view data, std::int32_t position) {
  if (!file) throw EngineError(err::kNotFound, "iwriteFile", "OpenFile parameter is undefined");
  CheckOpen(file, "iwriteFile");
  if (position > -1) file->Position = position;
  if (file->Position < 0) ThrowInvalidArgument("iwriteFile");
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
  OpenFileRef file = iOpenFile(copy);
  CloseFile(file);
}

void PhysicalFiles::CloseFile(const OpenFileRef& file) {
  if (!file) ThrowObjectNotSet("CloseFile");
  OpenFileRef registered = table_.Find(file->Path);
  if (!registered) return;
  registered->Close();
  table_.Remove(registered->Path);
}

}  // namespace kestrel::engine
