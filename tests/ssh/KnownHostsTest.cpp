/*
 * Checks how KnownHosts names a server, looks up its keys, replaces them and prepares the file on
 * disk. The usual path is to put raw bytes at the fixture's file path without going through the
 * class, call it, then compare the returned keys or the exact bytes left behind. Lookup and
 * rewrite are tested side by side because they treat some lines differently: a line too short to
 * give a key is still removed when its server is trusted. The later tests cover a file or folder
 * that can't be used, where lookup gives nothing and trust must throw without changing what is
 * there, and then file modes and the unreadable state.
 */
#include "ssh/KnownHosts.h"

#include "platform/FileSystemError.h"
#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
// Found by argument lookup, so failures show the keys.
static void PrintTo(const HostKey& key, std::ostream* os)
{
    *os << key.algorithm.toStdString() << ' ' << key.base64.toStdString();
}
} // namespace corvane

using namespace corvane;
using corvane::test::HomeTest;

namespace {

// A file that can't be opened gives the same empty array as an empty file, so an empty result
// alone doesn't prove that the file exists.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces any earlier content. The ASSERT macros need a void
// function, and on failure they leave just this helper, so the calling test runs on with the
// failure recorded. The file closes at the end of the scope, which flushes the bytes before the
// test reads them back.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

HostKey key(const char* algorithm, const char* base64)
{
    return HostKey{QString::fromLatin1(algorithm), QString::fromLatin1(base64)};
}

// GoogleTest builds a new fixture object for each test. The base class is constructed before this
// class's members, so home is ready when the path of known is computed from it.
class KnownHostsTest : public HomeTest {
protected:
    KnownHosts known{home.dataHome() + QStringLiteral("/Corvane/known_hosts")};

