// Temporary files through which archives and tables are rewritten. They lie in
// the working directory and are named "~tmp", "~tmp0", "~tmp1", ...: a name is
// taken when no file has it or the file there can be deleted (a file that is
// read-only or held open by another run cannot). The new file is opened
// exclusively, so no other run can take or delete it while it is being written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files_replacing.h"
#include "platform/stream.h"

namespace qvl {

// A replacement of a file (platform::ReplaceFileContent) that the run's change
// journal sees: each temporary name is announced before it is created, and at
// the commit point the target's old content is saved.
platform::TReplacing JournalledReplacing(platform::TTempPlace place);

// Creates the next free temporary file; name receives its name.
std::unique_ptr<platform::TFileStream> CreateWorkingTempFile(std::string& name);

// Closes and deletes a temporary file that was not put in place; never raises.
void DiscardTempFile(std::unique_ptr<platform::TFileStream>& stream, std::string& name) noexcept;

// Replaces target by a file holding bytes: the bytes go to a temporary file in
// the working directory, which is flushed and then renamed over target. On
// failure target is unchanged and the temporary file is removed. A target that
// holds exactly these bytes already is left untouched.
void WriteFileSafely(const std::string& target, const std::vector<std::uint8_t>& bytes);

}  // namespace qvl
