#include "support/NetworkNamespace.h"

#include "support/Programs.h"

#include <QFile>
#include <QStandardPaths>
#include <unistd.h>

namespace corvane::test {

namespace {

// The interface this program made; a later case in the same program starts
// from it instead of from a fresh namespace.
QString g_made;

QString ipProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ip"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                           QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

// The interfaces of this process's namespace, from /proc/net/dev.
QStringList interfaces()
{
    QFile file(QStringLiteral("/proc/net/dev"));
    QStringList names;
    if (!file.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            names.append(QString::fromUtf8(line.left(colon).trimmed()));
    }
    return names;
}

} // namespace

QString NetworkNamespace::unusable()
{
    if (::geteuid() != 0)
        return QStringLiteral("not root");
    if (ipProgram().isEmpty())
        return QStringLiteral("no ip(8); install iproute2");
    const QByteArray outer = qgetenv("CORVANE_TEST_OUTER_NETNS");
    char own[64] = {};
    const ssize_t length = ::readlink("/proc/self/ns/net", own, sizeof own - 1);
    if (outer.isEmpty() || length <= 0 || outer == QByteArray(own, length))
        return QStringLiteral("not in a network namespace of its own; run under "
                              "tests/support/in_network_namespace.sh");
    // A container may mount /proc/sys read-only even where namespaces can be made.
    if (::access("/proc/sys/net/ipv6/conf/default/disable_ipv6", W_OK) != 0)
        return QStringLiteral("the namespace's IPv6 settings cannot be changed");
    if (g_made.isEmpty() && interfaces() != QStringList{QStringLiteral("lo")})
        return QStringLiteral("the network namespace is not fresh: ") +
               interfaces().join(QLatin1Char(' '));
    return {};
}

bool NetworkNamespace::ip(const QStringList& arguments)
{
    const Ran ran = runProgram(ipProgram(), arguments);
    if (ran.status == 0)
        return true;
    m_log += QStringLiteral("ip ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
             QString::fromLocal8Bit(ran.out + ran.err);
    return false;
}

bool NetworkNamespace::sysctl(const QString& name, const QString& value)
{
    QFile file(QStringLiteral("/proc/sys/") +
               QString(name).replace(QLatin1Char('.'), QLatin1Char('/')));
    if (file.open(QIODevice::WriteOnly) && file.write(value.toUtf8()) == value.size())
        return true;
    m_log += QStringLiteral("sysctl ") + name + QStringLiteral(": ") + file.errorString();
    return false;
}

bool NetworkNamespace::setUp(Family family)
{
    if (!unusable().isEmpty())
        return false;
    if (g_made.isEmpty()) {
        // No IPv6 on new interfaces unless a case asks for it: its link-local
        // routes would announce what the IPv4 cases must see without them.
        if (!sysctl(QStringLiteral("net.ipv6.conf.default.disable_ipv6"), QStringLiteral("1")) ||
            !ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                 QStringLiteral("up")}))
            return false;
        // A dummy interface where the kernel has the module, else a pair of
        // virtual ethernet ends, both up so that the link has a carrier.
        if (ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("d0"),
                QStringLiteral("type"), QStringLiteral("dummy")})) {
            g_made = QStringLiteral("d0");
        } else if (ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("v0"),
                       QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                       QStringLiteral("name"), QStringLiteral("v1")}) &&
                   ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("v1"),
                       QStringLiteral("up")})) {
            g_made = QStringLiteral("v0");
        } else {
            return false;
        }
        m_log.clear();
    }
    m_interface = g_made;
    const bool ipv6 = family == Family::ipv6;
    // An earlier case of the same program may have left its route in place.
    QStringList defaultRoute = addDefault(family);
    defaultRoute[2] = QStringLiteral("replace");
    return sysctl(QStringLiteral("net.ipv6.conf.") + m_interface + QStringLiteral(".disable_ipv6"),
                  ipv6 ? QStringLiteral("0") : QStringLiteral("1")) &&
           ip({QStringLiteral("link"), QStringLiteral("set"), m_interface, QStringLiteral("up")}) &&
           ip({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("flush"),
               QStringLiteral("default")}) &&
           ip(addAddress(family)) && ip(defaultRoute);
}

QStringList NetworkNamespace::addAddress(Family family) const
{
    QStringList arguments{QStringLiteral("addr"), QStringLiteral("replace"),
                          family == Family::ipv6 ? ipv6Address() : ipv4Address(),
                          QStringLiteral("dev"), m_interface};
    // Usable at once, without duplicate address detection.
    if (family == Family::ipv6)
        arguments.append(QStringLiteral("nodad"));
    return arguments;
}

QStringList NetworkNamespace::deleteDefault(Family family) const
{
    return {family == Family::ipv6 ? QStringLiteral("-6") : QStringLiteral("-4"),
            QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")};
}

QStringList NetworkNamespace::addDefault(Family family) const
{
    return {family == Family::ipv6 ? QStringLiteral("-6") : QStringLiteral("-4"),
            QStringLiteral("route"),
            QStringLiteral("add"),
            QStringLiteral("default"),
            QStringLiteral("via"),
            family == Family::ipv6 ? QStringLiteral("fd00:9::2") : QStringLiteral("10.9.0.2"),
            QStringLiteral("dev"),
            m_interface};
}

} // namespace corvane::test
