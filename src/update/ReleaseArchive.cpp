/*
 * Unpacks a tar release into a new folder and refuses entries that would land or lead outside it.
 * unpack() insists on a destination that does not exist yet, runs one Unpacker and removes the
 * folder again on any problem. run() opens the archive, makes the folder and gives each header to
 * take(), which strips the shared top folder, writes the entry and records its path; later entries
 * are checked against these records. Where links really lead and whether the program is there can
 * only be settled after the last entry.
 */
#include "update/ReleaseArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Freeing the reader closes its file too, so each early return in run() releases everything.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// An archive path split into its pieces: "./" and repeated slashes dropped;
// absent when it is absolute or climbs with "..".
std::optional<QStringList> pieces(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return std::nullopt;
    QStringList out;
    // "./corvane-1.2//bin/x" becomes corvane-1.2, bin, x, and "." becomes an empty list. A ".." is
    // refused even where it would stay inside, as in "a/../b".
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String(".."))
            return std::nullopt;
        out.append(piece);
    }
    return out;
}

// Where a link's target lands, as pieces below the root; absent when it
// leaves the root on the way or in the end.
std::optional<QStringList> resolveLink(const QStringList& linkFolder, const QString& target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return std::nullopt;
    // A relative target counts from the folder holding the link. From lib, "../share/x" lands at
    // share/x, while "../../x" has nothing left to remove at the second ".." and is refused.
    QStringList at = linkFolder;
    for (const QString& piece : target.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (at.isEmpty())
                return std::nullopt;
            at.removeLast();
            continue;
        }
        at.append(piece);
    }
    return at;
}

// Compressions releases never use, by their first bytes: to name the one an
// archive that would not open has.
struct Compression {
    const char* name;
    // Kept as a QByteArray because a mark may hold a zero byte, which would cut a plain C string
    // short.
    QByteArray magic;
};

const Compression kOtherCompressions[] = {
    {"gzip", QByteArrayLiteral("\x1f\x8b")},
    {"bzip2", QByteArrayLiteral("BZh")},
    {"zstd", QByteArrayLiteral("\x28\xb5\x2f\xfd")},
    {"lrzip", QByteArrayLiteral("LRZI")},
    {"lzop", QByteArrayLiteral("\x89LZO\x00\x0d\x0a\x1a\x0a")},
    {"lz4", QByteArrayLiteral("\x04\x22\x4d\x18")},
    {"lzip", QByteArrayLiteral("LZIP")},
    {"grzip", QByteArrayLiteral("GRZipII")},
    {"compress", QByteArrayLiteral("\x1f\x9d")},
};

// Serves the error text only: an archive is accepted or refused before this is asked. Absent when
// the file cannot be read or no mark fits.
std::optional<QString> otherCompression(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The longest mark in the table has nine bytes, so 16 are enough; a shorter file simply
    // matches less.
    const QByteArray start = file.read(16);
    for (const Compression& c : kOtherCompressions) {
        if (start.startsWith(c.magic))
            return QString::fromLatin1(c.name);
    }
    return std::nullopt;
}

// Empty when the path does not resolve, as for a link whose target is missing.
QString realPath(const QString& path)
{
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return {};
    const QString out = QFile::decodeName(real);
    std::free(real);
    return out;
}

// Good for one run: the top folder, the path sets and the byte total build up from entry to entry
// and are not reset.
class Unpacker {
public:
    Unpacker(QString destination, QString program)
        : m_destination(std::move(destination)), m_program(std::move(program))
    {
    }

