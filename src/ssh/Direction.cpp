/*
 * Turns each tunnel direction into a fixed word and back; the way back compares the text with
 * directionText() of every direction, so both ways share one set of words and case matters.
 */
#include "ssh/Direction.h"

namespace corvane {

QString directionText(Direction direction)
{
    switch (direction) {
    case Direction::forward:
        return QStringLiteral("forward");
    case Direction::reverse:
        return QStringLiteral("reverse");
    case Direction::socks:
        return QStringLiteral("socks");
    case Direction::reverseSocks:
        return QStringLiteral("reverseSocks");
    }
    return {};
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
