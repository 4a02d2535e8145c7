// Writes a small installation (configuration, terminal map, link file) for
// trying the command line: write-sample-installation DIR
#include <unistd.h>

#include <iostream>

#include "forge/installation_writer.h"

// Prints the options that point the command line at the new files, so its output can be pasted
// straight into a call.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-sample-installation DIR\n";
    return 2;
  }
  kestrel::forge::InstallationWriter writer(argv[1], "SRV01", "STO042");
  writer.WriteConfiguration();
  // Zero-filled and offered one byte short, so a name cut to 255 bytes still ends in a zero.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  writer.WriteTerminalMap(std::string("# terminal map\n10.0.0.99 T99\n") + host + " T07,PRINTER2\n");
  // ARCUST and ARCUSTX share one target, AR01DR.
  writer.WriteLinkFile({{":STO042:ARCUST", "DATA:AR01DR"},
                        {":STO042:ARCUSTX", "DATA:AR01DR"},
                        {":STO042:GLMAST", "DATA:GL01DR"},
                        {":STO042:INVHIST", "DATA:IH01DR"}});
  std::cout << "--config " << writer.config_path().string() << " --unc-root " << writer.unc_root().string() << '\n';
  return 0;
}
