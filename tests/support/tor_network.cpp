// A private Tor network for the tests, in a namespace with nothing but loopback: three authorities, three relays.
#include "tor_network.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr int kAuthorities = 3;
constexpr int kRelays = 3;
constexpr int kOrPort = 5000, kDirPort = 7000;  // fixed: the namespace is the network's own

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool Have(const char* program) {
    return Run(std::string("command -v ") + program + " >/dev/null 2>&1");
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Starts a tor in the namespace with its torrc, its chatter into its log; its pid.
int StartTor(const TorNetwork& network, const std::string& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string log = dir + "/log";
        if (!freopen(log.c_str(), "w", stdout) || !freopen("/dev/null", "r", stdin)) _exit(127);
        dup2(1, 2);
        execlp("ip", "ip", "netns", "exec", network.ns.c_str(), "tor", "-f", (dir + "/torrc").c_str(),
               "--defaults-torrc", "/dev/null", nullptr);
        _exit(127);
    }
    return pid;
}

// How many relays the consensus an authority serves lists.
int Listed(const TorNetwork& network, int authority) {
    const std::string fetch = "ip netns exec " + network.ns + " bash -c 'exec 3<>/dev/tcp/" + network.address + "/" +
                              std::to_string(kDirPort + authority) +
                              "; printf \"GET /tor/status-vote/current/consensus HTTP/1.0\\r\\n\\r\\n\" >&3; cat <&3' "
                              "2>/dev/null | grep -c \"^r \"";
    return std::atoi(Output(fetch).c_str());
}

bool WaitListed(TorNetwork& network, int count, int authorities, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (int a = 0; a < authorities && all; ++a) all = Listed(network, a) >= count;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    network.problem = "the private Tor network's consensus did not list " + std::to_string(count) + " relays within " +
                      std::to_string(seconds) + " s (logs in " + network.dir + ")";
    return false;
}

}  // namespace

bool TorNetworkStart(TorNetwork& network, const std::string& ns, const std::string& address) {
    if (geteuid() != 0) {
        network.problem = "network namespaces need root";
        return false;
    }
    for (const char* program : {"tor", "tor-gencert", "ip", "bash"})
        if (!Have(program)) {
            network.problem = std::string(program) + " is not installed";
            return false;
        }
    network.address = address;
    network.ns = ns;
    if (ns.empty()) {
        network.ns = "kelmo-tor-" + std::to_string(getpid());
        if (!Run("ip netns add " + network.ns) || !Run("ip netns exec " + network.ns + " ip link set lo up")) {
            network.problem = "cannot make the namespace " + network.ns;
            return false;
        }
        network.ownsNamespace = true;
    }
    char dir[] = "/tmp/kelmo-tornet-XXXXXX";
    if (!mkdtemp(dir)) {
        network.problem = "no scratch directory";
        return false;
    }
    network.dir = dir;
    // Keys first, then the one list of authorities every tor of the network reads.
    std::string authorities = "TestingTorNetwork 1\nUseDefaultFallbackDirs 0\n";
    std::string hsDirs;  // the authorities' identities, "$HEX,...": the only directories of onion descriptors
    for (int a = 0; a < kAuthorities; ++a) {
        const std::string node = network.dir + "/a" + std::to_string(a);
        mkdir(node.c_str(), 0700);
        mkdir((node + "/keys").c_str(), 0700);
        Write(node + "/empty", "");
        const std::string dirAddress = address + ":" + std::to_string(kDirPort + a);
        Run("cd " + node + "/keys && echo '' | tor-gencert --create-identity-key -m 12 -a " + dirAddress +
            " --passphrase-fd 0 >/dev/null 2>&1");
        std::istringstream certificate(Output("grep '^fingerprint ' " + node + "/keys/authority_certificate"));
        std::string word, v3;
        certificate >> word >> v3;
        const std::string listed = Output("tor --list-fingerprint --DataDirectory " + node + " --ORPort " + address + ":" +
                                          std::to_string(kOrPort + a) +
                                          " --DirAuthority 'x 127.0.0.1:1 ffffffffffffffffffffffffffffffffffffffff' "
                                          "--defaults-torrc " + node + "/empty -f " + node + "/empty 2>/dev/null | tail -1");
        const size_t space = listed.find(' ');
        if (v3.empty() || space == std::string::npos) {
            network.problem = "could not key the authority " + node;
            return false;
        }
        std::string fingerprint = listed.substr(space + 1);
        fingerprint.erase(fingerprint.find_last_not_of("\n ") + 1);
        std::string compact;
        for (const char c : fingerprint)
            if (c != ' ') compact += c;
        hsDirs += (hsDirs.empty() ? "$" : ",$") + compact;
        authorities += "DirAuthority a" + std::to_string(a) + " orport=" + std::to_string(kOrPort + a) +
                       " no-v2 v3ident=" + v3 + " " + dirAddress + " " + fingerprint + "\n";
    }
    Write(network.dir + "/authorities", authorities);
    // A further tor joins with these; no guards to wear out and a quick scheduler, as such a small network needs.
    network.linesFile = network.dir + "/client-lines";
    Write(network.linesFile, authorities + "UseEntryGuards 0\nKISTSchedRunInterval 1 msec\n");
    auto node = [&](const std::string& name, int orPort, const std::string& extra) {
        const std::string at = network.dir + "/" + name;
        mkdir(at.c_str(), 0700);
        Write(at + "/torrc", "%include " + network.dir + "/authorities\nDataDirectory " + at + "\nNickname " + name +
                                 "\nAddress " + address + "\nORPort " + address + ":" + std::to_string(orPort) +
                                 "\nSocksPort 0\nExitRelay 0\nExitPolicy reject *:*\nContactInfo " + name +
                                 "@kelmo.test\nKISTSchedRunInterval 1 msec\n" + extra);
        network.pids.push_back(StartTor(network, at));
    };
    // The shortest votes tor allows, so a first consensus comes in seconds; relays join once it exists, or they
    // back off for long. Every relay a guard at once (not after the uptime a guard needs): the clients' first hops.
    // Onion descriptors only on the authorities, strictly: a relay with DirCache 0 serves no directory, and one
    // voted HSDir anyway takes uploads and lookups it cannot answer. No exit flag is voted: onions need none.
    // TestingTorNetwork already gives AssumeReachable and the low path and flag thresholds such a network needs.
    for (int a = 0; a < kAuthorities; ++a)
        node("a" + std::to_string(a), kOrPort + a,
             "DirPort " + address + ":" + std::to_string(kDirPort + a) +
                 "\nAuthoritativeDirectory 1\nV3AuthoritativeDirectory 1\n"
                 "TestingV3AuthInitialVotingInterval 5\nTestingV3AuthInitialVoteDelay 2\nTestingV3AuthInitialDistDelay 2\n"
                 "V3AuthVotingInterval 10\nV3AuthVoteDelay 2\nV3AuthDistDelay 2\nTestingDirAuthVoteGuard *\n"
                 "TestingDirAuthVoteHSDir " + hsDirs + "\nTestingDirAuthVoteHSDirIsStrict 1\n");
    if (!WaitListed(network, kAuthorities, 1, 30)) return false;
    for (int r = 0; r < kRelays; ++r) node("r" + std::to_string(r), kOrPort + 100 + r, "DirCache 0\n");
    return WaitListed(network, kAuthorities + kRelays, kAuthorities, 60);
}

