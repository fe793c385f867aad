#pragma once

#include <QString>
#include <optional>
#include <variant>

namespace corvane {

// A per-user installation that updates itself in place:
//   <root>/versions/<version>/bin/corvane   one folder per version
//   <root>/current -> versions/<version>    the version that starts
// with ~/.local/bin/corvane, the desktop file and the icons reaching the
// program through `current`. Everything in it belongs to the user.
class Installation {
public:
    // The installation the program at `executable` runs from (its real path
    // is taken), or why it is not one this process may update: the folders
    // holding it, its root, versions/, `current` and the trees of the running
    // version and of the one `current` leads to must all be the user's alone.
    static std::variant<Installation, QString> find(const QString& executable);

    const QString& root() const { return m_root; }
    // The version folder the running program came from.
    const QString& runningVersion() const { return m_runningVersion; }
    // The program as it starts from `current`.
    QString currentProgram() const;
    // The program inside an unpacked version tree.
    static QString programIn(const QString& versionTree);
    static constexpr const char* programPath = "bin/corvane";

    // A new, private staging folder beside the versions; empty on failure.
    QString makeStaging() const;
    // Removes staging folders left by an earlier run.
    void removeStaleStaging() const;

    // Moves the unpacked `tree` to versions/<version>, points `current` at it
    // with one rename, and removes versions other than it and the one that
    // was current (kept for one rollback). Absent on success, else why not.
    std::optional<QString> install(const QString& tree, const QString& version) const;

    // Points `current` at versions/<version> with one rename (a new link
    // renamed over the old), so it always names a whole version, never none.
    static std::optional<QString> pointCurrentAt(const QString& root, const QString& version);

    // The folder name a version may have: no path separators, no dot names.
    static bool isSafeVersionName(const QString& version);

private:
    Installation(QString root, QString runningVersion)
        : m_root(std::move(root)), m_runningVersion(std::move(runningVersion))
    {
    }

    QString m_root;
    QString m_runningVersion;
};

} // namespace corvane
