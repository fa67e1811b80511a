// A test tool run inside a test's network namespaces: the internet's STUN responder, and home routers
// that answer UPnP or NAT-PMP badly on purpose. Each prints "ready" once it listens, then one line per
// request it answers, and runs until killed.
//
//     router_fakes stun ADDRESS1 ADDRESS2 PORT1 PORT2   RFC 3489 binding answers, CHANGE-REQUEST honoured
//     router_fakes upnp LAN_ADDRESS MODE [DELAY_MS]     SSDP (answered DELAY_MS late) and an IGD on
//                                                       LAN_ADDRESS:5000 that keeps the mappings it is given
//         MODE honest: a gateway that maps;  garbage: the description is noise;  private: the public address
//              is 10.20.30.40;  unlisted: says it maps, then lists no mapping;  silent: answers SSDP, then
//              holds every HTTP request unanswered;  refuses: every AddPortMapping fails with 606;
//              endless-description, endless-soap: that answer never ends;  flood: 50,000 answers to a
//              search, each naming another description;  loopback: the LOCATION is on 127.0.0.1;
//              permanent: lists every mapping with a lease of 0
//         It prints "holds N" whenever the mappings it holds change.
//     router_fakes canary ADDRESS PORT                  a TCP server that prints "asked" for each connection
//     router_fakes natpmp LAN_ADDRESS MODE              NAT-PMP on LAN_ADDRESS:5351
//         MODE garbage: noise;  private: public address 100.64.1.2;  refuses: mapping result 2;
//              liar: a mapping with lifetime 0 for another private port;  silent: no answer at all
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Port 0 lets the kernel choose one. A failed bind ends the whole tool, so callers get a bound
// socket and need no check.
int Udp(const char* address, unsigned port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &at.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return s;
}

