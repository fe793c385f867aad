// Saves one complete entry into the store of the account it runs as, sealed
// with the key from that session's keyring, as the program itself would have
// after the user filled it in: the tray tests need a tunnel line in the menu.
//   tray_hosts_seed <server> <ssh port> <local port> <remote port>
// Prints the entry's id.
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
    if (argc != 5) {
        std::fputs("usage: tray_hosts_seed <server> <ssh port> <local port> <remote port>\n", stderr);
        return 2;
    }
    try {
        Entry entry;
        entry.id = QUuid::createUuid();
        entry.server = QString::fromLocal8Bit(argv[1]);
        entry.sshPort = QString::fromLocal8Bit(argv[2]).toInt();
        entry.user = QStringLiteral("tester");
        entry.localPort = QString::fromLocal8Bit(argv[3]).toInt();
        entry.remotePort = QString::fromLocal8Bit(argv[4]).toInt();
        entry.privateKey = SSHKey::generate(QStringLiteral("tray-test")).pem;
        if (!entry.isComplete()) {
            std::fputs("the entry is not complete\n", stderr);
            return 1;
        }
        const StoreKey::Loaded key = StoreKey::loadOrCreate();
        QDir().mkpath(Store::defaultDirectory());
        Store store(Store::defaultDirectory(), key.key);
        store.save(QStringLiteral("entries"), QList<Entry>{entry});
        std::printf("%s\n", qPrintable(entry.id.toString(QUuid::WithoutBraces)));
        return 0;
    } catch (const StoreKey::Failure& e) {
        std::fprintf(stderr, "tray_hosts_seed: the keyring failed (%d): %s\n", e.status(),
                     qPrintable(e.message()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tray_hosts_seed: %s\n", e.what());
    } catch (...) {
        std::fputs("tray_hosts_seed: the store could not be written\n", stderr);
    }
    return 1;
}
