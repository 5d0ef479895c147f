// A small DNS load client for the benchmark script, for what dnsperf cannot
// measure. Every mode reads dnsperf's query file (one "name type" per line)
// and speaks to 127.0.0.1 only.
//
//   BenchClient tcp PORT QUERYFILE SECONDS RATE CONNECTIONS
//       One query per TCP connection, as many connections at once as
//       allowed; RATE new connections per second, or 0 to start the next one
//       as soon as one ends. Prints its figures in dnsperf's words.
//   BenchClient latency PORT QUERYFILE SECONDS
//       One UDP query in flight at a time; prints the percentiles of the
//       time to the answer.
//   BenchClient burst PORT QUERYFILE CONNECTIONS ROUNDS
//       Opens CONNECTIONS TCP connections at once, one query on each, ROUNDS
//       times; prints the time until the slowest was answered.
//   BenchClient hold PORT QUERYFILE CONNECTIONS SECONDS
//       Opens CONNECTIONS TCP connections and keeps them idle; prints
//       "held N" once they are open, then closes them after SECONDS.
//
// dnsperf's TCP mode (2.10) keeps sending on a connection the server closes
// after its one reply, counts those queries lost after its time-out and
// stalls on them; this client opens a connection per query instead.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A query without an answer after this long counts as lost.
constexpr double QueryTimeoutSeconds = 5.0;

// Elapsed seconds since `since` as a fraction, read from the steady clock so that a change of the
// wall clock during a run does not bend the timings.
double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Looks the mnemonic up without regard to case, so "aaaa" gives 28. Any other text is read as a
// decimal number: "99" gives 99, a word strtoul cannot read gives 0, and 65536 wraps to 0 in the
// cast.
std::uint16_t TypeNumber(const std::string& name)
{
    static const struct
    {
        const char* Name;
        std::uint16_t Number;
    } Types[] = {{"A", 1},   {"NS", 2},   {"CNAME", 5}, {"SOA", 6},    {"PTR", 12},
                 {"MX", 15}, {"TXT", 16}, {"AAAA", 28}, {"AXFR", 252}, {"ANY", 255}};
    for (const auto& type : Types) {
        if (::strcasecmp(type.Name, name.c_str()) == 0)
            return type.Number;
    }
    return static_cast<std::uint16_t>(std::strtoul(name.c_str(), nullptr, 10));
}

// A query with ID 0 and RD set; empty when the name cannot be encoded.
std::string EncodeQuery(std::string_view name, std::uint16_t type)
{
    // The twelve header bytes. Their first two, the ID, are overwritten for each query by
    // FramedQuery or TimedUdpExchange.
    std::string message("\0\0\1\0\0\1\0\0\0\0\0\0", 12);
    while (!name.empty()) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > 63)
            return {};
        message.push_back(static_cast<char>(label.size()));
        message.append(label);
        // Without a further dot the rest was the last label and the loop ends. A trailing dot also
        // leaves an empty rest, so "example.com." encodes like "example.com".
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    // The closing zero byte of the name, then the type high byte first, then the two class bytes.
    message.push_back('\0');
    message.push_back(static_cast<char>(type >> 8));
    message.push_back(static_cast<char>(type & 0xFF));
    message.push_back('\0');
    message.push_back('\1');
    // A query longer than the classic 512-byte UDP message is dropped like a name that cannot be
    // encoded.
    return message.size() > 512 ? std::string() : message;
}

// Lines without two whitespace-separated words, or whose name cannot be encoded, are skipped
// without notice; words after the second are ignored. A file that cannot be opened gives an empty
// vector, which main reports as having no queries.
std::vector<std::string> ReadQueries(const char* path)
{
    std::vector<std::string> queries;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string name;
        std::string type;
        if (!(words >> name >> type))
            continue;
        std::string query = EncodeQuery(name, TypeNumber(type));
        if (!query.empty())
            queries.push_back(std::move(query));
    }
    return queries;
}

