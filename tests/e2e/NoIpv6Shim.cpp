// Preloaded into the server by a test, this stands for a machine without
// IPv6 (a kernel started with ipv6.disable=1): every IPv6 socket fails with
// EAFNOSUPPORT, other sockets are made as usual.
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

extern "C" int socket(int domain, int type, int protocol)
{
    if (domain == AF_INET6) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    using Socket = int (*)(int, int, int);
    static const auto next = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
    return next(domain, type, protocol);
}
