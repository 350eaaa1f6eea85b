// libtiff reports problems through a process-wide handler. The command keeps
// the last error as one line of text (to add to its own message) and drops
// warnings, which would otherwise go to standard error.
#pragma once

#include <string>

namespace cli {

// Installs the handlers (once) and forgets any earlier error.
void ResetTiffMessages();
// The last error libtiff reported since the reset, or "".
std::string LastTiffError();
// " (the error)" when there is one, so it can be appended to a message.
std::string TiffErrorSuffix();

}  // namespace cli
