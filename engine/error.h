// The one error type of the record engine. Every failure the engine raises
// carries the number, the source (the operation that detected it) and the
// description that the business system's documentation gives for it, so that
// callers and tests can check all three.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrel::engine {

// Numbers in use. The run-time ones keep the numbers of the platform that the
// business system was written for.
namespace err {
inline constexpr std::int32_t kInvalidArgument = 5;   // invalid procedure call or argument
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kDivisionByZero = 11;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kSubscript = 31;        // field beyond the end of a buffer
inline constexpr std::int32_t kRecordLength = 36;     // wrong record length
inline constexpr std::int32_t kBadFileNumber = 52;    // a closed or unknown file
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kLockRefused = 57;      // no lock on record zero
inline constexpr std::int32_t kPathAccess = 75;       // path/file access error
inline constexpr std::int32_t kIllegalRecord = 81;    // illegal record number; deleting a deleted record
inline constexpr std::int32_t kObjectNotSet = 91;     // also: link share unreachable at start
inline constexpr std::int32_t kInvalidUseOfNull = 94;
inline constexpr std::int32_t kUnknownOpcode = 100;
inline constexpr std::int32_t kNotFound = -10;        // logical file not found, undefined file, no terminal map
inline constexpr std::int32_t kCorrupt = 1001;        // a file whose structure cannot be right
}  // namespace err

class EngineError : public std::runtime_error {
 public:
  EngineError(std::int32_t number, std::string source, std::string description);

  std::int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

 private:
  std::int32_t number_;
  std::string source_;
  std::string description_;
};

// The run-time errors, with the platform's own descriptions.
[[noreturn]] void ThrowInvalidArgument(const std::string& source);
[[noreturn]] void ThrowOverflow(const std::string& source);
[[noreturn]] void ThrowTypeMismatch(const std::string& source);
[[noreturn]] void ThrowObjectNotSet(const std::string& source);

}  // namespace kestrel::engine
