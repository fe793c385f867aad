#pragma once

#include <QString>
#include <QStringList>

namespace corvane::test {

// The network namespace a test program was started in by
// tests/support/in_network_namespace.sh, made into a small machine with a
// way out: loopback up, one interface with an address, and a default route
// through it (to a gateway that is never asked). Nothing here ever touches a
// namespace that is not this program's own.
class NetworkNamespace {
public:
    enum class Family { ipv4, ipv6 };

    // Empty when the program is root in a network namespace of its own that
    // it set up or can set up; otherwise why not, and the test skips.
    static QString unusable();

    // The starting state: loopback and the interface up, the interface's
    // address, and a default route of `family` only; the other family is
    // switched off on the interface, so that only the chosen one is seen.
    bool setUp(Family family = Family::ipv4);

    QString interface() const { return m_interface; }
    QString log() const { return m_log; }

    // Runs ip(8) with these arguments; false with its output in log().
    bool ip(const QStringList& arguments);
    // Sets a sysctl of the namespace ("net.ipv6.conf.all.disable_ipv6").
    bool sysctl(const QString& name, const QString& value);

    // The ip(8) arguments that give the interface its address of `family`,
    // and that remove or add the default route of `family`.
    QStringList addAddress(Family family) const;
    QStringList deleteDefault(Family family) const;
    QStringList addDefault(Family family) const;

    static QString ipv4Address() { return QStringLiteral("10.9.0.1/24"); }
    static QString ipv6Address() { return QStringLiteral("fd00:9::1/64"); }

private:
    QString m_interface;
    QString m_log;
};

} // namespace corvane::test
