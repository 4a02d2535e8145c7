// Engine start-up and the thin public wrappers of the codec, the dates and the
// physical files. The logical-file, key and record operations live in their
// own files.
#include "engine/business_basic.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/hex_dump.h"
#include "platform/regular_file.h"
#include "platform/text_1252.h"
#include "platform/text_compare.h"

namespace kestrel::engine {

namespace {

// The source named in errors for a service that was not supplied and for a terminal map that
// cannot be read.
constexpr const char* kStartSource = "tyrDataEngine_Initialization";

// Four bytes such as 10, 0, 0, 7 become 10.0.0.7. A name that did not resolve gives the broadcast
// address instead of an empty text.
std::string DottedAddress(const std::optional<std::array<std::uint8_t, 4>>& address) {
  if (!address) return "255.255.255.255";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string((*address)[static_cast<std::size_t>(i)]);
  }
  return out;
}

// A text's lines as the platform's line input reads them: a line ends at CR,
// LF or CR LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // The LF of a CR LF pair is skipped here, so the pair ends one line, not two. An empty line
      // between others is kept, but a line end at the very end of the text adds no empty line
      // after it.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The whole of a start file of the share; false with a sentence in `why`
// (empty when the file simply is not there).
bool ReadStartFile(const platform::PathMapper& paths, const std::string& path, std::string& bytes,
                   platform::FileProblem& problem, std::string& why) {
  // A path that cannot be mapped is reported as missing, but with the mapper's reason left in why.
  // A file that is simply absent has the same kind and an empty why, which is how the callers word
  // the two differently.
  auto local = paths.Map(path, &why);
  if (!local) {
    problem.kind = platform::FileProblem::Kind::kMissing;
    return false;
  }
  if (platform::ReadRegularFile(*local, bytes, problem)) return true;
  why = problem.kind == platform::FileProblem::Kind::kMissing ? std::string() : path + ": " + problem.why;
  return false;
}

}  // namespace

cBusinessBasic::cBusinessBasic(std::shared_ptr<cSystem> system, EngineServices services)
    : system_(std::move(system)), services_(services) {
  // Checked before the first step, since the steps below use these pointers without asking again.
  if (!system_ || !services_.paths || !services_.host || !services_.front_end) {
    ThrowObjectNotSet(kStartSource);
  }
  alphabet_.Reset();
  // The socket library needs no start on this platform.
  CheckShare();
  // The order matters from here on: the terminal map is searched by the computer name and address
  // set in this step, and the physical files are built on the system object it fills. An error
  // thrown by one of the steps leaves no engine behind.
  IdentifyComputer();
  ReadTerminalMap();
  physical_ = std::make_unique<PhysicalFiles>(*system_, *services_.paths);
  LoadLinkTable();
  logical_files_ = std::make_unique<cLogicalFiles>();
}

// The started engine's system and link table are copied, never shared: its
// own thread and other twins go on using theirs while this one runs.
cBusinessBasic::cBusinessBasic(const cBusinessBasic& started, FrontEnd& front_end)
    : system_(std::make_shared<cSystem>(*started.system_)),
      services_(started.services_),
      alphabet_(started.alphabet_),
      physical_(std::make_unique<PhysicalFiles>(*system_, *services_.paths)),
      links_(std::make_unique<cLinks>(*started.links_)),
      logical_files_(std::make_unique<cLogicalFiles>()) {
  // The services were copied, so this changes the twin's front end and leaves the started engine's
  // alone. None of the start steps is repeated: the share is not checked and neither start file is
  // read again.
  services_.front_end = &front_end;
}

// The twin begins with its own, new physical and logical files, so files opened by this engine are
// not handed over. It keeps a pointer to front_end, which must outlive it.
std::unique_ptr<cBusinessBasic> cBusinessBasic::Twin(FrontEnd& front_end) const {
  return std::unique_ptr<cBusinessBasic>(new cBusinessBasic(*this, front_end));
}

cBusinessBasic::~cBusinessBasic() {
  // Release order: open files (closing them), link table, logical files.
  physical_.reset();
  links_.reset();
  logical_files_.reset();
}