int TorNetworkClient(const TorNetwork& network, const std::string& dir, const std::string& extraLines,
                     int& controlPort) {
    mkdir(dir.c_str(), 0700);
    std::ifstream lines(network.linesFile);
    std::stringstream text;
    text << lines.rdbuf();
    Write(dir + "/torrc", text.str() + "DataDirectory " + dir + "\nControlPort 127.0.0.1:" + std::to_string(controlPort) +
                              "\nCookieAuthentication 1\n" + extraLines);
    return StartTor(network, dir);
}

std::vector<std::string> TorNetworkCommand(const TorNetwork& network, const std::vector<std::string>& command) {
    std::string ip = Output("command -v ip");
    ip.erase(ip.find_last_not_of("\n") + 1);
    std::vector<std::string> whole = {ip, "netns", "exec", network.ns};
    whole.insert(whole.end(), command.begin(), command.end());
    return whole;
}

void TorNetworkStop(TorNetwork& network) {
    for (const int pid : network.pids)
        if (pid > 0) kill(pid, SIGTERM);
    for (const int pid : network.pids)
        if (pid > 0) waitpid(pid, nullptr, 0);
    network.pids.clear();
    if (network.ownsNamespace) {
        // Anything the tests left in the namespace goes with it.
        Run("ip netns pids " + network.ns + " 2>/dev/null | xargs -r kill -9");
        Run("ip netns del " + network.ns + " 2>/dev/null");
        network.ownsNamespace = false;
    }
    if (!network.dir.empty() && network.problem.empty()) Run("rm -rf " + network.dir);  // kept to read when it failed
    network.dir.clear();
}

bool TorRunsNaming(const std::string& dir) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
        std::stringstream text;
        text << file.rdbuf();
        std::string line = text.str();
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (line.find(dir) != std::string::npos && line.find("tor") != std::string::npos) found = true;
    }
    closedir(proc);
    return found;
}
