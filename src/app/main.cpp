// Quarvel: edits the file tables and BIG archives of the 2004-2006 football games.
#include <exception>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/errors.h"
#include "platform/system.h"

// Passes the arguments after the program name to RunProgram and returns its status. A TEndRun
// carries its own status out. Any other error that escapes is written to standard error with its
// kind or type name, and the program then ends with kExitError.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return qvl::RunProgram(args);
  } catch (const qvl::TEndRun& end) {
    return end.Status;
  } catch (const qvl::EQuarvelError& e) {
    qvl::platform::WriteStderrLine(std::string("Exception ") + e.Kind() + ": " + e.what());
  } catch (const std::exception& e) {
    qvl::platform::WriteStderrLine(std::string("Exception ") + typeid(e).name() + ": " + e.what());
  }
  return qvl::kExitError;
}
