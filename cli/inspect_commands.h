// `kestrel-explorer inspect ...`: the support engineer's look at a share
// through the record engine, one item a line so that scripts can read it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cli/session.h"

namespace kestrel::cli {

// The four status-bar panel texts of the main window, one a line.
int InspectSystem(Session& session, std::ostream& out);
// Each link entry as LinkFile<TAB>ResolutionFile, in link-file order.
int InspectLinks(Session& session, std::ostream& out);
// key=value lines of a logical file's directory entry and counts.
int InspectFile(Session& session, const std::string& name, std::ostream& out);
// The KCount of an index file.
int InspectCount(Session& session, const std::string& name, std::ostream& out);
// The hex dump text of a record.
int InspectRecord(Session& session, const std::string& name, std::int32_t record, std::ostream& out);

struct KeyWalkOptions {
  std::string from;        // start key bytes (empty: the first key)
  bool has_from = false;
  long long limit = -1;    // lines at most; -1 none
  bool reverse = false;
};
// Rec<TAB>KEYHEX per entry reached by KFind (or KLast) and KNext (or KPrev).
int InspectKeys(Session& session, const std::string& name, const KeyWalkOptions& options, std::ostream& out);

// Decodes upper- or lower-case hex digits; false for an odd count or a non-digit.
bool DecodeHex(const std::string& hex, std::string& bytes);

}  // namespace kestrel::cli
