#pragma once

#include "language/Phrase.h"
#include "ssh/Direction.h"

#include <QByteArray>
#include <QString>

namespace corvane {

// "SHA256:" and the unpadded Base64 of the SHA-256 of a key blob, as OpenSSH
// shows fingerprints; for client and server keys alike.
QString fingerprint(const QByteArray& blob);

// A private key read from pasted text or freshly made: what the agent, the
// key section and the server's authorized-keys file need of it.
struct SSHKey {
    class Failure : public Phrased {
    public:
        enum Case { notAKey, encrypted, damaged, unsupported };

        explicit Failure(Case which, QString kind = {}) : m_case(which), m_kind(std::move(kind)) {}

        Case which() const { return m_case; }
        // The key type named in an unsupported failure.
        const QString& kind() const { return m_kind; }
        Phrase phrase() const override;

        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.m_case == b.m_case && a.m_kind == b.m_kind;
        }

    private:
        Case m_case;
        QString m_kind;
    };

    QString pem;
    QByteArray publicBlob;
    QString algorithm;
    int bits = 0;
    QString comment;

    friend bool operator==(const SSHKey&, const SSHKey&) = default;

    // Reads an unencrypted OpenSSH or PKCS#1 RSA private key; throws Failure.
    static SSHKey parse(const QString& text);
    // A new Ed25519 key in the OpenSSH format.
    static SSHKey generate(const QString& comment);
    static QString newKeyComment();

    QString kind() const;
    // The OpenSSH public line, named by the type inside `publicBlob`; empty
    // (and so is the authorized-keys line) when that is no type Corvane reads.
    QString publicLine() const;
    QString fingerprint() const { return corvane::fingerprint(publicBlob); }
    // What one tunnel asks of the server, as far as the key's line limits it.
    struct Tunnel {
        Direction direction = Direction::forward;
        // The port at the server's end: the target's of a forward entry, the
        // listening port of the reverse kinds; unused for socks.
        int remotePort = 0;
        // A forward entry's target; empty means localhost.
        QString targetHost;
        // Where the reverse kinds listen at the server: empty for its
        // loopback, "all", or an address.
        QString listen;
    };
    // The line for the server's authorized_keys that allows this one tunnel.
    QString authorizedKeysLine(const Tunnel& tunnel) const;
    QString authorizedKeysLine(Direction direction, int remotePort) const
    {
        return authorizedKeysLine(Tunnel{direction, remotePort, {}, {}});
    }
    // The strongest line Dropbear takes for the same tunnel. Dropbear rejects
    // a whole line with an option it does not know (restrict,
    // port-forwarding, permitlisten), and it cannot limit the ports a key
    // listens on at the server.
    QString dropbearKeysLine(const Tunnel& tunnel) const;
    QString dropbearKeysLine(Direction direction, int remotePort) const
    {
        return dropbearKeysLine(Tunnel{direction, remotePort, {}, {}});
    }

    // Key size from the public blob; throws Failure (damaged) for a broken RSA blob.
    static int bitsOf(const QByteArray& blob, const QString& algorithm);
};

} // namespace corvane
