// Two players meeting through an invitation: what a listener showed, and whether play crosses between them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/meet/invitation.h"

// What the player's program of this start wrote to standard error so far.
std::string PlayerErrors(const Player& player);

// The invitation text of the last KELMO_INVITATION line the listener showed; empty until it has.
std::string ShownInvitation(const Player& listener);

// The ways of an invitation text, read (and its key wiped); a failure of the test when it does not read.
std::vector<Way> WaysOf(const std::string& invitation);

// Each end moves its pointer and sees the other's within 20 s: bytes cross both ways.
bool Plays(Player& listener, Player& joiner, Point listenerAt, Point joinerAt);

// While it stands, this thread (and every program it starts) is in the named network namespace.
class InNamespace {
public:
    explicit InNamespace(const std::string& name);
    ~InNamespace();
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;
    bool entered() const { return entered_; }
    // Whether the thread went in; when not, it stayed where it was.

private:
    int own_ = -1;
    bool entered_ = false;
};

// Starts the player's program in the named network namespace, as a player types it: `kelmo` and these
// words, with these variables; a failure of the test when the namespace cannot be entered.
void StartInNamespace(const std::string& name, std::unique_ptr<Player>& player, const std::vector<std::string>& words,
                      const std::vector<std::string>& environment);
