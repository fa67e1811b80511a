// The link settings: the port chosen in "kelmo.ini" and the built-in line parameters.
#pragma once
#include <cstdint>

#include "game/records.h"

enum class ParityMode : uint8_t { None, Odd, Even };

struct LinkSettings {
    char comPortChar;             // '1' selects COM1, '2' COM2; anything else no port
    const char* lineBaudText;     // "9600"
    char lineParityChar;          // 'N'
    char lineDataBitsChar;        // '8'
    char lineStopBitsChar;        // '1'
};

// The line parameters derived when the link opens.
struct LineParameters {
    uint16_t baudRate;
    ParityMode parityMode;
    uint16_t dataBits;
    uint16_t stopBits;
};

// The port chosen and the built-in line parameters. comPortChar is written by
// ReadLinkSettings; the texts never change.
extern LinkSettings linkSettings;

void ReadLinkSettings();
// Reads the first line of "kelmo.ini" (at most 30 characters); its last character is comPortChar.

void CheckPortSelected();
// Stops with a message when comPortChar selects neither COM1 nor COM2.

uint32_t DigitsToNumber(const PascalString& text);
// The decimal digits of text read as one number; other characters are skipped.

PascalString UpperString(const PascalString& text);
// text with 'a'..'z' made capitals.

LineParameters DeriveLineParameters(const LinkSettings& settings);
// baudRate, parityMode, dataBits and stopBits from the built-in texts.

PascalString MakeString(const char* text);
// A string holding the first 255 characters of a C string.
