#include "game/pass.h"

#include "game/board.h"
#include "game/chat.h"
#include "game/receiver.h"
#include "game/state.h"
#include "graphics/frame.h"
#include "platform/platform.h"

bool RunPass() {
    PollLink();
    ComposeFrame();
    TryLocalMove();
    HandleChatKey();
    // A signal or the window's close button leaves by the same door as Esc.
    return lastKey != 27 && !HostQuitRequested();
}