void cBusinessBasic::CheckShare() {
  std::string root = system_->LinkShareRoot();
  std::string why;
  auto local = services_.paths->Map(root, &why);
  struct stat st;
  // The mode is looked at only after stat has succeeded, because st is not filled in otherwise.
  bool reachable = local && ::stat(local->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (reachable) return;
  // The local folder the share maps to, and why it is no share.
  if (local) {
    // Asks the system again so that errno belongs to this path. A path that exists but is
    // something else gets the fixed words. If the mapping itself failed, this is skipped and why
    // still holds the mapper's reason.
    why = local->string() + ": " +
          (::stat(local->c_str(), &st) != 0 ? std::string(std::strerror(errno)) : std::string("not a folder"));
  }
  Message message;
  // Only the sentence with the share's name goes through the conversion from Windows-1252; the
  // reason is added afterwards as it is.
  message.text = platform::Cp1252ToUtf8("You are attempting to connect to: " + root +
                                        " and this shows to be an invalid network share") +
                 (why.empty() ? std::string() : " (" + why + ")");
  message.title = "Connection Error";
  message.buttons = MessageButtons::kOk;
  message.system_modal = true;
  services_.front_end->ShowMessage(message);
  // The user has just been told by the message, so the error carries a number and no text of its
  // own.
  throw EngineError(err::kObjectNotSet, "", "");
}

void cBusinessBasic::IdentifyComputer() {
  // The name is cleaned first, because the address lookup in the next step and the search of the
  // terminal map both use the stored form.
  system_->ComputerName = engine::Trun(services_.host->ComputerName(), 1);
  system_->IP = DottedAddress(services_.host->ResolveIPv4(system_->ComputerName));
  // The terminal a computer keeps when no line of the map matches it.
  system_->TerminalID = "0";
}

void cBusinessBasic::ReadTerminalMap() {
  std::string path = system_->LinkShareRoot() + kTerminalMapName;
  std::string bytes, why;
  platform::FileProblem problem;
  if (!ReadStartFile(*services_.paths, path, bytes, problem, why)) {
    // Missing and unreadable files end in the same error here; only the reason in brackets, when
    // there is one, sets them apart.
    std::string text = "Terminal File 'ttymap' not found on drive \\\\" + system_->mUNCDrive + "\\VALDLNK";
    if (!why.empty()) text += " (" + why + ")";
    throw EngineError(err::kNotFound, kStartSource, text);
  }
  for (const std::string& line : SplitLines(bytes)) {
    std::vector<std::string> fields = engine::Split(line, " ", -1, 0);
    // Skips blank lines and lines with a single field, so that the second field can be read below.
    if (fields.size() < 2) continue;
    if (fields[0] != system_->IP && !platform::EqualNoCase(fields[0], system_->ComputerName)) continue;
    // The first matching line decides. A terminal field of commas only names
    // no terminal: the computer keeps terminal "0".
    std::vector<std::string> terminal = engine::Split(fields[1], ",", -1, 0);
    if (!terminal.empty()) system_->TerminalID = terminal[0];
    break;
  }
}

void cBusinessBasic::LoadLinkTable() {
  using Kind = platform::FileProblem::Kind;
  std::string path = system_->LinkShareRoot() + kLinkFileName;
  std::string bytes, why;
  platform::FileProblem problem;
  if (!ReadStartFile(*services_.paths, path, bytes, problem, why)) {
    // A path that leads out of the share is one that is not there.
    if (problem.kind == Kind::kMissing) {
      throw EngineError(err::kFileNotFound, "cLinks",
                        "File not found: " + path + (why.empty() ? std::string() : " (" + why + ")"));
    }
    // A folder in its place says what it is by its listing; anything else is named.
    std::string text = "Path/File access error: " + path;
    if (problem.kind != Kind::kFolder) text += " (" + problem.why + ")";
    throw EngineError(err::kPathAccess, "cLinks", text);
  }
  // Reached only with the whole file in hand. The bytes go to the parser unsplit, not through
  // SplitLines as the terminal map does.
  links_ = std::make_unique<cLinks>(cLinks::FromBytes(bytes));
}

// ---- Record codec ----------------------------------------------------------

std::int32_t cBusinessBasic::Unpack(std::string& OpCode, const std::string& Data, std::int32_t Position) {
  return engine::Unpack(OpCode, Data, Position);
}

void cBusinessBasic::Pack(std::string& OpCode, std::string& Data, std::int32_t Value, std::int32_t Position) {
  engine::Pack(OpCode, Data, Value, Position);
}

void cBusinessBasic::PackDate(std::string& OpCode, std::string& Data, std::int32_t Position,
                              const DateTime& Value) {
  engine::PackDate(OpCode, Data, Position, Value);
}

CivilDate cBusinessBasic::UnPackDate(std::string& OpCode, const std::string& Data, std::int32_t Position) {
  // Sys and Stma pass the same two_digit_year_max, so the date functions of one engine work with
  // one setting.
  return engine::UnPackDate(OpCode, Data, Position, services_.two_digit_year_max);
}

// Both work on the engine's own alphabet_, which Stma uses too and which a twin receives as a
// copy.
std::string cBusinessBasic::Crm(std::string& Source) { return engine::Crm(alphabet_, Source); }
std::string cBusinessBasic::Ucm(std::string& Source) { return engine::Ucm(alphabet_, Source); }

void cBusinessBasic::StrPos(std::int32_t& Location, const std::string& Source, const std::string& Target) {
  engine::StrPos(Location, Source, Target);
}

std::string cBusinessBasic::Trun(const std::string& Source, std::int32_t flgRemoveControlCharacters) {
  return engine::Trun(Source, flgRemoveControlCharacters);
}

std::vector<std::string> cBusinessBasic::Split(const std::string& Expression, const std::string& Delimiter,
                                               std::int32_t Limit, std::int32_t Compare) {
  return engine::Split(Expression, Delimiter, Limit, Compare);
}

// ---- Physical files ----------------------------------------------------------

OpenFileRef cBusinessBasic::ResolveFile(const OpenFileArg& file) {
  // An argument holds either an open file or a name, and an open file is used as it is. A name is
  // opened from a copy, so whatever iOpenFile does to its text does not reach the caller.
  if (const OpenFileRef* ref = file.file()) return *ref;
  std::string copy = *file.name();
  return physical_->iOpenFile(copy);
}

std::string cBusinessBasic::ReadFile(const OpenFileArg& OpenFile, std::int32_t BytesToRead,
                                     std::int32_t Position, bool* Orb) {
  std::string out = physical_->iReadFile(ResolveFile(OpenFile), BytesToRead, Position);
  // Set only once the read has returned, so an error thrown by it leaves the caller's flag as it
  // was. A null Orb means the caller does not want it; WriteFile treats it the same way.
  if (Orb) *Orb = false;
  return out;
}

void cBusinessBasic::WriteFile(const OpenFileArg& OpenFile, const std::string& Data, std::int32_t Position,
                               bool* Orb) {
  physical_->iWriteFile(ResolveFile(OpenFile), Data, Position);
  if (Orb) *Orb = false;
}

std::string cBusinessBasic::BlockReadFile(const OpenFileArg& OpenFile, std::int32_t BlockNumber, bool* Orb) {
  // The product is formed in 64 bits so that it cannot wrap before FileOffset32 sees it. With
  // blocks of 512 bytes, for instance, block 5000000 lies at 2560000000, which is more than a
  // signed 32-bit offset holds.
  const std::int32_t offset = FileOffset32(static_cast<std::int64_t>(BlockNumber) * kBlockSize, "BlockReadFile");
  return ReadFile(OpenFile, kBlockSize, offset, Orb);
}

void cBusinessBasic::BlockWriteFile(const OpenFileArg& OpenFile, std::int32_t BlockNumber,
                                    const std::string& Record, bool* Orb) {
  const std::int32_t offset = FileOffset32(static_cast<std::int64_t>(BlockNumber) * kBlockSize, "BlockWriteFile");
  // The record goes on with the length it has; it is neither padded nor cut to a block here.
  WriteFile(OpenFile, Record, offset, Orb);
}

OpenFileRef cBusinessBasic::OpenFile(std::string& FileName) { return physical_->iOpenFile(FileName); }

// A file given by name is resolved through iOpenFile first, as for reading and writing, and the
// result is what gets closed.
void cBusinessBasic::CloseFile(const OpenFileArg& FileName) { physical_->CloseFile(ResolveFile(FileName)); }

// ---- Diagnostics, clock, dates, locks ---------------------------------------

void cBusinessBasic::H(const std::string& Data) { services_.front_end->ShowHexDisplay(HexDumpText(Data)); }

// A clock given with the services replaces the local time, also for Sys, which takes its time from
// here.
DateTime cBusinessBasic::Now() const { return services_.clock ? services_.clock() : LocalNow(); }

std::int32_t cBusinessBasic::Sys(std::int32_t Value) {
  return engine::Sys(Value, Now(), system_->TerminalID, services_.two_digit_year_max);
}

void cBusinessBasic::Stma(StmaValue& Var1, StmaValue& Var2, StmaValue& Var3, StmaValue& Var4, StmaValue& Var5,
                          StmaValue& Var6) {
  std::int32_t service = 0;
  if (const auto* i = std::get_if<std::int32_t>(&Var1)) {
    service = *i;
  } else if (const auto* d = std::get_if<double>(&Var1)) {
    // A service number given as a double loses its fraction, so 7.9 selects service 7. A value of
    // another type returns below with the other variables untouched.
    service = static_cast<std::int32_t>(*d);
  } else {
    return;
  }
  engine::Stma(service, Var2, Var3, Var4, Var5, Var6, alphabet_, services_.two_digit_year_max);
}

void cBusinessBasic::Stma(std::int32_t Var1, StmaValue& Var2, StmaValue& Var3) {
  // The short form fills the places of the last three variables with locals, so whatever the
  // service puts there is dropped on return.
  StmaValue service = Var1, var4, var5, var6;
  Stma(service, Var2, Var3, var4, var5, var6);
}

// No lock is taken or released: both functions ignore their arguments and answer 0.
std::int32_t cBusinessBasic::PhysicalLock(const std::string&, std::int32_t, std::int32_t) { return 0; }
std::int32_t cBusinessBasic::ReleaseLock(std::int32_t) { return 0; }

}  // namespace kestrel::engine
