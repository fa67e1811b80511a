// Two homes behind two routers and an internet between them, in network namespaces of the test's own.
#include "home_routers.h"

#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::atomic<int> gBeds{0};  // beds built by this process so far, so each gets names of its own

// Walks PATH by hand, with the two sbin folders added because an ordinary account's PATH often
// lacks them. An empty entry, such as the one left at the front when PATH is unset, is skipped
// instead of being taken as the current directory.
bool Installed(const char* tool) {
    std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/sbin";
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// A file that can't be opened gives "" just as an empty one does, so a caller may poll a log
// before its program has created it.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A router's rules: masquerade out of its WAN, a forward chain that lets in only what is mapped, and the
// empty chains Debian's miniupnpd (2.3.1) fills but does not make.
const char* kRouterRules = R"(table ip nat {
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "wan" masquerade
  }
}
table inet filter {
  chain miniupnpd {
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan" accept
    jump miniupnpd
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
  }
}
)";

}  // namespace

// The daemon is asked for only when router 1 is to run it, so tests with a Bare router still run
// on a machine without miniupnpd.
std::string HomeRouters::WhyNot(RouterOne first) {
    if (geteuid() != 0) return "needs root for network namespaces";
    for (const char* tool : {"ip", "nft"})
        if (!Installed(tool)) return std::string("needs ") + tool + " (apt install iproute2 nftables)";
    if (first != RouterOne::Bare && !Installed("miniupnpd")) return "needs miniupnpd (apt install miniupnpd)";
    return "";
}

// Only picks the names and makes the scratch directory; nothing exists in the network until Up.
// Process 4321's first bed gets the prefix "kr4321-0", and its home 1 is the namespace
// "kr4321-0h1", so test processes running side by side don't collide.
HomeRouters::HomeRouters(RouterOne first) : first_(first) {
    int bed = gBeds++;
    prefix_ = "kr" + std::to_string(getpid()) + "-" + std::to_string(bed);
    scratch_ = "/tmp/kelmo-" + prefix_;
    mkdir(scratch_.c_str(), 0700);
}

