#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace corvane {

// What the platform's secret store said about one item.
struct KeychainAnswer {
    enum class Outcome { done, notFound, failed };

    Outcome outcome = Outcome::failed;
    // The secret store's own code and message for the outcome; the message may be empty.
    int status = 0;
    QString message;
    // The item's bytes, for a read that was done.
    QByteArray data;
};

// The per-user secret store, reduced to the two calls the store key needs:
// one binary item under a service and account name. Calls block until the
// store answers; the caller's thread keeps processing events meanwhile.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual KeychainAnswer read(const QString& service, const QString& account) = 0;
    virtual KeychainAnswer write(const QString& service, const QString& account,
                                 const QByteArray& data) = 0;

    // This platform's secret store.
    static std::unique_ptr<Keychain> system();
};

} // namespace corvane