    std::optional<QString> run(const QString& path)
    {
        const std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
        // Releases are tar files, plain or xz-compressed; every other filter
        // stays off, as some run programs found on PATH (lrzip, lzop, and
        // others where libarchive was built without their library). A
        // warning here means xz too would be an outside program.
        if (archive_read_support_filter_none(a.get()) != ARCHIVE_OK ||
            archive_read_support_filter_xz(a.get()) != ARCHIVE_OK)
            return QStringLiteral("this system's libarchive cannot read xz by itself");
        archive_read_support_format_tar(a.get());
        if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 64 * 1024) !=
            ARCHIVE_OK) {
            if (const std::optional<QString> other = otherCompression(path))
                return QStringLiteral("it is compressed with ") % *other %
                       QStringLiteral(", not xz");
            return QStringLiteral("it cannot be opened as an archive: ") %
                   QString::fromLocal8Bit(archive_error_string(a.get()));
        }
        // mkdir fails on any existing name, a link included, so the entries go into a folder made
        // here. It comes after the open, so a file that is no archive makes no folder.
        if (::mkdir(QFile::encodeName(m_destination).constData(), 0755) != 0)
            return QStringLiteral("its folder cannot be made: ") %
                   QString::fromLocal8Bit(std::strerror(errno));

        archive_entry* entry = nullptr;
        int count = 0;
        for (;;) {
            const int status = archive_read_next_header(a.get(), &entry);
            if (status == ARCHIVE_EOF)
                break;
            // libarchive's warnings count as damage too, not just its errors.
            if (status != ARCHIVE_OK)
                return QStringLiteral("it is damaged: ") %
                       QString::fromLocal8Bit(archive_error_string(a.get()));
            // Every header counts, folders and the top one included. Exactly the maximum is still
            // accepted; the next one is refused.
            if (++count > ReleaseArchive::maximumEntries)
                return QStringLiteral("it holds too many entries");
            if (const std::optional<QString> problem = take(a.get(), entry))
                return problem;
        }
        if (count == 0)
            return QStringLiteral("it is empty");
        // Lexically a chain of links can look inside while leading out (a
        // link to a folder, then ".." beyond it); where they really lead is
        // checked once all exist.
        const QString root = realPath(m_destination);
        // A link whose target does not exist resolves to an empty path and is refused with the
        // same words. The added slash keeps a neighbour such as "out2" from passing as inside
        // "out".
        for (const QString& link : std::as_const(m_links)) {
            const QString lands = realPath(m_destination % u'/' % link);
            if (root.isEmpty() || lands.isEmpty() ||
                !(lands == root || lands.startsWith(root % u'/')))
                return QStringLiteral("\u201C") % link %
                       QStringLiteral("\u201D is a link leading outside");
        }
        const QString program = m_destination % u'/' % m_program;
        struct stat st {};
        // lstat makes a symbolic link at this place fail: the program itself must be a regular
        // file its owner can execute.
        if (::lstat(QFile::encodeName(program).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !(st.st_mode & S_IXUSR))
            return QStringLiteral("it does not hold the program at ") % m_program;
        return std::nullopt;
    }

