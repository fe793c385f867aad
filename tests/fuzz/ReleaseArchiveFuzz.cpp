// An update archive unpacked into a fresh folder: it is refused (and the
// folder gone again) or it lands whole inside the folder, with the program,
// and nothing it holds leads outside.
#include "FuzzInput.h"
#include "update/ReleaseArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace corvane;
using namespace corvane::fuzz;

namespace {

// The added slash keeps a sibling out: "/r/next2/x" starts with "/r/next" but not with "/r/next/".
bool inside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString root = scratchFolder();
    const QString archive = root + QStringLiteral("/release.tar");
    const QString destination = root + QStringLiteral("/versions/next");
    // The scratch folder lives as long as the process, so what an earlier input left there is
    // removed first. Only the parent folder is then made, and the destination itself is left to
    // unpack.
    QDir(destination).removeRecursively();
    QDir(root).mkpath(QStringLiteral("versions"));
    QFile file(archive);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the archive is written");
    file.write(bytes(data, size));
    file.close();

    const std::optional<QString> problem =
        ReleaseArchive::unpack(archive, destination, QStringLiteral("bin/corvane"));
    if (problem) {
        require(!problem->isEmpty(), "a refusal says why");
        // exists() follows links and is false for a dangling one, so a link left at the
        // destination needs the second test.
        require(!QFileInfo::exists(destination) && !QFileInfo(destination).isSymLink(),
                "a refused archive leaves no folder");
    } else {
        require(QFileInfo(destination + QStringLiteral("/bin/corvane")).isFile(),
                "an accepted archive holds the program");
        // Link targets are compared in canonical form, so the folder has to be resolved too, in
        // case the scratch path itself runs through a link.
        const QString folder = QFileInfo(destination).canonicalFilePath();
        // The System filter is what lists dangling links. Without FollowSymlinks the walk does not
        // descend into linked folders.
        QDirIterator it(destination,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (!entry.isSymLink())
                continue;
            // canonicalFilePath() is empty for a dangling link, so its written target is cleaned
            // instead. A link in bin to "../../x" becomes versions/x and fails the check.
            const QString target =
                entry.exists() ? entry.canonicalFilePath() : QDir::cleanPath(entry.symLinkTarget());
            require(inside(target, folder), "no link leads outside");
        }
    }
    // Nothing but the archive and the versions folder may appear beside it.
    const QStringList beside =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // entryList sorts by name by default, so the two names can be compared as a list in this
    // order.
    require(beside == QStringList({QStringLiteral("release.tar"), QStringLiteral("versions")}),
            "nothing lands outside the destination");
    QDir(destination).removeRecursively();
    return 0;
}