HomeRouters::~HomeRouters() {
    // Each program is reaped before the namespaces go. Stop takes its pid off this list, so what
    // remains here has not been waited for and its number can't have passed to another process.
    for (int pid : started_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Up sets built_ before its first command, so a bed that failed halfway is cleared as well.
    // Deleting a namespace that was never made merely fails, with its message thrown away.
    if (built_ || !problem_.empty()) {
        for (const char* place : {"h1", "r1", "net", "r2", "h2"}) {
            std::string ns = prefix_ + place;
            // Anything still running there is ours; then the namespace and its links go.
            std::string command = "for p in $(ip netns pids " + ns + " 2>/dev/null); do kill -9 $p; done; "
                                  "ip netns del " + ns + " 2>/dev/null";
            (void)!std::system(command.c_str());
        }
    }
    (void)!std::system(("rm -rf " + scratch_).c_str());
}

// Indexed by the enum's value, so this array has to keep the order of Place. The destructor spells
// the same five names out again and must change with it.
std::string HomeRouters::Namespace(Place place) const {
    static const char* names[] = {"h1", "r1", "net", "r2", "h2"};
    return prefix_ + names[static_cast<int>(place)];
}

std::string HomeRouters::File(const std::string& name) const { return scratch_ + "/" + name; }

// The whole network is written as one shell script and run once, then the STUN responder and the
// daemon are started on top of it. Each failure leaves the output of the failed step in problem_.
bool HomeRouters::Up() {
    built_ = true;
    std::string h1 = Namespace(Place::Home1), r1 = Namespace(Place::Router1), net = Namespace(Place::Internet),
                r2 = Namespace(Place::Router2), h2 = Namespace(Place::Home2);
    {
        // The braces close the stream here, so the rules are on disk before the script has nft
        // load them.
        std::ofstream(File("router.nft")) << kRouterRules;
    }
    // Stops the script at its first failing command, which makes the exit status tell of any
    // failure and leaves that command's message last in the log.
    std::string s = "set -e\n";
    for (const std::string& ns : {h1, r1, net, r2, h2})
        s += "ip netns add " + ns + "\nip -n " + ns + " link set lo up\n";
    // Both ends of each cable are created straight inside their namespaces, so the two "eth0",
    // "lan" and "wan" can share names. The routers' rules match on "lan" and "wan", which is why
    // both routers use the same ones.
    s += "ip link add eth0 netns " + h1 + " type veth peer name lan netns " + r1 + "\n"
         "ip link add wan netns " + r1 + " type veth peer name r1 netns " + net + "\n"
         "ip link add wan netns " + r2 + " type veth peer name r2 netns " + net + "\n"
         "ip link add eth0 netns " + h2 + " type veth peer name lan netns " + r2 + "\n";
    // The order matters: a default route is accepted only once the gateway is reachable, which
    // takes the address and a link that is up.
    auto home = [&](const std::string& ns, const char* address, const char* gateway) {
        s += "ip -n " + ns + " addr add " + address + "/24 dev eth0\nip -n " + ns + " link set eth0 up\n"
             "ip -n " + ns + " route add default via " + gateway + "\n";
    };
    home(h1, home_routers::kHome1, home_routers::kRouter1Lan);
    home(h2, home_routers::kHome2, home_routers::kRouter2Lan);
    // Like a home, but with two sides, forwarding switched on and the rules loaded into the
    // router's own namespace. Both routers load the same file, since it names interfaces and no
    // addresses.
    auto router = [&](const std::string& ns, const char* lan, const char* wan, const char* upstream) {
        s += "ip -n " + ns + " addr add " + lan + "/24 dev lan\nip -n " + ns + " addr add " + wan + "/24 dev wan\n"
             "ip -n " + ns + " link set lan up\nip -n " + ns + " link set wan up\n"
             "ip -n " + ns + " route add default via " + upstream + "\n"
             "ip netns exec " + ns + " sysctl -qw net.ipv4.ip_forward=1\n"
             "ip netns exec " + ns + " nft -f " + File("router.nft") + "\n";
    };
    router(r1, home_routers::kRouter1Lan, home_routers::kRouter1Public, "198.51.100.254");
    router(r2, home_routers::kRouter2Lan, home_routers::kRouter2Public, "203.0.113.254");
    // The internet routes only between the two routers and to its STUN addresses: nothing leads out.
    s += "ip -n " + net + " addr add 198.51.100.254/24 dev r1\nip -n " + net + " addr add 203.0.113.254/24 dev r2\n"
         "ip -n " + net + " link set r1 up\nip -n " + net + " link set r2 up\n"
         "ip -n " + net + " addr add 192.0.2.1/32 dev lo\nip -n " + net + " addr add 192.0.2.2/32 dev lo\n"
         "ip netns exec " + net + " sysctl -qw net.ipv4.ip_forward=1\n";
    // Without nodad a new IPv6 address stays tentative while the kernel looks for duplicates, and
    // a program started right after Up could fail to bind to it.
    auto six = [&](const std::string& ns, const char* address, const char* device) {
        s += "ip -n " + ns + " addr add " + address + "/64 dev " + device + " nodad\n";
    };
    six(h1, home_routers::kHome1Six, "eth0");
    six(r1, "2001:db8:1::1", "lan");
    six(r1, "2001:db8:100::1", "wan");
    six(net, "2001:db8:100::fe", "r1");
    six(net, "2001:db8:200::fe", "r2");
    six(r2, "2001:db8:200::1", "wan");
    six(r2, "2001:db8:2::1", "lan");
    six(h2, home_routers::kHome2Six, "eth0");
    // With no NAT for IPv6, the homes' own addresses cross the internet, so it needs a route back
    // to each home's /64. IPv4 needs none, because masquerading replaces the home address with the
    // router's public one.
    s += "ip -n " + h1 + " -6 route add default via 2001:db8:1::1\n"
         "ip -n " + h2 + " -6 route add default via 2001:db8:2::1\n"
         "ip -n " + r1 + " -6 route add default via 2001:db8:100::fe\n"
         "ip -n " + r2 + " -6 route add default via 2001:db8:200::fe\n"
         "ip -n " + net + " -6 route add 2001:db8:1::/64 via 2001:db8:100::1\n"
         "ip -n " + net + " -6 route add 2001:db8:2::/64 via 2001:db8:200::1\n";
    // IPv6 forwarding is a separate switch from the ip_forward set above. Only the three places
    // that pass packets on get it; the homes stay plain hosts.
    for (const std::string& ns : {r1, r2, net})
        s += "ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.forwarding=1\n";
    {
        std::ofstream(File("up.sh")) << s;
    }
    std::string log = File("up.log");
    if (std::system(("sh " + File("up.sh") + " >" + log + " 2>&1").c_str()) != 0) {
        problem_ = "the namespaces could not be built: " + ReadWhole(log);
        return false;
    }
    // A Bare router is complete here: it has its rules and empty chains, but no daemon and no STUN
    // responder.
    if (first_ == RouterOne::Bare) return true;

    // miniupnpd takes a documentation-range WAN address only once STUN shows no NAT in front of it.
    Started stun = Start(Place::Internet, {KELMO_ROUTER_FAKES, "stun", "192.0.2.1", "192.0.2.2", "3478", "3479"});
    // The daemon's configuration names this responder, so it has to be answering before miniupnpd
    // starts.
    if (!WaitForOutput(stun, "ready", 5)) {
        problem_ = "the STUN responder did not start: " + Output(stun);
        return false;
    }
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the daemon reads it. Permission rules are tried in order: home 1's network may map ports
    // from 1024 up, and the last line refuses everything else, such as a request for port 80.
    std::ofstream(File("miniupnpd.conf"))
        << "ext_ifname=wan\nlistening_ip=lan\nhttp_port=0\n"
        << "enable_upnp=" << (first_ == RouterOne::Miniupnpd ? "yes" : "no") << "\nenable_natpmp=yes\n"
        << "ext_perform_stun=yes\next_stun_host=192.0.2.1\next_stun_port=3478\n"
        << "secure_mode=yes\nsystem_uptime=yes\nlease_file=" << File("leases") << "\n"
        << "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
        << "allow 1024-65535 10.0.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    // The -d keeps miniupnpd in the foreground, so the pid recorded is the daemon's own and its
    // messages reach the output file that is searched next.
    Started daemon = Start(Place::Router1, {"miniupnpd", "-d", "-f", File("miniupnpd.conf"), "-P", File("miniupnpd.pid")});
    if (!WaitForOutput(daemon, "Listening for NAT-PMP", 10)) {
        problem_ = "miniupnpd did not start: " + Output(daemon);
        return false;
    }
    return true;
}

// Runs the program through "ip netns exec" and "env -i", both of which replace themselves with the
// next command, so the pid returned is the program's own. The pid stays -1 when the pipe or the
// fork fails.
Started HomeRouters::Start(Place place, const std::vector<std::string>& arguments, bool withInput,
                           const std::vector<std::string>& environment, const std::string& where) {
    Started program;
    program.output = File("out-" + std::to_string(started_.size()) + ".log");
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps these ends out of every other program started meanwhile. A stray copy of
    // the write end would stop this program from seeing end of input when Stop closes ours.
    if (withInput && pipe2(pipeEnds, O_CLOEXEC) != 0) return program;
    std::vector<std::string> whole = {"ip", "netns", "exec", Namespace(place), "env", "-i",
                                      "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
    whole.insert(whole.end(), environment.begin(), environment.end());
    whole.insert(whole.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of whole, which must not grow or change from here until
    // the exec.
    for (std::string& a : whole) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pid = fork();
    if (pid == 0) {
        // A session of its own keeps the terminal's signals, such as Ctrl-C, from reaching the
        // program directly.
        setsid();
        // An exit code of 126 means the directory could not be entered, and 127 below that ip
        // could not be run. Stop returns the raw waitpid status, so 127 shows up there as 32512
        // (127 * 256).
        if (!where.empty() && chdir(where.c_str()) != 0) _exit(126);
        int in = withInput ? pipeEnds[0] : open("/dev/null", O_RDONLY);
        int out = open(program.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp("ip", argv.data());
        _exit(127);
    }
    if (withInput) {
        // The child has its own copy of the read end. Keeping ours open would let writes go on
        // succeeding after the program has ended.
        close(pipeEnds[0]);
        program.input = pipeEnds[1];
    }
    program.pid = pid;
    // A failed fork must stay off the list, because the destructor's kill with pid -1 would signal
    // every process it may reach.
    if (pid > 0) started_.push_back(pid);
    return program;
}

std::string HomeRouters::Output(const Started& program) const { return ReadWhole(program.output); }

// Searches the whole output from its beginning each time, so text written before the call counts
// too.
bool HomeRouters::WaitForOutput(const Started& program, const std::string& text, int seconds) const {
    return WaitUntil([&] { return Output(program).find(text) != std::string::npos; }, seconds);
}

// Closes the program's input first, so one that reads to the end can finish by itself; a signal of
// 0 sends nothing more than that. A program that was never started, or was stopped already, gives
// -1.
int HomeRouters::Stop(Started& program, int signal, int seconds) {
    if (program.pid <= 0) return -1;
    if (program.input >= 0) close(program.input);
    program.input = -1;
    if (signal) kill(program.pid, signal);
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(program.pid, &status, WNOHANG) == program.pid; }, seconds);
    if (!ended) {
        kill(program.pid, SIGKILL);
        waitpid(program.pid, &status, 0);
        status = -1;
    }
    // Once reaped, the number may be given to another process, so it is forgotten both here and in
    // program.
    std::erase(started_, program.pid);
    program.pid = -1;
    return status;
}

// The command is wrapped in single quotes and so must contain none itself. Every call overwrites
// the same run.log, and the command's exit status is dropped: a failure shows only in the text.
std::string HomeRouters::Run(Place place, const std::string& shellCommand) const {
    std::string log = File("run.log");
    std::string command = "ip netns exec " + Namespace(place) + " sh -c '" + shellCommand + "' >" + log + " 2>&1";
    (void)!std::system(command.c_str());
    return ReadWhole(log);
}

std::string HomeRouters::Pinholes() const {
    // miniupnpd writes a pinhole as a raw match on the IPv6 destination: "@nh,192,128 0x2001...".
    std::string rules = Run(Place::Router1, "nft list chain inet filter miniupnpd");
    std::string kept;
    std::stringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        // The match means 128 bits starting at bit 192, which is byte 24 of the IPv6 header, where
        // the destination address begins.
        size_t port = line.find("dport "), at = line.find("@nh,192,128 0x");
        // The marker is 14 characters long and 32 hex digits must follow it; a shorter line is
        // passed over, so the reads below stay inside it.
        if (port == std::string::npos || at == std::string::npos || line.size() < at + 14 + 32) continue;
        in6_addr address{};
        // Two digits make one byte: "2001" becomes 0x20 and 0x01. inet_ntop then writes the
        // sixteen bytes in the short form, such as 2001:db8:1::2, ready to compare with kHome1Six.
        for (int i = 0; i < 16; ++i)
            address.s6_addr[i] = static_cast<uint8_t>(std::stoul(line.substr(at + 14 + 2 * i, 2), nullptr, 16));
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &address, text, sizeof text);
        // The number starts 6 characters on, after "dport ", and atoi stops at the first character
        // that is not a digit.
        kept += "dport " + std::to_string(std::atoi(line.c_str() + port + 6)) + " to " + text + "\n";
    }
    return kept;
}

// Keeps only lines having both words and cuts off what stands before "dport", so the interface and
// protocol matches don't appear in the result.
std::string HomeRouters::Forwards() const {
    std::string rules = Run(Place::Router1, "nft list chain inet filter prerouting_miniupnpd");
    std::string kept;
    std::stringstream lines(rules);
    for (std::string line; std::getline(lines, line);)
        if (line.find("dnat") != std::string::npos && line.find("dport") != std::string::npos)
            kept += line.substr(line.find("dport")) + "\n";
    return kept;
}
