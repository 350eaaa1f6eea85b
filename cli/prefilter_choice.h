// The --prefilter choice of the descreen command (see cli/prefilter.h).
#pragma once

namespace cli {

enum class PrefilterChoice { Auto, On, Off };

}  // namespace cli
