// PostgresServer: initdb into a temporary folder, the postmaster started as a
// child (with a parent-death signal), readiness polled with libpq's PQping,
// the roles and database of the tests created through the unix socket.
#include "support/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// Builds a throw-away cluster step by step and undoes it whatever step fails. Start finds the
// programs, sweeps old folders, makes a new one, runs initdb through RunStep, writes the
// configuration and calls Launch, which forks the postmaster and polls it; Query and Execute work
// only after that. The state shared by these steps is the folder (data, log, socket, pid of the
// owner), port_ and postmaster_, which is positive only while there is a child to signal and reap.
// Helpers report errors by throwing through Fail, and the constructor answers a throw with Stop.
extern char** environ;

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// initdb, and the server until it accepts connections, each get this long:
// enough for a loaded 2-core machine, short of hanging a test run.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);
// Counts the first try as well: Launch numbers its attempts from 1 and gives up once attempt 5 has
// failed.
constexpr int kPortAttempts = 5;
constexpr char kFolderPrefix[] = "kestrel-pg-";

[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error("PostgreSQL test server: " + message);
}

// A file that cannot be opened reads as an empty string. ProcessAlive relies on this for a process
// that is gone, and Launch for a log not yet written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Tail(const std::string& text, std::size_t limit = 6000) {
  return text.size() <= limit ? text : "[...]\n" + text.substr(text.size() - limit);
}

std::string Describe(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  return line;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Running, not a zombie.
bool ProcessAlive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the last
  // one counts: in "42 (a) b) S 1" the state is the S two characters after it. An empty text finds
  // none and means not alive.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

// Takes just the first number, which is enough for postmaster.pid, whose first line is the pid. A
// missing, empty or non-positive entry gives -1.
pid_t ReadPid(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  return (in >> pid) && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

fs::path FindBinDir() {
  if (const char* env = std::getenv("KESTREL_POSTGRES_BINDIR"); env != nullptr && *env != '\0') return env;
  const fs::path preferred = "/usr/lib/postgresql/15/bin";
  if (fs::exists(preferred / "postgres")) return preferred;
  fs::path best;
  int best_version = -1;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    // Names that are not all digits are skipped before std::stoi, which would throw on them.
    // Versions are compared as numbers, so 16 beats 9, which as text would sort the other way.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int version = std::stoi(name);
    if (version > best_version && fs::exists(entry.path() / "bin" / "postgres")) {
      best_version = version;
      best = entry.path() / "bin";
    }
  }
  if (best.empty()) {
    Fail("no server programs in /usr/lib/postgresql/15/bin nor any other /usr/lib/postgresql/*/bin "
         "(install postgresql-15, or set KESTREL_POSTGRES_BINDIR)");
  }
  return best;
}

// Who runs initdb and the server: this process's user, or `postgres` as root
// (the server refuses to run as root).
struct Account {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

Account ServerAccount() {
  Account account;
  if (::geteuid() != 0) return account;
  const passwd* pw = ::getpwnam("postgres");
  if (pw == nullptr) {
    Fail("running as root, the server must run as the system user postgres, and there is none "
         "(it comes with postgresql-common)");
  }
  account.change = true;
  account.uid = pw->pw_uid;
  account.gid = pw->pw_gid;
  return account;
}

// This environment without the PG* variables and the locale, which would
// change what initdb and the server do, and with LC_ALL=C.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("PG") || entry.starts_with("LC_") || entry.starts_with("LANG=") ||
        entry.starts_with("LANGUAGE=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

// Runs in the forked child, where standard error is already the caller's output file, so the text
// shows up in the parent's error report. _exit leaves out the exit handlers and buffered output
// copied from the parent.
void ChildFail(const char* what) {
  if (::write(STDERR_FILENO, what, std::strlen(what)) < 0) {
  }
  ::_exit(126);
}

// Starts `args` with standard output and error on `out_fd`, in `cwd`, as
// `account`. The child gets `death_signal` when the calling thread ends.
pid_t Spawn(const std::vector<std::string>& args, int out_fd, const Account& account, const fs::path& cwd,
            int death_signal) {
  // Everything the child needs is built before the fork: allocating afterwards could hang on a
  // lock that another thread held at that moment. The arrays only point into `args` and `env`, so
  // `env` must be complete before its pointers are taken.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = cwd.string();
  // Read before the fork so the child can compare it with getppid. If the parent died before prctl
  // took effect, the death signal would never come, and the child must leave by itself.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork for " + args[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    const int null = ::open("/dev/null", O_RDONLY);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 survive execve
    // while everything from 3 up, `out_fd` included, is closed next.
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(out_fd, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.c_str()) != 0) ChildFail("cannot enter the server's folder\n");
    // The order matters: groups first, then the group id, the user id last, because without root's
    // user id the earlier changes would be refused. Setting real, effective and saved ids together
    // leaves no way back to root.
    if (account.change && (::setgroups(0, nullptr) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0 ||
                           ::setresuid(account.uid, account.uid, account.uid) != 0)) {
      ChildFail("cannot become the user postgres\n");
    }
    // After the change of user, which clears it.
    if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0 || ::getppid() != parent) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ChildFail("cannot run the program\n");
  }
  return pid;
}

