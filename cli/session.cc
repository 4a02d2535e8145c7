#include "cli/session.h"

#include <ostream>

#include "platform/host.h"
#include "platform/text_1252.h"

namespace kestrel::cli {

namespace {

constexpr const char* kDefaultHome = "C:\\Program Files\\Valdane Software, Inc\\Kestrel";

}  // namespace

std::unique_ptr<Session> Session::Prepare(const GlobalOptions& options, std::ostream& err) {
  std::unique_ptr<Session> session(new Session(err));
  session->options_ = options;
  session->settings_ = platform::LoadUserSettings(platform::DefaultSettingsFile());

  std::filesystem::path unc_root = "/mnt";
  if (options.unc_root) {
    unc_root = *options.unc_root;
  } else if (auto env = platform::GetEnvironment("KESTREL_UNC_ROOT")) {
    unc_root = *env;
  } else if (session->settings_.unc_root) {
    unc_root = *session->settings_.unc_root;
  }
  session->paths_ = platform::PathMapper(unc_root, session->settings_.drives);
  return session;
}

std::unique_ptr<Session> Session::Start(const GlobalOptions& options, std::ostream& err) {
  std::unique_ptr<Session> session = Prepare(options, err);

  engine::EngineServices services;
  services.paths = &session->paths_;
  services.host = &platform::SystemHost();
  services.front_end = &session->front_end_;
  services.two_digit_year_max = session->settings_.two_digit_year_max;

  session->objects_ = catalog::ReadCatalogConfiguration(false, catalog::ConfigurationPath(options.config), services);
  if (!session->objects_.RecordEngine) {
    // Failures that showed no message of their own (the terminal map, the
    // link file) are told by their description.
    if (session->front_end_.messages_shown() == 0 && session->objects_.start_error) {
      err << platform::Cp1252ToUtf8(session->objects_.start_error->description()) << '\n';
    }
    return nullptr;
  }
  return session;
}

std::optional<std::filesystem::path> Session::HomeDirectory(std::string* why) const {
  if (options_.home) return *options_.home;
  if (auto env = platform::GetEnvironment("KESTREL_HOME")) return std::filesystem::path(*env);
  if (settings_.home) {
    // A Windows path in the setting is mapped; a local one is taken as it is.
    const std::string& home = *settings_.home;
    if (home.find('\\') != std::string::npos) return paths_.Map(home, why);
    return std::filesystem::path(home);
  }
  return paths_.Map(kDefaultHome, why);
}

}  // namespace kestrel::cli
