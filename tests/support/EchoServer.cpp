/*
 * Plain IPv4 sockets for tests: a server that polls on a thread of its own, and a blocking client.
 * EchoServer binds before it starts the thread, so port() is settled by the time the constructor
 * returns. The client descriptors belong to serve() alone, which closes them on its way out; the
 * destructor raises m_stop, joins, and only then closes the listener.
 */
#include "support/EchoServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {

sockaddr_in ipv4(const std::string& text, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
}

} // namespace

int listenOn(const std::string& text, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a fixed port be bound again while connections of an earlier server on it are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = ipv4(text, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    // For port 0 the kernel picks the number during bind, and getsockname is how the caller learns
    // it.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

EchoServer::EchoServer(bool silent, int port, const std::string& address)
    : m_port(port), m_address(address), m_silent(silent)
{
    m_listener = listenOn(m_address, m_port);
    m_thread = std::thread([this] { serve(); });
}

EchoServer::~EchoServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

void EchoServer::serve()
{
    std::vector<int> clients;
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (int fd : clients)
            fds.push_back({fd, POLLIN, 0});
        // The 50 ms limit bounds how long a quiet loop takes to notice m_stop, and so how long the
        // destructor waits.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.push_back(fd);
        }
        // Walks fds, not clients, so the erase below cannot upset the loop. A connection accepted
        // just above is not in fds yet and gets its turn next round.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                std::erase(clients, fds[i].fd);
                continue;
            }
            // A silent server still reads, or it would not see the client hang up.
            if (!m_silent)
                (void)!::write(fds[i].fd, buffer, size_t(n));
        }
    }
    for (int fd : clients)
        ::close(fd);
}

TcpClient::TcpClient(int port, const std::string& text)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = ipv4(text, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        m_fd = fd;
    else
        ::close(fd);
}

TcpClient::~TcpClient()
{
    close();
}

void TcpClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close() do nothing, such as the destructor's after an explicit one.
    m_fd = -1;
}

std::string TcpClient::roundTrip(const std::string& text)
{
    if (m_fd < 0 || ::write(m_fd, text.data(), text.size()) != ssize_t(text.size()))
        return {};
    std::string got;
    // TCP may deliver the echo in pieces: 5000 bytes take at least two reads of 4096. The 5000 ms
    // limit starts anew for each piece.
    while (got.size() < text.size()) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return {};
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        got.append(buffer, size_t(n));
    }
    return got;
}

} // namespace corvane::test
