/*
 * Offers the tunnel directions as segments and converts between a segment's index and a Direction.
 * The order of allDirections() is that mapping: names, texts, lookups and the outgoing signal go
 * by it, so it must stay the same while a chooser exists. retranslate() runs at construction and
 * again whenever the owner wants the words refreshed.
 */
#include "views/DirectionChooser.h"

#include "language/Language.h"

#include <QAbstractButton>

namespace corvane {

namespace {

QStringList segmentNames()
{
    QStringList names;
    for (Direction d : allDirections())
        names.append(directionText(d));
    return names;
}

} // namespace

DirectionChooser::DirectionChooser(QWidget* parent)
    : SegmentedChoice(segmentNames(), int(allDirections().size()), parent)
{
    QObject::connect(this, &SegmentedChoice::chosen, this,
                     [this](int index) { Q_EMIT directionChosen(allDirections().at(index)); });
    retranslate();
    setDirection(Direction::forward);
}

Direction DirectionChooser::direction() const
{
    // With no segment current the index is negative, and forward stands in for it rather than a
    // lookup outside the list.
    const int index = current();
    return index < 0 ? Direction::forward : allDirections().at(index);
}

void DirectionChooser::setDirection(Direction direction)
{
    setCurrent(int(allDirections().indexOf(direction)));
}

void DirectionChooser::retranslate()
{
    setLabel(Language::say(QStringLiteral("Direction")));
    struct Words {
        const char* text;
        const char* tip;
    };
    const auto words = [](Direction d) -> Words {
        switch (d) {
        case Direction::forward:
            return {"Forward", "A port on this computer that leads to a host the server reaches "
                               "(ssh -L)"};
        case Direction::reverse:
            return {"Reverse", "A port on the server that leads to a host this computer reaches "
                               "(ssh -R)"};
        case Direction::socks:
            return {"SOCKS", "A SOCKS proxy on this computer whose connections leave from the "
                             "server (ssh -D)"};
        case Direction::reverseSocks:
            break;
        }
        return {"Reverse SOCKS", "A SOCKS proxy on the server whose connections leave from this "
                                 "computer (ssh -R)"};
    };
    QStringList texts;
    for (Direction d : allDirections()) {
        const Words w = words(d);
        texts << Language::say(QString::fromLatin1(w.text));
        const QString tip = Language::say(QString::fromLatin1(w.tip));
        // EntryDetail calls this on every render, and setToolTip() sends an event even when the
        // text is the same.
        if (segment(d)->toolTip() != tip)
            segment(d)->setToolTip(tip);
    }
    setTexts(texts);
}

QAbstractButton* DirectionChooser::segment(Direction direction) const
{
    // The qualified name is needed, because this overload hides the base's segment(int).
    return SegmentedChoice::segment(int(allDirections().indexOf(direction)));
}

QSize DirectionChooser::sizeHint() const
{
    // expandedTo() takes the larger of each dimension: 150 wide becomes 170, 230 stays 230, and
    // the 0 leaves the layout's height alone.
    return QWidget::sizeHint().expandedTo(QSize(frameWidth, 0));
}

QSize DirectionChooser::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().expandedTo(QSize(frameWidth, 0));
}

} // namespace corvane
