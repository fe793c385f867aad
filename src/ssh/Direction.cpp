#include "ssh/Direction.h"

namespace corvane {

QString directionText(Direction direction)
{
    return direction == Direction::forward ? QStringLiteral("forward") : QStringLiteral("reverse");
}

std::optional<Direction> directionFromText(const QString& text)
{
    for (Direction d : allDirections()) {
        if (directionText(d) == text)
            return d;
    }
    return std::nullopt;
}

} // namespace corvane
