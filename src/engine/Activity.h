#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// The service behind a connected tunnel refused the latest connection
// through it: where it is, ssh's reason, and when.
struct ServiceRefusal {
    QString host;
    qint64 port = 0;
    QString reason;
    QDateTime at;
    // On the server (a local forward's target), or on this machine.
    bool onServer = true;
    // A destination asked of a SOCKS proxy: one of many, so it says nothing
    // about the tunnel as a whole.
    bool proxied = false;

    friend bool operator==(const ServiceRefusal&, const ServiceRefusal&) = default;

    // "host:port", with an IPv6 address in brackets.
    QString service() const;
};

// What one tunnel has carried: open connections, when it was last used,
// the current connected period, today's drops and a refusing service.
struct Activity {
    int open = 0;
    std::optional<QDateTime> lastUsed;
    std::optional<QDateTime> connectedSince;
    int carried = 0;
    QList<QDateTime> drops;
    std::optional<ServiceRefusal> refusal;
    // The server's software as its version string named it in the latest
    // run ("OpenSSH_9.2p1 Debian-2", "dropbear_2022.83"); empty until known.
    QString serverSoftware;

    friend bool operator==(const Activity&, const Activity&) = default;

    // A refusing service behind the tunnel: what a proxy's destinations
    // refuse does not count.
    bool serviceRefused() const { return refusal && !refusal->proxied; }
    bool serverIsDropbear() const { return serverSoftware.startsWith(QLatin1String("dropbear")); }

    // The summary in the detail pane.
    QString line(const QDateTime& now) const;
    // The short note in the entry row, if any.
    std::optional<QString> rowNote(const QDateTime& now) const;
    // The detail pane's sentence about the refusing service, if any.
    std::optional<QString> refusalLine(const QDateTime& now) const;
    int dropsToday(const QDateTime& now) const;
    // Keeps only today's drops, then adds one at `now`.
    void recordDrop(const QDateTime& now);

    // In the user's locale, short style; the date only when not today.
    // Wrapped in first-strong-isolate / pop-isolate marks.
    static QString time(const QDateTime& date, const QDateTime& now);
    static QString ago(const QDateTime& date, const QDateTime& now);
};

} // namespace corvane
