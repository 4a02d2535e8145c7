// A program run in the background with its standard error in a pipe, for
// tests that stop a run: they wait for a line that the run prints (a sign of
// where it is), never for a fixed time, then send it a signal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrel::testing {

class ChildProcess {
 public:
  // Starts `args` (args[0] a path) with `env` entries (NAME=VALUE) added to
  // this process's environment; standard output goes to `out_file`, or to
  // /dev/null when it is empty.
  ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& out_file = "") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDERR_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      int null = ::open("/dev/null", O_RDWR);
      int out = out_file.empty() ? null : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(null, STDIN_FILENO);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    err_fd_ = fds[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  bool started() const { return pid_ > 0 && err_fd_ >= 0; }
  pid_t pid() const { return pid_; }

  // Reads standard error until a line containing `text` has arrived (true) or
  // the program has closed it, that is ended (false). No time limit: the
  // test's own timeout stops a run that never gets there.
  bool WaitForLine(const std::string& text) {
    for (;;) {
      std::size_t end;
      while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        err_ += line + "\n";
        if (line.find(text) != std::string::npos) return true;
      }
      if (!ReadSome()) return false;
    }
  }

  void Signal(int signal) const { ::kill(pid_, signal); }

  // Waits for the end; the raw wait status. Reads what is left of stderr.
  int Wait() {
    while (ReadSome()) {
    }
    err_ += pending_;
    pending_.clear();
    int status = 0;
    if (!waited_) ::waitpid(pid_, &status, 0);
    waited_ = true;
    status_ = status;
    return status_;
  }

  // Everything read from standard error so far.
  const std::string& err() const { return err_; }

 private:
  bool ReadSome() {
    if (err_fd_ < 0) return false;
    char buffer[4096];
    ssize_t n;
    do {
      n = ::read(err_fd_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_fd_ = -1;
  bool waited_ = false;
  int status_ = 0;
  std::string pending_, err_;
};

}  // namespace kestrel::testing
