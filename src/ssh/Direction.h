#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// The shape of a tunnel: a port here leading to a target the server reaches
// (ssh -L), a port at the server's end leading back to a target here (ssh -R),
// a SOCKS proxy here whose connections leave from the server (ssh -D), or one
// at the server's end whose connections leave from here (ssh -R port).
enum class Direction { forward, reverse, socks, reverseSocks };

QString directionText(Direction direction);
std::optional<Direction> directionFromText(const QString& text);
inline const QList<Direction>& allDirections()
{
    static const QList<Direction> all{Direction::forward, Direction::reverse, Direction::socks,
                                      Direction::reverseSocks};
    return all;
}

// Whether the tunnel's listening end is on this computer (forward, socks)
// rather than at the server.
inline bool listensHere(Direction direction)
{
    return direction == Direction::forward || direction == Direction::socks;
}
inline bool isSocks(Direction direction)
{
    return direction == Direction::socks || direction == Direction::reverseSocks;
}
// Which ports a kind uses: a SOCKS proxy has only the one it listens on.
inline bool usesLocalPort(Direction direction)
{
    return direction != Direction::reverseSocks;
}
inline bool usesRemotePort(Direction direction)
{
    return direction != Direction::socks;
}

} // namespace corvane
