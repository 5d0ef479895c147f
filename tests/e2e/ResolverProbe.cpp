// A real stub resolver for the end-to-end tests: glibc's getaddrinfo with
// AF_UNSPEC, its resolver pointed at 127.0.0.1:PORT alone, asks for A and
// AAAA records of one name the way desktop programs do.
//
//   ResolverProbe PORT NAME
//
// Prints each address found, one a line, and exits 0; exits 1 with the
// error on standard error when the lookup fails, 2 on bad arguments. Nothing
// but 127.0.0.1 is ever asked: the name servers of the system are replaced
// before the lookup, and reloading them is switched off.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <string>
#include <sys/socket.h>

namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
// One try of two seconds: a question the server leaves unanswered ends the
// lookup without the records of that type instead of retrying for long.
constexpr int RetransmitSeconds = 2;
constexpr int Tries = 1;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return ExitUsage;
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || port < 1 || port > 65535 || res_init() != 0)
        return ExitUsage;

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _res.nsaddr_list[0] = server;
    _res.nscount = 1;
    // Keep these settings (no reload of resolv.conf), ask the name as given
    // (no search list), and give up soon.
    _res.options |= RES_NORELOAD;
    _res.options &= ~static_cast<unsigned long>(RES_DNSRCH | RES_DEFNAMES);
    _res.retrans = RetransmitSeconds;
    _res.retry = Tries;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = 0; // no AI_ADDRCONFIG: AAAA is asked on a host without IPv6 too
    addrinfo* results = nullptr;
    const int status = ::getaddrinfo(argv[2], nullptr, &hints, &results);
    if (status != 0) {
        std::fprintf(stderr, "getaddrinfo: %s\n", ::gai_strerror(status));
        return ExitFailed;
    }
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            entry->ai_family == AF_INET6
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        if (::inet_ntop(entry->ai_family, address, text, sizeof text) != nullptr)
            std::printf("%s\n", text);
    }
    ::freeaddrinfo(results);
    return 0;
}
