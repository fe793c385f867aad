#pragma once

#include "engine/Activity.h"
#include "engine/Entry.h"
#include "engine/Settings.h"
#include "engine/StoredRecords.h"
#include "engine/TunnelRunner.h"
#include "engine/TunnelServices.h"
#include "engine/TunnelState.h"
#include "language/Phrase.h"
#include "platform/LoginItem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>

namespace corvane {

// The one object the interface observes and drives: the saved entries and
// their pending edits, the selection, the settings, every tunnel's state and
// activity, the bulk caption and the notice line, and the summaries built
// from them. It owns the store, the shared services and one runner per entry
// that has been started. Main thread only.
//
// Observing: `aboutToChange()` comes right before any observable property
// changes and `changed()` right after, once per property change and only when
// the value really differs. Views re-render on `changed()`; `aboutToChange()`
// is for observers that must see the old values.
class AppModel : public QObject {
    Q_OBJECT
public:
    enum class Bulk { connecting, disconnecting, reconnecting };
    // The caption shown while a bulk operation runs, in the interface language.
    static QString label(Bulk bulk);

    using Runners = std::map<QUuid, std::unique_ptr<TunnelRunner>>;

    // Loads entries and settings from `store` (absent: nothing is loaded or
    // saved) and applies the stored language. Without `services` no runner
    // can be made. A null login item means the platform's own. The clock is
    // handed to every runner.
    AppModel(std::unique_ptr<Store> store, std::optional<TunnelServices> services,
             std::unique_ptr<LoginItem> loginItem = LoginItem::system(),
             TunnelClock clock = TunnelClock::system(), QObject* parent = nullptr);
    ~AppModel() override;

    // Observable properties.
    const QList<Entry>& entries() const { return m_entries; }
    const QHash<QUuid, Draft>& drafts() const { return m_drafts; }
    const std::optional<QUuid>& selection() const { return m_selection; }
    const Settings& settings() const { return m_settings; }
    const QHash<QUuid, TunnelState>& states() const { return m_states; }
    const QHash<QUuid, Activity>& activities() const { return m_activities; }
    const std::optional<Bulk>& bulk() const { return m_bulk; }
    const std::optional<Phrase>& notice() const { return m_notice; }
    // For entries with an ssh login: what the user's configuration gives
    // their draft's server, as ssh -G answered lookUpLogin last.
    const QHash<QUuid, SSHConfig::Resolved>& loginSources() const { return m_loginSources; }
    // What ssh asks the user now, oldest first: one per tunnel at most.
    struct Question {
        QUuid entry;
        AskpassServer::Question asked;
        friend bool operator==(const Question&, const Question&) = default;
    };
    const QList<Question>& questions() const { return m_questions; }

    // The three the views write directly. An edit replaces the entry's whole
    // draft; the settings are followed by persistSettings().
    void setSelection(const std::optional<QUuid>& id);
    void setDraft(const QUuid& id, const Draft& draft);
    void setSettings(const Settings& settings);
    void setNotice(const std::optional<Phrase>& notice);

    // A missing id counts as off, and as a fresh activity.
    TunnelState state(const QUuid& id) const;
    Activity activity(const QUuid& id) const;

    Store* store() const { return m_store.get(); }
    const std::optional<TunnelServices>& services() const { return m_services; }
    LoginItem& loginItem() const { return *m_loginItem; }
    // Not observable; the lifecycle reads it at wake, network back and quit.
    const Runners& runners() const { return m_runners; }
    TunnelRunner* runner(const QUuid& id) const;

    // Answers whether the main window should be shown now. Without a window
    // (the headless service) every complete entry is connected.
    bool startUp(bool withWindow = true);
    // Stops every runner without waiting for the children.
    void shutDown();

    void addEntry();
    // Saves `entries` as they are (ids made where missing, names kept unique
    // among all entries), all off, and selects the first; answers their ids.
    QList<QUuid> addEntries(const QList<Entry>& entries);
    // Asks ssh -G about the draft's server; the answer lands in loginSources().
    void lookUpLogin(const QUuid& id);
    std::optional<Entry> entry(const QUuid& id) const;
    Draft draft(const QUuid& id) const;
    // The other entries' names, which the entry's name must not repeat.
    QStringList takenNames(const QUuid& id) const;
    bool isDirty(const QUuid& id) const;
    bool save(const QUuid& id);
    void pasteKey(const QUuid& id, const QString& text);
    void deleteEntry(const QUuid& id);
    void connectTunnel(const QUuid& id);
    void disconnectTunnel(const QUuid& id);
    void connectAll();
    void disconnectAll();
    void restart();
    void trustNewKey(const QUuid& id);
    // Passes the user's answer on and wipes `text`; cancelling stops the tunnel.
    void answerQuestion(quint64 id, QByteArray& text);
    void cancelQuestion(quint64 id);
    void setLanguage(const QString& name);
    // The footer's check box: store the choice, follow it with the login
    // item, and connect everything when switched on.
    void setAutoEnable(bool on);
    // The footer's other check box: desktop notifications on or off, stored.
    void setNotifications(bool on);
    bool persistEntries();
    void persistSettings();

    // Summaries.
    int meantCount() const;
    int connectedCount() const;
    StateColour colour() const;
    QString allLabel() const;
    QString tooltip() const;

Q_SIGNALS:
    void aboutToChange();
    void changed();

private:
    template <typename T> void assign(T& field, const T& value);
    TunnelRunner* runnerFor(const Entry& entry);
    void startRunner(const Entry& entry);
    void settleBulk();

    std::unique_ptr<Store> m_store;
    std::optional<TunnelServices> m_services;
    std::unique_ptr<LoginItem> m_loginItem;
    TunnelClock m_clock;

    QList<Entry> m_entries;
    QHash<QUuid, Draft> m_drafts;
    std::optional<QUuid> m_selection;
    Settings m_settings;
    QHash<QUuid, TunnelState> m_states;
    QHash<QUuid, Activity> m_activities;
    std::optional<Bulk> m_bulk;
    std::optional<Phrase> m_notice;
    QHash<QUuid, SSHConfig::Resolved> m_loginSources;
    QList<Question> m_questions;

    Runners m_runners;
    // Set while a bulk operation runs its own steps.
    bool m_bulkStarting = false;
};

} // namespace corvane
