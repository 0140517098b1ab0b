#include "support/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace qvl::test {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The launcher's full path: as given when it holds a "/", else found on PATH.
std::string LauncherPath() {
  const std::string launcher = Environment("QUARVEL_LAUNCHER");
  if (launcher.empty() || launcher.find('/') != std::string::npos) return launcher;
  const std::string path = Environment("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + launcher;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error("launcher not found: " + launcher);
}

std::string WithoutConsoleCR(const std::string& text) {
  return WindowsUnderTest() ? WithoutCR(text) : text;
}

}  // namespace

std::string ProgramPath(bool builtin) {
  const char* p = std::getenv(builtin ? "QUARVEL_BUILTIN_PROGRAM" : "QUARVEL_PROGRAM");
  if (p != nullptr) return p;
  // Run by hand: the programs sit one level above the test binary.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / (builtin ? "quarvel-builtin" : "quarvel")).string();
}

std::string ConsoleText(const std::string& text) { return WithoutConsoleCR(text); }

TTestRegistry::~TTestRegistry() {
  if (!WindowsUnderTest()) return;
  for (const auto& [key, name] : values_)
    RunProgram("reg", {"delete", key, "/v", name, "/f", "/reg:32"}, dir_);
  for (const std::string& key : keys_) RunProgram("reg", {"delete", key, "/f", "/reg:32"}, dir_);
}

void TTestRegistry::Import(const std::string& regText) {
  if (!WindowsUnderTest()) {
    file_ = regText;
    WriteFile(dir_ + "/registry.reg", file_);
    return;
  }
  // Every value set is removed again at the end.
  std::string key;
  std::size_t at = 0;
  while (at < regText.size()) {
    std::size_t end = regText.find('\n', at);
    if (end == std::string::npos) end = regText.size();
    std::string line = regText.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
    } else if (line.size() > 2 && line.front() == '"' && !key.empty()) {
      values_.emplace_back(key, line.substr(1, line.find('"', 1) - 1));
    }
  }
  WriteFile(dir_ + "/import.reg", regText);
  const TRunResult r = RunProgram("reg", {"import", "import.reg", "/reg:32"}, dir_);
  std::filesystem::remove(dir_ + "/import.reg");
  if (r.Status != 0) throw std::runtime_error("reg import failed: " + r.Stdout + r.Stderr);
}

void TTestRegistry::Add(const std::string& key, const std::string& name, const std::string& value,
                        const std::string& type) {
  if (!WindowsUnderTest()) {
    if (file_.empty()) file_ = "Windows Registry Editor Version 5.00\r\n";
    const std::string data =
        type == "REG_DWORD" ? "dword:" + value : "\"" + RegString(value) + "\"";
    file_ += "\r\n[" + key + "]\r\n\"" + RegString(name) + "\"=" + data + "\r\n";
    WriteFile(dir_ + "/registry.reg", file_);
    return;
  }
  values_.emplace_back(key, name);
  const TRunResult r =
      RunProgram("reg", {"add", key, "/v", name, "/t", type, "/d", value, "/f", "/reg:32"}, dir_);
  if (r.Status != 0) throw std::runtime_error("reg add failed: " + r.Stdout + r.Stderr);
}

void TTestRegistry::Forget(const std::string& key) { keys_.push_back(key); }