// A query behind its two-byte length, with the ID of its connection.
std::string FramedQuery(const std::string& query, std::uint16_t id)
{
    // Works on a copy so that the shared encoded query keeps its ID bytes. The length is inserted
    // low byte first and then high byte in front of it, so a 33-byte query gets 0x00 0x21 ahead of
    // it.
    std::string framed = query;
    framed[0] = static_cast<char>(id >> 8);
    framed[1] = static_cast<char>(id & 0xFF);
    const std::size_t size = framed.size();
    framed.insert(0, 1, static_cast<char>(size & 0xFF));
    framed.insert(0, 1, static_cast<char>(size >> 8));
    return framed;
}

// Port and address both go to network byte order, as connect expects.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The figures of a run, printed in dnsperf's words.
struct Tally
{
    long Sent = 0;
    long Answered = 0;
    long Lost = 0;       // no answer within the time-out
    long Unanswered = 0; // closed or failed without an answer
    double LatencySum = 0;
    // Starts far above any real latency so that the first answer replaces it.
    double Least = 1e9;
    double Most = 0;

    void Answer(double seconds)
    {
        ++Answered;
        LatencySum += seconds;
        Least = seconds < Least ? seconds : Least;
        Most = seconds > Most ? seconds : Most;
    }

    // `elapsed` divides the answered count, so the rate is answers per second of the given time.
    // Lost and closed-without-reply together make dnsperf's lost figure; the minimum shows 0 when
    // nothing was answered.
    void Print(double elapsed) const
    {
        const auto share = [this](long n) {
            return Sent > 0 ? 100.0 * static_cast<double>(n) / static_cast<double>(Sent) : 0.0;
        };
        std::printf("  Queries sent:         %ld\n", Sent);
        std::printf("  Queries completed:    %ld (%.2f%%)\n", Answered, share(Answered));
        std::printf("  Queries lost:         %ld (%.2f%%)\n", Lost + Unanswered,
                    share(Lost + Unanswered));
        std::printf("  Closed without reply: %ld\n", Unanswered);
        std::printf("  Queries per second:   %f\n", static_cast<double>(Answered) / elapsed);
        std::printf("  Average Latency (s):  %f (min %f, max %f)\n",
                    Answered > 0 ? LatencySum / static_cast<double>(Answered) : 0.0,
                    Answered > 0 ? Least : 0.0, Most);
    }
};

// One connection of the TCP run.
struct Slot
{
    int Socket = -1;
    // True while the slot holds an open socket that `active` counts; a free slot is the first one
    // found with this false.
    bool Busy = false;
    // Whether the framed query has been written. This decides whether the next event means
    // "connected" or "reply data".
    bool Sent = false;
    std::size_t Query = 0;
    std::uint16_t Id = 0;
    Clock::time_point Start;
    // Reply bytes gathered so far, since recv may deliver the framed answer in pieces.
    std::string In;
};

