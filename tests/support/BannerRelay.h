#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace corvane::test {

// A TCP relay on 127.0.0.1 in front of a server on `targetPort` that first
// sends `banner` to every client, as a server (or anyone on the path) may
// send lines before its SSH version string.
class BannerRelay {
public:
    BannerRelay(int targetPort, std::string banner);
    ~BannerRelay();
    BannerRelay(const BannerRelay&) = delete;
    BannerRelay& operator=(const BannerRelay&) = delete;

    int port() const { return m_port; }

private:
    void serve();

    int m_listener = -1;
    int m_port = 0;
    int m_target = 0;
    std::string m_banner;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace corvane::test
