// The scanner, through SANE: the library's session, the devices it finds,
// and one open device with its options. Failures throw a Failure with one
// line that names the device; nothing here writes any file.
#pragma once

#include <sane/sane.h>

#include <string>
#include <vector>

#include "cli/sane/resolutions.h"

namespace cli::sane {

// sane_init for the life of the object, sane_exit at End (or after it).
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Ends the session (sane_exit, which unloads the drivers). Some drivers
    // cancel their reader threads at any instruction, which can leave the
    // dynamic loader's lock held by a thread that is gone; unloading, and
    // the loader's own work at the process's exit, would then wait forever.
    // When sane_exit has not returned after some seconds, the command ends
    // at once with `status`, after writing `message` (one line, or nothing)
    // to standard error: its files are complete or removed by then.
    void End(int status, const std::string& message);

private:
    bool ended_ = false;
};

struct DeviceEntry {
    std::string name, vendor, model, type;
};

std::vector<DeviceEntry> FindDevices();
// The devices as one line for a message: "test:0 (Noname frontend-tester), ...", or "none".
std::string DescribeDevices(const std::vector<DeviceEntry>& devices);

// What the SANE status means, in a few words.
std::string StatusText(SANE_Status status);

class Device {
public:
    // Opens `name`; an unknown name fails with the list of the devices found.
    explicit Device(const std::string& name);
    // Cancels a scan that is still running and closes the device.
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& Name() const { return name_; }
    SANE_Handle Handle() const { return handle_; }

    // Sets the device's option `option` from its text, as a user writes it
    // (yes/no, numbers, a list's value in any case, comma-separated arrays);
    // `flag` is how messages call what was asked ("--set mode=Gray").
    void Set(const std::string& option, const std::string& value, const std::string& flag);
    bool Has(const std::string& option) const;
    // The values of a string option's list (empty when it has none).
    std::vector<std::string> Choices(const std::string& option) const;

    // The resolution option's offer; fails when the device has none.
    Resolutions OfferedResolutions() const;
    // Sets the resolution and gives what the device took.
    double SetResolution(double dpi);

    // sane_start; the caller tells what a status other than good means.
    SANE_Status Start();
    SANE_Parameters Parameters() const;
    // Ends the scan (sane_cancel), as after the last page or on an interruption.
    void Cancel();
    // Asks for reads that return at once; false when the device does not offer them.
    bool ReadWithoutWaiting();
    // A descriptor that becomes readable when data waits; -1 when the device offers none.
    int ReadyDescriptor() const;

private:
    int Find(const std::string& option) const;
    const SANE_Option_Descriptor* Descriptor(int index) const;
    [[noreturn]] void FailOption(const std::string& flag, const std::string& why) const;

    std::string name_;
    SANE_Handle handle_ = nullptr;
    bool started_ = false;
};

}  // namespace cli::sane