    void write(const QByteArray& bytes) { writeBytes(known.file, bytes); }
    QByteArray content() const { return readBytes(known.file); }
};

// Port 22 gives the bare lower-case name, and another port gives the name in brackets followed by
// the port: Example.COM with 2222 becomes [example.com]:2222. The brackets depend on the port and
// not on colons in the address, so fe80::1 on port 22 stays bare.
TEST(KnownHostsName, lowerCasesAndBracketsEveryPortButTwentyTwo)
{
    struct Row {
        const char* server;
        int port;
        const char* expected;
    };
    const Row rows[] = {
        {"example.com", 22, "example.com"},
        {"Example.COM", 22, "example.com"},
        {"Example.COM", 2222, "[example.com]:2222"},
        {"10.0.0.1", 2200, "[10.0.0.1]:2200"},
        {"fe80::1", 22, "fe80::1"},
        {"HOST", 1, "[host]:1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KnownHosts::hostName(QString::fromLatin1(row.server), row.port),
                  QString::fromLatin1(row.expected))
            << row.server << ' ' << row.port;
    }
}

TEST_F(KnownHostsTest, defaultFileLivesInTheDataFolder)
{
    EXPECT_EQ(KnownHosts::defaultFile(), home.dataHome() + QStringLiteral("/Corvane/known_hosts"));
}

// One file holding every kind of line ssh or a person may leave there.
const QByteArray kMixedFile = "example.com ssh-ed25519 AAAAED\n"
                              "[example.com]:2222 ecdsa-sha2-nistp256 AAAAEC\n"
                              "alpha,Beta.Example,gamma ssh-rsa AAAARSA a comment here\n"
                              "twopiece.example ssh-ed25519\n"
                              "# comment.example ssh-ed25519 AAAACOMMENT\n"
                              "#comment.example ssh-ed25519 AAAAGLUED\n"
                              "@cert-authority comment.example ssh-ed25519 AAAACA\n"
                              "@revoked marked.example ssh-ed25519 AAAAREVOKED\n"
                              "\n"
                              "   indented.example   ssh-ed25519   AAAAIND   \n"
                              "\t\ttabbed.example ssh-ed25519 AAAATABS\t\n"
                              "inner.example\tssh-ed25519\tAAAAINNERTAB\n"
                              "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAHASHED\n"
                              "MixedCase.Example ssh-ed25519 AAAAMIXED\n"
                              ",,commas.example,, ssh-ed25519 AAAACOMMAS\n"
                              "[plain.example]:22 ssh-ed25519 AAAABRACKETED22\n"
                              "example.com ssh-rsa AAAASECOND trailing words\n"
                              "last.example ssh-ed25519 AAAALAST";

// A line counts when its first piece, taken as a comma list without regard to case, holds the
// exact host name and a key follows. Asking for GAMMA on port 22 therefore finds the
// alpha,Beta.Example,gamma line, while the whole list given as one server name finds nothing.
TEST_F(KnownHostsTest, keysFindEveryLineNamingTheHostAndNothingElse)
{
    write(kMixedFile);
    struct Row {
        const char* server;
        int port;
        QList<HostKey> expected;
    };
    // Several matches come back in file order, so example.com gives its ssh-ed25519 key before its
    // ssh-rsa key. Spaces separate the pieces and tabs don't, which leaves the inner.example line
    // as a single piece without a key. The bracketed plain.example line is not found because port
    // 22 is looked up without brackets. The empty server name must not match the empty entries
    // around commas.example.
    const Row rows[] = {
        {"example.com", 22, {key("ssh-ed25519", "AAAAED"), key("ssh-rsa", "AAAASECOND")}},
        {"EXAMPLE.Com", 22, {key("ssh-ed25519", "AAAAED"), key("ssh-rsa", "AAAASECOND")}},
        {"example.com", 2222, {key("ecdsa-sha2-nistp256", "AAAAEC")}},
        {"Example.com", 2222, {key("ecdsa-sha2-nistp256", "AAAAEC")}},
        {"example.com", 2200, {}},
        {"alpha", 22, {key("ssh-rsa", "AAAARSA")}},
        {"beta.example", 22, {key("ssh-rsa", "AAAARSA")}},
        {"GAMMA", 22, {key("ssh-rsa", "AAAARSA")}},
        {"gamma", 2222, {}},
        {"alpha,beta.example,gamma", 22, {}},
        {"twopiece.example", 22, {}},
        {"comment.example", 22, {}},
        {"marked.example", 22, {}},
        {"indented.example", 22, {key("ssh-ed25519", "AAAAIND")}},
        {"tabbed.example", 22, {key("ssh-ed25519", "AAAATABS")}},
        {"inner.example", 22, {}},
        {"mixedcase.example", 22, {key("ssh-ed25519", "AAAAMIXED")}},
        {"commas.example", 22, {key("ssh-ed25519", "AAAACOMMAS")}},
        {"plain.example", 22, {}},
        {"last.example", 22, {key("ssh-ed25519", "AAAALAST")}},
        {"unknown.example", 22, {}},
        {"", 22, {}},
    };
    // EXPECT lets the loop go on after a failed row, and the streamed server and port tell which
    // row it was.
    for (const Row& row : rows) {
        EXPECT_EQ(known.keys(QString::fromLatin1(row.server), row.port), row.expected)
            << row.server << ' ' << row.port;
    }
}

TEST_F(KnownHostsTest, portTwentyTwoAndOtherPortsNeverMatchEachOther)
{
    write("example.com ssh-ed25519 AAAA22\n"
          "[example.com]:2222 ssh-ed25519 AAAA2222\n");
    EXPECT_EQ(known.keys(QStringLiteral("example.com"), 22),
              QList<HostKey>{key("ssh-ed25519", "AAAA22")});
    EXPECT_EQ(known.keys(QStringLiteral("example.com"), 2222),
              QList<HostKey>{key("ssh-ed25519", "AAAA2222")});

    known.trust(key("ssh-ed25519", "NEW2222"), QStringLiteral("example.com"), 2222);
    EXPECT_EQ(content(), QByteArray("example.com ssh-ed25519 AAAA22\n"
                                    "[example.com]:2222 ssh-ed25519 NEW2222\n"));
    // The port 22 line was first in the file. Trusting a new key removes it and appends the
    // replacement, so it now comes after the 2222 line.
    known.trust(key("ssh-ed25519", "NEW22"), QStringLiteral("example.com"), 22);
    EXPECT_EQ(content(), QByteArray("[example.com]:2222 ssh-ed25519 NEW2222\n"
                                    "example.com ssh-ed25519 NEW22\n"));
}

TEST_F(KnownHostsTest, keysReadTheFileAfreshOnEveryCall)
{
    EXPECT_TRUE(known.keys(QStringLiteral("example.com"), 22).isEmpty());
    write("example.com ssh-ed25519 AAAAONE\n");
    EXPECT_EQ(known.keys(QStringLiteral("example.com"), 22),
              QList<HostKey>{key("ssh-ed25519", "AAAAONE")});
    // The second content has the same length as the first, so a result cached by file size would
    // show up here as the old key.
    write("example.com ssh-ed25519 AAAATWO\n");
    EXPECT_EQ(known.keys(QStringLiteral("example.com"), 22),
              QList<HostKey>{key("ssh-ed25519", "AAAATWO")});
}

TEST_F(KnownHostsTest, aMissingFileOrFolderHoldsNoKeys)
{
    EXPECT_TRUE(known.keys(QStringLiteral("example.com"), 22).isEmpty());
    // Looking up keys must not create the folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(known.file).absolutePath()));
}

TEST_F(KnownHostsTest, trustOnAMissingFileMakesTheFoldersAndOneLine)
{
    // Three folder levels are missing here, so creating just the last one would not be enough.
    const KnownHosts deep{home.root() + QStringLiteral("/a/b/c/known_hosts")};
    deep.trust(key("ssh-ed25519", "AAAANEW"), QStringLiteral("Server.Example"), 22);
    EXPECT_EQ(readBytes(deep.file), QByteArray("server.example ssh-ed25519 AAAANEW\n"));
    EXPECT_EQ(deep.keys(QStringLiteral("SERVER.example"), 22),
              QList<HostKey>{key("ssh-ed25519", "AAAANEW")});

    known.trust(key("ecdsa-sha2-nistp256", "AAAAEC"), QStringLiteral("Server.Example"), 2222);
    EXPECT_EQ(content(), QByteArray("[server.example]:2222 ecdsa-sha2-nistp256 AAAAEC\n"));
}

// Trusting a key trims each line, drops blank ones and those naming the server, keeps the rest in
// order and appends one new line.
TEST_F(KnownHostsTest, trustRewritesTheFileAsDescribed)
{
    struct Row {
        const char* what;
        QByteArray before;
        const char* server;
        int port;
        QByteArray after;
    };
    // In the comma list row, alpha,example.com,gamma is removed as a whole, so alpha loses its key
    // as well, while the separate gamma line stays. Trimming touches just the ends of a line: the
    // run of spaces inside the c.example line is kept. The two-piece row differs from lookup,
    // which ignores such a line, whereas trust removes it.
    const Row rows[] = {
        {"two lines for the server leave exactly one, at the end",
         "a.example ssh-rsa AAAAR\n"
         "example.com ssh-ed25519 AAAAOLD1\n"
         "b.example ssh-ed25519 AAAAB\n"
         "example.com ecdsa-sha2-nistp256 AAAAOLD2\n"
         "[example.com]:2222 ssh-ed25519 AAAAP\n",
         "Example.COM", 22,
         "a.example ssh-rsa AAAAR\n"
         "b.example ssh-ed25519 AAAAB\n"
         "[example.com]:2222 ssh-ed25519 AAAAP\n"
         "example.com ssh-ed25519 AAAANEW\n"},
        {"a comma list naming the server goes whole",
         "alpha,example.com,gamma ssh-rsa AAAAR\n"
         "gamma ssh-ed25519 AAAAG\n"
         "ALPHA,Example.Com ssh-rsa AAAAU\n",
         "example.com", 22,
         "gamma ssh-ed25519 AAAAG\n"
         "example.com ssh-ed25519 AAAANEW\n"},
        {"blank lines vanish and kept lines lose their outer spaces",
         "\n\n  a.example ssh-rsa AAAAR  \n\t\n\tb.example ssh-ed25519 AAAAB\t\n \n"
         "c.example  ssh-rsa   AAAAC   note\n\n",
         "example.com", 22,
         "a.example ssh-rsa AAAAR\n"
         "b.example ssh-ed25519 AAAAB\n"
         "c.example  ssh-rsa   AAAAC   note\n"
         "example.com ssh-ed25519 AAAANEW\n"},
        {"comment and marker lines stay even when they name the server",
         "# example.com ssh-rsa AAAAX\n"
         "@revoked example.com ssh-rsa AAAAY\n"
         "example.com ssh-rsa AAAAOLD\n",
         "example.com", 22,
         "# example.com ssh-rsa AAAAX\n"
         "@revoked example.com ssh-rsa AAAAY\n"
         "example.com ssh-ed25519 AAAANEW\n"},
        {"a two-piece line for the server is dropped too",
         "example.com ssh-rsa\nother.example ssh-rsa AAAAO\n", "example.com", 22,
         "other.example ssh-rsa AAAAO\nexample.com ssh-ed25519 AAAANEW\n"},
        {"another port's line survives",
         "[example.com]:2222 ssh-rsa AAAAOLD\nexample.com ssh-rsa AAAAKEEP\n", "example.com", 2222,
         "example.com ssh-rsa AAAAKEEP\n[example.com]:2222 ssh-ed25519 AAAANEW\n"},
        {"a file without a final line feed", "a.example ssh-rsa AAAAR", "example.com", 22,
         "a.example ssh-rsa AAAAR\nexample.com ssh-ed25519 AAAANEW\n"},
        {"the same key trusted again stays one line", "example.com ssh-ed25519 AAAANEW\n",
         "example.com", 22, "example.com ssh-ed25519 AAAANEW\n"},
        {"an empty file", "", "example.com", 22, "example.com ssh-ed25519 AAAANEW\n"},
        {"hashed lines never match and stay", "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAH\n",
         "example.com", 22,
         "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAH\nexample.com ssh-ed25519 AAAANEW\n"},
        {"a line with tabs between pieces is one piece and stays", "example.com\tssh-rsa\tAAAAT\n",
         "example.com", 22, "example.com\tssh-rsa\tAAAAT\nexample.com ssh-ed25519 AAAANEW\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each write replaces the whole file, so no row sees what the previous one left.
        write(row.before);
        known.trust(key("ssh-ed25519", "AAAANEW"), QString::fromLatin1(row.server), row.port);
        EXPECT_EQ(QString::fromUtf8(content()), QString::fromUtf8(row.after));
        // One key must remain for the server whatever algorithms it had before. An old ssh-rsa key
        // left beside the new ssh-ed25519 key would fail here.
        EXPECT_EQ(known.keys(QString::fromLatin1(row.server), row.port),
                  QList<HostKey>{key("ssh-ed25519", "AAAANEW")});
    }
}

TEST_F(KnownHostsTest, otherHostsKeepTheirLinesInOrderOverSeveralRewrites)
{
    write("one.example ssh-rsa AAAA1\n"
          "two.example ssh-rsa AAAA2\n"
          "three.example ssh-rsa AAAA3\n");
    // The first call moves two.example to the end, the second puts new.example after it, and the
    // third moves two.example behind new.example. The servers one and three keep their places
    // throughout.
    known.trust(key("ssh-ed25519", "AAAAB"), QStringLiteral("two.example"), 22);
    known.trust(key("ssh-ed25519", "AAAAA"), QStringLiteral("new.example"), 22);
    known.trust(key("ssh-ed25519", "AAAAC"), QStringLiteral("two.example"), 22);
    EXPECT_EQ(content(), QByteArray("one.example ssh-rsa AAAA1\n"
                                    "three.example ssh-rsa AAAA3\n"
                                    "new.example ssh-ed25519 AAAAA\n"
                                    "two.example ssh-ed25519 AAAAC\n"));
}

TEST_F(KnownHostsTest, theRewriteLeavesNoTemporaryFileBehind)
{
    write("a.example ssh-rsa AAAAR\n");
    known.trust(key("ssh-ed25519", "AAAANEW"), QStringLiteral("example.com"), 22);
    // Hidden entries are listed too, so a leftover whose name starts with a dot would also be
    // noticed.
    EXPECT_EQ(QDir(QFileInfo(known.file).absolutePath())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("known_hosts")});
}

// One malformed byte sequence rejects the whole file, even though each sample starts with a usable
// key line for example.com. Rewriting such a file from decoded text could alter the bytes that
// didn't decode, so trust has to throw before it changes anything.
TEST_F(KnownHostsTest, aFileThatIsNotUtf8HoldsNoKeysAndIsNeverRewritten)
{
    // The samples are a lone Latin-1 byte, bytes that never occur in UTF-8, an overlong form, and
    // a three-byte sequence cut off by the end of the file.
    const QByteArray contents[] = {
        QByteArray("example.com ssh-ed25519 AAAAOLD caf\xE9\n"),
        QByteArray("example.com ssh-ed25519 AAAAOLD\n\xFF\xFE\n"),
        QByteArray("example.com ssh-ed25519 AAAAOLD\n\xC0\xAF\n"),
        QByteArray("example.com ssh-ed25519 AAAAOLD\nother \xE2\x82"),
    };
    for (const QByteArray& bytes : contents) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        write(bytes);
        EXPECT_TRUE(known.keys(QStringLiteral("example.com"), 22).isEmpty());
        EXPECT_THROW(known.trust(key("ssh-ed25519", "AAAANEW"), QStringLiteral("example.com"), 22),
                     FileSystemError);
        EXPECT_EQ(content(), bytes);
    }
}

