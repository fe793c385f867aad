#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace corvane {

// The application's few stored choices.
struct Settings {
    bool autoEnable = false;
    std::optional<QString> language;
    std::optional<QString> updateApplyAttempted;
    std::optional<QString> updateApplyFailed;
    // The issue time (ISO 8601, UTC) of the newest signed update feed taken:
    // an older one is never taken again.
    std::optional<QString> updateFeedIssued;
    // Desktop notifications about tunnels; files from before it had none, so on.
    bool notifications = true;

    friend bool operator==(const Settings&, const Settings&) = default;

    QJsonObject toJson() const;
    // Absent when "autoEnable" is missing or a value has the wrong type.
    static std::optional<Settings> fromJson(const QJsonValue& value);
};

} // namespace corvane
