// The record engine: one object per run. Creating it starts the engine (share
// check, computer identity, terminal map, link table); destroying it closes
// every file still open. Its public operations are those of the business
// system's record engine, with the names it gives them.
//
// Names: what the business system's own record engine names keeps that name,
// spelling and letter case included, so that this code reads beside its
// documentation: the classes (cBusinessBasic, cSystem, cLogicalFile,
// cLogicalFiles, cOpenFile, cOpenFiles, cLink, cLinks), their members
// (mUNCDrive, mDirectory, FileName, RecordLength, LastRecord, vbFileNumber,
// LinkFile, ResolutionFile, ...), the operations and their parameters
// (LreadFile, LwriteFile, DelRec, KFind, KNext, KLast, KPrev, KCount, Unpack,
// Crm, Stma, Sys, OpenFile, BytesToRead, Orb, Buff, Rec, ...), the inner
// routines that show up as error sources (iOpenFile, iReadFile, iLreadFile,
// GetIndexHeader, GetEntry, ...) and the fields of the index layouts
// (EntryLength, RootNode, DuplicateKeys, EntryCount, Link). Everything this
// project adds around them is named in plain English, members in lower case
// with underscores (isam_plus, first_free, node_size).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/codec.h"
#include "engine/dates.h"
#include "engine/error.h"
#include "engine/front_end.h"
#include "engine/links.h"
#include "engine/logical_files.h"
#include "engine/physical_files.h"
#include "engine/system.h"
#include "platform/host.h"
#include "platform/path_mapper.h"

namespace kestrel::engine {

// The platform services an engine runs on.
struct EngineServices {
  const platform::PathMapper* paths = nullptr;  // required
  platform::Host* host = nullptr;               // required
  FrontEnd* front_end = nullptr;                // required
  std::int32_t two_digit_year_max = platform::kDefaultTwoDigitYearMax;
  std::function<DateTime()> clock;              // empty: LocalNow
};

// The OpenFile argument of the physical-file operations: an open record, or a
// name resolved with iOpenFile on a copy (the caller's name stays).
class OpenFileArg {
 public:
  OpenFileArg(OpenFileRef file) : value_(std::move(file)) {}
  OpenFileArg(std::string name) : value_(std::move(name)) {}
  OpenFileArg(const char* name) : value_(std::string(name)) {}
  const OpenFileRef* file() const { return std::get_if<OpenFileRef>(&value_); }
  const std::string* name() const { return std::get_if<std::string>(&value_); }

 private:
  std::variant<OpenFileRef, std::string> value_;
};

// "\\" + server + "\VALDLNK\LINKSFILE" and "...\ttymap".
inline constexpr const char* kLinkFileName = "LINKSFILE";
inline constexpr const char* kTerminalMapName = "ttymap";

class cBusinessBasic {
 public:
  // Starts the engine for `system`, whose mUNCDrive and mDirectory are set.
  // Throws EngineError when the start fails: 91 for an unreachable link share
  // (after the "Connection Error" message), -10 for a missing terminal map,
  // the link file's error when it cannot be read.
  cBusinessBasic(std::shared_ptr<cSystem> system, EngineServices services);
  ~cBusinessBasic();
  cBusinessBasic(const cBusinessBasic&) = delete;
  cBusinessBasic& operator=(const cBusinessBasic&) = delete;

  // Record codec.
  std::int32_t Unpack(std::string& OpCode, const std::string& Data, std::int32_t Position);
  void Pack(std::string& OpCode, std::string& Data, std::int32_t Value, std::int32_t Position);
  void PackDate(std::string& OpCode, std::string& Data, std::int32_t Position, const DateTime& Value);
  CivilDate UnPackDate(std::string& OpCode, const std::string& Data, std::int32_t Position);
  std::string Crm(std::string& Source);
  std::int32_t Max(std::int32_t Var1, std::int32_t Var2) { return engine::Max(Var1, Var2); }
  std::int32_t Min(std::int32_t Var1, std::int32_t Var2) { return engine::Min(Var1, Var2); }
  std::string Ucm(std::string& Source);
  void StrPos(std::int32_t& Location, const std::string& Source, const std::string& Target);
  std::string Trun(const std::string& Source, std::int32_t flgRemoveControlCharacters = 0);
  std::vector<std::string> Split(const std::string& Expression, const std::string& Delimiter = " ",
                                 std::int32_t Limit = -1, std::int32_t Compare = 0);

  // Physical files. Orb is accepted and set to false.
  std::string ReadFile(const OpenFileArg& OpenFile, std::int32_t BytesToRead,
                       std::int32_t Position = 0, bool* Orb = nullptr);
  void WriteFile(const OpenFileArg& OpenFile, const std::string& Data, std::int32_t Position = 0,
                 bool* Orb = nullptr);
  std::string BlockReadFile(const OpenFileArg& OpenFile, std::int32_t BlockNumber, bool* Orb = nullptr);
  void BlockWriteFile(const OpenFileArg& OpenFile, std::int32_t BlockNumber, const std::string& Record,
                      bool* Orb = nullptr);
  OpenFileRef OpenFile(std::string& FileName);
  void CloseFile(const OpenFileArg& FileName);

