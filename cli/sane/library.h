// The scanner library, loaded only when a command first talks to a scanner,
// so that the commands that never do (all but descreen scan) neither load it
// nor the libraries it pulls in. Its calls go through the table below.
#pragma once

#include <sane/sane.h>

namespace cli::sane {

// The calls of the scanner library the command makes, by their names there
// without "sane_".
struct Library {
    decltype(&::sane_init) init;
    decltype(&::sane_exit) exit;
    decltype(&::sane_get_devices) get_devices;
    decltype(&::sane_open) open;
    decltype(&::sane_close) close;
    decltype(&::sane_get_option_descriptor) get_option_descriptor;
    decltype(&::sane_control_option) control_option;
    decltype(&::sane_get_parameters) get_parameters;
    decltype(&::sane_start) start;
    decltype(&::sane_read) read;
    decltype(&::sane_cancel) cancel;
    decltype(&::sane_set_io_mode) set_io_mode;
    decltype(&::sane_get_select_fd) get_select_fd;
    decltype(&::sane_strstatus) strstatus;
};

// The library by the name the system knows it by (libsane.so.1 on Linux).
extern const char* const kLibraryName;

// The library, loaded the first time (and kept to the end of the process);
// a Failure with one line when it is missing or lacks a call.
const Library& Sane();

// Loads the library `name` into a table; the same Failure when it cannot.
Library LoadScannerLibrary(const char* name);

}  // namespace cli::sane