TEST_F(KnownHostsTest, aFileThatCannotBeReadHoldsNoKeysAndIsNeverRewritten)
{
    // A folder where the file should be: it exists but cannot be read as text.
    ASSERT_TRUE(QDir().mkpath(known.file));
    // The inner folder makes the outer one non-empty, so a plain remove or rename could not
    // replace it with a file. It also shows afterwards that nothing inside was deleted.
    ASSERT_TRUE(QDir().mkpath(known.file + QStringLiteral("/inside")));
    EXPECT_TRUE(known.keys(QStringLiteral("example.com"), 22).isEmpty());
    EXPECT_THROW(known.trust(key("ssh-ed25519", "AAAANEW"), QStringLiteral("example.com"), 22),
                 FileSystemError);
    EXPECT_TRUE(QFileInfo(known.file).isDir());
    EXPECT_TRUE(QFileInfo(known.file + QStringLiteral("/inside")).isDir());
}

TEST_F(KnownHostsTest, trustThrowsWhenTheFolderCannotBeMade)
{
    // A regular file stands where a parent folder is needed, so creating the path fails whatever
    // the user's permissions are.
    const QString blocker = home.root() + QStringLiteral("/blocker");
    writeBytes(blocker, "not a folder\n");
    const KnownHosts blocked{blocker + QStringLiteral("/Corvane/known_hosts")};
    EXPECT_TRUE(blocked.keys(QStringLiteral("example.com"), 22).isEmpty());
    // A try block is used instead of EXPECT_THROW because the error's text is examined as well.
    // The line after the call is reached just when nothing was thrown.
    try {
        blocked.trust(key("ssh-ed25519", "AAAANEW"), QStringLiteral("example.com"), 22);
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        // The text has to include the blocking path, so that whoever reads the error can find the
        // place.
        EXPECT_TRUE(error.text().contains(blocker)) << error.what();
    }
    EXPECT_EQ(readBytes(blocker), QByteArray("not a folder\n"));
    EXPECT_THROW(blocked.makeFolder(), FileSystemError);
}

