// Known-hosts contents: reading never fails on a file of any content, and
// trusting a key for a server named in the file leaves exactly that key for it.
#include "FuzzInput.h"
#include "platform/FileSystemError.h"
#include "ssh/KnownHosts.h"

#include <QFile>

using namespace corvane;
using namespace corvane::fuzz;

namespace {

// The first name of the file's first line, when it can be a server name.
std::optional<QString> firstName(const QByteArray& input)
{
    const QString line = QString::fromUtf8(input.left(input.indexOf('\n'))).trimmed();
    const QString name = line.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(','), 0, 0);
    const QString lower = name.toLower();
    if (lower.isEmpty() || lower.startsWith(QLatin1Char('#')) ||
        lower.startsWith(QLatin1Char('@')) || lower.contains(QLatin1Char(',')) ||
        lower.contains(QLatin1Char(' ')) || lower.contains(QLatin1Char('\t')) ||
        lower.contains(QLatin1Char('\r')) || lower.contains(QLatin1Char('\n')))
        return std::nullopt;
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = bytes(data, size);
    const KnownHosts known{scratchFolder() + QStringLiteral("/known_hosts")};
    QFile file(known.file);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the file is written");
    file.write(input);
    file.close();

    const std::optional<QString> server = firstName(input);
    for (int port : {22, 2222}) {
        known.keys(QStringLiteral("example.com"), port);
        if (server)
            known.keys(*server, port);
    }
    if (!server)
        return 0;
    const HostKey key{
        QStringLiteral("ssh-ed25519"),
        QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIOvrwa7eNfbY2k0MKcf6QgZOoK1mRJ7oOAhWMbt4fzrX")};
    try {
        known.trust(key, *server, 2222);
    } catch (const FileSystemError& error) {
        // Only a file that is not text is left alone.
        require(!error.text().isEmpty(), "a file-system error says something");
        require(known.keys(*server, 2222).isEmpty(), "a file that is not text holds no keys");
        return 0;
    }
    require(known.keys(*server, 2222) == QList<HostKey>{key}, "the trusted key is the only one");
    return 0;
}
