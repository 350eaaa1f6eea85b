// Fields of packed records may lie at any address; a test reads them by
// value, never through a reference (which the sanitizer build rejects).
#pragma once

namespace fake {

template <typename T>
T Val(T value) {
    return value;
}

}  // namespace fake