TEST_F(KnownHostsTest, makeFolderCreatesTheFolderButNoFile)
{
    known.makeFolder();
    EXPECT_TRUE(QFileInfo(QFileInfo(known.file).absolutePath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(known.file));
    // Again, on an existing folder, is fine.
    known.makeFolder();
    write("example.com ssh-ed25519 AAAAE\n");
    // With a file already there, making the folder again must leave its lines alone.
    known.makeFolder();
    EXPECT_EQ(content(), QByteArray("example.com ssh-ed25519 AAAAE\n"));
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives 0, which differs from the modes the tests expect, so a missing path fails the
// comparison.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(KnownHostsTest, prepareMakesTheFolderAndAnEmptyFileForTheUserAlone)
{
    known.prepare();
    EXPECT_EQ(modeOf(QFileInfo(known.file).absolutePath()), mode_t(0700));
    // This also proves that the file exists, which the empty content checked next could not do
    // alone.
    EXPECT_EQ(modeOf(known.file), mode_t(0600));
    EXPECT_EQ(content(), QByteArray());
    // An existing file keeps its lines and its mode.
    write("example.com ssh-ed25519 AAAAE\n");
    // Mode 0640 differs from the 0600 given to a new file, so a second prepare that reset the mode
    // would be caught.
    ASSERT_TRUE(QFile::setPermissions(known.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup));
    known.prepare();
    EXPECT_EQ(content(), QByteArray("example.com ssh-ed25519 AAAAE\n"));
    EXPECT_EQ(modeOf(known.file), mode_t(0640));
}

// Here trust runs without prepare before it, and the file and folder must still get the same
// private modes.
TEST_F(KnownHostsTest, trustWritesANewFileForTheUserAlone)
{
    known.trust(key("ssh-ed25519", "AAAANEW"), QStringLiteral("example.com"), 22);
    EXPECT_EQ(content(), QByteArray("example.com ssh-ed25519 AAAANEW\n"));
    EXPECT_EQ(modeOf(known.file), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(known.file).absolutePath()), mode_t(0700));
}

// Each row's make function sets up one state on disk and returns whether that worked. The lambdas
// capture by reference, which is fine because they run while the test's locals are alive.
TEST_F(KnownHostsTest, isUnreadableOnlyWhenTheFileIsThereAndCannotBeRead)
{
    const QString folder = QFileInfo(known.file).absolutePath();
    struct Row {
        const char* name;
        std::function<bool()> make;
        bool unreadable;
    };
    // A missing file or folder is not unreadable, since there is nothing to read yet. A link to
    // nothing does count, because the link itself is there although opening it fails, so an
    // existence check that follows links would not be enough to tell the two apart.
    const Row rows[] = {
        {"missing file", [] { return true; }, false},
        {"missing folder", [&] { return QDir(folder).removeRecursively(); }, false},
        {"empty file", [&] { write(""); return true; }, false},
        {"file with lines", [&] { write("example.com ssh-ed25519 AAAAE\n"); return true; }, false},
        {"link to a readable file",
         [&] {
             writeBytes(home.root() + QStringLiteral("/elsewhere"), "x\n");
             return QFile::link(home.root() + QStringLiteral("/elsewhere"), known.file);
         },
         false},
        {"folder in its place", [&] { return QDir().mkpath(known.file); }, true},
        {"link to nothing", [&] { return QFile::link(home.root() + QStringLiteral("/none"), known.file); }, true},
        {"link to itself", [&] { return QFile::link(known.file, known.file); }, true},
        {"file in place of the folder",
         [&] {
             // The folder must go first, because a regular file can't be written at a path that a
             // folder occupies.
             QDir(folder).removeRecursively();
             writeBytes(folder, "not a folder\n");
             return true;
         },
         true},
        {"no read permission",
         [&] {
             write("example.com ssh-ed25519 AAAAE\n");
             // root reads it anyway, and so would root's ssh.
             return ::geteuid() != 0 && QFile::setPermissions(known.file, {});
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier row may have left a regular file at the folder's path, and mkpath can't
        // create a folder over it. Removing it as a file fails harmlessly when it is a folder,
        // which the next call then deletes with its content. Each row thus starts from an
        // existing, empty folder.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // A state that can't be set up is skipped and not reported as a failure, as happens with
        // the permission row when the tests run as root.
        if (!row.make())
            continue;
        EXPECT_EQ(known.isUnreadable(), row.unreadable);
    }
}

} // namespace