  // Key index.
  std::int32_t KLength(const LogicalFileArg& LogicalFile, bool Orb = false);
  std::int32_t KCount(const LogicalFileArg& LogicalFile, bool Orb = false);
  void KFind(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
             bool Orb = false);
  void KNext(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
             bool Orb = false);
  void KLast(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
             bool Orb = false);
  void KPrev(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
             bool Orb = false);

  void F() {}
  // Shows `Data` as a hex dump in the "Hex Variable Display" window.
  void H(const std::string& Data);

  // Logical files and records.
  LogicalFileRef LogicalOpen(const std::string& FileName);
  // The share's files behind a logical name, as LogicalOpen finds them, and
  // the name its directory file gives it; nothing when the link table has no
  // entry for it. Reads nothing.
  struct ShareFiles {
    std::string directory;   // full Windows path of its directory file
    std::string data;        // and of its data file
    std::string short_name;  // its name in the directory file
  };
  std::optional<ShareFiles> ShareFilesOf(const std::string& FileName) const;
  // For messages: why the data file of `file` is not open, naming its share
  // path, the local path and the system's reason; "" when it is open.
  std::string WhyDataFileIsNotOpen(const cLogicalFile& file) const;
  std::string LreadFile(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber, bool Orb = false);
  // LreadFile into a reused buffer, for the per-record path of the export.
  void LreadInto(const cLogicalFile& file, std::int32_t RecordNumber, std::string& out,
                 ReadAhead* read_ahead = nullptr);
  void LwriteFile(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber, const std::string& Data,
                  bool Orb = false);
  void DelRec(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber, bool Orb = false);
  void GetRec(const LogicalFileArg& LogicalFile, std::int32_t& RecordNumber, bool Orb = false);
  void InitFile(const LogicalFileArg& LogicalFile, std::int32_t KeyLength = 0, bool DuplicateKeys = false,
                std::int32_t BlockingFactor = 0, bool Orb = false);

  cSystem& KestrelSys() { return *system_; }
  // An engine of its own on the same installation, for a walk on another
  // thread: a copy of this engine's started state (system, link table,
  // alphabet), the same paths, host and clock, `front_end` for its messages,
  // and open-file and logical-file tables of its own, empty. Nothing is
  // checked or read again and this engine is not changed. Made on this
  // engine's thread.
  std::unique_ptr<cBusinessBasic> Twin(FrontEnd& front_end) const;
  DateTime Now() const;

  // Record locks: this system grants none.
  std::int32_t PhysicalLock(const std::string& FileName, std::int32_t Position, std::int32_t LockLength);
  std::int32_t LogicalLock(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber);
  std::int32_t ReleaseLock(std::int32_t LockNumber);

  // Dates and system values.
  std::int32_t Sys(std::int32_t Value);
  void Stma(StmaValue& Var1, StmaValue& Var2, StmaValue& Var3, StmaValue& Var4, StmaValue& Var5,
            StmaValue& Var6);
  void Stma(std::int32_t Var1, StmaValue& Var2, StmaValue& Var3);  // the three-argument form

  // The engine's state, for the layers above and for tests.
  CompressionAlphabet& alphabet() { return alphabet_; }
  PhysicalFiles& physical() { return *physical_; }
  const cLinks& LinkTable() const { return *links_; }
  cLogicalFiles& LogicalFileTable() { return *logical_files_; }
  FrontEnd& front_end() { return *services_.front_end; }
  // How share paths map to this machine's.
  const platform::PathMapper& share_paths() const { return *services_.paths; }
  std::int32_t two_digit_year_max() const { return services_.two_digit_year_max; }

  // Resolves a LogicalFile argument (error -10 from "LogicalOpen" for a name
  // that cannot be opened).
  LogicalFileRef Resolve(const LogicalFileArg& LogicalFile);

 private:
  // The twin of `started` (see Twin).
  cBusinessBasic(const cBusinessBasic& started, FrontEnd& front_end);

  OpenFileRef ResolveFile(const OpenFileArg& file);
  void CheckShare();
  void IdentifyComputer();
  void ReadTerminalMap();
  void LoadLinkTable();

  std::shared_ptr<cSystem> system_;
  EngineServices services_;
  CompressionAlphabet alphabet_;
  std::unique_ptr<PhysicalFiles> physical_;   // owns OpenFileTable
  std::unique_ptr<cLinks> links_;
  std::unique_ptr<cLogicalFiles> logical_files_;
};

}  // namespace kestrel::engine
