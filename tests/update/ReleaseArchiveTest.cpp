// Unpacking a release archive with libarchive: a good tree lands whole, and
// every kind of entry that could reach outside the new version's folder is
// refused with nothing left behind.
#include "support/IsolatedHome.h"
#include "support/ReleaseMaker.h"
#include "update/ReleaseArchive.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString program = QStringLiteral("bin/corvane");

class ReleaseArchiveTest : public HomeTest {
protected:
    QString archive(const QList<ArchiveEntry>& entries)
    {
        const QString path = home.root() + QStringLiteral("/release-%1.tar.xz").arg(++m_count);
        EXPECT_TRUE(writeArchive(path, entries));
        return path;
    }
    QString destination() const { return home.root() + QStringLiteral("/unpacked"); }

    int m_count = 0;
};

TEST_F(ReleaseArchiveTest, aGoodReleaseIsUnpackedWithoutItsTopFolder)
{
    const QString path = archive({
        ArchiveEntry::folder(QStringLiteral("corvane-1.2.0/")),
        ArchiveEntry::program(QStringLiteral("corvane-1.2.0/bin/corvane"), "#!/bin/sh\necho 1.2.0\n"),
        ArchiveEntry::file(QStringLiteral("corvane-1.2.0/share/applications/corvane.desktop"), "[Desktop Entry]\n"),
        ArchiveEntry::link(QStringLiteral("corvane-1.2.0/share/corvane"), QStringLiteral("applications")),
        ArchiveEntry::hardLink(QStringLiteral("corvane-1.2.0/bin/corvane-again"), QStringLiteral("corvane-1.2.0/bin/corvane")),
        // Set-id and group-writable bits are dropped.
        ArchiveEntry::file(QStringLiteral("./corvane-1.2.0/share/odd"), "x", 06777),
    });
    ASSERT_EQ(ReleaseArchive::unpack(path, destination(), program), std::nullopt);

    const QFileInfo binary(destination() + QStringLiteral("/bin/corvane"));
    EXPECT_TRUE(binary.isFile() && binary.isExecutable());
    EXPECT_EQ(readText(binary.filePath()), QStringLiteral("#!/bin/sh\necho 1.2.0\n"));
    EXPECT_EQ(readText(destination() + QStringLiteral("/share/corvane/corvane.desktop")),
              QStringLiteral("[Desktop Entry]\n"));
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(binary.filePath()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(destination() + QStringLiteral("/bin/corvane-again")).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    struct stat odd {};
    ASSERT_EQ(::stat(QFile::encodeName(destination() + QStringLiteral("/share/odd")).constData(), &odd), 0);
    EXPECT_EQ(odd.st_mode & 07777, mode_t(0755));
}

struct Unsafe {
    const char* name;
    QList<ArchiveEntry> entries;
    const char* reason;
};

TEST_F(ReleaseArchiveTest, everyWayOutOfTheFolderIsRefusedAndNothingStays)
{
    const QString top = QStringLiteral("corvane-1.2.0/");
    const ArchiveEntry binary = ArchiveEntry::program(top + program);
    // Something outside that an escape would reach.
    const QString outside = home.root() + QStringLiteral("/outside");
    QDir().mkpath(outside);

    const std::vector<Unsafe> cases = {
        {"absolute path", {binary, ArchiveEntry::file(outside + QStringLiteral("/x"), "x")}, "outside the release"},
        {"dot-dot", {binary, ArchiveEntry::file(top + QStringLiteral("../outside/x"), "x")}, "outside the release"},
        {"second top folder", {binary, ArchiveEntry::file(QStringLiteral("other/x"), "x")}, "outside the release"},
        {"absolute link", {binary, ArchiveEntry::link(top + QStringLiteral("l"), outside)}, "link leading outside"},
        {"link climbing out", {binary, ArchiveEntry::link(top + QStringLiteral("share/l"), QStringLiteral("../../outside"))}, "link leading outside"},
        {"write through a link", {binary, ArchiveEntry::link(top + QStringLiteral("l"), QStringLiteral("bin")),
                                  ArchiveEntry::file(top + QStringLiteral("l/x"), "x")}, "beyond a link"},
        // Each link looks inside on its own; together they lead out.
        {"chain of links out",
         {binary, ArchiveEntry::link(top + QStringLiteral("here"), QStringLiteral(".")),
          ArchiveEntry::link(top + QStringLiteral("f/g"), QStringLiteral("../here/.."))},
         "link leading outside"},
        {"hard link outside", {binary, ArchiveEntry::hardLink(top + QStringLiteral("h"), QStringLiteral("/etc/passwd"))}, "hard link"},
        {"hard link climbing", {binary, ArchiveEntry::hardLink(top + QStringLiteral("h"), top + QStringLiteral("../x"))}, "hard link"},
        {"fifo", {binary, {ArchiveEntry::Kind::fifo, top + QStringLiteral("fifo"), {}, {}, 0644}}, "not a file, folder or link"},
        {"device", {binary, {ArchiveEntry::Kind::device, top + QStringLiteral("null"), {}, {}, 0644}}, "not a file, folder or link"},
        {"duplicate", {binary, ArchiveEntry::file(top + QStringLiteral("x"), "1"), ArchiveEntry::file(top + QStringLiteral("x"), "2")}, "appears twice"},
        {"no program", {ArchiveEntry::file(top + QStringLiteral("bin/other"), "x", 0755)}, "does not hold the program"},
        {"program not executable", {ArchiveEntry::file(top + program, "x", 0644)}, "does not hold the program"},
        {"program a link", {ArchiveEntry::program(top + QStringLiteral("bin/real")),
                            ArchiveEntry::link(top + program, QStringLiteral("real"))}, "does not hold the program"},
    };
    for (const Unsafe& c : cases) {
        const std::optional<QString> problem = ReleaseArchive::unpack(archive(c.entries), destination(), program);
        ASSERT_TRUE(problem) << c.name;
        EXPECT_TRUE(problem->contains(QLatin1String(c.reason))) << c.name << ": " << problem->toStdString();
        EXPECT_FALSE(QFileInfo::exists(destination())) << c.name;
        EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System), QStringList()) << c.name;
    }
}

TEST_F(ReleaseArchiveTest, aFileThatIsNotAnArchiveIsRefused)
{
    const QString path = home.root() + QStringLiteral("/garbage.tar.xz");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'z'));
    f.close();
    const std::optional<QString> problem = ReleaseArchive::unpack(path, destination(), program);
    ASSERT_TRUE(problem);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

} // namespace
