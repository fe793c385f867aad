#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// Which way a tunnel runs: a port here leading to the server's end (ssh -L),
// or a port at the server's end leading back here (ssh -R).
enum class Direction { forward, reverse };

QString directionText(Direction direction);
std::optional<Direction> directionFromText(const QString& text);
inline const QList<Direction>& allDirections()
{
    static const QList<Direction> all{Direction::forward, Direction::reverse};
    return all;
}

} // namespace corvane