// Call it only once the sockets are bound: from then on a request waits in a socket's queue even
// if the loop has not begun. The flush matters because output to a pipe is otherwise held back in
// a buffer.
void Ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// One printf per line keeps lines from different connection threads from mixing.
void Log(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// ---- STUN: four sockets, so an answer can come from the other address, the other port, or both ----

int Stun(char** argv) {
    // argv here starts after the tool's name and the word stun.
    const char* addresses[2] = {argv[0], argv[1]};
    unsigned ports[2] = {static_cast<unsigned>(std::atoi(argv[2])), static_cast<unsigned>(std::atoi(argv[3]))};
    // Indexed by address, then by port. The poll list below flattens this as i = 2 * a + p, so i =
    // 2 is the second address with the first port.
    int sockets[2][2];
    for (int a = 0; a < 2; ++a)
        for (int p = 0; p < 2; ++p) sockets[a][p] = Udp(addresses[a], ports[p]);
    Ready();
    for (;;) {
        pollfd fds[4];
        for (int i = 0; i < 4; ++i) fds[i] = {sockets[i / 2][i % 2], POLLIN, 0};
        if (poll(fds, 4, -1) <= 0) continue;
        for (int i = 0; i < 4; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            unsigned char request[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t got = recvfrom(fds[i].fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // A STUN header is 20 bytes, and a binding request has type 0x0001. Anything else gets
            // neither an answer nor a log line.
            if (got < 20 || request[0] != 0 || request[1] != 1) continue;
            int change = 0;
            // Walks the attributes after the header. Each has 4 bytes of type and length, then a
            // value padded to a multiple of 4: a size of 5 moves on by 4 + 8 = 12.
            for (ssize_t at = 20; at + 4 <= got;) {
                unsigned type = request[at] << 8 | request[at + 1], size = request[at + 2] << 8 | request[at + 3];
                // Type 3 is CHANGE-REQUEST, whose flags sit in the last of its four value bytes.
                // The length test keeps that byte within what was received.
                if (type == 3 && size == 4 && at + 8 <= got) change = request[at + 7];
                at += 4 + static_cast<ssize_t>((size + 3) & ~3u);
            }
            int a = i / 2, p = i % 2;
            // Bit 4 asks for the other address and bit 2 for the other port. A change of 6 that
            // arrives at sockets[0][0] is answered from sockets[1][1].
            if (change & 4) a ^= 1;
            if (change & 2) p ^= 1;
            // Type 0x0101 is a binding response. The length 12 leaves out the header: 4 bytes of
            // attribute head and 8 of value.
            unsigned char answer[32] = {0x01, 0x01, 0, 12};
            // The client tells by these 16 bytes which of its requests is being answered, so they
            // go back unchanged.
            std::memcpy(answer + 4, request + 4, 16);
            unsigned char* attribute = answer + 20;
            attribute[0] = 0, attribute[1] = 1, attribute[2] = 0, attribute[3] = 8;  // MAPPED-ADDRESS
            attribute[4] = 0, attribute[5] = 1;
            // The sender as seen from here, so after any NAT on the way. Port and address are
            // already in network order and are copied raw.
            std::memcpy(attribute + 6, &from.sin_port, 2);
            std::memcpy(attribute + 8, &from.sin_addr, 4);
            // The choice of socket sets the packet's source, which is what lets the client find
            // out whom its NAT lets in.
            sendto(sockets[a][p], answer, 32, 0, reinterpret_cast<sockaddr*>(&from), length);
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            Log("stun " + std::string(text) + ":" + std::to_string(ntohs(from.sin_port)) + " change " +
                std::to_string(change));
        }
    }
}

// ---- UPnP: SSDP on 1900, and an internet gateway's description and control on port 5000 ----

std::string Noise(std::mt19937& draws, size_t size) {
    // The generator is passed by reference, so each call goes on with new bytes. The fixed seeds
    // in Upnp and NatPmp give the same sequence of draws in each run.
    std::string noise(size, '\0');
    for (char& c : noise) c = static_cast<char>(draws());
    return noise;
}

// The WANIPConnection service sits two device lists down, under WANDevice and WANConnectionDevice,
// so a client must search nested devices to find its control URL. The control URLs are paths, to
// be joined to URLBase.
std::string Description(const std::string& lan) {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion><URLBase>http://" + lan + ":5000</URLBase><device>"
           "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><friendlyName>fake"
           "</friendlyName><UDN>uuid:fake-gateway</UDN><serviceList><service><serviceType>"
           "urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType><serviceId>urn:upnp-org:serviceId:L3F"
           "</serviceId><controlURL>/L3F</controlURL><eventSubURL>/L3F</eventSubURL><SCPDURL>/L3F.xml</SCPDURL>"
           "</service></serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1"
           "</deviceType><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
           "WANCommonInterfaceConfig:1</serviceType><serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
           "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml"
           "</SCPDURL></service></serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:"
           "WANConnectionDevice:1</deviceType><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
           "WANIPConnection:1</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>"
           "/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>"
           "</service></serviceList></device></deviceList></device></deviceList></device></root>";
}

// The answer's element is the action's name plus Response, as in GetExternalIPAddressResponse. The
// body is pasted in as XML, not escaped.
std::string Soap(const std::string& action, const std::string& body) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
           "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + body + "</u:" + action +
           "Response></s:Body></s:Envelope>";
}

// Goes with HTTP status 500, which Control returns beside it. The UPnP error is the number in
// errorCode.
std::string SoapFault(int code) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault><faultcode>s:Client"
           "</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:"
           "control-1-0\"><errorCode>" + std::to_string(code) + "</errorCode><errorDescription>no"
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// The mappings the fake gateway holds, as a router lists them.
struct Mapping {
    // Kept as the text the client sent and given back the same way, with no number parsed. The
    // external port is the key that Control looks mappings up by.
    std::string external, client, internal, description, lease;
};
// Each HTTP connection has its own thread, so gMappings is touched only with this held.
std::mutex gMappingsLock;
// In the order they were added. GetGenericPortMappingEntry counts along this order, so removing
// one moves the later ones down by an index.
std::vector<Mapping> gMappings;

// The text between <name> and the next '<'. For NewExternalPort the value begins 15 + 2 characters
// after the match. The tag must carry no attributes, and a missing tag gives the same empty string
// as an empty one.
std::string Tag(const std::string& body, const std::string& name) {
    size_t at = body.find("<" + name + ">");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return body.substr(at, body.find('<', at) - at);
}

// The caller must already hold gMappingsLock. Taking it here as well would deadlock, since the
// mutex is not recursive.
void Holds() { Log("holds " + std::to_string(gMappings.size())); }

// Shared by both ways of asking for an entry. Protocol and enabled are fixed, whatever the request
// said.
std::string Entry(const Mapping& m) {
    return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + m.external + "</NewExternalPort><NewProtocol>TCP"
           "</NewProtocol><NewInternalPort>" + m.internal + "</NewInternalPort><NewInternalClient>" + m.client +
           "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" + m.description +
           "</NewPortMappingDescription><NewLeaseDuration>" + m.lease + "</NewLeaseDuration>";
}

// The control's answer to one action: its status and body.
int Control(const std::string& action, const std::string& request, const std::string& client, const std::string& mode,
            std::string& body) {
    // Held for the whole action: found must stay valid until it is used, and the "holds" lines
    // must come out in the order of the changes.
    std::lock_guard hold(gMappingsLock);
    const std::string external = Tag(request, "NewExternalPort");
    // Matched by external port alone. Actions that name no port search for an empty string and do
    // not use the result.
    auto found = std::find_if(gMappings.begin(), gMappings.end(), [&](const Mapping& m) { return m.external == external; });
    if (action == "GetStatusInfo") {
        body = Soap(action, "<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>"
                            "ERROR_NONE</NewLastConnectionError><NewUptime>10</NewUptime>");
    } else if (action == "GetExternalIPAddress") {
        body = Soap(action, std::string("<NewExternalIPAddress>") + (mode == "private" ? "10.20.30.40" : "198.51.100.77") +
                                "</NewExternalIPAddress>");
    } else if (action == "AddPortMapping" && mode == "refuses") {
        // This branch has to stand before the general AddPortMapping one. Nothing is stored, so no
        // "holds" line follows.
        body = SoapFault(606);
        return 500;
    } else if (action == "AddPortMapping") {
        // In permanent mode the requested lease is dropped when the mapping is stored, so the
        // client sees the 0 only when it reads the entry back.
        Mapping m{external, Tag(request, "NewInternalClient"), Tag(request, "NewInternalPort"),
                  Tag(request, "NewPortMappingDescription"), mode == "permanent" ? "0" : Tag(request, "NewLeaseDuration")};
        // Asking again for the same external port replaces the entry. A renewal therefore prints
        // "holds" with the same count.
        if (found != gMappings.end()) *found = m;
        else gMappings.push_back(m);
        Holds();
        body = Soap(action, "");
    } else if (action == "DeletePortMapping") {
        // Deleting a port that is not held, such as one already deleted, is an error and leaves
        // the list as it was.
        if (found == gMappings.end()) {
            body = SoapFault(714);
            return 500;
        }
        gMappings.erase(found);
        Holds();
        body = Soap(action, "");
    } else if (action == "GetSpecificPortMappingEntry" && mode != "unlisted" && found != gMappings.end()) {
        // In unlisted mode, or for a port not held, the condition above fails and the request ends
        // in the 714 at the bottom.
        body = Soap(action, Entry(*found));
    } else if (action == "GetGenericPortMappingEntry") {
        // A missing or empty index reads as 0, the first entry.
        const size_t index = std::strtoul(Tag(request, "NewPortMappingIndex").c_str(), nullptr, 10);
        // This is how a client walking the list learns that it has ended: with two mappings,
        // indexes 0 and 1 answer and 2 gives 713.
        if (index >= gMappings.size()) {
            body = SoapFault(713);
            return 500;
        }
        body = Soap(action, Entry(gMappings[index]));
    } else {
        // Actions not handled above end here too.
        body = SoapFault(714);  // no such entry
        return 500;
    }
    (void)client;
    return 200;
}

// An answer that never ends: a head with no length, then bytes for as long as the other end reads.
void Endless(int peer, const std::string& start) {
    // Without a Content-Length, the body lasts until the connection closes, so the client cannot
    // tell from the head how much is coming.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + start;
    if (write(peer, head.data(), head.size()) < 0) return;
    const std::string more(64 * 1024, 'a');
    size_t sent = 0;
    while (write(peer, more.data(), more.size()) > 0) sent += more.size();
    // The shift turns bytes into whole megabytes of 2^20, rounded down: 3,500,000 bytes print as
    // 3.
    Log("endless answer cut after " + std::to_string(sent >> 20) + " MB");
}

// Reads one request and answers it, on that connection's own thread. The caller closes peer on
// every way out, so the early returns just leave.
void HttpAnswer(int peer, const std::string& lan, const std::string& mode, std::mt19937& draws) {
    std::string request;
    char buffer[4096];
    // The head, then as much body as Content-Length says.
    size_t headEnd = std::string::npos, wanted = 0;
    while (true) {
        pollfd fd{peer, POLLIN, 0};
        // A client that sends nothing for 2 seconds is dropped unanswered, so the thread does not
        // wait for ever.
        if (poll(&fd, 1, 2000) <= 0) return;
        ssize_t got = read(peer, buffer, sizeof buffer);
        if (got <= 0) return;
        request.append(buffer, static_cast<size_t>(got));
        // Searches everything received so far, since the blank line may be split between two
        // reads. Once it is found, the length is worked out a single time.
        if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
            // Two spellings are recognised, both 15 characters long with the colon. With neither,
            // as in a plain GET, the body counts as empty.
            size_t at = request.find("Content-Length:");
            if (at == std::string::npos) at = request.find("CONTENT-LENGTH:");
            wanted = at == std::string::npos ? 0 : std::strtoul(request.c_str() + at + 15, nullptr, 10);
        }
        // The 4 is the blank line itself: with headEnd = 196 and a body of 300, the request is
        // whole at 500 bytes.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + wanted) break;
    }
    if (mode == "silent") {
        // Logs the request line, so the test can see that the client got this far. The 30 seconds
        // hold up only this connection.
        Log("held " + request.substr(0, request.find('\r')));
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return;
    }
    sockaddr_in from{};
    socklen_t length = sizeof from;
    getpeername(peer, reinterpret_cast<sockaddr*>(&from), &length);
    char client[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, client, sizeof client);
    std::string action;
    // A SOAP call names its action in a header such as
    // "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping". The action is what stands
    // between the '#' and the closing quote.
    size_t at = request.find('#');
    if (request.compare(0, 4, "POST") == 0 && at != std::string::npos)
        action = request.substr(at + 1, request.find('"', at) - at - 1);
    int status = 200;
    std::string body;
    // With no action, the path is not looked at, so each of the flood's made-up description names
    // gets the same document.
    if (action.empty()) {
        Log("description");
        // Endless writes its own head, so this must return before the usual one with a
        // Content-Length is built.
        if (mode == "endless-description") return Endless(peer, "<?xml version=\"1.0\"?><root>");
        // The noise is sent with a correct length and status 200, so the HTTP is valid and only
        // the XML parser meets the garbage.
        body = mode == "garbage" ? Noise(draws, 700) : Description(lan);
    } else {
        Log("action " + action);
        if (mode == "endless-soap") return Endless(peer, "<?xml version=\"1.0\"?><s:Envelope>");
        status = Control(action, request, client, mode, body);
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
                       "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    std::string whole = head + body;
    (void)!write(peer, whole.data(), whole.size());
}

// One loop serves both protocols. SSDP is answered in the loop itself, so a delay or a flood also
// keeps new HTTP connections waiting in the listen queue.
int Upnp(const std::string& lan, const std::string& mode, int delayMs) {
    // Bound to every address because searches are sent to the multicast group; on Linux a socket
    // bound to the LAN address would not receive them.
    int ssdp = Udp("0.0.0.0", 1900);
    ip_mreq group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    // Joins the group on the interface that has the LAN address, not on the one the routing table
    // would choose.
    inet_pton(AF_INET, lan.c_str(), &group.imr_interface);
    setsockopt(ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    // Answers leave from the gateway's own address, wherever the namespace has more than one.
    int replies = Udp(lan.c_str(), 0);
    int http = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(http, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(5000);
    inet_pton(AF_INET, lan.c_str(), &at.sin_addr);
    if (bind(http, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(http, 16) != 0) {
        std::perror("http");
        return 1;
    }
    std::mt19937 draws(7);
    Ready();
    for (;;) {
        pollfd fds[2] = {{ssdp, POLLIN, 0}, {http, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            char search[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // One byte is left free for the terminator, which the string searches below depend on.
            ssize_t got = recvfrom(ssdp, search, sizeof search - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got > 0) {
                search[got] = '\0';
                const char* st = std::strstr(search, "ST:");
                if (!st) st = std::strstr(search, "st:");
                std::string target = st ? std::string(st + 3, std::strcspn(st + 3, "\r\n")) : "upnp:rootdevice";
                while (!target.empty() && target[0] == ' ') target.erase(0, 1);
                // A client that follows the loopback LOCATION would ask its own machine, not this
                // gateway.
                const std::string host = mode == "loopback" ? "127.0.0.1" : lan;
                const int answers = mode == "flood" ? 50000 : 1;
                // Comes once before the first answer, not between the answers of a flood.
                if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                for (int i = 0; i < answers; ++i) {
                    // A flood names a new description in every answer, as if from a new device.
                    std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + target +
                                        "\r\nUSN: uuid:fake-gateway-" + std::to_string(i) + "::" + target +
                                        "\r\nEXT:\r\nSERVER: fake UPnP/1.1\r\nLOCATION: http://" + host + ":5000/" +
                                        (i ? "d" + std::to_string(i) + ".xml" : "rootDesc.xml") + "\r\n\r\n";
                    // Goes straight to the address and port the search came from. Its source port
                    // is the one the kernel gave replies, not 1900.
                    sendto(replies, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
                }
                Log("ssdp " + target + (answers > 1 ? " answered " + std::to_string(answers) + " times" : ""));
            }
        }
        if (fds[1].revents & POLLIN) {
            int peer = accept(http, nullptr, nullptr);
            if (peer < 0) continue;
            // The thread gets copies, as it outlives this turn of the loop. The seed is drawn
            // here, on the main thread, so draws is not shared between threads. Being detached, a
            // connection held for 30 seconds does not stop the next from being served.
            std::thread([peer, lan, mode, seed = draws()] {
                std::mt19937 own(seed);
                HttpAnswer(peer, lan, mode, own);
                close(peer);
            }).detach();
        }
    }
}

// A web server that logs whatever asks it anything: the door must never come here.
int Canary(const std::string& address, unsigned port) {
    int http = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(http, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (bind(http, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(http, 16) != 0) {
        std::perror("canary");
        return 1;
    }
    Ready();
    for (;;) {
        int peer = accept(http, nullptr, nullptr);
        if (peer < 0) continue;
        // Logged on accept, before any byte is read, so merely connecting counts as asking. The
        // caller gets no answer, only a close.
        Log("asked");
        close(peer);
    }
}

// ---- NAT-PMP ----

int NatPmp(const std::string& lan, const std::string& mode) {
    // Bound to the LAN address, so answers carry the gateway's address as their source.
    int s = Udp(lan.c_str(), 5351);
    std::mt19937 draws(11);
    Ready();
    for (;;) {
        unsigned char request[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got = recvfrom(s, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Byte 0 is the version and byte 1 the operation; with fewer there is nothing to answer.
        if (got < 2) continue;
        unsigned op = request[1];
        // Comes before the silent check, so the test can see that an unanswered request did
        // arrive.
        Log("natpmp op " + std::to_string(op));
        if (mode == "silent") continue;
        // Version 0, the operation plus 128 (1 becomes 129), a 2-byte result of 0 for success,
        // then 4 bytes of seconds since the router started, here 42.
        unsigned char answer[16] = {0, static_cast<unsigned char>(128 + op), 0, 0, 0, 0, 0, 42};
        size_t size = 12;
        if (mode == "garbage") {
            // From 1 to 16 bytes, so some answers are too short even for the header and others
            // have the length of a real one.
            std::string noise = Noise(draws, 1 + draws() % 16);
            sendto(s, noise.data(), noise.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            continue;
        }
        if (op == 0) {
            inet_pton(AF_INET, mode == "private" ? "100.64.1.2" : "198.51.100.88", answer + 8);
        } else if (got >= 12) {
            size = 16;
            // In the request the ports are at 4 and 6 and the lifetime at 8; in the answer each
            // sits 4 bytes later, after the result and the time.
            std::memcpy(answer + 8, request + 4, 4);  // private and public port as asked
            std::memcpy(answer + 12, request + 8, 4); // the lifetime asked
            // Sets the low byte of the result. The ports and lifetime still come back as asked, so
            // only the result code tells of the refusal.
            if (mode == "refuses") answer[3] = 2;
            if (mode == "liar") {
                // Flips one bit in the high byte of the private port, so it differs from any port
                // asked: 5000 (0x1388) comes back as 21384 (0x5388).
                answer[8] ^= 0x40;
                std::memset(answer + 12, 0, 4);
            }
        }
        sendto(s, answer, size, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

}  // namespace

// A mode is not checked here or later: one that matches no name behaves as an ordinary working
// router. The servers loop until killed and return only when they cannot listen.
int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "stun") == 0) return Stun(argv + 2);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "upnp") == 0)
        return Upnp(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
    if (argc == 4 && std::strcmp(argv[1], "canary") == 0) return Canary(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
    if (argc == 4 && std::strcmp(argv[1], "natpmp") == 0) return NatPmp(argv[2], argv[3]);
    std::fprintf(stderr, "usage: router_fakes stun A1 A2 P1 P2 | upnp LAN MODE [DELAY_MS] | natpmp LAN MODE | canary ADDRESS PORT\n");
    return 2;
}
