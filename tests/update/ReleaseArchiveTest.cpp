// Unpacking a release archive with libarchive: a good tree lands whole, and
// every kind of entry that could reach outside the new version's folder is
// refused with nothing left behind.
#include "support/IsolatedHome.h"
#include "support/Programs.h"
#include "support/ReleaseMaker.h"
#include "update/ReleaseArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString program = QStringLiteral("bin/corvane");

class ReleaseArchiveTest : public HomeTest {
protected:
    // Writes the entries to a numbered path, release-1.tar.xz first, so a test that loops over
    // cases gets a new archive each time instead of overwriting the last. EXPECT is used because
    // ASSERT cannot leave a function that returns a value; after a failed write the path is still
    // returned.
    QString archive(const QList<ArchiveEntry>& entries)
    {
        const QString path = home.root() + QStringLiteral("/release-%1.tar.xz").arg(++m_count);
        EXPECT_TRUE(writeArchive(path, entries));
        return path;
    }
    // Just names the folder and does not create it: after a refusal the tests expect the path not
    // to exist at all.
    QString destination() const { return home.root() + QStringLiteral("/unpacked"); }

    int m_count = 0;
};

TEST_F(ReleaseArchiveTest, aGoodReleaseIsUnpackedWithoutItsTopFolder)
{
    // The symbolic link's target is relative to share/, while the hard link names its target by
    // the full path in the archive, top folder included. That target therefore has to lose
    // corvane-1.2.0/ along with the entry's own path.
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
    // A second copy of the bytes would have an inode of its own; one shared inode shows that both
    // names lead to one file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    struct stat odd {};
    ASSERT_EQ(::stat(QFile::encodeName(destination() + QStringLiteral("/share/odd")).constData(), &odd), 0);
    // 07777 cuts off the file type bits. Of the archived 06777, the set-id bits 06000 and the
    // write bits 0022 go, which leaves 0755. The path also shows that the leading ./ in the
    // entry's name did not count as the top folder.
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
    // Put into every case but those about the program itself, so that the refusal cannot come from
    // a missing program.
    const ArchiveEntry binary = ArchiveEntry::program(top + program);
    // Something outside that an escape would reach.
    const QString outside = home.root() + QStringLiteral("/outside");
    QDir().mkpath(outside);

    // Worked through for two of the link cases: share/l lies in unpacked/share, so the first .. of
    // ../../outside reaches unpacked and the second the home root, where the outside folder is. In
    // the chain, ../here/.. seen from the folder f reads as the top folder if only the text is
    // counted, but here is a link to the top folder itself, so the last .. steps above it.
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
        // The destination is the same for all cases, so each one depends on the refusal before it
        // having left nothing there.
        const std::optional<QString> problem = ReleaseArchive::unpack(archive(c.entries), destination(), program);
        ASSERT_TRUE(problem) << c.name;
        EXPECT_TRUE(problem->contains(QLatin1String(c.reason))) << c.name << ": " << problem->toStdString();
        EXPECT_FALSE(QFileInfo::exists(destination())) << c.name;
        // QDir::System adds fifos, devices and broken links to the listing, which would otherwise
        // go unseen.
        EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System), QStringList()) << c.name;
    }
}

