#pragma once

#include <QString>

namespace corvane {

// A server host key as ssh prints it: the key type and the key blob in base64.
struct HostKey {
    QString algorithm;
    QString base64;

    friend bool operator==(const HostKey&, const HostKey&) = default;
};

} // namespace corvane
