#pragma once

#include "platform/NetworkPath.h"

#include <QByteArray>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace corvane {

// The network path on Linux: satisfied while the kernel has a usable default
// route, IPv4 or IPv6. The kernel announces every route change on a netlink
// socket; the answer itself is read from the route tables in /proc, so no
// network manager is needed. Link and address changes count as route
// changes, since the kernel drops a link's IPv4 routes without a word.
class NetlinkNetworkPath : public NetworkPath {
    Q_OBJECT
public:
    // The route tables are files so that tests can hand in their own.
    explicit NetlinkNetworkPath(QObject* parent = nullptr);
    NetlinkNetworkPath(const QString& ipv4Routes, const QString& ipv6Routes,
                       QObject* parent = nullptr);
    ~NetlinkNetworkPath() override;

    void start() override;
    bool satisfied() const override { return m_satisfied; }

    // Reads the tables again now and reports a change; what a netlink
    // message triggers, and a test hook.
    void recheck();

    // Whether the kernel's announcements arrive; without them the tables are
    // read on a timer instead.
    bool watchingKernel() const { return m_socket >= 0; }

    // The rules, over the contents of /proc/net/route and /proc/net/ipv6_route.
    static bool hasIpv4Default(const QByteArray& table);
    static bool hasIpv6Default(const QByteArray& table);

private:
    bool readTables() const;
    // 0, or the errno of the failure.
    int openSocket();
    void drainSocket();

    QString m_ipv4Routes;
    QString m_ipv6Routes;
    bool m_started = false;
    bool m_satisfied = false;
    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_settle = nullptr;
    QTimer* m_poll = nullptr;
};

} // namespace corvane
