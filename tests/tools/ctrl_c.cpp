// Stands for a user who presses Ctrl-C in the console of a running Quarvel, in the
// Windows end-to-end cases:
//
//   ctrl_c <file> <text> <program> [arguments...]
//
// Gives itself a console, starts the program on it with the standard handles it
// was given itself, waits until <file> holds <text> (the program's log shows that
// it has begun its work), then sends Ctrl-C to the console's processes, ignoring
// it itself, and waits for the program. Its exit status is the program's; 100
// and more are its own failures: 101 the usage, 102 the program could not start,
// 103 <text> never came, 104 the event could not be sent (the error code on
// standard error), 105 the program did not end after the event (it is then
// ended).
//
// Ctrl-C goes to every process of the console (group 0): Wine 8 delivers no
// event to a single process group, and fails Ctrl-Break with an invalid handle.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The command line of the program: each argument quoted as the C runtime reads it.
std::string CommandLine(int argc, char** argv, int first) {
  std::string line;
  for (int i = first; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += '"';
    std::size_t backslashes = 0;
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      if (*p == '\\') {
        ++backslashes;
      } else {
        if (*p == '"') line.append(backslashes + 1, '\\');
        backslashes = 0;
      }
      line += *p;
    }
    line.append(backslashes, '\\');
    line += '"';
  }
  return line;
}

bool Holds(const char* file, const char* text) {
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.find(text) != std::string::npos;
}

// This program ignores the event it sends to its own console.
BOOL WINAPI Ignore(DWORD) { return TRUE; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ctrl_c <file> <text> <program> [arguments...]\n");
    return 101;
  }
  // The handles the test gave, kept for the program: a new console replaces them.
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE),
         err = ::GetStdHandle(STD_ERROR_HANDLE);
  ::FreeConsole();
  if (!::AllocConsole()) {
    std::fprintf(stderr, "AllocConsole failed: %lu\n", ::GetLastError());
    return 102;
  }
  ::SetConsoleCtrlHandler(Ignore, TRUE);
  for (HANDLE h : {in, out, err})
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::string line = CommandLine(argc, argv, 3);
  if (!::CreateProcessA(argv[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "CreateProcess failed: %lu\n", ::GetLastError());
    return 102;
  }
  const auto fail = [&](int status) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    return status;
  };
  // The program shows it has begun; a program that ends before is a failure too.
  for (int i = 0; !Holds(argv[1], argv[2]); ++i) {
    if (i == 3000 || ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      std::fprintf(stderr, "%s never held the text\n", argv[1]);
      return fail(103);
    }
    ::Sleep(10);
  }
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "GenerateConsoleCtrlEvent failed: %lu\n", ::GetLastError());
    return fail(104);
  }
  if (::WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the program did not end after the event\n");
    return fail(105);
  }
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