TEST_F(ReleaseArchiveTest, aFileThatIsNotAnArchiveIsRefused)
{
    const QString path = home.root() + QStringLiteral("/garbage.tar.xz");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The .tar.xz name fits and the contents do not, so the refusal must come from the bytes.
    f.write(QByteArray(4096, 'z'));
    f.close();
    const std::optional<QString> problem = ReleaseArchive::unpack(path, destination(), program);
    ASSERT_TRUE(problem);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

// How a release might come compressed: made by the real tar and compressor,
// or (for compressors seldom installed) just the first bytes of one.
struct Compression {
    const char* name;
    QStringList tarOptions; // none: a plain tar
    const char* program;    // what tar needs for it; the row is left out without it
    QByteArray crafted;     // instead of tar, these bytes and zeros after them
    const char* refusal;    // absent when it is unpacked
    bool required = false;  // on every machine the tests run on
};

// Puts PATH back when the test ends, however it ends.
class PathKept {
public:
    // Takes the value at construction, so the object must exist before the test changes PATH.
    PathKept() : m_path(qgetenv("PATH")) {}
    // The environment belongs to the whole process: without this, later tests would look for
    // programs in the folder of fakes.
    ~PathKept() { qputenv("PATH", m_path); }

private:
    QByteArray m_path;
};

// Works in two halves whose order matters. The archives are made first, with the real tar and
// compressors on PATH; then PATH is switched to a folder of fakes and the archives are unpacked. A
// fake that gets started leaves a trace in a file, so a filter handed to an outside program is
// noticed even if the unpacking fails anyway.
TEST_F(ReleaseArchiveTest, onlyXzOrNoCompressionIsReadAndNoOutsideProgramIsRun)
{
    const QString tree = home.root() + QStringLiteral("/tree");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/corvane-1.2.0/bin")));
    {
        QFile binary(tree + QStringLiteral("/corvane-1.2.0/") + program);
        ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
        binary.write("#!/bin/sh\necho 1.2.0\n");
        binary.close();
        // tar records the mode, and a program without its executable bit would be refused for that
        // instead of for its compression.
        binary.setPermissions(binary.permissions() | QFile::ExeOwner);
    }

    // Every program libarchive might hand a filter to, recording that it ran.
    const QString fakes = home.root() + QStringLiteral("/fakes");
    // Just a path for now: the file comes into being when a fake runs, so its existence is the
    // evidence.
    const QString ran = home.root() + QStringLiteral("/ran");
    ASSERT_TRUE(QDir().mkpath(fakes));
    for (const char* name : {"lrzip", "lzop", "grzip", "lz4", "zstd", "bzip2", "gzip", "xz", "lzip",
                             "lzma", "uncompress", "compress"}) {
        QFile fake(fakes + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        // Each script appends its own path and arguments to that file, then fails, so it cannot
        // pass for a working decompressor.
        fake.write(QStringLiteral("#!/bin/sh\necho \"$0 $*\" >> '%1'\nexit 1\n").arg(ran).toUtf8());
        fake.close();
        fake.setPermissions(fake.permissions() | QFile::ExeOwner);
    }

    // A missing required program fails the test, while the other rows are dropped on machines
    // without their compressor. lzop and bzip2 appear twice, once through tar and once as crafted
    // bytes, so these refusals are tested even where the compressor is not installed.
    const std::vector<Compression> table = {
        {"none", {}, "tar", {}, nullptr, true},
        {"xz", {QStringLiteral("-J")}, "xz", {}, nullptr, true},
        {"gzip", {QStringLiteral("-z")}, "gzip", {}, "compressed with gzip", true},
        {"bzip2", {QStringLiteral("-j")}, "bzip2", {}, "compressed with bzip2"},
        {"bzip2Magic", {}, nullptr, QByteArrayLiteral("BZh91AY&SY"), "compressed with bzip2"},
        {"zstd", {QStringLiteral("--zstd")}, "zstd", {}, "compressed with zstd"},
        {"lzop", {QStringLiteral("--lzop")}, "lzop", {}, "compressed with lzop"},
        {"lz4", {QStringLiteral("-I"), QStringLiteral("lz4")}, "lz4", {}, "compressed with lz4"},
        {"lzip", {QStringLiteral("--lzip")}, "lzip", {}, "compressed with lzip"},
        // libarchive reads these only through the program of that name.
        {"lrzip", {}, nullptr, QByteArrayLiteral("LRZI\x00\x06"), "compressed with lrzip"},
        {"grzip", {}, nullptr, QByteArrayLiteral("GRZipII\x00\x02\x04:)"), "compressed with grzip"},
        {"lzopWithoutItsLibrary",
         {},
         nullptr,
         QByteArrayLiteral("\x89LZO\x00\x0d\x0a\x1a\x0a\x10\x30\x20\xa0\x09\x40\x01\x05"),
         "compressed with lzop"},
    };

    struct Made {
        // Points into the table, which is constant and outlives this list, so the address stays
        // good.
        const Compression* row;
        QString path;
    };
    std::vector<Made> made;
    for (const Compression& c : table) {
        const QString path = home.root() + QStringLiteral("/release-") + QLatin1String(c.name);
        if (!c.crafted.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.crafted + QByteArray(4096, '\0'));
            file.close();
        } else {
            if (QStandardPaths::findExecutable(QLatin1String(c.program)).isEmpty()) {
                ASSERT_FALSE(c.required) << c.program << " is not installed";
                continue;
            }
            const Ran tar = runProgram(
                QStringLiteral("tar"),
                QStringList{QStringLiteral("-C"), tree} + c.tarOptions +
                    QStringList{QStringLiteral("-cf"), path, QStringLiteral("corvane-1.2.0")});
            ASSERT_EQ(tar.status, 0) << c.name << ": " << tar.err.constData();
        }
        made.push_back({&c, path});
    }

    const PathKept kept;
    qputenv("PATH", QFile::encodeName(fakes));
    // Proves the switch took effect; without it, finding no trace of a fake below would mean
    // nothing.
    ASSERT_EQ(QStandardPaths::findExecutable(QStringLiteral("lrzip")),
              fakes + QStringLiteral("/lrzip"));
    for (const Made& m : made) {
        const Compression& c = *m.row;
        const std::optional<QString> problem =
            ReleaseArchive::unpack(m.path, destination(), program);
        if (c.refusal) {
            EXPECT_TRUE(problem) << c.name << " was unpacked";
            if (problem) {
                EXPECT_TRUE(problem->contains(QLatin1String(c.refusal)))
                    << c.name << ": " << problem->toStdString();
            }
            EXPECT_FALSE(QFileInfo::exists(destination())) << c.name;
        } else {
            // The message is evaluated just when the comparison fails, and then there is a problem
            // to dereference.
            EXPECT_EQ(problem, std::nullopt) << c.name << ": " << problem->toStdString();
            EXPECT_EQ(readText(destination() + QLatin1Char('/') + program),
                      QStringLiteral("#!/bin/sh\necho 1.2.0\n"))
                << c.name;
        }
        // A row that is unpacked leaves the folder behind, and a refused row after it expects the
        // folder to be absent.
        QDir(destination()).removeRecursively();
        EXPECT_FALSE(QFileInfo::exists(ran)) << c.name << " ran " << readText(ran).toStdString();
        // Cleared so that a fake started for one row is not blamed on the next.
        QFile::remove(ran);
    }
}

} // namespace
