#pragma once

#include <QString>
#include <optional>

namespace corvane {

// Unpacks a release archive (a tar, xz-compressed or not) with libarchive
// into a new version folder, refusing anything that could reach outside it.
class ReleaseArchive {
public:
    ReleaseArchive() = delete;

    // Every entry lies under one top folder, which is dropped: its contents
    // land in `destination`, which must not exist yet. Refused: any
    // compression but xz (named when known), absolute paths, "..", entries
    // through a link, links or hard links leading outside, devices, FIFOs
    // and sockets, duplicates, and an archive without the program at
    // `program` (relative to the top folder). Absent on success, else why
    // (English, naming the entry); on failure `destination` is removed again.
    static std::optional<QString> unpack(const QString& archive, const QString& destination,
                                         const QString& program);

    static constexpr qint64 maximumUnpackedBytes = qint64(1) << 30;
    static constexpr int maximumEntries = 100000;
};

} // namespace corvane
