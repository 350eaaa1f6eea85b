/*
 * Drives a scanner through the SANE library. A Session brackets the library's init and exit, and a
 * Device holds one open handle, which has to be closed before the Session ends. Options are looked
 * up by name at each use, and Set turns the user's text into the words or characters that the
 * option's descriptor asks for. A resolution is chosen from OfferedResolutions, and SetResolution
 * returns the one the scanner really took. Start hands its status to the caller instead of
 * failing, and notes that a Cancel is due before the handle is closed.
 */
#include "cli/sane/device.h"

#include <sane/saneopts.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/failure.h"
#include "cli/sane/library.h"

namespace cli::sane {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// %g drops trailing zeros, so 300.0 reads "300" and 215.9 stays "215.9" in messages.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A fixed-point word counts 65536ths: 98304 is 1.5. An integer option's word is the value itself.
double FromWord(SANE_Value_Type type, SANE_Word word) { return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word); }

// The values an option takes, in words, for a message.
std::string Constraint(const SANE_Option_Descriptor& option) {
    switch (option.constraint_type) {
    case SANE_CONSTRAINT_STRING_LIST: {
        std::string text;
        for (const SANE_String_Const* value = option.constraint.string_list; *value != nullptr; ++value)
            text += (text.empty() ? "" : ", ") + std::string(*value);
        return "one of " + text;
    }
    case SANE_CONSTRAINT_WORD_LIST: {
        std::string text;
        const SANE_Word* words = option.constraint.word_list;
        // The first word is the length of the list, not a value: {3, 75, 150, 300} offers three
        // values, at indexes 1 to 3.
        for (SANE_Word i = 1; i <= words[0]; ++i) text += (text.empty() ? "" : ", ") + Number(FromWord(option.type, words[i]));
        return "one of " + text;
    }
    case SANE_CONSTRAINT_RANGE: {
        const SANE_Range& range = *option.constraint.range;
        std::string text = "from " + Number(FromWord(option.type, range.min)) + " to " + Number(FromWord(option.type, range.max));
        // A quant of 0 means the range has no step, so none is named.
        if (range.quant != 0) text += " in steps of " + Number(FromWord(option.type, range.quant));
        return text;
    }
    default:
        // Empty when the option has no constraint; Set then leaves the parentheses out of its
        // messages.
        return "";
    }
}

// A yes/no as users write it.
bool ParseBool(const std::string& text, bool& value) {
    const std::string word = Lower(text);
    // The comma expression stores the answer in value, then returns true to say that the text was
    // understood. Text that is neither yes nor no leaves value as it was.
    if (word == "yes" || word == "true" || word == "on" || word == "1") return value = true, true;
    if (word == "no" || word == "false" || word == "off" || word == "0") return value = false, true;
    return false;
}

bool ParseNumber(const std::string& text, SANE_Value_Type type, SANE_Word& word) {
    // strtol and strtod skip leading blanks, and on empty text they stop at its end as if all had
    // been read, giving 0. Both cases are refused here, which also catches the empty item in
    // "1,,2".
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // The conversions set errno on overflow but never reset it, so an earlier error would
    // otherwise make a good number look bad.
    errno = 0;
    if (type == SANE_TYPE_INT) {
        const long value = std::strtol(text.c_str(), &end, 10);
        // errno catches what does not fit a long; the limits catch what fits a 64-bit long but not
        // the 32-bit word.
        if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
        word = SANE_Word(value);
        return true;
    }
    const double value = std::strtod(text.c_str(), &end);
    // SANE_Fixed holds 16 bits of whole part, signed.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || std::fabs(value) >= 32767) return false;
    // SANE_FIX cuts off what is finer than 1/65536: 1.5 becomes 98304 exactly, 0.1 becomes 6553,
    // slightly less than asked.
    word = SANE_FIX(value);
    return true;
}

}  // namespace

Session::Session() {
    SANE_Int version = 0;
    // The null argument means that no callback is offered for devices that ask for a user name and
    // password.
    const SANE_Status status = Sane().init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) Fail("the scanner library does not start: " + StatusText(status));
}