// The delay lives in the caller and doubles up to 50 ms: from 2 it sleeps 2, 4, 8, 16, 32, 50, 50
// ms, so short programs are noticed quickly and long ones polled cheaply.
void Pause(std::chrono::milliseconds& delay) {
  std::this_thread::sleep_for(delay);
  delay = std::min(delay * 2, std::chrono::milliseconds(50));
}

// The wait status once `pid` has ended, or nullopt at `deadline`.
std::optional<int> WaitExit(pid_t pid, Clock::time_point deadline) {
  std::chrono::milliseconds delay(2);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // With no such child to wait for, -1 stands in for the status. It does not read as a normal
    // exit, so RunStep reports a failure instead of polling until the deadline.
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    Pause(delay);
  }
}

// SIGKILL cannot be caught, so the blocking wait comes to an end; it is repeated when a signal
// interrupts it, since an unreaped child would stay a zombie.
void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Runs a program to its end; throws with its output when it fails.
void RunStep(const std::vector<std::string>& args, const Account& account, const fs::path& cwd) {
  // A file in memory rather than a pipe: nobody reads while WaitExit polls, and a full pipe would
  // block the program until the limit.
  const int out = ::memfd_create("kestrel-pg-step", MFD_CLOEXEC);
  if (out < 0) Fail(std::string("memfd_create: ") + std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> closer(new int(out), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  const pid_t pid = Spawn(args, out, account, cwd, SIGKILL);
  const std::optional<int> status = WaitExit(pid, Clock::now() + kStartLimit);
  if (!status) KillAndReap(pid);
  std::string output;
  char buffer[4096];
  ssize_t n;
  // The child's descriptor shares its file offset with this one, so after its writes the offset
  // stands at the end. pread starts from 0 regardless of it.
  for (off_t at = 0; (n = ::pread(out, buffer, sizeof buffer, at)) > 0; at += n) output.append(buffer, n);
  if (!status) Fail("`" + Describe(args) + "` did not end within 60 s; its output:\n" + Tail(output));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    Fail("`" + Describe(args) + "` failed (" + DescribeStatus(*status) + "); its output:\n" + Tail(output));
  }
}

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still 0, which lets the kernel pick a free one; getsockname reads it
  // back. Once the socket is closed another program may take the port, which is why Launch can try
  // again.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!ok) Fail(std::string("cannot bind a port on 127.0.0.1: ") + std::strerror(error));
  return ntohs(address.sin_port);
}

