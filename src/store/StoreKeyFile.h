#pragma once

#include "language/Phrase.h"
#include "store/SealedFile.h"

#include <QString>
#include <optional>

namespace corvane {

// The store's key in a file, for a machine where no keyring answers (a
// server, a small board). Made only on the user's word (`corvane key-file
// create`), readable by the user alone, and refused when anyone else could
// have read or replaced it.
class StoreKeyFile {
public:
    class Failure : public Phrased {
    public:
        explicit Failure(Phrase phrase) : m_phrase(std::move(phrase)) {}
        Phrase phrase() const override { return m_phrase; }

    private:
        Phrase m_phrase;
    };

    // <configuration folder>/store.key
    static QString defaultPath();

    // Absent when there is no file. Throws Failure when it is there but
    // not the user's alone, or holds no key.
    static std::optional<SymmetricKey> read(const QString& path);
    // Writes `key` as a new file of the user's alone; never replaces one.
    // Throws Failure.
    static void create(const QString& path, const SymmetricKey& key);
};

} // namespace corvane
