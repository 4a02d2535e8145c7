// The system-information object: server, installation directory, terminal and
// computer identity, and the share paths composed from them.
#pragma once

#include <string>

namespace kestrel::engine {

class cSystem {
 public:
  std::string mUNCDrive;    // the server that holds the shares (configuration key Server)
  std::string mDirectory;   // this installation's directory below the link share
  std::string TerminalID;   // "0" until the terminal map names one
  std::string ComputerName;
  std::string IP;           // dotted decimal

  // "\\" + mUNCDrive + "\VALDLNK\" + mDirectory
  std::string VALDLNK() const { return "\\\\" + mUNCDrive + "\\VALDLNK\\" + mDirectory; }
  // "\\" + mUNCDrive + "\CATCON\"
  std::string CATCON() const { return "\\\\" + mUNCDrive + "\\CATCON\\"; }
  // The root of the system link directory, "\\" + mUNCDrive + "\VALDLNK\".
  std::string LinkShareRoot() const { return "\\\\" + mUNCDrive + "\\VALDLNK\\"; }
};

}  // namespace kestrel::engine