// Encodes each byte outside the unreserved set as % and two hex digits: '/' is 0x2F, so the digits
// are at 2 and 15, giving %2F. The unsigned type keeps the index in range for bytes from 0x80 up.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string RandomPassword() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // Both ends are included, and sizeof also counts the closing zero: 62 characters make 63, so the
  // last index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string password;
  for (int i = 0; i < 24; ++i) password += kAlphabet[pick(device)];
  return password;
}

// Where the folder goes: the temporary folder, unless the user postgres could
// not reach it or the socket's path would be too long (108 bytes at most).
fs::path TempRoot(const Account& account) {
  fs::path root = fs::temp_directory_path();
  // The fixed parts add up to 12 + 6 + 21 = 39, the zero counted in the prefix making room for the
  // joining slash. A root of up to 60 characters therefore passes, and a longer one falls back to
  // /tmp.
  bool usable = root.string().size() + sizeof kFolderPrefix + 6 + sizeof "/.s.PGSQL.65535.lock" < 100;
  // Another user needs search permission on every folder along the path, so the check climbs from
  // the root to the top, where a path is its own parent.
  for (fs::path p = root; usable && account.change && p != p.parent_path(); p = p.parent_path()) {
    struct stat st;
    usable = ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
  }
  return usable ? root : fs::path("/tmp");
}

// Folders of this harness whose program has ended without removing them
// (killed, or crashed): removed once their postmaster is gone too. A
// postmaster still running there (its program gone) is told to stop.
void SweepStaleFolders(const fs::path& root) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, fs::directory_options::skip_permission_denied, ec)) {
    if (!entry.path().filename().string().starts_with(kFolderPrefix)) continue;
    const fs::path dir = entry.path();
    const pid_t owner = ReadPid(dir / "owner");
    if (owner < 0) {
      // Maybe a folder being made this moment: only an old one goes.
      std::error_code time_ec;
      const auto written = fs::last_write_time(dir, time_ec);
      if (time_ec || fs::file_time_type::clock::now() - written < std::chrono::minutes(10)) continue;
    } else if (ProcessAlive(owner)) {
      continue;
    }
    const pid_t postmaster = ReadPid(dir / "data" / "postmaster.pid");
    if (postmaster > 0 && ProcessAlive(postmaster)) {
      std::string cmdline = ReadFile("/proc/" + std::to_string(postmaster) + "/cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      // The pid may since have passed to an unrelated process, so the signal goes out only if the
      // command line names this data folder. Either way the folder stays for now, and a later
      // sweep can remove it.
      if (cmdline.find((dir / "data").string()) != std::string::npos) ::kill(postmaster, SIGQUIT);
      continue;
    }
    std::error_code remove_ec;
    fs::remove_all(dir, remove_ec);
  }
}

// Doubles each single quote, so it's becomes 'it''s'. Serves both SQL literals and values in
// postgresql.conf.
std::string SqlQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

PostgresServer::PostgresServer() : owner_(::getpid()), password_(RandomPassword()) {
  try {
    // No destructor runs for an object whose constructor throws, so a postmaster or folder from a
    // half-done Start has to be cleared here.
    Start();
  } catch (...) {
    Stop();
    throw;
  }
}

PostgresServer::~PostgresServer() {
  // A forked child holds a copy of this object; without the check its exit could kill the parent's
  // server and delete its folder.
  if (::getpid() == owner_) Stop();
}

