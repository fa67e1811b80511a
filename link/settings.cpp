/*
 * Takes the port from the first line of kelmo.ini and turns the built-in line texts into numbers.
 * ReadLinkSettings must run before CheckPortSelected, because comPortChar starts as 0, which the
 * check rejects. DeriveLineParameters wraps single characters as strings so that one digit parser
 * serves rate, data bits and stop bits.
 */
#include "link/settings.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

LinkSettings linkSettings = {0, "9600", 'N', '8', '1'};

void ReadLinkSettings() {
    const int file = OpenFileForReading("kelmo.ini");
    uint8_t line[30];
    const size_t count = ReadTextLine(file, "kelmo.ini", line, sizeof line);
    // "COM2" gives count 4, so line[3], '2', is taken; an empty line gives 0, which
    // CheckPortSelected reports as byte 0.
    linkSettings.comPortChar = count > 0 ? static_cast<char>(line[count - 1]) : '\0';
    CloseFile(file, "kelmo.ini");
}

void CheckPortSelected() {
    const char c = linkSettings.comPortChar;
    if (c == '1' || c == '2') return;
    char reason[160];
    // Where char is signed, bytes from 128 up are negative and fail this test too, so they are
    // reported by number.
    if (c >= 32 && c < 127)
        std::snprintf(reason, sizeof reason,
                      "the first line ends in '%c', which selects no port (it must end in 1 or 2, as in COM1)", c);
    else
        std::snprintf(reason, sizeof reason,
                      "the first line ends in byte %u, which selects no port (it must end in 1 or 2, as in COM1)",
                      static_cast<unsigned>(static_cast<uint8_t>(c)));
    StopWithError(1, "kelmo.ini", reason);
}

uint32_t DigitsToNumber(const PascalString& text) {
    uint32_t total = 0, weight = 1;
    // Going from the right lets weight grow only at digits: "9600" adds 0, 0, 600 and 9000, and
    // "9a6" gives 96. Text without digits gives 0.
    for (int i = text.length - 1; i >= 0; --i) {
        const uint8_t c = text.chars[i];
        if (c >= '0' && c <= '9') {
            total += (c - 48u) * weight;
            weight *= 10;
        }
    }
    return total;
}

PascalString UpperString(const PascalString& text) {
    PascalString upper = text;
    for (int i = 0; i < upper.length; ++i)
        if (upper.chars[i] >= 'a' && upper.chars[i] <= 'z') upper.chars[i] = static_cast<uint8_t>(upper.chars[i] - 32);
    return upper;
}

PascalString MakeString(const char* text) {
    PascalString s{};
    for (; *text; ++text) AppendChar(s, static_cast<uint8_t>(*text));
    return s;
}

namespace {
PascalString OneCharacter(char c) {
    PascalString s{};
    AppendChar(s, static_cast<uint8_t>(c));
    return s;
}
}  // namespace

LineParameters DeriveLineParameters(const LinkSettings& settings) {
    LineParameters p;
    // The cast keeps the low 16 bits, so a rate text above 65535 would wrap: "115200" would become
    // 49664.
    p.baudRate = static_cast<uint16_t>(DigitsToNumber(MakeString(settings.lineBaudText)));
    switch (UpperString(OneCharacter(settings.lineParityChar)).chars[0]) {
        case 'O': p.parityMode = ParityMode::Odd; break;
        case 'E': p.parityMode = ParityMode::Even; break;
        default: p.parityMode = ParityMode::None; break;
    }
    p.dataBits = static_cast<uint16_t>(DigitsToNumber(OneCharacter(settings.lineDataBitsChar)));
    p.stopBits = static_cast<uint16_t>(DigitsToNumber(OneCharacter(settings.lineStopBitsChar)));
    return p;
}
