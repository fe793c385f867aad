/*
 * Checks, stores and shows a tunnel's settings. JSON becomes an Entry through fromJson(), which
 * tests the shape of the record but not whether its values can be used; isComplete() decides that
 * afterwards. A Draft holds the same settings as editable text: problems() names the fields that
 * are wrong, and entry() builds an Entry only when there are none. Both paths share the same name,
 * address and port checks, and both store loopback as an empty `listen`. A record with an unknown
 * direction or login is carried along as its original object.
 */
#include "engine/Entry.h"

#include "language/PlainText.h"
#include "ssh/SSHKey.h"

#include <QHostAddress>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

// Takes the wide value from Draft::port(), so that a huge number is tested before it is narrowed
// to int.
bool inPortRange(std::optional<qint64> port)
{
    return port && *port >= 1 && *port <= 65535;
}

bool inPortRange(std::optional<int> port)
{
    return port && *port >= 1 && *port <= 65535;
}

QString portText(std::optional<int> port)
{
    return port ? QString::number(*port) : QString();
}

// A JSON number that holds a whole value within int's range.
std::optional<int> wholeNumber(const QJsonValue& value, bool* ok)
{
    // A missing field and an explicit null both mean unset, and neither touches `ok`.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double d = value.toDouble();
    if (!value.isDouble() || std::trunc(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max()) {
        *ok = false;
        return std::nullopt;
    }
    return int(d);
}

std::optional<QString> requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Takes only the plain 8-4-4-4-12 form in hex digits, without braces. It comes before
// QUuid::fromString(), which would answer unreadable text with a null id instead of an error.
bool isUuidText(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return false;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// What every name refuses; `refused` adds the characters of its kind.
bool isNameWithout(const QString& text, QStringView refused)
{
    // A leading dash could be read as an option on a command line.
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')))
        return false;
    // QChar::isSpace is the White_Space property, which takes in every line
    // break (LF, VT, FF, CR, NEL, LS, PS).
    for (QChar c : text) {
        if (c.isSpace() || refused.contains(c))
            return false;
    }
    return !plainText::hasControls(text);
}

} // namespace

// Colons pass here, so that a server can be a bare IPv6 address; isTargetHost() is stricter about
// them.
bool Entry::isName(const QString& text)
{
    return isNameWithout(text, u"'`\"$\\;&<>|(){}");
}

bool Entry::isUserName(const QString& text)
{
    return isNameWithout(text, u"'`\";&<>|(){}") && !text.endsWith(QLatin1Char('\\'));
}

namespace {

bool isAddress(const QString& text)
{
    // QHostAddress also takes a scope ("fe80::1%eth0"), which ssh's specs
    // would read as a port separator.
    QHostAddress address;
    return !text.contains(QLatin1Char('%')) && address.setAddress(text);
}

// A name keeps to one line and shows no hidden characters.
bool isEntryName(const QString& text)
{
    // The text must already be trimmed, as Draft does before it asks. Plain spaces inside are
    // fine; tabs and other kinds of space are not.
    return !text.isEmpty() && text.size() <= 100 && !plainText::hasControls(text) &&
           text == trimmedSpaces(text) && std::none_of(text.cbegin(), text.cend(), [](QChar c) {
               return c.isSpace() && c != u' ';
           });
}

} // namespace

bool Entry::isTargetHost(const QString& text)
{
    // A colon is allowed only in a real address: "::1" passes, "db:5432" does not, since the port
    // has its own field.
    return isAddress(text) || (isName(text) && !text.contains(QLatin1Char(':')));
}

bool Entry::isListen(const QString& text)
{
    // "loopback" is not taken here: fromJson() and storedListen() turn it into an empty text
    // first.
    return text == QLatin1String("all") || isAddress(text);
}

QString Entry::nameKey(const QString& name)
{
    // Two names with the same key count as the same name, so "Web" and " web" clash.
    return trimmedSpaces(name).toCaseFolded();
}

QString Entry::bracketed(const QString& host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

QString loginText(Login login)
{
    return login == Login::ssh ? QStringLiteral("ssh") : QStringLiteral("key");
}

std::optional<Login> loginFromText(const QString& text)
{
    if (text == QLatin1String("key"))
        return Login::key;
    if (text == QLatin1String("ssh"))
        return Login::ssh;
    // An unknown text is told apart from a missing field by the caller: fromJson() keeps such a
    // record as foreign.
    return std::nullopt;
}

// Whether the entry has all it needs to run. Empty optional fields are fine, but one that is
// filled in must be valid, since fromJson() lets bad values through.
bool Entry::isComplete() const
{
    if (isForeign())
        return false;
    if (!isName(server))
        return false;
    if (!user.isEmpty() && !isUserName(user))
        return false;
    // Only the ports this direction uses are looked at; a leftover value in the other one does not
    // matter.
    if ((usesLocalPort(direction) && !inPortRange(localPort)) ||
        (usesRemotePort(direction) && !inPortRange(remotePort)))
        return false;
    if (!name.isEmpty() && !isEntryName(name))
        return false;
    if ((!targetHost.isEmpty() && !isTargetHost(targetHost)) ||
        (!listen.isEmpty() && !isListen(listen)))
        return false;
    // A stored ssh port out of range would only ever make ssh say "Bad port".
    if (sshPort && !inPortRange(sshPort))
        return false;
    if (login == Login::ssh)
        return true;
    try {
        // Parsed only to see whether it throws; the result is dropped.
        SSHKey::parse(privateKey);
    } catch (const SSHKey::Failure&) {
        return false;
    }
    return true;
}

QString Entry::portsLine() const
{
    const QString dash(QChar(0x2014));
    const auto number = [&](std::optional<int> port) {
        return port ? QString::number(*port) : dash;
    };
    // The listening end carries its address when it is not loopback, the
    // far end its target when that is not localhost.
    const auto listening = [&](std::optional<int> port) -> QString {
        if (listen.isEmpty())
            return number(port);
        return (listensEverywhere() ? QStringLiteral("*") : bracketed(listen)) + QLatin1Char(':') +
               number(port);
    };
    const auto far = [&](std::optional<int> port) -> QString {
        if (targetHost.isEmpty())
            return number(port);
        return bracketed(targetHost) + QLatin1Char(':') + number(port);
    };
    const QString right = QStringLiteral(" \u2192 ");
    const QString left = QStringLiteral(" \u2190 ");
    switch (direction) {
    case Direction::forward:
        return listening(localPort) + right + far(remotePort);
    case Direction::reverse:
        return far(localPort) + left + listening(remotePort);
    case Direction::socks:
        return QStringLiteral("SOCKS ") + listening(localPort);
    case Direction::reverseSocks:
        return QStringLiteral("SOCKS") + left + listening(remotePort);
    }
    // Reached only by a direction outside the four cases above.
    return {};
}

QJsonObject Entry::toJson() const
{
    // Goes out as the object that came in, with the fields this code does not know.
    if (isForeign())
        return foreign;
    QJsonObject object;
    object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces));
    // Left out when unset, so that a record without them reads as before.
    if (!name.isEmpty())
        object.insert(QStringLiteral("name"), name);
    if (!targetHost.isEmpty())
        object.insert(QStringLiteral("targetHost"), targetHost);
    if (!listen.isEmpty())
        object.insert(QStringLiteral("listen"), listen);
    object.insert(QStringLiteral("server"), server);
    if (sshPort)
        object.insert(QStringLiteral("sshPort"), *sshPort);
    object.insert(QStringLiteral("user"), user);
    object.insert(QStringLiteral("direction"), directionText(direction));
    if (localPort)
        object.insert(QStringLiteral("localPort"), *localPort);
    if (remotePort)
        object.insert(QStringLiteral("remotePort"), *remotePort);
    // A key login is what a record without the field means.
    if (login != Login::key)
        object.insert(QStringLiteral("login"), loginText(login));
    object.insert(QStringLiteral("privateKey"), privateKey);
    return object;
}