void PostgresServer::Start() {
  bin_dir_ = FindBinDir();
  for (const char* program : {"initdb", "postgres"}) {
    if (::access((bin_dir_ / program).c_str(), X_OK) != 0) Fail((bin_dir_ / program).string() + " is not a program");
  }
  const Account account = ServerAccount();
  const fs::path root = TempRoot(account);
  SweepStaleFolders(root);

  std::string pattern = (root / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a folder in " + root.string() + ": " + std::strerror(errno));
  // Set as soon as the folder exists, so that Stop removes it if a later step throws. mkdtemp has
  // replaced the X's in `pattern` with the real name.
  folder_ = pattern;
  data_dir_ = folder_ / "data";
  // The temporary stream is flushed and closed at the end of this statement, so a sweep by another
  // program finds the owner's pid before the slow initdb begins.
  std::ofstream(folder_ / "owner") << owner_ << "\n";
  // mkdtemp makes the folder accessible to its owner alone, so without this the postgres account
  // could not even enter it.
  if (account.change && ::chown(folder_.c_str(), account.uid, account.gid) != 0) {
    Fail("cannot give " + folder_.string() + " to the user postgres: " + std::strerror(errno));
  }

  RunStep({(bin_dir_ / "initdb").string(), "-D", data_dir_.string(), "--encoding=UTF8", "--locale=C", "-U", "kestrel",
           "--auth=trust", "--no-sync", "--no-instructions"},
          account, folder_);
  {
    // Appended, because the last setting of a name wins in this file. The enclosing block closes
    // both streams before the server reads them.
    std::ofstream conf(data_dir_ / "postgresql.conf", std::ios::app);
    conf << "\n# Set by the test harness: a server for tests only, without durability.\n"
         << "listen_addresses = '127.0.0.1'\n"
         << "unix_socket_directories = " << SqlQuote(folder_.string()) << "\n"
         << "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n"
         << "max_connections = 50\n";
    // Truncated, because the first matching line decides: the trust lines initdb wrote for TCP
    // would otherwise win over scram-sha-256.
    std::ofstream hba(data_dir_ / "pg_hba.conf", std::ios::trunc);
    hba << "# TYPE DATABASE USER ADDRESS METHOD\n"
        << "local all all trust\n"
        << "host all all 127.0.0.1/32 scram-sha-256\n";
    if (!conf || !hba) Fail("cannot write the configuration in " + data_dir_.string());
  }

  Launch(FreePort, true);
  Execute("CREATE ROLE reader LOGIN PASSWORD " + SqlQuote(password_), "postgres");
  // A call of its own, as CREATE DATABASE is refused in a transaction block and statements sent
  // together share one. Both calls connect to `postgres`, since kestrel_test does not exist before
  // this.
  Execute("CREATE DATABASE kestrel_test OWNER kestrel", "postgres");
}

void PostgresServer::Launch(const std::function<int()>& choose_port, bool can_choose_again) {
  const Account account = ServerAccount();
  const fs::path log = folder_ / "server.log";
  // One deadline for all attempts together, not one for each.
  const Clock::time_point deadline = Clock::now() + kStartLimit;
  for (int attempt = 1;; ++attempt) {
    port_ = choose_port();
    const std::vector<std::string> args = {(bin_dir_ / "postgres").string(), "-D", data_dir_.string(), "-p",
                                           std::to_string(port_)};
    // The log is appended to across attempts and restarts. Remembering its size limits the search
    // below to this attempt's text, so an earlier "Address already in use" cannot cause a wrong
    // retry.
    const std::size_t log_start = ReadFile(log).size();
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) Fail("cannot open " + log.string() + ": " + std::strerror(errno));
    postmaster_ = Spawn(args, log_fd, account, folder_, SIGQUIT);
    ::close(log_fd);

    const std::string ping = uri("postgres") + "?connect_timeout=5";
    std::optional<int> exited;
    std::chrono::milliseconds delay(5);
    // A server still starting up or recovering answers with something other than PQPING_OK, so the
    // loop goes on. Checking the child each round reports an early exit at once instead of at the
    // deadline.
    while (PQping(ping.c_str()) != PQPING_OK) {
      int status = 0;
      if (::waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
        exited = status;
        break;
      }
      if (Clock::now() >= deadline) {
        // postmaster_ stays set here, so that Stop can still end the hanging server.
        Fail("`" + Describe(args) + "` did not accept connections within 60 s; server log:\n" + Tail(ReadFile(log)));
      }
      Pause(delay);
    }
    if (!exited) break;
    // Already reaped, so the number may be reused and must not be signalled again.
    postmaster_ = -1;
    const std::string attempt_log = ReadFile(log).substr(log_start);
    if (attempt_log.find("Address already in use") == std::string::npos || attempt >= kPortAttempts ||
        !can_choose_again) {
      Fail("`" + Describe(args) + "` ended (" + DescribeStatus(*exited) +
           ") before accepting connections; server log:\n" + Tail(attempt_log));
    }
  }
}

