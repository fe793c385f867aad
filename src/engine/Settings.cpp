/*
 * Turns the settings into a JSON object and back. Writing leaves an unset text out of the object,
 * and reading takes a missing key as unset, so the two directions agree. Reading is all or
 * nothing: one value of the wrong type yields no settings at all, so a caller never receives a
 * half-filled object.
 */
#include "engine/Settings.h"

#include <QJsonValue>

namespace corvane {

namespace {

// Missing or null gives absent; any other non-string fails the document.
bool readOptionalText(const QJsonObject& object, const QString& key, std::optional<QString>* out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        *out = std::nullopt;
        return true;
    }
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

// Writes no key for an unset text, where null would read back the same through readOptionalText.
void writeOptionalText(QJsonObject& object, const QString& key, const std::optional<QString>& text)
{
    if (text)
        object.insert(key, *text);
}

} // namespace

QJsonObject Settings::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("autoEnable"), autoEnable);
    writeOptionalText(object, QStringLiteral("language"), language);
    writeOptionalText(object, QStringLiteral("updateApplyAttempted"), updateApplyAttempted);
    writeOptionalText(object, QStringLiteral("updateApplyFailed"), updateApplyFailed);
    writeOptionalText(object, QStringLiteral("updateFeedIssued"), updateFeedIssued);
    object.insert(QStringLiteral("notifications"), notifications);
    return object;
}

std::optional<Settings> Settings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue autoEnable = object.value(QStringLiteral("autoEnable"));
    if (!autoEnable.isBool())
        return std::nullopt;
    Settings settings;
    settings.autoEnable = autoEnable.toBool();
    if (!readOptionalText(object, QStringLiteral("language"), &settings.language) ||
        !readOptionalText(object, QStringLiteral("updateApplyAttempted"),
                          &settings.updateApplyAttempted) ||
        !readOptionalText(object, QStringLiteral("updateApplyFailed"),
                          &settings.updateApplyFailed) ||
        !readOptionalText(object, QStringLiteral("updateFeedIssued"), &settings.updateFeedIssued))
        return std::nullopt;
    const QJsonValue notifications = object.value(QStringLiteral("notifications"));
    // A missing key passes, but null does not: it is neither undefined nor a bool, so it fails the
    // document, unlike a null text above.
    if (!notifications.isUndefined() && !notifications.isBool())
        return std::nullopt;
    // The default true can apply only to the missing key, as other non-bools were turned away just
    // before.
    settings.notifications = notifications.toBool(true);
    return settings;
}

} // namespace corvane