// Keeps up to `width` nonblocking connections in flight, one query on each. The epoll data of each
// socket is its slot index. Writability signals that the connect finished, and readability signals
// reply data. Every pass starts the connections that are due, handles the ready events, then ends
// slots past the time-out.
int RunTcp(std::uint16_t port, const std::vector<std::string>& queries, double seconds, double rate,
           int width)
{
    const sockaddr_in server = Loopback(port);
    std::vector<Slot> slots(static_cast<std::size_t>(width));
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    Tally tally;
    const Clock::time_point begin = Clock::now();
    int active = 0;

    // Latency runs from slot.Start, so it includes the connect. Closing the socket also takes it
    // out of the epoll set.
    const auto finish = [&](Slot& slot, bool answered) {
        if (answered)
            tally.Answer(Seconds(slot.Start));
        else
            ++tally.Unanswered;
        ::close(slot.Socket);
        slot.Busy = false;
        --active;
    };

    for (;;) {
        double now = Seconds(begin);
        // Start the connections that are due, as far as free slots allow.
        while (now < seconds && (rate <= 0 || static_cast<double>(tally.Sent) < now * rate + 1)) {
            // Linear search for the first free slot. When all are busy, starting waits for the
            // events below to free some.
            std::size_t free = 0;
            while (free < slots.size() && slots[free].Busy)
                ++free;
            if (free == slots.size())
                break;
            Slot& slot = slots[free];
            slot.Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (slot.Socket < 0) {
                std::perror("socket");
                return 1;
            }
            const int one = 1;
            ::setsockopt(slot.Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Queries are used in file order and wrap around. The ID is the low 16 bits of the
            // count, so it repeats after 65536 queries.
            slot.Query = static_cast<std::size_t>(tally.Sent) % queries.size();
            slot.Id = static_cast<std::uint16_t>(tally.Sent & 0xFFFF);
            slot.Busy = true;
            slot.Sent = false;
            slot.In.clear();
            slot.Start = Clock::now();
            // Counted before the connect, so a connect that fails at once is both sent and,
            // through finish, unanswered.
            ++tally.Sent;
            ++active;
            // A nonblocking connect normally returns EINPROGRESS; its completion shows up as
            // EPOLLOUT.
            if (::connect(slot.Socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) !=
                    0 &&
                errno != EINPROGRESS) {
                finish(slot, false);
                continue;
            }
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.u64 = free;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, slot.Socket, &event);
        }
        // Ends once the run time is over and nothing is open. At the latest it ends one time-out
        // after the run time, for example at 15 s for a 10 s run, so late queries can still time
        // out.
        if ((now >= seconds && active == 0) || now >= seconds + QueryTimeoutSeconds)
            break;

        epoll_event events[256];
        // The 1 ms wait keeps the start loop and the time-out scan running even when no event
        // comes.
        const int ready = ::epoll_wait(poller, events, 256, 1);
        for (int i = 0; i < ready; ++i) {
            Slot& slot = slots[events[i].data.u64];
            // The first event of an unsent slot is the end of its connect; SO_ERROR tells whether
            // it succeeded.
            if (!slot.Sent) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(slot.Socket, SOL_SOCKET, SO_ERROR, &error, &length);
                const std::string framed = FramedQuery(queries[slot.Query], slot.Id);
                // A refused connect, or a send that writes less than the whole frame, counts the
                // query as closed without reply.
                if (error != 0 || ::send(slot.Socket, framed.data(), framed.size(), MSG_NOSIGNAL) !=
                                      static_cast<ssize_t>(framed.size())) {
                    finish(slot, false);
                    continue;
                }
                // Keeps the same slot index and now waits for the reply instead of writability.
                slot.Sent = true;
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u64 = events[i].data.u64;
                ::epoll_ctl(poller, EPOLL_CTL_MOD, slot.Socket, &event);
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::recv(slot.Socket, buffer, sizeof buffer, 0);
            if (count > 0) {
                slot.In.append(buffer, static_cast<std::size_t>(count));
                if (slot.In.size() >= 2) {
                    const auto byte = [&](std::size_t at) {
                        return static_cast<unsigned>(static_cast<unsigned char>(slot.In[at]));
                    };
                    // With a prefix of 0x00 0x2D, 45 bytes are wanted after the two length bytes.
                    // Only a reply of at least header size whose ID matches the slot counts as
                    // answered; anything else counts as unanswered.
                    const std::size_t want = byte(0) << 8 | byte(1);
                    if (slot.In.size() >= want + 2)
                        finish(slot, want >= 12 && (byte(2) << 8 | byte(3)) == slot.Id);
                }
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                finish(slot, false);
            }
        }
        // A connection open longer than the time-out counts as lost, not as closed without reply.
        for (Slot& slot : slots) {
            if (slot.Busy && Seconds(slot.Start) > QueryTimeoutSeconds) {
                ::close(slot.Socket);
                slot.Busy = false;
                --active;
                ++tally.Lost;
            }
        }
    }
    // Whatever is still open when the loop stops, including everything at the hard end, is counted
    // as lost.
    for (Slot& slot : slots) {
        if (slot.Busy) {
            ::close(slot.Socket);
            ++tally.Lost;
        }
    }
    ::close(poller);
    // The figures are divided by the requested run time, not by the measured time.
    tally.Print(seconds);
    return 0;
}