// Answers nothing when the record is malformed. The order matters: the id and direction must be
// readable first, then an unknown direction or login makes the entry foreign, and only a record
// known in full has to meet the stricter checks below.
std::optional<Entry> Entry::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = requiredString(object, QStringLiteral("id"));
    const auto direction = requiredString(object, QStringLiteral("direction"));
    if (!id || !direction || !isUuidText(*id))
        return std::nullopt;

    const QJsonValue loginValue = object.value(QStringLiteral("login"));
    if (!loginValue.isUndefined() && !loginValue.isString())
        return std::nullopt;
    // A missing login means a key, matching toJson(), which leaves it out. A text that is not
    // known gives an empty value and leads to the foreign branch.
    const std::optional<Login> login = loginValue.isUndefined()
                                           ? std::optional<Login>(Login::key)
                                           : loginFromText(loginValue.toString());
    if (!directionFromText(*direction) || !login) {
        // Made by a newer version: kept whole, never run, never rewritten.
        Entry entry;
        entry.id = QUuid::fromString(*id);
        // Copied only so the entry can be recognised; a field that is missing or no string becomes
        // empty. toJson() writes `foreign`, not these.
        entry.server = object.value(QStringLiteral("server")).toString();
        entry.user = object.value(QStringLiteral("user")).toString();
        entry.name = object.value(QStringLiteral("name")).toString();
        entry.foreign = object;
        return entry;
    }

    const auto server = requiredString(object, QStringLiteral("server"));
    const auto user = requiredString(object, QStringLiteral("user"));
    const auto privateKey = requiredString(object, QStringLiteral("privateKey"));
    // These must be present but may be empty, as toJson() writes them even then.
    if (!server || !user || !privateKey)
        return std::nullopt;

    Entry entry;
    entry.id = QUuid::fromString(*id);
    entry.server = *server;
    entry.user = *user;
    entry.privateKey = *privateKey;
    entry.login = *login;
    const auto parsedDirection = directionFromText(*direction);
    if (!parsedDirection)
        return std::nullopt;
    entry.direction = *parsedDirection;

    // Each key is paired with the member it fills. A missing key leaves the member empty, while a
    // value of another type refuses the whole record.
    for (const auto& [key, field] : {std::pair{QStringLiteral("name"), &entry.name},
                                     std::pair{QStringLiteral("targetHost"), &entry.targetHost},
                                     std::pair{QStringLiteral("listen"), &entry.listen}}) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            continue;
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    // Loopback is the default, written as nothing.
    if (entry.listen == QLatin1String("loopback"))
        entry.listen.clear();

    // One flag serves all three ports: wholeNumber() only ever clears it, so a bad first value is
    // still noticed after the third.
    bool ok = true;
    entry.sshPort = wholeNumber(object.value(QStringLiteral("sshPort")), &ok);
    entry.localPort = wholeNumber(object.value(QStringLiteral("localPort")), &ok);
    entry.remotePort = wholeNumber(object.value(QStringLiteral("remotePort")), &ok);
    if (!ok)
        return std::nullopt;
    return entry;
}