void PostgresServer::Crash() {
  if (postmaster_ <= 0) return;
  ::kill(postmaster_, SIGQUIT);  // immediate shutdown, as a crash leaves it
  if (!WaitExit(postmaster_, Clock::now() + kStopLimit)) KillAndReap(postmaster_);
  postmaster_ = -1;
}

void PostgresServer::Restart() {
  // Returns at once when the server is already down, so Restart works after Crash as well as on a
  // running server.
  Crash();
  const int port = port_;
  Launch([port] { return port; }, false);
}

// Each half is skipped if Start never got that far. The server ends first, since it could still
// write into the folder during removal; removal errors are dropped because the destructor must not
// throw.
void PostgresServer::Stop() {
  if (postmaster_ > 0) {
    ::kill(postmaster_, SIGQUIT);  // immediate shutdown
    if (!WaitExit(postmaster_, Clock::now() + kStopLimit)) KillAndReap(postmaster_);
    postmaster_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

// Encoding the folder's slashes keeps them in the host part, and libpq treats a host that starts
// with a slash as a socket directory. The port still matters, as it is part of the socket's file
// name.
std::string PostgresServer::uri(std::string_view database, std::string_view user) const {
  return "postgresql://" + PercentEncode(user) + "@" + PercentEncode(folder_.string()) + ":" + std::to_string(port_) +
         "/" + PercentEncode(database);
}

std::string PostgresServer::tcp_uri(std::string_view database, std::string_view user) const {
  return "postgresql://" + PercentEncode(user) + "@127.0.0.1:" + std::to_string(port_) + "/" + PercentEncode(database);
}

PgRows PostgresServer::Query(const std::string& sql, std::string_view database) const {
  const std::string target = uri(database);
  // A failed connection still yields an object, which holds the error text and needs PQfinish.
  // `result` is declared later and so is freed first.
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(target.c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) Fail("cannot connect to " + target + ": " + PQerrorMessage(conn.get()));
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn.get(), sql.c_str()), PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
    // With no result at all, the connection has the message. libpq's messages end in a newline, so
    // "in: " starts its own line.
    Fail(std::string(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn.get())) + "in: " + sql);
  }
  PgRows rows(static_cast<std::size_t>(PQntuples(result.get())));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      const int row = static_cast<int>(r);
      // PQgetvalue returns an empty string for NULL too, so this test is what tells the two apart.
      if (PQgetisnull(result.get(), row, c)) {
        rows[r].emplace_back(std::nullopt);
      } else {
        rows[r].emplace_back(std::string(PQgetvalue(result.get(), row, c), PQgetlength(result.get(), row, c)));
      }
    }
  }
  return rows;
}

void PostgresServer::Execute(const std::string& sql, std::string_view database) const { Query(sql, database); }

std::string PostgresServer::ServerLog() const { return ReadFile(folder_ / "server.log"); }

PostgresServer& SharedPostgresServer() {
  struct Shared {
    std::unique_ptr<PostgresServer> server;
    std::string error;
    Shared() {
      // The error is kept rather than thrown: an exception leaving the static's initialisation
      // would make the next call start a server again.
      try {
        server = std::make_unique<PostgresServer>();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
  };
  // Initialised once even if several threads call together. The calling thread becomes the one
  // whose end stops the server.
  static Shared shared;
  if (!shared.server) throw std::runtime_error(shared.error);
  return *shared.server;
}

}  // namespace kestrel::testing