private:
    // libarchive gives null for a name it does not have or cannot convert; that becomes an empty
    // string here.
    QString named(const char* raw) const { return raw ? QString::fromUtf8(raw) : QString(); }

    // Pieces below the top folder; absent when unsafe or under another top.
    std::optional<QStringList> inside(const QString& path)
    {
        std::optional<QStringList> p = pieces(path);
        if (!p || p->isEmpty())
            return std::nullopt;
        // The first entry sets the top folder for the whole archive. After "corvane-1.2/bin/x",
        // which gives bin, x, an entry "other/y" is refused. The top folder itself gives an empty
        // list.
        if (m_top.isEmpty())
            m_top = p->first();
        if (p->first() != m_top)
            return std::nullopt;
        p->removeFirst();
        return p;
    }

    QString onDisk(const QStringList& p) const
    {
        return p.isEmpty() ? m_destination : m_destination % u'/' % p.join(u'/');
    }

    // No entry may lie beneath a link written earlier.
    bool throughLink(const QStringList& p) const
    {
        // Looks at the parents only, not the path itself: for a/b/c it asks about a and a/b.
        for (qsizetype i = 1; i < p.size(); ++i) {
            if (m_links.contains(p.first(i).join(u'/')))
                return true;
        }
        return false;
    }

    bool makeParents(const QStringList& p)
    {
        // An archive may list a file before its folder or not list the folder at all, so missing
        // parents are made here. They are recorded, so that a later entry for the same folder is
        // accepted.
        for (qsizetype i = 1; i < p.size(); ++i) {
            const QString folder = p.first(i).join(u'/');
            if (m_folders.contains(folder))
                continue;
            // The parent exists as a file or link, and nothing can be put beneath it.
            if (m_written.contains(folder))
                return false;
            if (::mkdir(QFile::encodeName(onDisk(p.first(i))).constData(), 0755) != 0)
                return false;
            m_folders.insert(folder);
        }
        return true;
    }

    std::optional<QString> take(archive* a, archive_entry* entry)
    {
        // The UTF-8 form is preferred; where libarchive cannot supply it, the raw bytes are read
        // as UTF-8 instead.
        const QString name = named(archive_entry_pathname_utf8(entry)).isEmpty()
                                 ? named(archive_entry_pathname(entry))
                                 : named(archive_entry_pathname_utf8(entry));
        const auto refuse = [&](const QString& why) -> std::optional<QString> {
            return QStringLiteral("\u201C") % name % QStringLiteral("\u201D ") % why;
        };
        const std::optional<QStringList> p = inside(name);
        if (!p)
            return refuse(QStringLiteral("lies outside the release's folder"));
        if (p->isEmpty())
            return std::nullopt; // the top folder itself
        // The path below the top folder, joined with slashes, is the key used in all four sets.
        const QString key = p->join(u'/');
        // Asked before anything is made: the system would follow the link and write wherever it
        // leads.
        if (throughLink(*p))
            return refuse(QStringLiteral("lies beyond a link"));

        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            // A folder may be listed again or may already have been made as a parent; files and
            // links may not repeat.
            if (m_folders.contains(key))
                return std::nullopt;
            if (m_written.contains(key) || !makeParents(*p) ||
                ::mkdir(QFile::encodeName(onDisk(*p)).constData(), 0755) != 0)
                return refuse(QStringLiteral("cannot be made as a folder"));
            m_folders.insert(key);
            return std::nullopt;
        }
        if (m_written.contains(key) || m_folders.contains(key))
            return refuse(QStringLiteral("appears twice"));
        if (!makeParents(*p))
            return refuse(QStringLiteral("has a parent that is not a folder"));
        const QByteArray target = QFile::encodeName(onDisk(*p));

        // Asked before the type, since a hard link is marked by its target's name and has no file
        // type of its own.
        if (const char* hard = archive_entry_hardlink(entry)) {
            // This target is a path in the archive, top folder included, unlike a symbolic link's.
            // It must be a regular file unpacked earlier; m_files holds no links of either kind,
            // so a hard link to another hard link is refused.
            const std::optional<QStringList> to = inside(QString::fromUtf8(hard));
            if (!to || to->isEmpty() || throughLink(*to) || !m_files.contains(to->join(u'/')))
                return refuse(QStringLiteral("is a hard link to something outside"));
            if (::link(QFile::encodeName(onDisk(*to)).constData(), target.constData()) != 0)
                return refuse(QStringLiteral("cannot be linked"));
            m_written.insert(key);
            return std::nullopt;
        }
        if (type == AE_IFLNK) {
            const QString to = named(archive_entry_symlink_utf8(entry)).isEmpty()
                                   ? named(archive_entry_symlink(entry))
                                   : named(archive_entry_symlink_utf8(entry));
            // Judged by the text alone before the link is made, which stops plain climbs early;
            // run() later checks where it really leads.
            if (!resolveLink(p->first(p->size() - 1), to))
                return refuse(QStringLiteral("is a link leading outside"));
            if (::symlink(QFile::encodeName(to).constData(), target.constData()) != 0)
                return refuse(QStringLiteral("cannot be linked"));
            m_written.insert(key);
            m_links.insert(key);
            return std::nullopt;
        }
        if (type != AE_IFREG)
            return refuse(QStringLiteral("is not a file, folder or link"));

        // Owner bits as packed, never set-id, never writable by others.
        const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
        // O_EXCL refuses a name already on disk even if its key is new, as "A" after "a" on a file
        // system that ignores case. A packed mode of 0444 becomes 0644 and 04755 becomes 0755,
        // before the umask takes its share.
        const int fd =
            ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            return refuse(QStringLiteral("cannot be written"));
        m_written.insert(key);
        m_files.insert(key);
        char buffer[64 * 1024];
        for (;;) {
            const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
            if (got == 0)
                break;
            if (got < 0) {
                ::close(fd);
                return refuse(QStringLiteral("is damaged: ") %
                              QString::fromLocal8Bit(archive_error_string(a)));
            }
            // Counts bytes as they come out, across all files, and before they are written, so
            // neither a wrong size in a header nor strong compression gets past the limit.
            m_total += got;
            if (m_total > ReleaseArchive::maximumUnpackedBytes) {
                ::close(fd);
                return refuse(QStringLiteral("makes the release larger than 1 GB"));
            }
            // write() may take less than it is given. If it takes 4096 of 65536 bytes, the next
            // turn writes the other 61440; an interrupted call is simply repeated.
            for (la_ssize_t done = 0; done < got;) {
                const ssize_t n = ::write(fd, buffer + done, size_t(got - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    ::close(fd);
                    return refuse(QStringLiteral("cannot be written: ") %
                                  QString::fromLocal8Bit(std::strerror(errno)));
                }
                done += n;
            }
        }
        // Some file systems report a failed write only at close, so its result counts as well.
        if (::close(fd) != 0)
            return refuse(QStringLiteral("cannot be written"));
        return std::nullopt;
    }

    QString m_destination;
    QString m_program;
    QString m_top;
    // Folders made so far, whether from their own entry or as parents. No path is both here and in
    // m_written.
    QSet<QString> m_folders;
    // Files, hard links and symbolic links alike; m_files and m_links each hold a part of it.
    QSet<QString> m_written;
    QSet<QString> m_files;
    QSet<QString> m_links;
    qint64 m_total = 0;
};

} // namespace

std::optional<QString> ReleaseArchive::unpack(const QString& archive, const QString& destination,
                                              const QString& program)
{
    // exists() follows links and is false for one leading nowhere, so links are asked about
    // separately.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        return QStringLiteral("its folder exists already");
    Unpacker unpacker(destination, program);
    std::optional<QString> problem = unpacker.run(archive);
    // The whole folder goes, half-written files included, which is why one that existed before has
    // to be turned away above.
    if (problem)
        QDir(destination).removeRecursively();
    return problem;
}

} // namespace corvane
