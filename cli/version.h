// What `descreen --version` prints: the command's version, the filter
// library and blur component it runs with, and the file libraries.
#pragma once

#include <string>

namespace cli {

std::string VersionText();

}  // namespace cli
