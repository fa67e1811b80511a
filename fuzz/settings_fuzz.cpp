// Any "kelmo.ini" through ReadLinkSettings, and any text through the conversions that
// turn the line parameters into numbers; each result is held against a plain reading.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/settings.h"

namespace {

// Prepare fills both strings once. CheckFile then moves the process into directory and back to
// home for each input, so the two must stay unchanged between inputs.
std::string directory;
std::string home;

void Fail(const char* what) {
    std::fprintf(stderr, "settings_fuzz: %s\n", what);
    std::abort();
}

// A scratch directory of this process's own, where "kelmo.ini" is written.
bool Prepare() {
    char here[4096];
    if (!getcwd(here, sizeof here)) Fail("no working directory");
    home = here;
    char scratch[] = "/tmp/kelmo-settings-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) Fail("cannot make a scratch directory");
    directory = scratch;
    // Registered after directory was constructed, so at a normal exit it runs before that string
    // is destroyed. Fail ends in abort, which skips it and leaves the scratch directory and its
    // last kelmo.ini behind.
    std::atexit([] {
        unlink((directory + "/kelmo.ini").c_str());
        rmdir(directory.c_str());
    });
    return true;
}

void WriteSettingsFile(const uint8_t* data, size_t size) {
    const int file = open((directory + "/kelmo.ini").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) Fail("cannot write kelmo.ini");
    // write may take fewer bytes than asked, so the loop goes on from done. Empty input skips it,
    // and O_TRUNC has already emptied the file.
    for (size_t done = 0; done < size;) {
        const ssize_t put = write(file, data + done, size - done);
        if (put <= 0) Fail("cannot write kelmo.ini");
        done += static_cast<size_t>(put);
    }
    close(file);
}

// The last of the first 30 characters before the first CR, Ctrl-Z or the end.
char ExpectedPortChar(const uint8_t* data, size_t size) {
    // For "COM1" followed by CR and LF, kept stops at 4 and the result is '1'. Forty characters
    // with no CR give the thirtieth, and a CR in front gives NUL.
    size_t kept = 0;
    while (kept < size && data[kept] != 13 && data[kept] != 26) ++kept;
    if (kept > 30) kept = 30;
    return kept > 0 ? static_cast<char>(data[kept - 1]) : '\0';
}

void CheckFile(const uint8_t* data, size_t size) {
    WriteSettingsFile(data, size);
    if (chdir(directory.c_str()) != 0) Fail("cannot enter the scratch directory");
    // A marker, so that a read which leaves the field alone shows up, as with an empty file, where
    // NUL is expected.
    linkSettings.comPortChar = 'x';
    ReadLinkSettings();
    if (chdir(home.c_str()) != 0) Fail("cannot return to the working directory");
    if (linkSettings.comPortChar != ExpectedPortChar(data, size)) Fail("comPortChar is not the line's last character");
}

void CheckConversions(const uint8_t* data, size_t size) {
    PascalString text{};
    for (size_t i = 0; i < size; ++i) AppendChar(text, data[i]);
    if (text.length != (size < 255 ? size : 255)) Fail("a string kept the wrong count");

    // Other characters are skipped, not taken as an end: "1a2" gives 12. Long runs of digits wrap
    // modulo 2^32, and DigitsToNumber has to wrap alike.
    uint32_t number = 0;
    for (int i = 0; i < text.length; ++i)
        if (text.chars[i] >= '0' && text.chars[i] <= '9') number = number * 10 + (text.chars[i] - '0');
    if (DigitsToNumber(text) != number) Fail("DigitsToNumber differs from the digits read in order");

    const PascalString upper = UpperString(text);
    if (upper.length != text.length) Fail("UpperString changed the length");
    for (int i = 0; i < text.length; ++i) {
        const uint8_t c = text.chars[i];
        const uint8_t expected = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
        if (upper.chars[i] != expected) Fail("UpperString changed more than a..z");
    }

    // The same bytes as the built-in texts: the rate as a C string, the last three as characters.
    const std::string rate(reinterpret_cast<const char*>(data), size);
    const char parity = size > 0 ? static_cast<char>(data[size - 1]) : 'N';
    const char dataBits = size > 1 ? static_cast<char>(data[size - 2]) : '8';
    const char stopBits = size > 2 ? static_cast<char>(data[size - 3]) : '1';
    const LineParameters p = DeriveLineParameters(LinkSettings{'1', rate.c_str(), parity, dataBits, stopBits});
    const PascalString rateText = MakeString(rate.c_str());
    if (p.baudRate != static_cast<uint16_t>(DigitsToNumber(rateText))) Fail("baudRate is not the rate's digits");
    const ParityMode mode = parity == 'O' || parity == 'o'   ? ParityMode::Odd
                            : parity == 'E' || parity == 'e' ? ParityMode::Even
                                                             : ParityMode::None;
    if (p.parityMode != mode) Fail("parityMode does not follow the parity letter");
    // Anything but a digit must come out as 0.
    const auto digit = [](char c) { return static_cast<uint16_t>(c >= '0' && c <= '9' ? c - '0' : 0); };
    if (p.dataBits != digit(dataBits) || p.stopBits != digit(stopBits)) Fail("data or stop bits are not their digit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static local is initialised on the first call only, so all inputs share one scratch
    // directory and each overwrites the last one's file.
    static const bool prepared = Prepare();
    (void)prepared;
    CheckFile(data, size);
    CheckConversions(data, size);
    return 0;
}
