#include "platform/KeychainQt.h"
#include "store/StoreKey.h"
#include "support/IsolatedHome.h"

#include <QEventLoop>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <qt6keychain/keychain.h>

using namespace corvane;

// Its own program: the session bus connection is made once per process, so
// the address must point nowhere before the first keychain call.

TEST(StoreKeyUnreachable, NoSecretServiceIsAFailureWithQtKeychainsOwnMessage)
{
    test::IsolatedHome home;
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            (QStringLiteral("unix:path=") + home.runtimeDir() + QStringLiteral("/no-bus"))
                .toLocal8Bit());
    const QString service = QStringLiteral("corvane.test.unreachable");
    const QString account = QStringLiteral("store");

    KeychainQt keychain;
    std::optional<StoreKey::Failure> failure;
    try {
        StoreKey::loadOrCreate(keychain, service, account);
    } catch (const StoreKey::Failure& thrown) {
        failure = thrown;
    }
    ASSERT_TRUE(failure.has_value()) << "a key was returned without a Secret Service";

    // What QtKeychain itself says for the same lookup.
    QKeychain::ReadPasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done)
        loop.exec();

    EXPECT_NE(job.error(), QKeychain::NoError);
    EXPECT_NE(job.error(), QKeychain::EntryNotFound);
    EXPECT_FALSE(job.errorString().isEmpty());
    EXPECT_EQ(failure->status(), int(job.error()));
    EXPECT_EQ(failure->message(), job.errorString());
    EXPECT_EQ(failure->phrase(),
              Phrase::piece(QStringLiteral("The keyring would not give Corvane its key: {error}"),
                            {{QStringLiteral("error"), Phrase::said(job.errorString())}}));
    std::cout << "[ message  ] " << failure->phrase().english().toStdString() << std::endl;
}
