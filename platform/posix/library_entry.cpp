// The filter library's load routine on POSIX systems (filled in with the
// filter interface).
