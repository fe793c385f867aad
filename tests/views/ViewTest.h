#pragma once

// A fixture for the view tests: a model with a real store in a private HOME,
// shared services without a key agent (so no ssh ever starts), and a way to
// put an entry into any state or activity as if its runner had got there.
#include "app/AppModel.h"
#include "engine/TunnelRunner.h"
#include "language/Language.h"
#include "platform/LoginItem.h"
#include "ssh/SSHKey.h"
#include "store/SealedFile.h"
#include "engine/StoredRecords.h"
#include "support/FakePlatform.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QWidget>
#include <gtest/gtest.h>

namespace corvane::test {

class ViewTest : public HomeTest {
protected:
    void TearDown() override { model.reset(); }

    // The model over whatever `stored` holds.
    AppModel& make(const QList<Entry>& stored = {})
    {
        auto store = std::make_unique<Store>(home.dataHome() + QStringLiteral("/Corvane"), key);
        if (!stored.isEmpty())
            store->save(QStringLiteral("entries"), stored);
        TunnelServices services;
        services.knownHosts.file = home.root() + QStringLiteral("/known_hosts");
        services.sshConfig = home.root() + QStringLiteral("/ssh_config");
        model = std::make_unique<AppModel>(std::move(store), services,
                                           std::make_unique<FakeLoginItem>(login),
                                           TunnelClock::system());
        return *model;
    }

    static Entry complete(const QString& server = QStringLiteral("db.example.com"),
                          Direction direction = Direction::forward)
    {
        Entry e;
        e.id = QUuid::createUuid();
        e.server = server;
        e.user = QStringLiteral("deploy");
        e.direction = direction;
        e.localPort = 5432;
        e.remotePort = 5432;
        e.privateKey = SSHKey::generate(QStringLiteral("view@test")).pem;
        return e;
    }

    // The entry's runner reports `state` (and the model takes it over).
    void setState(const QUuid& id, const TunnelState& state)
    {
        if (!model->runner(id))
            model->connectTunnel(id);
        TunnelRunner* r = model->runner(id);
        ASSERT_NE(r, nullptr) << "the entry is not complete";
        r->onChange(state);
    }

    void setActivity(const QUuid& id, const Activity& activity)
    {
        if (!model->runner(id))
            model->connectTunnel(id);
        TunnelRunner* r = model->runner(id);
        ASSERT_NE(r, nullptr) << "the entry is not complete";
        r->onActivity(activity);
    }

    // QSettings keeps the first configuration folder it sees; point it at
    // this test's own, so no remembered window frame comes in or leaks out.
    void useOwnSettings()
    {
        if (QCoreApplication::organizationName().isEmpty())
            QCoreApplication::setOrganizationName(QStringLiteral("corvane"));
        if (QCoreApplication::applicationName().isEmpty())
            QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.configHome());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.configHome());
    }

    // Saves a picture of `widget` under the build folder's screenshots.
    static QString screenshot(QWidget& widget, const QString& name)
    {
        QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOTS));
        const QString path = QStringLiteral(CORVANE_SCREENSHOTS "/") + name + QStringLiteral(".png");
        widget.grab().save(path);
        return path;
    }

    SymmetricKey key = SymmetricKey::random();
    std::shared_ptr<LoginRecord> login = std::make_shared<LoginRecord>();
    std::unique_ptr<AppModel> model;
};

} // namespace corvane::test
