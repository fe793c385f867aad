#pragma once

#include "store/SealedFile.h"

#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace corvane {

// How a record becomes JSON and back: by default through the type's own
// toJson/fromJson; a record type may specialise this where it is defined.
template <typename Record> struct StoredRecord {
    static QJsonValue toJson(const Record& value) { return value.toJson(); }
    static std::optional<Record> fromJson(const QJsonValue& json) { return Record::fromJson(json); }
};

// The application's records, each in its own sealed file "<name>.sealed" in
// one folder. A file that cannot be read is set aside and the record's
// default used, so a damaged file never stops the application. One that cannot
// even be set aside stays, and saving that record fails while it is there, so
// it is never lost to a save. Main thread only.
class Store {
public:
    Store(QString directory, SymmetricKey key);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // "$XDG_DATA_HOME/Corvane", the data home defaulting to ~/.local/share.
    static QString defaultDirectory();

    const QString& directory() const { return m_directory; }
    const SymmetricKey& key() const { return m_key; }
    // Where the files set aside during this run's loads went, in order.
    const QStringList& setAside() const { return m_setAside; }

    QString fileOf(const QString& name) const;

    // The stored record, or the fallback when there is none or it cannot be read.
    template <typename Record> Record load(const QString& name, const Record& fallback)
    {
        std::optional<Record> value;
        loadJson(name, [&value](const QJsonValue& json) {
            value = StoredRecord<Record>::fromJson(json);
            return value.has_value();
        });
        return value ? *value : fallback;
    }

    // Throws FileSystemError (also over an unreadable file that could not be
    // set aside), SealedFile::Failure or std::invalid_argument.
    template <typename Record> void save(const QString& name, const Record& value)
    {
        saveJson(name, StoredRecord<Record>::toJson(value));
    }

private:
    void loadJson(const QString& name, const std::function<bool(const QJsonValue&)>& decode);
    void saveJson(const QString& name, const QJsonValue& json);

    QString m_directory;
    SymmetricKey m_key;
    QStringList m_setAside;
    // Records whose unreadable file could not be set aside.
    QSet<QString> m_stuck;
};

} // namespace corvane
