// Stands for another run of Quarvel in the end-to-end suite: holds the file named
// by its argument as a run holds its log (exclusively, created when missing),
// says "held" once it has it and lets go when its standard input ends.
#include <cstdio>
#include <exception>

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  namespace platform = qvl::platform;
  if (argc != 2) return 2;
  try {
    const platform::TOpenMode mode = platform::FileExists(argv[1]) ? platform::TOpenMode::kReadWrite
                                                                   : platform::TOpenMode::kCreate;
    platform::TFileStream held(argv[1], mode, platform::TShareMode::kExclusive);
    platform::WriteStdoutLine("held");
    while (std::getchar() != EOF) {
    }
  } catch (const std::exception& e) {
    platform::WriteStdoutLine(e.what());
    return 1;
  }
  return 0;
}
