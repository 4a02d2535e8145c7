// The SQLite target: one database file (or one in memory), built from the
// target schema, written through one prepared INSERT per table on the thread
// that opened it. Indexes that cannot refuse a row (not unique) are dropped
// while a table loads and built again once it is complete, which gives the
// same index for a fraction of the time. The key and a unique index refuse a
// row as it is saved; a row whose rowid key is empty is refused before, as
// SQLite would number it itself.
//
// Built aside, the file is made as FILE.partial in the chosen file's folder
// and renamed over the chosen file by PutInPlace. When FILE is a previous
// export, PutInPlace first makes in the partial file what the user added to
// FILE (sqlite_user_objects.h). That is done there and not in Close: only a
// run whose file takes FILE's place needs them (not a cancelled one), and
// one that cannot be made is then the put-in-place's refusal, which leaves
// FILE as it was and names the partial file. A FILE that is no SQLite
// database, or a database without kestrel_export, is replaced with nothing
// carried over.
//
// Made to be released while the front end waits (the window's), the target
// closes its database and lets its lock go after "Select DB", noting the
// files as they were left: Resume takes the lock again, writes nothing into
// a file that another run removed or replaced meanwhile, and reopens it. A
// SQLite connection is never left open on a file that another run may
// delete and make again.
//
// SQLite's errors reach the transfer as TargetError (SqliteFailure): a full
// disk, an input/output error, a file that cannot be opened or written are
// of kind kInputOutput; a locked or busy database kBusy; anything else
// (a table not there, a statement refused) kSchema.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "export/target.h"
#include "export/target_maker.h"
#include "platform/target_lock.h"

namespace kestrel::sqlite {

// SQLite's error as the transfer takes it, its text as SQLite gave it
// (preceded by `context` when given).
exporter::TargetError SqliteFailure(const catalog::DatabaseError& error, const std::string& context = "");

class SqliteTarget : public exporter::Target {
 public:
  // `database` holds the schema; `chosen` is the file it takes the place
  // of when `aside` (the database being at `chosen` + ".partial"); `lock`,
  // when given, is held as long as the target lives (with
  // `release_while_idle`, not from Release to Resume).
  SqliteTarget(std::unique_ptr<catalog::Database> database, std::filesystem::path chosen, bool aside,
               std::optional<platform::TargetLock> lock = std::nullopt, bool release_while_idle = false);
  ~SqliteTarget() override;

  std::unique_ptr<exporter::TableLoad> BeginTable(const std::string& table,
                                                  const exporter::LoadOptions& options) override;
  std::int64_t InsertExportRow(const exporter::ExportTableRow& row) override;
  void UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) override;
  // From the chosen file, when the target is built aside and it is an export.
  std::optional<exporter::KeptTable> KeepPrevious(const std::string& table) override;
  int concurrent_streams() const override { return 0; }
  // The chosen file's folder.
  std::filesystem::path scratch_folder() const override { return chosen_.parent_path(); }
  void Close() override;
  bool built_aside() const override { return aside_; }
  std::string built_in() const override;
  // Closes the target if open, carries the person's objects of the chosen
  // file over, then renames the partial file over it.
  std::string PutInPlace() override;
  void Release() override;
  std::string Resume() override;

  catalog::Database& database() { return *database_; }

 private:
  // A file as it was left: where it lies (device and inode), its size and
  // its modification time.
  struct FileStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // Nothing when there is no regular file at `path`.
  static std::optional<FileStamp> StampOf(const std::filesystem::path& path);
  // The settings of a connection that writes the file.
  void Configure();

  std::unique_ptr<catalog::Database> database_;
  std::filesystem::path chosen_;
  bool aside_;
  std::optional<platform::TargetLock> lock_;
  bool release_while_idle_;
  std::filesystem::path locked_as_;  // the chosen file, as its lock names it
  bool released_ = false;
  std::optional<FileStamp> built_stamp_;   // as the last Release left it
  std::optional<FileStamp> chosen_stamp_;  // as the first one found it
  bool chosen_noted_ = false;
};

// Makes SQLite targets of the file chosen, from the schema: built aside in
// FILE.partial, or (not aside) in the file itself, which is deleted first;
// released while idle or not (SqliteTarget). It checks nothing and takes no
// lock (the target session does).
class SqliteTargets : public exporter::TargetMaker {
 public:
  explicit SqliteTargets(bool build_aside, bool release_while_idle = false)
      : build_aside_(build_aside), release_while_idle_(release_while_idle) {}
  std::unique_ptr<exporter::Target> Make(const exporter::TargetChoice& choice, const exporter::TargetSchema& schema,
                                         std::vector<std::string>& notes, engine::FrontEnd& front_end) override;
  // The same, holding `lock` for the target's life.
  std::unique_ptr<exporter::Target> Make(const exporter::TargetChoice& choice, const exporter::TargetSchema& schema,
                                         std::vector<std::string>& notes, engine::FrontEnd& front_end,
                                         std::optional<platform::TargetLock> lock);

 private:
  bool build_aside_;
  bool release_while_idle_;
};

}  // namespace kestrel::sqlite