QJsonArray Entry::listToJson(const QList<Entry>& entries)
{
    QJsonArray array;
    for (const Entry& entry : entries)
        array.append(entry.toJson());
    return array;
}

std::optional<QList<Entry>> Entry::listFromJson(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<Entry> entries;
    for (const QJsonValue& item : value.toArray()) {
        auto entry = fromJson(item);
        // One bad record refuses the whole list, so the caller never mistakes a part of it for
        // everything. An empty array is a valid, empty list.
        if (!entry)
            return std::nullopt;
        entries.append(std::move(*entry));
    }
    return entries;
}

// Ports become text, an unset one an empty field. The id is not taken over; entry() is given one.
Draft::Draft(const Entry& entry)
    : name(entry.name), server(entry.server), sshPort(portText(entry.sshPort)), user(entry.user),
      direction(entry.direction), localPort(portText(entry.localPort)),
      remotePort(portText(entry.remotePort)), targetHost(entry.targetHost), listen(entry.listen),
      login(entry.login), privateKey(entry.privateKey)
{
}

namespace {

// The target as stored: trimmed, an IPv6 address without the brackets a
// user may have typed.
QString storedHost(const QString& text)
{
    QString host = trimmedSpaces(text);
    // "[::1]" becomes "::1". The size test leaves a bare "[]" as it is, to be refused by the
    // checks rather than taken as empty.
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

QString storedListen(const QString& text)
{
    const QString listen = storedHost(text);
    // The same rule as in fromJson(), so a typed "loopback" and an untouched field are stored
    // alike.
    return listen == QLatin1String("loopback") ? QString() : listen;
}

} // namespace

// Reads a whole number with an optional sign, without judging its range: "+22" gives 22 and "-5"
// gives -5, which inPortRange() then refuses. Empty text, a sign alone, other characters and
// overflow give nothing.
std::optional<qint64> Draft::port(const QString& text)
{
    const QString trimmed = trimmedSpaces(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    if (trimmed.at(0) == QLatin1Char('+') || trimmed.at(0) == QLatin1Char('-'))
        i = 1;
    if (i == trimmed.size())
        return std::nullopt;
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        const QChar c = trimmed.at(j);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    // Accumulate towards the negative end, which holds one more value.
    const bool negative = trimmed.at(0) == QLatin1Char('-');
    qint64 value = 0;
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        const int digit = trimmed.at(j).unicode() - '0';
        // Tests before multiplying, as signed overflow is undefined. The division rounds towards
        // zero: with -922337203685477580 so far, a digit 8 just reaches the minimum and passes,
        // while a 9 is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        // "22" goes 0, -2, -22 and is turned round at the end.
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so negating it would overflow.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

// Empty fields are no problem here, so a half-filled draft can still be kept; isComplete() is what
// notices a missing server or port. `takenNames` must leave out the entry's own name, or it would
// clash with itself.
QSet<Draft::Field> Draft::problems(const QStringList& takenNames) const
{
    QSet<Field> found;
    const QString trimmedName = trimmedSpaces(name);
    if (!trimmedName.isEmpty()) {
        const QString key = Entry::nameKey(trimmedName);
        if (!isEntryName(trimmedName) ||
            std::any_of(takenNames.cbegin(), takenNames.cend(),
                        [&](const QString& taken) { return Entry::nameKey(taken) == key; }))
            found.insert(Field::name);
    }
    // A field the kind does not use is hidden, so it cannot hold a problem;
    // entry() leaves out what it cannot keep.
    const QString target = storedHost(targetHost);
    if (!isSocks(direction) && !target.isEmpty() && !Entry::isTargetHost(target))
        found.insert(Field::targetHost);
    const QString listenText = storedListen(listen);
    if (!listenText.isEmpty() && !Entry::isListen(listenText))
        found.insert(Field::listen);
    const QString trimmedServer = trimmedSpaces(server);
    if (!trimmedServer.isEmpty() && !Entry::isName(trimmedServer))
        found.insert(Field::server);
    const QString trimmedUser = trimmedSpaces(user);
    if (!trimmedUser.isEmpty() && !Entry::isUserName(trimmedUser))
        found.insert(Field::user);
    const std::pair<Field, const QString*> ports[] = {{Field::sshPort, &sshPort},
                                                      {Field::localPort, &localPort},
                                                      {Field::remotePort, &remotePort}};
    for (const auto& [field, text] : ports) {
        // The ssh port counts for every direction, the other two only where the direction uses
        // them.
        const bool used = (field != Field::localPort || usesLocalPort(direction)) &&
                          (field != Field::remotePort || usesRemotePort(direction));
        // "abc" gives no number, "0" and "70000" give one out of range; all three end up as a
        // problem.
        if (used && !trimmedSpaces(*text).isEmpty() && !inPortRange(port(*text)))
            found.insert(field);
    }
    return found;
}

std::optional<Entry> Draft::entry(const QUuid& id) const
{
    // No taken names are passed, so a caller that wants names to be unique has to call problems()
    // with them first.
    if (!problems().isEmpty())
        return std::nullopt;
    const auto asPort = [](const QString& text) -> std::optional<int> {
        const auto value = port(text);
        // Only a port the direction does not use can still be bad here; it is stored as unset.
        return inPortRange(value) ? std::optional<int>(int(*value)) : std::nullopt;
    };
    Entry result;
    result.id = id;
    result.name = trimmedSpaces(name);
    result.targetHost = storedHost(targetHost);
    // A bad target gets this far only with a SOCKS direction, where problems() does not look at
    // it. A valid one is kept, so it is still there if the direction is changed back.
    if (!Entry::isTargetHost(result.targetHost))
        result.targetHost.clear();
    result.listen = storedListen(listen);
    result.server = trimmedSpaces(server);
    result.sshPort = asPort(sshPort);
    result.user = trimmedSpaces(user);
    result.direction = direction;
    result.localPort = asPort(localPort);
    result.remotePort = asPort(remotePort);
    result.login = login;
    // An ssh login keeps no key of its own.
    result.privateKey = login == Login::ssh ? QString() : privateKey;
    return result;
}

} // namespace corvane