namespace {

// What the command ends with when sane_exit hangs; set before it is called.
char endMessage[1024];
// The message is kept in a plain array with a length because a signal handler reads it, and a
// handler must not allocate memory or touch a string that is being changed.
size_t endMessageLength = 0;
volatile sig_atomic_t endStatus = 0;

// Runs as the SIGALRM handler, so it keeps to write and _exit, which are allowed there. _exit runs
// no destructors and flushes no stdio buffers.
extern "C" void EndNow(int) {
    if (endMessageLength > 0) {
        const ssize_t wrote = write(STDERR_FILENO, endMessage, endMessageLength);
        (void)wrote;
    }
    _exit(endStatus);
}

// Seconds that sane_exit is given.
constexpr unsigned kExitSeconds = 10;

}  // namespace

// Calls exit only if End has not, so the library is shut down once.
Session::~Session() {
    if (!ended_) Sane().exit();
}

// Shuts the library down under a time limit. If sane_exit returns in time, the message is not
// printed and End returns to its caller; if it hangs, EndNow writes the message, cut to 1024
// bytes, and ends the process with status. A second call does nothing.
void Session::End(int status, const std::string& message) {
    if (ended_) return;
    ended_ = true;
    endMessageLength = std::min(message.size(), sizeof endMessage);
    std::memcpy(endMessage, message.data(), endMessageLength);
    endStatus = status;
    // Flushed now because the _exit in EndNow would lose whatever is still buffered.
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action {}, previous {};
    action.sa_handler = EndNow;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous);
    alarm(kExitSeconds);
    Sane().exit();
    // The alarm is called off before the old handler comes back; in the other order a late SIGALRM
    // would reach that handler, and the default action ends the process.
    alarm(0);
    sigaction(SIGALRM, &previous, nullptr);
}

std::string StatusText(SANE_Status status) { return Sane().strstatus(status); }

std::vector<DeviceEntry> FindDevices() {
    const SANE_Device** devices = nullptr;
    // SANE_FALSE asks for network scanners as well as local ones. The list stays the library's and
    // lasts only until the next such call or exit, so its strings are copied below.
    const SANE_Status status = Sane().get_devices(&devices, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) Fail("cannot list the scanners: " + StatusText(status));
    std::vector<DeviceEntry> found;
    for (const SANE_Device** device = devices; device != nullptr && *device != nullptr; ++device) {
        auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
        found.push_back({text((*device)->name), text((*device)->vendor), text((*device)->model), text((*device)->type)});
    }
    return found;
}

std::string DescribeDevices(const std::vector<DeviceEntry>& devices) {
    if (devices.empty()) return "none";
    std::string text;
    for (const DeviceEntry& device : devices)
        text += (text.empty() ? "" : ", ") + device.name + " (" + device.vendor + " " + device.model + ")";
    return text;
}

Device::Device(const std::string& name) : name_(name) {
    const std::vector<DeviceEntry> devices = FindDevices();
    bool known = false;
    for (const DeviceEntry& device : devices) known = known || device.name == name;
    // Opening is tried even for a name that was not listed, since a backend may open a device it
    // does not announce. The list only decides which message a failure gets.
    const SANE_Status status = Sane().open(name.c_str(), &handle_);
    if (status == SANE_STATUS_GOOD) return;
    handle_ = nullptr;
    if (!known) Fail("no scanner " + name + "; the scanners found: " + DescribeDevices(devices));
    Fail("cannot open the scanner " + name + ": " + StatusText(status));
}

Device::~Device() {
    if (handle_ == nullptr) return;
    // A scan that was started has to be cancelled before its handle is closed.
    if (started_) Sane().cancel(handle_);
    Sane().close(handle_);
}

const SANE_Option_Descriptor* Device::Descriptor(int index) const { return Sane().get_option_descriptor(handle_, index); }

int Device::Find(const std::string& option) const {
    // Option 0 is the number of options.
    SANE_Int count = 0;
    // If the count cannot be read it is taken as 0, the loop does not run, and the option counts
    // as not found.
    if (Sane().control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) count = 0;
    for (int index = 1; index < count; ++index) {
        const SANE_Option_Descriptor* descriptor = Descriptor(index);
        // Group entries are headings without a value. The null test on the name has to come before
        // the comparison.
        if (descriptor != nullptr && descriptor->name != nullptr && descriptor->type != SANE_TYPE_GROUP && option == descriptor->name)
            return index;
    }
    return -1;
}

bool Device::Has(const std::string& option) const { return Find(option) >= 0; }

