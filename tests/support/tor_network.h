// For the tests of the onion way: a private Tor network of three authorities and three relays, in a network
// namespace of the test's own with nothing but loopback, so no tor of a test can reach the public network.
#pragma once
#include <string>
#include <vector>

struct TorNetwork {
    std::string ns;             // the namespace every tor of the network (and the test's programs) runs in
    std::string dir;            // the authorities' and relays' data directories, and the lines file
    std::string address;        // where the relays listen: 127.0.0.1, or an address of ns given to Start
    std::string linesFile;      // the torrc lines a further tor needs to join (KELMO_TOR_LINES names it)
    std::vector<int> pids;      // the network's tors
    std::string problem;        // why Start failed, or why the tests must skip
    bool ownsNamespace = false; // ns was made by Start and goes with Stop
};

bool TorNetworkStart(TorNetwork& network, const std::string& ns = "", const std::string& address = "127.0.0.1");
// Builds the network in ns (made, with loopback up and nothing else, when empty) and waits until every
// authority's consensus lists every relay (~15 s); false with problem said (not root, no tor, too slow).
int TorNetworkClient(const TorNetwork& network, const std::string& dir, const std::string& extraLines,
                     int& controlPort);
// Starts a further tor joined to the network in ns, its data in dir, control port controlPort (fixed,
// cookie authentication) plus extraLines; its pid, -1 on failure.
std::vector<std::string> TorNetworkCommand(const TorNetwork& network, const std::vector<std::string>& command);
// command run inside the network's namespace: "ip netns exec NS" in front.
void TorNetworkStop(TorNetwork& network);
// Kills every tor of the network and removes its namespace when made by Start; safe twice.
bool TorRunsNaming(const std::string& dir);
// Whether a tor process still runs whose command line names dir (a program's own tor in its data directory there).
