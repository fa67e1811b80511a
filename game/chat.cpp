#include "game/chat.h"

#include "game/state.h"
#include "link/messages.h"
#include "platform/platform.h"

namespace {
// A frame holds at most 254 stored bytes with its 13, so a longer line would
// be dropped by every receiver; the editor stops where a line still arrives.
constexpr uint8_t kLongestLineThatArrives = 253;
}  // namespace

void DeleteLastChar(PascalString& s) {
    if (s.length > 0) --s.length;
}

void HandleChatKey() {
    if (!KeyWaiting()) return;
    lastKey = ReadKey();
    if (lastKey >= 32 && outgoingLine.length < kLongestLineThatArrives) AppendChar(outgoingLine, lastKey);
    if (lastKey == 8) DeleteLastChar(outgoingLine);
    if (lastKey == 13) {
        SendChat(outgoingLine);
        outgoingLine = PascalString{};
    }
}
