#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

// A listening TCP socket on the IPv4 `address` at `port`, or at a free port
// when it is 0, which then goes to `port`; -1 when it cannot bind.
int listenOn(const std::string& address, int& port);
inline int listenOnLoopback(int& port)
{
    return listenOn("127.0.0.1", port);
}

// A TCP echo service, the target of the tests' tunnels: on 127.0.0.1, or on
// another loopback address (127.0.0.2) that stands for a host only the
// server reaches. With `silent` it accepts connections and never says
// anything, like a server that hangs before its greeting. A `port` other
// than 0 is the one it takes.
class EchoServer {
public:
    explicit EchoServer(bool silent = false, int port = 0,
                        const std::string& address = "127.0.0.1");
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    int port() const { return m_port; }
    const std::string& address() const { return m_address; }

private:
    void serve();

    int m_listener = -1;
    int m_port = 0;
    std::string m_address;
    bool m_silent = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A client connection for tests; every call gives up after a few seconds.
class TcpClient {
public:
    explicit TcpClient(int port, const std::string& address = "127.0.0.1");
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Sends the text and reads back as many bytes; empty on failure.
    std::string roundTrip(const std::string& text);
    void close();

private:
    int m_fd = -1;
};

} // namespace corvane::test
