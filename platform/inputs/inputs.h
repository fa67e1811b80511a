// For the other host rooms: the input binding chosen, its opening, and the keyboard buffer it fills.
#pragma once
#include <cstdint>

enum class Level : uint8_t;  // how well the computer plays (computer/decide.h)

// Mouse and keyboard: Window (the window's), Script (a KELMO_INPUT file), Computer (KELMO_INPUT=computer...)
// or None; None until InputChoose writes it.
enum class InputBinding : uint8_t { None, Window, Script, Computer };
extern InputBinding inputBinding;

void ScriptOpen(const char* path);
// Opens the scripted input; failure stops with the OS code.
void ComputerOpen(Level level, bool quiet);
// Seeds the computer's dice from the system and puts its hand at rest; nothing is allocated later.

void KeyboardPush(uint8_t byte);
// Appends one byte; the buffer is large enough that typing never fills it.
bool KeyboardTakeEscape();
// Empties the buffer, first letting the window put its waiting keys in; true when an Esc was among them.
