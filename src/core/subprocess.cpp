/*
 * Starts child processes with fork and execve, reads their output through pipes and reaps them.
 * spawn() answers once a status pipe has told whether execve succeeded; the caller then drains the
 * output and waits, as run_capture() does. `status_`, guarded by `mu_`, marks a child as reaped,
 * and kill() relies on it so as not to signal a reused pid. Children are also listed in g_live,
 * which lets kill_all_children() end them on quit; a child spawned after that is killed at once.
 */
#include "core/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

extern char** environ;

namespace kv {

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is taken as a path and not checked here; a wrong one shows up when execve
  // fails.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry means the current directory: "/a::/b" tries /a, then ., then /b.
    if (dir.empty()) dir = ".";
    const std::string full = dir + "/" + std::string(name);
    if (::access(full.c_str(), X_OK) == 0) {
      // access() also answers yes for a directory that may be searched, so only regular files
      // count.
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return full;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
}

namespace {

ExitStatus decode(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus)) s.code = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) s.signal = WTERMSIG(wstatus);
  return s;
}

// Every child not yet reaped, so that a quit can end them all. Lock order: this lock, then a
// child's own; a child leaves the list before it is destroyed.
std::mutex g_live_mu;
std::vector<Subprocess*> g_live;
bool g_killing_all = false;

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

}  // namespace

Result<std::shared_ptr<Subprocess>> Subprocess::spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return err(os_error_text(EINVAL));
  const auto exe = find_program(opts.argv[0]);
  if (!exe) return err(os_error_text(ENOENT));

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    bool replaced = false;
    // The character after the name must be '=': an override of PATH drops "PATH=/bin" but keeps
    // "PATHS=x". The size test keeps that index in range.
    for (const auto& [k, v] : opts.env)
      if (kv.size() > k.size() && kv.substr(0, k.size()) == k && kv[k.size()] == '=') replaced = true;
    if (!replaced) env_store.emplace_back(kv);
  }
  for (const auto& [k, v] : opts.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = opts.cwd.string();

  Fd out_r, out_w, err_r, err_w, status_r, status_w;
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return err(os_error_text(errno));
  if ((opts.capture_stdout && !make_pipe(out_r, out_w)) || (opts.capture_stderr && !make_pipe(err_r, err_w)) ||
      !make_pipe(status_r, status_w))
    return err(os_error_text(errno));

  const int child_out = opts.capture_stdout ? out_w.get() : devnull.get();
  const int child_err = opts.capture_stderr ? err_w.get() : devnull.get();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return err(os_error_text(errno));
  if (pid == 0) {
    // Reports errno through the status pipe and leaves with _exit, so that exit handlers and stdio
    // buffers copied from the parent do not run or flush a second time.
    const auto fail = [&](int e) {
      (void)!::write(status_w.get(), &e, sizeof e);
      ::_exit(127);
    };
    if (opts.own_group && ::setpgid(0, 0) != 0) fail(errno);
    if (opts.die_with_parent) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
      // Had the parent died before prctl took effect, the signal would never come; the changed
      // parent pid shows it.
      if (::getppid() != parent) ::_exit(127);
    }
    // Signals the parent ignores or blocks must not leak into the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The copies dup2 makes lack close-on-exec, so they survive execve while the pipe ends they
    // came from close.
    if (::dup2(opts.stdin_fd >= 0 ? opts.stdin_fd : devnull.get(), 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0) fail(errno);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail(errno);
    ::execve(exe->c_str(), argv.data(), envp.data());
    fail(errno);
  }

  // Keep the group id settled in the parent too, so that a kill right after spawn reaches it.
  if (opts.own_group) ::setpgid(pid, pid);
  // The parent's own write end must go first, or the read below would never meet end of file. A
  // successful execve closes the child's end and gives 0 bytes; a failed step, such as chdir with
  // ENOENT, gives a whole int, and the child is then reaped here because no Subprocess will own
  // it.
  status_w.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_r.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    int ws;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return err(os_error_text(child_errno));
  }

  std::shared_ptr<Subprocess> p(new Subprocess());
  p->pid_ = pid;
  p->own_group_ = opts.own_group;
  p->out_ = std::move(out_r);
  p->err_ = std::move(err_r);
  bool late = false;
  {
    // Flag and list share this lock: a child is either listed in time for kill_all_children() to
    // kill it, or finds the flag set and is killed below.
    std::lock_guard lock(g_live_mu);
    late = g_killing_all;
    if (!late) g_live.push_back(p.get());
  }
  // Started while the application quits: it goes at once, and its caller sees it killed.
  if (late) p->kill(SIGKILL);
  return p;
}

void Subprocess::forget() {
  std::lock_guard lock(g_live_mu);
  std::erase(g_live, this);
}

// Blocks until the child ends if it has not been reaped; nothing here kills it.
Subprocess::~Subprocess() {
  forget();
  // A child nobody waited for is not left as a zombie.
  if (!reaped() && pid_ > 0) wait();
}

void Subprocess::drain(const std::function<void(std::string_view)>& on_out,
                       const std::function<void(std::string_view)>& on_err) {
  pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
  char buf[65536];
  // poll() skips negative descriptors, so a finished stream is set to -1 and the loop ends when
  // both are. End of file comes only when all copies of the write end are closed, including any a
  // grandchild inherited.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      (i == 0 ? on_out : on_err)(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  out_.reset();
  err_.reset();
}

ExitStatus Subprocess::wait() {
  {
    std::lock_guard lock(mu_);
    if (status_) return *status_;
  }
  // Wait without reaping, so that kill() can still rely on the pid being ours.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // The wait above holds no lock, so kill() works meanwhile and another thread may have reaped the
  // child by now; hence the second look at `status_`.
  std::lock_guard lock(mu_);
  if (!status_) {
    int ws = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &ws, 0)) < 0 && errno == EINTR) {
    }
    status_ = r == pid_ ? decode(ws) : ExitStatus{};
  }
  return *status_;
}

std::optional<ExitStatus> Subprocess::try_wait() {
  std::lock_guard lock(mu_);
  if (status_) return status_;
  int ws = 0;
  const pid_t r = ::waitpid(pid_, &ws, WNOHANG);
  if (r == pid_) status_ = decode(ws);
  return status_;
}

bool Subprocess::kill(int sig) {
  std::lock_guard lock(mu_);
  // Test and signal share the lock, so no other thread can reap the child through this object and
  // free its pid between them.
  if (status_) return false;
  return (own_group_ ? ::kill(-pid_, sig) : ::kill(pid_, sig)) == 0;
}

bool Subprocess::reaped() {
  std::lock_guard lock(mu_);
  return status_.has_value();
}

void kill_all_children() {
  std::lock_guard lock(g_live_mu);
  g_killing_all = true;
  // kill() refuses a child already reaped, whose pid may belong to another process by now.
  for (Subprocess* p : g_live) p->kill(SIGKILL);
}

Result<Captured> run_capture(const SpawnOptions& opts) {
  KV_TRY(auto p, Subprocess::spawn(opts));
  Captured c;
  // Reading comes before waiting: a child that fills a pipe blocks until someone reads, and wait()
  // would then not return.
  p->drain([&](std::string_view s) { c.out.append(s); }, [&](std::string_view s) { c.err.append(s); });
  c.status = p->wait();
  return c;
}

}  // namespace kv