std::string RegString(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

namespace {

struct TChild {
  pid_t Pid = -1;
  int In = -1;  // the child's standard input, when kept open
  int Out = -1;
  int Err = -1;
};

// The environment and argument vectors of a run (through the launcher).
struct TCommand {
  std::vector<std::string> EnvStrings, ArgStrings;
  std::vector<char*> Envp, Argv;

  TCommand(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
           const std::map<std::string, std::string>& extraEnv) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["QUARVEL_REGISTRY"] = dir + "/registry.reg";
    env["LC_ALL"] = std::string(1, 'C');  // not a literal: GCC 12 warns wrongly about one here
    // The Linux program never sees the machine's ~/.wine: a missing prefix is
    // none. A launcher (Wine) keeps the prefix it was given.
    if (LauncherPath().empty()) env["WINEPREFIX"] = dir + "/no-wine-prefix";
    for (const auto& [k, v] : extraEnv) env[k] = v;
    for (const auto& [k, v] : env) EnvStrings.push_back(k + "=" + v);
    for (auto& s : EnvStrings) Envp.push_back(s.data());
    Envp.push_back(nullptr);
    const std::string launcher = LauncherPath();
    if (!launcher.empty()) ArgStrings.push_back(launcher);
    ArgStrings.push_back(program);
    ArgStrings.insert(ArgStrings.end(), args.begin(), args.end());
    for (auto& s : ArgStrings) Argv.push_back(s.data());
    Argv.push_back(nullptr);
  }
};

// Starts program (through the launcher) in dir. Every pipe end is closed on exec,
// so no other child keeps one open.
TChild Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir, const std::map<std::string, std::string>& extraEnv,
             bool keepStdin) {
  TCommand command(program, args, dir, extraEnv);
  int in[2] = {-1, -1}, out[2], err[2];
  if ((keepStdin && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (keepStdin) {
      dup2(in[0], 0);
    } else {
      const int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(command.Argv[0], command.Argv.data(), command.Envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (keepStdin) close(in[0]);
  return {pid, in[1], out[0], err[0]};
}

// Reads both outputs until they end, then waits for the child.
TRunResult Finish(TChild child) {
  TRunResult result;
  pollfd fds[2] = {{child.Out, POLLIN, 0}, {child.Err, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.RawStdout : result.Stderr).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(child.Pid, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Stdout = WithoutConsoleCR(result.RawStdout);
  result.Stderr = WithoutConsoleCR(result.Stderr);
  return result;
}

}  // namespace

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::map<std::string, std::string>& extraEnv) {
  TRunResult result = Finish(Spawn(program, args, dir, extraEnv, false));
  // Every run of the programs prints something on standard output before it can
  // fail (the banner, the usage text), and reports its own last-chance errors as
  // "Exception ..." on standard error. Status 1 with neither is the emulator
  // (QUARVEL_LAUNCHER, Wine) failing to start the process on a busy machine, not
  // the program: such a launch is tried once more.
  if (!Environment("QUARVEL_LAUNCHER").empty() && result.Status == 1 && result.Stdout.empty() &&
      result.Stderr.find("Exception") == std::string::npos) {
    std::fprintf(stderr, "the launcher did not start %s (%s); trying once more\n", program.c_str(),
                 result.Stderr.c_str());
    result = Finish(Spawn(program, args, dir, extraEnv, false));
  }
  return result;
}

int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir, const std::map<std::string, std::string>& extraEnv,
                 const std::string& outputPath) {
  TCommand command(program, args, dir, extraEnv);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(outputPath.empty() ? "/dev/null" : outputPath.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(command.Argv[0], command.Argv.data(), command.Envp.data());
    _exit(127);
  }
  return pid;
}

int WaitProgram(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

THeldFile::THeldFile(const std::string& path) {
  std::string holder = Environment("QUARVEL_FILE_HOLDER");
  if (holder.empty())  // run by hand: it sits beside the test binary
    holder =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "file_holder").string();
  const TChild child =
      Spawn(holder, {Shown(path)}, std::filesystem::temp_directory_path(), {}, true);
  pid_ = child.Pid;
  in_ = child.In;
  out_ = child.Out;
  err_ = child.Err;
  // The holder says "held" once it has the file.
  std::string said;
  char c;
  while (said.find("held") == std::string::npos && read(out_, &c, 1) == 1) said += c;
  if (said.find("held") == std::string::npos) {
    const TRunResult r = Release();
    throw std::runtime_error("the holder could not hold " + path + ": " + said + r.Stdout +
                             r.Stderr);
  }
}

THeldFile::~THeldFile() { Release(); }

TRunResult THeldFile::Release() {
  if (pid_ < 0) return {};
  close(in_);  // the holder lets go when its input ends
  TChild child{pid_, -1, out_, err_};
  pid_ = -1;
  return Finish(child);
}

}  // namespace qvl::test
