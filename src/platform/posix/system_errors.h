// What an errno says about a refused change on disk.
#pragma once

#include <errno.h>

#include "platform/errors.h"

namespace qvl::platform {

inline TDiskRefusal RefusalOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return TDiskRefusal::kNoPermission;
    case ENOSPC:
    case EDQUOT:
      return TDiskRefusal::kNoSpace;
    default:
      return TDiskRefusal::kNone;
  }
}

}  // namespace qvl::platform
