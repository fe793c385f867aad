// The decrypted contents of the entries and settings files, decoded as the
// store decodes them: whatever is accepted comes back the same after saving.
#include "FuzzInput.h"
#include "engine/Entry.h"
#include "engine/Settings.h"

#include <QJsonDocument>

using namespace corvane;
using namespace corvane::fuzz;

// Input that is not JSON ends the run early. The rest is offered to the entry list decoder, the
// single entry decoder and the settings decoder in turn, and whatever one of them accepts is
// encoded and decoded again for comparison.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes(data, size), &error);
    if (error.error != QJsonParseError::NoError)
        return 0;
    // A document that is not an array is passed on as an object.
    const QJsonValue json =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());

    if (const auto entries = Entry::listFromJson(json)) {
        const QJsonArray saved = Entry::listToJson(*entries);
        // Going through the written bytes, not just the JSON values, also covers what number and
        // string formatting could change.
        const QByteArray written = QJsonDocument(saved).toJson();
        require(Entry::listFromJson(QJsonDocument::fromJson(written).array()) == entries,
                "entries read back the same after saving");
        for (const Entry& entry : *entries) {
            entry.isComplete();
            entry.portsLine();
            Draft(entry).problems();
        }
    }
    if (json.isArray()) {
        // Each item is tried by itself, so an entry is still checked when the list as a whole was
        // refused.
        for (const QJsonValue& item : json.toArray()) {
            if (const auto entry = Entry::fromJson(item))
                require(Entry::fromJson(entry->toJson()) == entry, "an entry reads back the same");
        }
    }
    if (const auto settings = Settings::fromJson(json)) {
        // Settings are saved as an object, so the written text is read back with object().
        const QByteArray written = QJsonDocument(settings->toJson()).toJson();
        require(Settings::fromJson(QJsonDocument::fromJson(written).object()) == settings,
                "settings read back the same after saving");
    }
    return 0;
}
