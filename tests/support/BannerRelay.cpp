/*
 * Passes bytes both ways between loopback clients and one target port, after sending each accepted
 * client a fixed text. The constructor opens the listener and starts a thread, which runs a single
 * poll loop over the listener and both sockets of every pair. The pairs live only in that thread,
 * so they need no lock; the destructor stops it through an atomic flag.
 */
#include "support/BannerRelay.h"

#include "support/EchoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <tuple>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::test {

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, size_t size)
{
    // write() may take only part of the data, so the rest is sent in further rounds.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

BannerRelay::BannerRelay(int targetPort, std::string banner)
    : m_target(targetPort), m_banner(std::move(banner))
{
    m_listener = listenOnLoopback(m_port);
    // Started last because serve() reads the listener, target and banner without a lock.
    m_thread = std::thread([this] { serve(); });
}

BannerRelay::~BannerRelay()
{
    // An idle loop sees the flag within one 50 ms poll timeout. The listener stays open until the
    // join, as serve() still polls it.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

void BannerRelay::serve()
{
    // Pairs of (client, server) sockets; a pair ends when either side does.
    std::vector<std::pair<int, int>> pairs;
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (const auto& [client, server] : pairs) {
            fds.push_back({client, POLLIN, 0});
            fds.push_back({server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        std::vector<std::pair<int, int>> kept;
        for (size_t i = 0; i < pairs.size(); ++i) {
            auto [client, server] = pairs[i];
            bool open = true;
            // Slot 0 is the listener, so pair 0 has slots 1 and 2, pair 1 has 3 and 4.
            for (const auto& [from, to, at] : {std::tuple{client, server, 1 + 2 * i},
                                               std::tuple{server, client, 2 + 2 * i}}) {
                // Hangups and errors are read too, so that read() reports the end and the pair
                // closes.
                if (!open || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[16384];
                const ssize_t n = ::read(from, buffer, sizeof buffer);
                open = n > 0 && writeAll(to, buffer, size_t(n));
            }
            if (open) {
                kept.push_back(pairs[i]);
            } else {
                ::close(client);
                ::close(server);
            }
        }
        pairs = std::move(kept);
        // Accepting comes after the pair loop, since a new pair has no slots in this round's fds.
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = connectTo(m_target);
            // The banner goes out before the pair is polled, so no server bytes can precede it.
            if (server < 0 || !writeAll(client, m_banner.data(), m_banner.size())) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            pairs.emplace_back(client, server);
        }
    }
    for (const auto& [client, server] : pairs) {
        ::close(client);
        ::close(server);
    }
}

} // namespace corvane::test
