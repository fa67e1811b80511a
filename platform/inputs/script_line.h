// For the scripted input binding (and its tests): one line of scripted input read as a mouse sample and its keyboard bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// The longest line the scripted input takes, and the most bytes such a line can hold.
constexpr size_t kScriptLineMax = 4096;
constexpr size_t kScriptBytesMax = kScriptLineMax / 2;

enum class ScriptLineKind : uint8_t { Sample, Skip, Malformed };

struct ScriptLine {
    ScriptLineKind kind;
    int16_t x, y;        // the pointer in screen pixels
    uint16_t buttons;    // the driver's button mask, 0..7
    size_t byteCount;
    uint8_t bytes[kScriptBytesMax];
    const char* error;   // what is wrong with a malformed line, for the report
};

void ParseScriptLine(const char* line, size_t length, ScriptLine& result);
// Reads "X Y BUTTONS [BYTE ...]" from length bytes (one CR at the end dropped); blank and '#' lines are Skip; a NUL anywhere is Malformed; never stops.
