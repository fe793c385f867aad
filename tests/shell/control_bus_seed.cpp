// Saves one complete forwarding entry into the store of the account it runs
// as, sealed with the key from that session's keyring, as the program would
// have after the user filled it in.
//   control_bus_seed <name> <server> <ssh port> <user> <local port> <remote port>
// Prints the entry's id, then its public key line for authorized_keys.
#include "engine/Entry.h"
#include "engine/StoredRecords.h"
#include "ssh/SSHKey.h"
#include "store/Store.h"
#include "store/StoreKey.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>
#include <cstdio>
#include <exception>

using namespace corvane;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 7) {
        std::fputs("usage: control_bus_seed <name> <server> <ssh port> <user> <local port> "
                   "<remote port>\n",
                   stderr);
        return 2;
    }
    try {
        const SSHKey key = SSHKey::generate(QStringLiteral("bus-test"));
        Entry entry;
        entry.id = QUuid::createUuid();
        entry.name = QString::fromLocal8Bit(argv[1]);
        entry.server = QString::fromLocal8Bit(argv[2]);
        entry.sshPort = QString::fromLocal8Bit(argv[3]).toInt();
        entry.user = QString::fromLocal8Bit(argv[4]);
        entry.localPort = QString::fromLocal8Bit(argv[5]).toInt();
        entry.remotePort = QString::fromLocal8Bit(argv[6]).toInt();
        entry.privateKey = key.pem;
        if (!entry.isComplete()) {
            std::fputs("the entry is not complete\n", stderr);
            return 1;
        }
        const StoreKey::Loaded loaded = StoreKey::loadOrCreate();
        QDir().mkpath(Store::defaultDirectory());
        Store store(Store::defaultDirectory(), loaded.key);
        store.save(QStringLiteral("entries"), QList<Entry>{entry});
        std::printf("%s\n%s\n", qPrintable(entry.id.toString(QUuid::WithoutBraces)),
                    qPrintable(key.publicLine()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "control_bus_seed: %s\n", e.what());
    } catch (...) {
        std::fputs("control_bus_seed: the store could not be written\n", stderr);
    }
    return 1;
}
