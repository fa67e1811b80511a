#include "game/chat.h"

#include "platform/platform.h"

void DeleteLastChar(PascalString& s) {
    if (s.length > 0) --s.length;
}

void HandleChatKey() {
    if (!KeyWaiting()) return;
    lastKey = ReadKey();
    if (lastKey >= 32) AppendChar(outgoingLine, lastKey);
    if (lastKey == 8) DeleteLastChar(outgoingLine);
}