// Empty for a missing option, for one that is not a string, and for a string without a list; Set
// reads an empty result as free text.
std::vector<std::string> Device::Choices(const std::string& option) const {
    std::vector<std::string> choices;
    const int index = Find(option);
    if (index < 0) return choices;
    const SANE_Option_Descriptor* descriptor = Descriptor(index);
    // No null test is needed, as Find returns only indexes whose descriptor it has seen.
    if (descriptor->type != SANE_TYPE_STRING || descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST) return choices;
    for (const SANE_String_Const* value = descriptor->constraint.string_list; *value != nullptr; ++value) choices.push_back(*value);
    return choices;
}

void Device::FailOption(const std::string& flag, const std::string& why) const { Fail(name_ + ": " + flag + ": " + why); }

void Device::Set(const std::string& option, const std::string& value, const std::string& flag) {
    const int index = Find(option);
    if (index < 0) {
        std::string names;
        SANE_Int count = 0;
        if (Sane().control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) count = 0;
        for (int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* descriptor = Descriptor(i);
            if (descriptor != nullptr && descriptor->type != SANE_TYPE_GROUP && descriptor->name != nullptr && descriptor->name[0] != '\0' &&
                SANE_OPTION_IS_SETTABLE(descriptor->cap))
                names += (names.empty() ? "" : ", ") + std::string(descriptor->name);
        }
        FailOption(flag, "the scanner has no option " + option + "; its options: " + names);
    }
    const SANE_Option_Descriptor& descriptor = *Descriptor(index);
    if (!SANE_OPTION_IS_SETTABLE(descriptor.cap)) FailOption(flag, option + " cannot be set from the computer");
    // Whether an option is active can depend on the values of others, so the order in which
    // options are set can decide whether this one is accepted.
    if (!SANE_OPTION_IS_ACTIVE(descriptor.cap)) FailOption(flag, option + " is inactive with the scanner's other settings");

    // Both buffers are declared outside the switch because data points into one of them and must
    // stay valid until control_option is called below.
    std::vector<SANE_Word> words;
    std::string text;
    void* data = nullptr;
    const std::string constraint = Constraint(descriptor);
    const std::string takes = constraint.empty() ? "" : " (" + constraint + ")";
    switch (descriptor.type) {
    case SANE_TYPE_BOOL: {
        bool on = false;
        if (!ParseBool(value, on)) FailOption(flag, option + " wants yes or no, not \"" + value + "\"");
        words.push_back(on ? SANE_TRUE : SANE_FALSE);
        data = words.data();
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        // The descriptor gives its size in bytes: 1024 bytes of 4-byte words are 256 values. At
        // least one value is expected, whatever the size.
        const size_t count = std::max<size_t>(1, size_t(descriptor.size) / sizeof(SANE_Word));
        // A list of values for an array option, or one value for all of it.
        size_t from = 0;
        // "10,20,30" is cut at each comma into three words. A trailing comma leaves an empty last
        // item, which ParseNumber refuses.
        while (true) {
            const size_t comma = value.find(',', from);
            SANE_Word word = 0;
            const std::string item = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (!ParseNumber(item, descriptor.type, word))
                FailOption(flag, option + " wants " + (descriptor.type == SANE_TYPE_INT ? "a whole number" : "a number") + takes +
                                     ", not \"" + value + "\"");
            words.push_back(word);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        // For an option of 256 values, "5" becomes 256 fives, while "5,6" stays at two and is
        // refused below.
        if (words.size() == 1) words.resize(count, words[0]);
        if (words.size() != count)
            FailOption(flag, option + " takes " + std::to_string(count) + " values, not " + std::to_string(words.size()));
        data = words.data();
        break;
    }
    case SANE_TYPE_STRING: {
        // A list's value in the device's own spelling.
        const std::vector<std::string> choices = Choices(option);
        // Letter case is ignored, so "gray" finds "Gray"; if two choices differ only in case, the
        // later one is taken.
        for (const std::string& choice : choices)
            if (Lower(choice) == Lower(value)) text = choice;
        if (!choices.empty() && text.empty()) FailOption(flag, option + " is " + constraint + ", not \"" + value + "\"");
        if (choices.empty()) text = value;
        // The option's size counts the closing zero byte, so a size of 16 takes 15 characters. The
        // text is then padded with zeros to the full size, so that the backend finds a buffer as
        // long as it declared.
        if (text.size() + 1 > size_t(descriptor.size)) FailOption(flag, option + " takes at most " + std::to_string(descriptor.size - 1) + " characters");
        text.resize(size_t(descriptor.size), '\0');
        data = text.data();
        break;
    }
    // A button is pressed, not given a value: data stays null and the user's text goes unused.
    case SANE_TYPE_BUTTON:
        break;
    default:
        FailOption(flag, option + " is not a setting");
    }
    SANE_Int info = 0;
    const SANE_Status status = Sane().control_option(handle_, index, SANE_ACTION_SET_VALUE, data, &info);
    if (status != SANE_STATUS_GOOD) FailOption(flag, "the scanner refused " + option + "=" + value + takes + ": " + StatusText(status));
}

Resolutions Device::OfferedResolutions() const {
    const int index = Find(SANE_NAME_SCAN_RESOLUTION);
    if (index < 0) Fail(name_ + ": the scanner has no resolution option, so descreen cannot plan the scan");
    const SANE_Option_Descriptor& descriptor = *Descriptor(index);
    if (descriptor.type != SANE_TYPE_INT && descriptor.type != SANE_TYPE_FIXED)
        Fail(name_ + ": the scanner's resolution is not a number");
    Resolutions offer;
    if (descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        const SANE_Word* words = descriptor.constraint.word_list;
        for (SANE_Word i = 1; i <= words[0]; ++i) offer.list.push_back(FromWord(descriptor.type, words[i]));
    } else if (descriptor.constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range& range = *descriptor.constraint.range;
        offer.low = FromWord(descriptor.type, range.min);
        offer.high = FromWord(descriptor.type, range.max);
        // A step of 0 stands for a range without steps, as in Constraint.
        offer.step = FromWord(descriptor.type, range.quant);
    } else {
        // Without a list or a range there is nothing to plan with, so an unconstrained resolution
        // is refused, not guessed at.
        Fail(name_ + ": the scanner does not say which resolutions it offers");
    }
    if (offer.Best() < 1) Fail(name_ + ": the scanner offers no resolution of 1 dpi or more");
    return offer;
}

double Device::SetResolution(double dpi) {
    const int index = Find(SANE_NAME_SCAN_RESOLUTION);
    if (index < 0) Fail(name_ + ": the scanner has no resolution option");
    const SANE_Option_Descriptor& descriptor = *Descriptor(index);
    // An integer option gets the nearest whole number, 299.6 becoming 300; a fixed-point one keeps
    // the fraction.
    SANE_Word word = descriptor.type == SANE_TYPE_FIXED ? SANE_FIX(dpi) : SANE_Word(std::lround(dpi));
    SANE_Int info = 0;
    SANE_Status status = Sane().control_option(handle_, index, SANE_ACTION_SET_VALUE, &word, &info);
    if (status != SANE_STATUS_GOOD) Fail(name_ + ": the scanner refused the resolution " + Number(dpi) + " dpi: " + StatusText(status));
    // A backend may accept a request and round it to a value it supports, so the result is read
    // back. Callers should go on with the returned figure, not with the dpi they passed.
    status = Sane().control_option(handle_, index, SANE_ACTION_GET_VALUE, &word, nullptr);
    if (status != SANE_STATUS_GOOD) Fail(name_ + ": cannot read back the resolution: " + StatusText(status));
    return FromWord(descriptor.type, word);
}

SANE_Status Device::Start() {
    const SANE_Status status = Sane().start(handle_);
    // Set whatever the status, so that Cancel or the destructor also cancels after a failed start.
    started_ = true;
    return status;
}

// Before Start the figures may be estimates; SANE promises exact ones only once the scan has
// started.
SANE_Parameters Device::Parameters() const {
    SANE_Parameters parameters{};
    const SANE_Status status = Sane().get_parameters(handle_, &parameters);
    if (status != SANE_STATUS_GOOD) Fail(name_ + ": the scanner does not describe its image: " + StatusText(status));
    return parameters;
}

// Harmless to repeat: the flag is cleared, so neither a second call nor the destructor cancels
// again.
void Device::Cancel() {
    if (started_) Sane().cancel(handle_);
    started_ = false;
}

// False means the backend refused and reads go on blocking. SANE allows the request only after
// Start.
bool Device::ReadWithoutWaiting() { return Sane().set_io_mode(handle_, SANE_TRUE) == SANE_STATUS_GOOD; }

int Device::ReadyDescriptor() const {
    SANE_Int descriptor = -1;
    // -1 tells the caller that the backend has no descriptor to wait on.
    return Sane().get_select_fd(handle_, &descriptor) == SANE_STATUS_GOOD ? descriptor : -1;
}

}  // namespace cli::sane
