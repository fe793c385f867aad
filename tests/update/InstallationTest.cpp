// Which per-user installations the updater accepts: every folder from the
// home down to the version trees that start, and everything in those trees,
// must be the user's alone.
#include "update/Installation.h"

#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The user `nobody`, for entries of another user (root alone may chown).
constexpr uid_t nobody = 65534;

class InstallationTest : public HomeTest {
protected:
    void SetUp() override
    {
        root = home.home() + QStringLiteral("/.local/opt/corvane");
        for (const QString& v : {QStringLiteral("1.2.0"), QStringLiteral("1.3.0")}) {
            const QString tree = root + QStringLiteral("/versions/") + v;
            ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/bin")));
            ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/share/applications")));
            write(tree + QStringLiteral("/bin/corvane"), 0755);
            write(tree + QStringLiteral("/share/applications/corvane.desktop"), 0644);
            ASSERT_TRUE(QFile::link(QStringLiteral("../../bin/corvane"),
                                    tree + QStringLiteral("/share/applications/program")));
        }
        pointCurrentAt(QStringLiteral("1.2.0"));
        // Refusals name real paths.
        root = QFileInfo(root).canonicalFilePath();
        top = QFileInfo(home.root()).canonicalFilePath();
    }

    static void write(const QString& path, mode_t mode)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    void pointCurrentAt(const QString& version)
    {
        QFile::remove(root + QStringLiteral("/current"));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("versions/") + version, root + QStringLiteral("/current")));
    }

    QString running() const { return root + QStringLiteral("/versions/1.2.0/bin/corvane"); }

    // Why the running program's installation is refused, or empty.
    QString refusal() const
    {
        const auto found = Installation::find(running());
        const QString* why = std::get_if<QString>(&found);
        return why ? *why : QString();
    }

    QString root;
    QString top; // the folder holding the home
};

struct Change {
    QString path; // relative to the folder given with the changes; empty for that folder
    std::function<int(const char*)> apply;
    QString reason; // the refusal, after the path
};

// Applies each change in turn, expects the refusal naming that path, and
// undoes it before the next.
void expectRefusals(const QString& folder, const std::vector<Change>& changes,
                    const std::function<QString()>& refusal)
{
    for (const Change& c : changes) {
        const QString path = c.path.isEmpty() ? folder : folder + u'/' + c.path;
        const QByteArray encoded = QFile::encodeName(path);
        struct stat before {};
        ASSERT_EQ(::lstat(encoded.constData(), &before), 0) << c.path.toStdString();
        ASSERT_EQ(c.apply(encoded.constData()), 0) << c.path.toStdString();
        EXPECT_EQ(refusal(), path + c.reason) << c.path.toStdString();
        ASSERT_EQ(::lchown(encoded.constData(), before.st_uid, before.st_gid), 0);
        if (!S_ISLNK(before.st_mode)) {
            ASSERT_EQ(::chmod(encoded.constData(), before.st_mode & 07777), 0);
        }
        EXPECT_EQ(refusal(), QString()) << "after undoing " << c.path.toStdString();
    }
}

std::function<int(const char*)> mode(mode_t m)
{
    return [m](const char* path) { return ::chmod(path, m); };
}

int toNobody(const char* path)
{
    return ::lchown(path, nobody, static_cast<gid_t>(-1));
}

// Folders and files a version's own paths pass through, from the home down.
const QStringList installationPaths = {
    QStringLiteral("home"),
    QStringLiteral("home/.local"),
    QStringLiteral("home/.local/opt"),
    QStringLiteral("home/.local/opt/corvane"),
    QStringLiteral("home/.local/opt/corvane/versions"),
    QStringLiteral("home/.local/opt/corvane/versions/1.2.0"),
    QStringLiteral("home/.local/opt/corvane/versions/1.2.0/bin"),
    QStringLiteral("home/.local/opt/corvane/versions/1.2.0/bin/corvane"),
    QStringLiteral("home/.local/opt/corvane/versions/1.2.0/share"),
    QStringLiteral("home/.local/opt/corvane/versions/1.2.0/share/applications"),
    QStringLiteral("home/.local/opt/corvane/versions/1.2.0/share/applications/corvane.desktop"),
};

TEST_F(InstallationTest, anInstallationOfTheUsersOwnIsAccepted)
{
    EXPECT_EQ(refusal(), QString());
    pointCurrentAt(QStringLiteral("1.3.0"));
    EXPECT_EQ(refusal(), QString());
    // A link leading nowhere starts nothing.
    pointCurrentAt(QStringLiteral("0.9.0"));
    EXPECT_EQ(refusal(), QString());
}

TEST_F(InstallationTest, everyFolderAndFileOthersMayWriteIsRefused)
{
    std::vector<Change> changes;
    for (const QString& path : installationPaths) {
        changes.push_back({path, mode(0777), QStringLiteral(" can be written by group or others")});
        changes.push_back({path, mode(0775), QStringLiteral(" can be written by group or others")});
    }
    // The folder holding the home is checked too, root's sticky /tmp alone
    // excepted above it.
    changes.push_back(
        {QString(), mode(0777), QStringLiteral(" can be written by group or others")});
    expectRefusals(top, changes, [this] { return refusal(); });
}

TEST_F(InstallationTest, theTreeCurrentLeadsToIsCheckedToo)
{
    // After an update, before the restart: 1.2.0 runs, 1.3.0 starts at sign-in.
    pointCurrentAt(QStringLiteral("1.3.0"));
    std::vector<Change> changes;
    for (const char* path : {"versions/1.3.0", "versions/1.3.0/bin", "versions/1.3.0/bin/corvane",
                             "versions/1.3.0/share/applications/corvane.desktop"})
        changes.push_back({QLatin1String(path), mode(0777),
                           QStringLiteral(" can be written by group or others")});
    expectRefusals(root, changes, [this] { return refusal(); });

    // `current` leading out of versions/ is not an installation's.
    ASSERT_TRUE(QDir().mkpath(home.root() + QStringLiteral("/elsewhere/bin")));
    QFile::remove(root + QStringLiteral("/current"));
    ASSERT_TRUE(
        QFile::link(home.root() + QStringLiteral("/elsewhere"), root + QStringLiteral("/current")));
    EXPECT_EQ(refusal(), root + QStringLiteral("/current does not lead to a version in ") + root +
                             QStringLiteral("/versions"));
}

TEST_F(InstallationTest, anythingOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    pointCurrentAt(QStringLiteral("1.3.0"));
    std::vector<Change> changes;
    for (const QString& path : installationPaths)
        changes.push_back({path, toNobody, QStringLiteral(" belongs to another user")});
    for (const char* path :
         {"home/.local/opt/corvane/current", "home/.local/opt/corvane/versions/1.3.0",
          "home/.local/opt/corvane/versions/1.3.0/bin/corvane",
          "home/.local/opt/corvane/versions/1.2.0/share/applications/program"})
        changes.push_back(
            {QLatin1String(path), toNobody, QStringLiteral(" belongs to another user")});
    // Above the home, a folder of another user's is refused; root's are not
    // (this one is root's while the test runs as root).
    changes.push_back({QString(), toNobody, QStringLiteral(" belongs to another user")});
    expectRefusals(top, changes, [this] { return refusal(); });
}

} // namespace