// Sends `query` with ID `id` over UDP and waits up to a second for its
// answer; the time taken, or a negative value when none came.
double TimedUdpExchange(int socket, std::string query, std::uint16_t id)
{
    // The caller's copy of the query takes the ID, so the shared query is left as it was.
    query[0] = static_cast<char>(id >> 8);
    query[1] = static_cast<char>(id & 0xFF);
    const Clock::time_point start = Clock::now();
    if (::send(socket, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size()))
        return -1;
    for (;;) {
        // The one-second deadline is recomputed on each pass. The extra millisecond passed to poll
        // keeps a fraction of a millisecond from rounding down to a wait of zero.
        const double left = 1.0 - Seconds(start);
        if (left <= 0)
            return -1;
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char answer[4096];
        const ssize_t count = ::recv(socket, answer, sizeof answer, 0);
        // A datagram whose ID does not match, such as a late answer to an earlier query that timed
        // out, is discarded, and waiting goes on.
        if (count >= 12 && static_cast<unsigned char>(answer[0]) == (id >> 8) &&
            static_cast<unsigned char>(answer[1]) == (id & 0xFF))
            return Seconds(start);
    }
}

int RunLatency(std::uint16_t port, const std::vector<std::string>& queries, double seconds)
{
    // Connecting the UDP socket lets send and recv go without an address and limits the datagrams
    // received to those from the server.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in server = Loopback(port);
    if (socket < 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        std::perror("udp socket");
        return 1;
    }
    std::vector<double> taken;
    long lost = 0;
    const Clock::time_point begin = Clock::now();
    // One query at a time, back to back, until the run time is over. The ID is the query counter
    // truncated to 16 bits.
    for (std::size_t n = 0; Seconds(begin) < seconds; ++n) {
        const double took =
            TimedUdpExchange(socket, queries[n % queries.size()], static_cast<std::uint16_t>(n));
        if (took < 0)
            ++lost;
        else
            taken.push_back(took);
    }
    ::close(socket);
    std::sort(taken.begin(), taken.end());
    const auto percentile = [&](double share) {
        if (taken.empty())
            return 0.0;
        // Nearest-rank by truncation. With 1001 samples, p99 reads index 990 and p50 reads index
        // 500. Results are in milliseconds.
        const auto at = static_cast<std::size_t>(share * static_cast<double>(taken.size() - 1));
        return taken[at] * 1000;
    };
    std::printf("answered %zu lost %ld p50 %.4f ms p90 %.4f ms p99 %.4f ms\n", taken.size(), lost,
                percentile(0.5), percentile(0.9), percentile(0.99));
    return 0;
}

