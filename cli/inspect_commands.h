// `kestrel-explorer inspect ...`: the support engineer's look at a share
// through the record engine, one item a line so that scripts can read it.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/session.h"

namespace kestrel::cli {

// The four status-bar panel texts of the main window, one a line.
int InspectSystem(Session& session, std::ostream& out);
// Each link entry as LinkFile<TAB>ResolutionFile, in link-file order.
int InspectLinks(Session& session, std::ostream& out);

}  // namespace kestrel::cli
