#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The entry point every fuzz target defines; libFuzzer calls it, and so does
// the corpus replay of the ordinary build.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace corvane::fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken invariant is a finding like a crash: aborting makes libFuzzer keep
// the input and makes the replay fail.
inline void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// One private folder for the whole run, for targets whose function reads files.
inline QString scratchFolder()
{
    static QTemporaryDir folder;
    require(folder.isValid(), "a scratch folder");
    return folder.path();
}

} // namespace corvane::fuzz
