#include "support/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qvl::test {

std::string ProgramPath(bool builtin) {
  const char* p = std::getenv(builtin ? "QUARVEL_BUILTIN_PROGRAM" : "QUARVEL_PROGRAM");
  if (p != nullptr) return p;
  // Run by hand: the programs sit one level above the test binary.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / (builtin ? "quarvel-builtin" : "quarvel")).string();
}

namespace {

// The environment and argument vectors of a run.
struct TCommand {
  std::vector<std::string> EnvStrings, ArgStrings;
  std::vector<char*> Envp, Argv;

  TCommand(const std::string& program, const std::vector<std::string>& args,
           const std::string& dir, const std::map<std::string, std::string>& extraEnv) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["QUARVEL_REGISTRY"] = dir + "/registry.reg";
    env["LC_ALL"] = "C";
    for (const auto& [k, v] : extraEnv) env[k] = v;
    for (const auto& [k, v] : env) EnvStrings.push_back(k + "=" + v);
    for (auto& s : EnvStrings) Envp.push_back(s.data());
    Envp.push_back(nullptr);
    ArgStrings.push_back(program);
    ArgStrings.insert(ArgStrings.end(), args.begin(), args.end());
    for (auto& s : ArgStrings) Argv.push_back(s.data());
    Argv.push_back(nullptr);
  }
};

}  // namespace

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
    execve(program.c_str(), command.Argv.data(), command.Envp.data());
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

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::map<std::string, std::string>& extraEnv) {
  TCommand command(program, args, dir, extraEnv);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(program.c_str(), command.Argv.data(), command.Envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  TRunResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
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
        (i == 0 ? result.Stdout : result.Stderr).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TScratchDir::TScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "quarvel-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ + "/";
}

TScratchDir::~TScratchDir() {
  std::error_code ec;
  // Files a test made read-only must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return {s.begin(), s.end()};
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& content) {
  WriteFile(path, std::string(content.begin(), content.end()));
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::string WithoutCR(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace qvl::test
