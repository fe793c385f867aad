// The autostart entry as a freedesktop session reads it.
#include "platform/XdgAutostart.h"

#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The path must contain a slash, since everything before the last one is created as the folder. A
// failed open ends only this helper, and the calling test goes on. The text is flushed when f is
// destroyed on return.
void writeText(const QString& path, const QString& text)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

class XdgAutostartTest : public HomeTest {
protected:
    QString file() const
    {
        return home.configHome() + QStringLiteral("/autostart/corvane.desktop");
    }
};

TEST_F(XdgAutostartTest, execQuotesAndEscapesByTheDesktopEntryRules)
{
    // Each program path is paired with the exact Exec value. In /a\b the backslash is doubled for
    // the quoting and both are doubled again for the string value, which makes four. A percent
    // sign is doubled because a single one starts a field code. A line feed needs the string
    // escape alone, so it gets one backslash.
    const struct {
        QString program;
        QString exec;
    } cases[] = {
        {QStringLiteral("/usr/bin/corvane"), QStringLiteral("\"/usr/bin/corvane\"")},
        {QStringLiteral("/opt/My Apps/corvane"), QStringLiteral("\"/opt/My Apps/corvane\"")},
        // Escaped for the quoting, then each backslash again for the string value.
        {QStringLiteral("/a\"b/$c`d"), QStringLiteral("\"/a\\\\\"b/\\\\$c\\\\`d\"")},
        {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"")},
        {QStringLiteral("/100%/corvane"), QStringLiteral("\"/100%%/corvane\"")},
        {QStringLiteral("/odd\nname"), QStringLiteral("\"/odd\\nname\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostart::execValue(c.program), c.exec) << c.program.toStdString();
        // The round trip through a whole entry shows that reading undoes both layers of escaping
        // and the doubled percent sign.
        EXPECT_EQ(XdgAutostart::programOf(XdgAutostart::desktopEntry(c.program)), c.program)
            << c.program.toStdString();
    }
}

TEST_F(XdgAutostartTest, registeredOnlyWhileTheFileStartsThisProgram)
{
    // The space and the quotes make registration depend on the escaping: the file must be written
    // and read back by the same rules to match.
    const QString program = QStringLiteral("/opt/Corvane \"beta\"/corvane");
    XdgAutostart item(file(), program);
    EXPECT_FALSE(item.isRegistered());

    item.registerProgram();
    EXPECT_TRUE(item.isRegistered());
    const QString text = readText(file());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Corvane \\\\\"beta\\\\\"/corvane\"\n")))
        << text.toStdString();
    // The same file asked about another program: an entry that exists is not enough, it has to
    // name the program in question.
    EXPECT_FALSE(XdgAutostart(file(), QStringLiteral("/usr/bin/corvane")).isRegistered());

    item.unregisterProgram();
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(item.isRegistered());
    // The file is already gone here, so removing twice must be accepted.
    EXPECT_NO_THROW(item.unregisterProgram());
}

