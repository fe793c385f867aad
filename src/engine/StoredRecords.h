#pragma once

#include "engine/Entry.h"
#include "engine/Settings.h"
#include "store/Store.h"

#include <QList>

namespace corvane {

// The list of entries is stored through Entry's list forms; settings use the
// store's default, their own toJson/fromJson.
template <> struct StoredRecord<QList<Entry>> {
    static QJsonValue toJson(const QList<Entry>& value) { return Entry::listToJson(value); }
    static std::optional<QList<Entry>> fromJson(const QJsonValue& json)
    {
        return Entry::listFromJson(json);
    }
};

} // namespace corvane
