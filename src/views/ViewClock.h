#pragma once

#include <QDateTime>
#include <functional>

namespace corvane {

// Where the views read the time for ages, countdowns and the activity line;
// tests put in their own.
struct ViewClock {
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace corvane
