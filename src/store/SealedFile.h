#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <exception>
#include <optional>

namespace corvane {

// A 256-bit AES key. Wiped from memory when dropped.
class SymmetricKey {
public:
    static constexpr qsizetype size = 32;

    // Absent unless the bytes are exactly 32.
    static std::optional<SymmetricKey> fromBytes(const QByteArray& bytes);
    // Fresh from the secure random source; throws std::runtime_error if it has none.
    static SymmetricKey random();

    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey();

    const unsigned char* data() const { return m_bytes.data(); }
    QByteArray bytes() const;

    friend bool operator==(const SymmetricKey&, const SymmetricKey&) = default;

private:
    SymmetricKey() = default;
    std::array<unsigned char, size> m_bytes{};
};

// One file sealed with AES-256-GCM: nonce (12 bytes), ciphertext, tag (16
// bytes), nothing else. Written atomically with mode 600; a file that cannot
// be opened is moved aside rather than deleted.
struct SealedFile {
    // The bytes are not a sealed box, or the box does not open with the key.
    class Failure : public std::exception {
    public:
        enum Case { cannotOpen };
        explicit Failure(Case which = cannotOpen) : m_case(which) {}
        Case which() const { return m_case; }
        const char* what() const noexcept override;

    private:
        Case m_case;
    };

    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype tagSize = 16;

    QString url;

    explicit SealedFile(QString path) : url(std::move(path)) {}

    // Throws Failure.
    static QByteArray seal(const QByteArray& data, const SymmetricKey& key);
    static QByteArray open(const QByteArray& sealed, const SymmetricKey& key);

    // Reads the whole file and opens it; throws FileSystemError or Failure.
    QByteArray read(const SymmetricKey& key) const;
    // Seals and replaces the file; throws Failure or FileSystemError, leaving any
    // earlier file as it was.
    void write(const QByteArray& data, const SymmetricKey& key) const;
    // Moves the file to "<name>.unreadable-<local time to the millisecond>.<extension>"
    // in the same folder, with "-2", "-3"… after the time when that name is
    // taken, and returns that path. Never replaces a file; throws FileSystemError.
    QString setAside(const QDateTime& now) const;
};

} // namespace corvane