// A TCP connection to the server, connecting without waiting; -1 on failure.
int StartConnection(const sockaddr_in& server)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    // Turns off Nagle's algorithm so that the small framed query is sent at once rather than held
    // back.
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Each round opens `width` connections together and waits until every one is answered, closed, or
// past the time-out. Slot IDs are their index within the round. Query indices continue across
// rounds, so with width 100, round 2 starts at query 200, taken modulo the file size.
int RunBurst(std::uint16_t port, const std::vector<std::string>& queries, int width, int rounds)
{
    const sockaddr_in server = Loopback(port);
    double slowestOfAll = 0;
    long unanswered = 0;
    std::vector<double> slowest;
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        std::vector<Slot> slots(static_cast<std::size_t>(width));
        std::vector<pollfd> polled(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            slots[i].Socket = StartConnection(server);
            // A connection that could not even start is left idle and counts as unanswered at the
            // end of the round.
            slots[i].Busy = slots[i].Socket >= 0;
            slots[i].Query = (static_cast<std::size_t>(round * width) + i) % queries.size();
            slots[i].Id = static_cast<std::uint16_t>(i);
        }
        double roundSlowest = 0;
        for (;;) {
            nfds_t count = 0;
            // The poll list is rebuilt on every pass from the busy slots alone, waiting for
            // writability before the send and readability after it.
            for (const Slot& slot : slots) {
                if (slot.Busy)
                    polled[count++] =
                        pollfd{slot.Socket, static_cast<short>(slot.Sent ? POLLIN : POLLOUT), 0};
            }
            if (count == 0 || Seconds(start) > QueryTimeoutSeconds)
                break;
            if (::poll(polled.data(), count, 10) <= 0)
                continue;
            for (nfds_t p = 0; p < count; ++p) {
                if (polled[p].revents == 0)
                    continue;
                // Finds the slot whose busy socket is the polled descriptor.
                Slot& slot = *std::find_if(slots.begin(), slots.end(), [&](const Slot& s) {
                    return s.Busy && s.Socket == polled[p].fd;
                });
                if (!slot.Sent) {
                    const std::string framed = FramedQuery(queries[slot.Query], slot.Id);
                    slot.Sent = ::send(slot.Socket, framed.data(), framed.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(framed.size());
                    if (!slot.Sent) {
                        ::close(slot.Socket);
                        slot.Busy = false;
                    }
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::recv(slot.Socket, buffer, sizeof buffer, 0);
                if (got > 0)
                    slot.In.append(buffer, static_cast<std::size_t>(got));
                const bool complete =
                    slot.In.size() >= 2 &&
                    slot.In.size() >=
                        2 + (static_cast<std::size_t>(static_cast<unsigned char>(slot.In[0]) << 8 |
                                                      static_cast<unsigned char>(slot.In[1])));
                // Slot.Sent is reused here to mean "answered", so the check after the loop counts
                // unsent and unanswered slots alike.
                if (complete || got == 0 || (got < 0 && errno != EAGAIN)) {
                    if (complete)
                        roundSlowest = std::max(roundSlowest, Seconds(start));
                    ::close(slot.Socket);
                    slot.Busy = false;
                    slot.Sent = complete; // answered
                }
            }
        }
        for (const Slot& slot : slots) {
            if (slot.Busy)
                ::close(slot.Socket);
            if (slot.Busy || !slot.Sent)
                ++unanswered;
        }
        slowest.push_back(roundSlowest * 1000);
        slowestOfAll = std::max(slowestOfAll, roundSlowest);
        // A short pause between rounds before the next burst of connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(slowest.begin(), slowest.end());
    std::printf("rounds %d connections %d unanswered %ld slowest-median %.2f ms slowest-max %.2f "
                "ms\n",
                rounds, width, unanswered, slowest[slowest.size() / 2], slowestOfAll * 1000);
    return 0;
}

int RunHold(std::uint16_t port, int count, double seconds)
{
    const sockaddr_in server = Loopback(port);
    std::vector<int> held;
    const Clock::time_point start = Clock::now();
    // Blocking connects, one after another. A failed connect is simply retried until `count` are
    // held or ten seconds have passed.
    while (static_cast<int>(held.size()) < count && Seconds(start) < 10) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            std::perror("socket");
            break;
        }
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            ::close(socket);
            continue;
        }
        held.push_back(socket);
    }
    std::printf("held %zu\n", held.size());
    // Flushed so that a script reading the pipe sees the count before the long sleep.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (const int socket : held)
        ::close(socket);
    return 0;
}

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s tcp PORT QUERYFILE SECONDS RATE CONNECTIONS\n"
                 "       %s latency PORT QUERYFILE SECONDS\n"
                 "       %s burst PORT QUERYFILE CONNECTIONS ROUNDS\n"
                 "       %s hold PORT QUERYFILE CONNECTIONS SECONDS\n",
                 program, program, program, program);
    // The same status that main uses for a query file without queries.
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage(argv[0]);
    const std::string mode = argv[1];
    // The port is read with strtoul and truncated to 16 bits without a range check.
    const auto port = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));
    // The query file is read before the mode is checked, so every mode, hold included, needs a
    // file with at least one usable query.
    const std::vector<std::string> queries = ReadQueries(argv[3]);
    if (queries.empty()) {
        std::fprintf(stderr, "no queries in %s\n", argv[3]);
        return 2;
    }
    // Each mode requires exactly its own argument count; any other count falls through to the
    // usage text.
    if (mode == "tcp" && argc == 7) {
        return RunTcp(port, queries, std::atof(argv[4]), std::atof(argv[5]), std::atoi(argv[6]));
    }
    if (mode == "latency" && argc == 5)
        return RunLatency(port, queries, std::atof(argv[4]));
    if (mode == "burst" && argc == 6)
        return RunBurst(port, queries, std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "hold" && argc == 6)
        return RunHold(port, std::atoi(argv[4]), std::atof(argv[5]));
    return Usage(argv[0]);
}