TEST_F(XdgAutostartTest, entriesWrittenByOthersAreReadAsASessionWould)
{
    // An empty program means that a session would start nothing from the text, whether the entry
    // is disabled, malformed or lacks an Exec key in the main group. Arguments and field codes
    // after the program are dropped, so "/a b" %U gives /a b.
    const struct {
        const char* name;
        QString text;
        std::optional<QString> program;
    } cases[] = {
        {"unquoted with arguments", QStringLiteral("[Desktop Entry]\nExec=/usr/bin/corvane --x\n"),
         QStringLiteral("/usr/bin/corvane")},
        {"spaces around the equals sign", QStringLiteral("[Desktop Entry]\nExec = \"/a b\" %U\n"),
         QStringLiteral("/a b")},
        {"hidden", QStringLiteral("[Desktop Entry]\nExec=/usr/bin/corvane\nHidden=true\n"),
         std::nullopt},
        {"switched off",
         QStringLiteral(
             "[Desktop Entry]\nExec=/usr/bin/corvane\nX-GNOME-Autostart-enabled=false\n"),
         std::nullopt},
        {"another group", QStringLiteral("[Desktop Action x]\nExec=/usr/bin/corvane\n"),
         std::nullopt},
        {"no closing quote", QStringLiteral("[Desktop Entry]\nExec=\"/usr/bin/corvane\n"),
         std::nullopt},
        {"no exec", QStringLiteral("[Desktop Entry]\nName=Corvane\n"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgAutostart::programOf(c.text), c.program) << c.name;

    // The Exec line names the right program, so only the Hidden key can make this unregistered.
    writeText(file(), QStringLiteral("[Desktop Entry]\nExec=/usr/bin/corvane\nHidden=true\n"));
    EXPECT_FALSE(XdgAutostart(file(), QStringLiteral("/usr/bin/corvane")).isRegistered());
}

TEST_F(XdgAutostartTest, theSystemItemIsTheConfigHomesEntryForThisProgram)
{
    EXPECT_EQ(XdgAutostart::defaultFile(), file());
    // The base directory rules accept absolute paths only, so a relative value is ignored and
    // .config under the home folder is used.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(XdgAutostart::defaultFile(),
              home.home() + QStringLiteral("/.config/autostart/corvane.desktop"));
    // Put back before the system item is made; otherwise it would point at the fallback file and
    // not at file().
    qputenv("XDG_CONFIG_HOME", home.configHome().toLocal8Bit());

    const auto item = LoginItem::system();
    // The factory hands out the interface, and the cast shows which implementation is behind it
    // and gives access to its file and program.
    const auto* autostart = dynamic_cast<const XdgAutostart*>(item.get());
    ASSERT_NE(autostart, nullptr);
    EXPECT_EQ(autostart->file(), file());
    EXPECT_EQ(autostart->program(), QCoreApplication::applicationFilePath());

    // A stale entry for another copy is replaced when switched on.
    writeText(file(), XdgAutostart::desktopEntry(QStringLiteral("/old/place/corvane")));
    EXPECT_FALSE(item->isRegistered());
    item->set(true);
    EXPECT_TRUE(item->isRegistered());
    item->set(false);
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(XdgAutostartTest, aFailureIsLoggedAndNothingElse)
{
    // A folder where the file should be: neither writing nor removing works.
    QDir().mkpath(file() + QStringLiteral("/inside"));
    // The path is now a folder that is not empty, so it can be neither opened for writing nor
    // removed as a file.
    XdgAutostart item(file(), QStringLiteral("/usr/bin/corvane"));
    EXPECT_NO_THROW(item.set(true));
    EXPECT_FALSE(item.isRegistered());
    // Pending log entries have to be written out before the log is read.
    Diagnostics::flush();
    const QString log = home.log();
    EXPECT_TRUE(log.contains(QStringLiteral(" login item register: ")) && log.contains(file()))
        << log.toStdString();
}

// A per-user installation is started through its `current` link, so the
// autostart entry outlives the version that wrote it.
TEST_F(XdgAutostartTest, aProgramInAPerUserInstallationIsStartedThroughCurrent)
{
    const QString root = home.root() + QStringLiteral("/opt/corvane");
    const QString versioned = root + QStringLiteral("/versions/1.2.0/bin/corvane");
    QDir().mkpath(root + QStringLiteral("/versions/1.2.0/bin"));
    QDir().mkpath(home.root() + QStringLiteral("/loose/versions/1.2.0/bin"));
    // The link target is relative, so it is resolved from the folder that holds the link and leads
    // to versions/1.2.0 under root.
    ASSERT_TRUE(QFile::link(QStringLiteral("versions/1.2.0"), root + QStringLiteral("/current")));

    struct Case {
        QString executable;
        QString launched;
    };
    // Only the first path is rewritten: its versions/1.2.0 part becomes current. The last one has
    // the link too but does not lie in bin, so it comes back unchanged.
    const std::vector<Case> cases = {
        {versioned, root + QStringLiteral("/current/bin/corvane")},
        // No current link beside the versions: not an installation.
        {home.root() + QStringLiteral("/loose/versions/1.2.0/bin/corvane"),
         home.root() + QStringLiteral("/loose/versions/1.2.0/bin/corvane")},
        {QStringLiteral("/usr/bin/corvane"), QStringLiteral("/usr/bin/corvane")},
        {root + QStringLiteral("/versions/1.2.0/corvane"), root + QStringLiteral("/versions/1.2.0/corvane")},
    };
    // The folders exist but no executable was created in them, so the result must not depend on
    // the program file being there.
    for (const Case& c : cases)
        EXPECT_EQ(paths::launchPath(c.executable), c.launched) << c.executable.toStdString();
}

} // namespace
