// The Control on D-Bus, called as scripts call it: a real dbus-daemon of the
// test's own, the object published on one connection and called from
// another (and, as root, from a process of another user with gdbus). The
// runners' reports are given by hand, as no agent starts ssh here.
#include "app/ControlBus.h"

#include "ssh/SSHKey.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Keeps every TunnelChanged the bus delivers, in order.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // Each element holds one signal as {id, state, reason}, so a test can compare a whole signal
    // with a QStringList. A state with nothing to explain, such as connected, has an empty reason.
    QList<QStringList> seen;

public Q_SLOTS:
    void tunnelChanged(const QString& id, const QString& state, const QString& reason)
    {
        seen.append({id, state, reason});
    }
};

// The interface's methods and signals with their arguments, one line each,
// from introspection data.
QStringList shapeOf(const QString& xml)
{
    // Walks the XML once and flattens it, so two documents compare equal when they declare the
    // same members in the same order, whatever their whitespace or comments. A method gives
    // "method ListTunnels" and then one line per argument, "method ListTunnels out aa{sv}
    // tunnels".
    QStringList lines;
    QXmlStreamReader reader(xml);
    bool inside = false;
    // Kept from one element to the next, since an arg element doesn't carry the name of the method
    // or signal it sits in.
    QString member;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto a = reader.attributes();
        // Only the program's own interface counts. Other interfaces in either document, such as
        // the standard ones a live object may report, stay out of the comparison.
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            inside = a.value(QLatin1String("name")) == ControlBus::interface;
        else if (reader.isEndElement() && reader.name() == QLatin1String("interface"))
            inside = false;
        // The interface's own start tag gets past this check, as inside has just become true; the
        // last branch below leaves it out by name.
        if (!inside || !reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("method") || reader.name() == QLatin1String("signal")) {
            member = reader.name().toString() + QLatin1Char(' ') +
                     a.value(QLatin1String("name")).toString();
            lines.append(member);
        } else if (reader.name() == QLatin1String("arg")) {
            // An arg without a direction, as in a signal, leaves that field empty and so gives two
            // spaces in a row: "signal TunnelChanged  s reason".
            lines.append(member + QLatin1Char(' ') + a.value(QLatin1String("direction")) +
                         QLatin1Char(' ') + a.value(QLatin1String("type")) + QLatin1Char(' ') +
                         a.value(QLatin1String("name")));
        } else if (reader.name() != QLatin1String("interface")) {
            // Any other element, a property for example, becomes a line of its own. One that only
            // one of the documents has therefore makes the lists differ instead of being skipped.
            lines.append(QStringLiteral("unexpected ") + reader.name().toString());
        }
    }
    // The reader is at its end after a parse error too, so without this line a broken document
    // would look like a short but good one.
    if (reader.hasError())
        lines.append(QStringLiteral("unreadable: ") + reader.errorString());
    return lines;
}

// The fixture for a test with a bus of its own. SetUp starts the daemon and opens both
// connections, the test then calls make() with its entries, and call() sends requests from client
// to the object published on server. Both ends live in this process and on this thread, so nothing
// is answered unless the event loop runs.
class ControlBusTest : public HomeTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but TearDown still runs, so TearDown must cope
        // with members that were never made.
        ASSERT_TRUE(folder.isValid());
        // Any user may connect, so that the refusal is the program's, not
        // the bus's.
        QFile config(folder.filePath(QStringLiteral("bus.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // With unix:dir the daemon picks the socket's name itself, so the address is known only
        // from what it prints.
        config.write("<busconfig><type>session</type><listen>unix:dir=/tmp</listen>"
                     "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                     "<allow own=\"*\"/><allow send_destination=\"*\"/>"
                     "<allow receive_sender=\"*\"/></policy></busconfig>");
        // Closing writes out the buffered text; the daemon must find the whole file when it
        // starts.
        config.close();
        // With --nofork the daemon stays the child that QProcess started, so terminate() in
        // TearDown reaches it. The address goes to standard output, descriptor 1, where it is read
        // below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config.fileName(),
                      QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        // A started process isn't yet a bus that takes connections. The printed address line is
        // the sign to go on, and if it doesn't come the daemon's error output explains why.
        ASSERT_TRUE(waitFor([&] { return daemon.canReadLine(); }, 10000))
            << daemon.readAllStandardError().toStdString();
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Qt keeps connections in a table for the whole process, and connectToBus with a name
        // already in it returns the old connection. The tag makes the names differ from test to
        // test, so none gets a connection to an earlier daemon.
        server = QDBusConnection::connectToBus(address, QStringLiteral("server-") + tag);
        client = QDBusConnection::connectToBus(address, QStringLiteral("client-") + tag);
        ASSERT_TRUE(server.isConnected() && client.isConnected());
        // QtDBus can put a list of maps into a message only when the type is registered; it then
        // travels as aa{sv}.
        qDBusRegisterMetaType<QList<QVariantMap>>();
    }

    void TearDown() override
    {
        // The order is the reverse of make(): bus was built on control and model, and control on
        // model, so each goes before what it refers to. The connections and the daemon go last,
        // when no object needs them any more.
        bus.reset();
        control.reset();
        // The model is null when SetUp failed or the test was skipped before make().
        if (model)
            model->shutDown();
        model.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server-") + tag);
        QDBusConnection::disconnectFromBus(QStringLiteral("client-") + tag);
        daemon.terminate();
        // The daemon gets five seconds to end by itself before it is killed. The wait after that
        // lets QProcess collect the child, so that it isn't destroyed with a process still
        // running.
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(5000);
    }

    // An entry with all that a connection needs: server, both ports and a key. The name stays
    // unset, so such an entry goes by its server, and tests set or clear single fields to get the
    // case they want.
    static Entry complete(const QString& server)
    {
        Entry e;
        e.id = QUuid::createUuid();
        e.server = server;
        e.user = QStringLiteral("deploy");
        e.localPort = 15432;
        e.remotePort = 5432;
        e.privateKey = SSHKey::generate(QStringLiteral("bus@test")).pem;
        return e;
    }

    // Builds the program's side from the given entries and publishes it on the server connection.
    // A test calls it once, before call() or state(), and reaches the entries in the model in the
    // order given here.
    void make(const QList<Entry>& entries)
    {
        auto store =
            std::make_unique<Store>(home.dataHome() + QStringLiteral("/Corvane"), storeKey);
        // Saved before the model exists, because the store is the only way the entries get to it;
        // the model then takes the store over.
        store->save(QStringLiteral("entries"), entries);
        TunnelServices services;
        // Both ssh files are placed under the test's home, so the known hosts and ssh
        // configuration of whoever runs the tests play no part.
        services.knownHosts.file = home.root() + QStringLiteral("/known_hosts");
        services.sshConfig = home.root() + QStringLiteral("/ssh_config");
        model = std::make_unique<AppModel>(std::move(store), services, LoginItem::system());
        control = std::make_unique<Control>(*model);
        bus = std::make_unique<ControlBus>(*model, *control);
        ASSERT_TRUE(bus->publish(server)) << bus->problem().toStdString();
    }

    // Calls the method from the client's connection while the event loop
    // runs, as the object answers on this thread.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {},
                      const QString& interface = ControlBus::interface)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(ControlBus::service, ControlBus::path,
                                                              interface, method);
        // The arguments are sent as they are, with no check against the method's signature, so a
        // test can send a wrong type or a wrong number of them.
        message.setArguments(arguments);
        // A blocking call would hold the very thread that has to answer it. The call gives up
        // after 10 seconds and the wait only after 15, so a reply that doesn't come shows up as an
        // error message from QtDBus, not as an unfinished call.
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }, 15000));
        return pending.reply();
    }

    // Uses the same words that ListTunnels and TunnelChanged carry, such as "off" or "failed".
    QString state(const QUuid& id) const { return Control::stateWord(model->state(id)); }

    QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTemporaryDir folder;
    QProcess daemon;
    QString address;
    // QDBusConnection has no default constructor, so both start out with an empty name and are
    // replaced in SetUp once the address is known.
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    SymmetricKey storeKey = SymmetricKey::random();
    // Members are destroyed in reverse order, so this order of declaration also takes bus down
    // before control and control before model.
    std::unique_ptr<AppModel> model;
    std::unique_ptr<Control> control;
    std::unique_ptr<ControlBus> bus;
};

TEST_F(ControlBusTest, listTunnelsSendsEachRecordWithItsNullsLeftOut)
{
    // The two entries are opposites: this one has every optional field set that the test looks at,
    // the next has them unset.
    Entry named = complete(QStringLiteral("db.example.com"));
    named.name = QStringLiteral("Orders DB");
    named.sshPort = 2222;
    named.targetHost = QStringLiteral("db.internal");
    Entry socks = complete(QStringLiteral("proxy.example.net"));
    socks.direction = Direction::socks;
    socks.user.clear();
    socks.remotePort.reset();
    make({named, socks});
    // Connecting gives the entry its runner, and the report made through onChange then sets state
    // and reason to known values.
    model->connectTunnel(named.id);
    model->runner(named.id)->onChange(
        TunnelState::failed(Phrase::piece(QStringLiteral("The connection dropped."))));

    const QDBusMessage reply = call(QStringLiteral("ListTunnels"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // An array of maps from string to variant. The signature is checked on the message itself, as
    // the cast below wouldn't tell how the data was sent.
    EXPECT_EQ(reply.signature(), QStringLiteral("aa{sv}"));
    const auto tunnels = qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0));
    ASSERT_EQ(tunnels.size(), 2);

    const QVariantMap first = tunnels.at(0);
    EXPECT_EQ(first.value(QStringLiteral("id")), named.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(first.value(QStringLiteral("name")), QStringLiteral("Orders DB"));
    EXPECT_EQ(first.value(QStringLiteral("server")), QStringLiteral("db.example.com"));
    // The type is checked apart from the value, since toInt() would also accept the text "2222".
    EXPECT_EQ(first.value(QStringLiteral("sshPort")).typeId(), QMetaType::Int);
    EXPECT_EQ(first.value(QStringLiteral("sshPort")).toInt(), 2222);
    EXPECT_EQ(first.value(QStringLiteral("user")), QStringLiteral("deploy"));
    EXPECT_EQ(first.value(QStringLiteral("kind")), QStringLiteral("forward"));
    EXPECT_EQ(first.value(QStringLiteral("localPort")).toInt(), 15432);
    EXPECT_EQ(first.value(QStringLiteral("remotePort")).toInt(), 5432);
    EXPECT_EQ(first.value(QStringLiteral("targetHost")), QStringLiteral("db.internal"));
    EXPECT_EQ(first.value(QStringLiteral("listen")), QStringLiteral("loopback"));
    EXPECT_EQ(first.value(QStringLiteral("state")), QStringLiteral("failed"));
    EXPECT_EQ(first.value(QStringLiteral("reason")), QStringLiteral("The connection dropped."));
    EXPECT_EQ(first.value(QStringLiteral("since")), control->since(named.id).toString(Qt::ISODate));

    // Every key the record has that is not null, and no other.
    for (qsizetype i = 0; i < 2; ++i) {
        // D-Bus has no null value, so a field without one must be missing from the map. The
        // expected keys are taken from the record itself, which also covers fields not named in
        // this test.
        const QJsonObject record = control->describe(model->entries().at(i));
        QStringList present;
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (!it->isNull())
                present.append(it.key());
        }
        QStringList keys = tunnels.at(i).keys();
        // Both lists are sorted, so that only the set of keys counts and not the order.
        keys.sort();
        present.sort();
        EXPECT_EQ(keys, present) << i;
    }
    const QVariantMap second = tunnels.at(1);
    // These names are written out because the loop above only compares the reply with describe();
    // a field wrongly filled in both would pass there.
    for (const char* absent : {"name", "user", "remotePort", "targetHost", "reason", "sshPort"})
        EXPECT_FALSE(second.contains(QLatin1String(absent))) << absent;
    EXPECT_EQ(second.value(QStringLiteral("kind")), QStringLiteral("socks"));
    EXPECT_EQ(second.value(QStringLiteral("state")), QStringLiteral("off"));
}

TEST_F(ControlBusTest, connectAndDisconnectFindTheEntryByIdNameOrServer)
{
    Entry named = complete(QStringLiteral("db.example.com"));
    named.name = QStringLiteral("Orders DB");
    const Entry unnamed = complete(QStringLiteral("git.example.net"));
    make({named, unnamed});
    // One row for each way of naming an entry. The name is given with spaces around it and in
    // lower case, so "  orders db " must find "Orders DB".
    const struct {
        const char* how;
        QString entry;
        QUuid id;
    } cases[] = {
        {"id", named.id.toString(QUuid::WithoutBraces), named.id},
        {"id in braces", named.id.toString(), named.id},
        {"name in other case", QStringLiteral("  orders db "), named.id},
        {"server of an unnamed entry", QStringLiteral("git.example.net"), unnamed.id},
    };
    // Each round ends with the entry off again, so the next one starts from the same state
    // although three rows use the same entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const QDBusMessage on = call(QStringLiteral("Connect"), {c.entry});
        ASSERT_EQ(on.type(), QDBusMessage::ReplyMessage) << on.errorMessage().toStdString();
        ASSERT_NE(model->runner(c.id), nullptr);
        // Only "not off" is asked for, as how far the attempt has got by now isn't fixed.
        EXPECT_NE(state(c.id), QStringLiteral("off"));
        const QDBusMessage off = call(QStringLiteral("Disconnect"), {c.entry});
        ASSERT_EQ(off.type(), QDBusMessage::ReplyMessage) << off.errorMessage().toStdString();
        // The reply to Disconnect may come before the tunnel is down, so the state is waited for
        // and not read once.
        EXPECT_TRUE(waitFor([&] { return state(c.id) == QLatin1String("off"); }));
        // The other entry must have stayed off, which shows that the call reached just the one
        // that was named.
        EXPECT_EQ(state(c.id == named.id ? unnamed.id : named.id), QStringLiteral("off"));
    }

    ASSERT_EQ(call(QStringLiteral("ConnectAll")).type(), QDBusMessage::ReplyMessage);
    EXPECT_NE(state(named.id), QStringLiteral("off"));
    EXPECT_NE(state(unnamed.id), QStringLiteral("off"));
    ASSERT_EQ(call(QStringLiteral("DisconnectAll")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(waitFor([&] {
        return state(named.id) == QLatin1String("off") && state(unnamed.id) == QLatin1String("off");
    }));
}

TEST_F(ControlBusTest, refusalsAreErrorsWithANameAndASentence)
{
    const Entry e = complete(QStringLiteral("db.example.com"));
    Entry incomplete = complete(QStringLiteral("half.example.com"));
    // Without a local port the entry can be found but not connected, which is what the
    // CannotConnect row needs.
    incomplete.localPort.reset();
    // Two unnamed entries on one server: neither goes by the server.
    const Entry twin = complete(QStringLiteral("twin.example.com"));
    Entry twin2 = complete(QStringLiteral("twin.example.com"));
    twin2.localPort = 15433;
    // showWindow is left unset on the bus here, so both Show rows meet a program without a window,
    // even the one that names an existing entry.
    make({e, incomplete, twin, twin2});
    const QString prefix = ControlBus::interface + QStringLiteral(".Error.");
    // A row gives the call, the full error name and the sentence expected. An empty sentence means
    // that any text will do, as long as there is some. The 42 goes out as an integer where a
    // string belongs, and Restart is a method the interface lacks.
    const struct {
        QString method;
        QVariantList arguments;
        QString error;
        QString says;
    } cases[] = {
        {QStringLiteral("Connect"),
         {QStringLiteral("nowhere")},
         prefix + QStringLiteral("NoSuchEntry"),
         QStringLiteral("No entry is called nowhere.")},
        {QStringLiteral("Disconnect"), {QString()}, prefix + QStringLiteral("NoSuchEntry"), {}},
        {QStringLiteral("Connect"),
         {QStringLiteral("twin.example.com")},
         prefix + QStringLiteral("NoSuchEntry"),
         {}},
        {QStringLiteral("Show"),
         {QString()},
         prefix + QStringLiteral("NoWindow"),
         QStringLiteral("This Corvane runs without a window, so there is none to show.")},
        {QStringLiteral("Show"), {e.server}, prefix + QStringLiteral("NoWindow"), {}},
        {QStringLiteral("Connect"),
         {incomplete.server},
         prefix + QStringLiteral("CannotConnect"),
         QStringLiteral("It needs a server, both ports and a key before it can connect.")},
        {QStringLiteral("Connect"),
         {42},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
         QStringLiteral("Connect takes one string: an entry's id or name.")},
        {QStringLiteral("Connect"),
         {},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
         {}},
        {QStringLiteral("ConnectAll"),
         {e.server},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
         QStringLiteral("ConnectAll takes no arguments.")},
        {QStringLiteral("Restart"),
         {},
         QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.error.toStdString());
        const QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), c.error);
        EXPECT_FALSE(reply.errorMessage().isEmpty());
        if (!c.says.isEmpty()) {
            EXPECT_EQ(reply.errorMessage(), c.says);
        }
    }
    // A refusal must have no effect: no entry has a runner, not even after ConnectAll was called
    // with an argument too many.
    for (const Entry& each : model->entries())
        EXPECT_EQ(model->runner(each.id), nullptr) << each.server.toStdString();
}

TEST_F(ControlBusTest, showBringsTheWindowWithTheEntrySelected)
{
    Entry a = complete(QStringLiteral("db.example.com"));
    a.name = QStringLiteral("Orders DB");
    const Entry b = complete(QStringLiteral("git.example.net"));
    make({a, b});
    int shown = 0;
    // Set after make(), which is what creates the bus object. The counter shows whether the window
    // was asked for at all.
    bus->showWindow = [&] { ++shown; };
    model->setSelection(b.id);

    // An empty string brings up the window and leaves the selection alone, so b stays selected.
    ASSERT_EQ(call(QStringLiteral("Show"), {QString()}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(model->selection(), b.id);
    ASSERT_EQ(call(QStringLiteral("Show"), {QStringLiteral("Orders DB")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(model->selection(), a.id);
    // An unknown name fails before anything happens: the count stays at 2 and a stays selected.
    EXPECT_EQ(call(QStringLiteral("Show"), {QStringLiteral("elsewhere")}).errorName(),
              ControlBus::interface + QStringLiteral(".Error.NoSuchEntry"));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(model->selection(), a.id);
}

TEST_F(ControlBusTest, tunnelChangedIsSentForEachStateOrReasonChange)
{
    const Entry e = complete(QStringLiteral("db.example.com"));
    make({e});
    SignalLog log;
    // The slot's three QString parameters have to match the signal's arguments, or QtDBus wouldn't
    // deliver it. The call after this is a round trip on the same connection, and the bus handles
    // one connection's messages in order.
    ASSERT_TRUE(client.connect(ControlBus::service, ControlBus::path, ControlBus::interface,
                               QStringLiteral("TunnelChanged"), &log,
                               SLOT(tunnelChanged(QString, QString, QString))));
    // The match rule reaches the bus before anything is reported.
    ASSERT_EQ(call(QStringLiteral("ListTunnels")).type(), QDBusMessage::ReplyMessage);

    const Phrase dropped = Phrase::piece(QStringLiteral("The connection dropped."));
    model->connectTunnel(e.id);
    ASSERT_NE(model->runner(e.id), nullptr);
    model->runner(e.id)->onChange(TunnelState::connected());
    model->runner(e.id)->onChange(TunnelState::failed(dropped));
    const QString id = e.id.toString(QUuid::WithoutBraces);
    // The signals come in through the event loop, in the order they were sent, so once the failed
    // one is last the connected one has been logged too.
    ASSERT_TRUE(waitFor([&] {
        return !log.seen.isEmpty() &&
               log.seen.last() == QStringList{id, QStringLiteral("failed"), dropped.english()};
    })) << log.seen.size();
    // Looked up anywhere in the log, because connecting may itself have reported states before
    // this one.
    EXPECT_TRUE(log.seen.contains(QStringList{id, QStringLiteral("connected"), QString()}));
    // Only changes: the same state reported again says nothing.
    const qsizetype count = log.seen.size();
    // A signal sent for this report would leave the server connection before the reply to the next
    // call. Once that reply is in, an unchanged count means that nothing was sent, with no need to
    // wait for a fixed time.
    model->runner(e.id)->onChange(TunnelState::failed(dropped));
    ASSERT_EQ(call(QStringLiteral("ListTunnels")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(log.seen.size(), count);
}

TEST_F(ControlBusTest, introspectionIsTheInstalledInterface)
{
    make({});
    // Introspect belongs to a standard interface, not to the program's own, hence the third
    // argument.
    const QDBusMessage reply = call(QStringLiteral("Introspect"), {},
                                    QStringLiteral("org.freedesktop.DBus.Introspectable"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QFile file(QStringLiteral(CORVANE_SOURCE_DIR "/resources/dbus/io.github.corvane.Corvane1.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList installed = shapeOf(QString::fromUtf8(file.readAll()));
    // Two known lines are checked first, so that the comparison below can't succeed with two empty
    // lists, as it would if shapeOf found no matching interface in either document.
    EXPECT_TRUE(installed.contains(QStringLiteral("method ListTunnels out aa{sv} tunnels")));
    EXPECT_TRUE(installed.contains(QStringLiteral("signal TunnelChanged  s reason")));
    // The lists are compared in order, so members and arguments must also stand in the same
    // sequence in the file and in the live object.
    EXPECT_EQ(shapeOf(reply.arguments().value(0).toString()), installed);
}

TEST_F(ControlBusTest, theNameIsHadOnce)
{
    make({});
    EXPECT_TRUE(client.interface()->isServiceRegistered(ControlBus::service).value());
    // A second object on the same model, published over the client's connection. To the bus that
    // is a different owner asking for a name already held.
    ControlBus second(*model, *control);
    EXPECT_FALSE(second.publish(client));
    EXPECT_FALSE(second.problem().isEmpty());
    // The first keeps answering.
    EXPECT_EQ(call(QStringLiteral("ListTunnels")).type(), QDBusMessage::ReplyMessage);
}

TEST_F(ControlBusTest, anotherUsersCallIsRefused)
{
    // Only root can start a process as another user. The skip leaves the test before make(), and
    // TearDown still runs.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to call as another user";
    const Entry e = complete(QStringLiteral("db.example.com"));
    make({e});
    // Runs gdbus in a process of its own, since the caller's user is that of the process behind
    // the connection. Gives back the exit code and what was written to standard error.
    const auto gdbus = [&](bool asNobody) {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With --session gdbus takes the bus from this variable, so it reaches the test's daemon
        // and not a session bus of the machine.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/"));
        p.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("gdbus"),
                              QStringLiteral("call"),
                              QStringLiteral("--session"),
                              QStringLiteral("--dest"),
                              ControlBus::service,
                              QStringLiteral("--object-path"),
                              ControlBus::path,
                              QStringLiteral("--method"),
                              ControlBus::interface + QStringLiteral(".Connect"),
                              e.server};
        // For the other user, setpriv becomes the program: it changes user and group, drops the
        // extra groups and then runs the rest of the list, which still begins with gdbus.
        if (asNobody)
            arguments =
                QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups")} +
                arguments;
        // Without setpriv, takeFirst() removes "gdbus" from the list and gives it as the program.
        // The list is passed by reference, so start() sees it already shortened to what follows
        // the name.
        p.start(asNobody ? QStringLiteral("setpriv") : arguments.takeFirst(), arguments);
        EXPECT_TRUE(p.waitForStarted(10000));
        // The object answers on this thread: the loop runs while gdbus waits.
        EXPECT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000));
        return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    };
    // The refused call has to come first: the allowed one leaves a runner behind, and the check
    // that there is none would then mean nothing.
    const auto [refused, why] = gdbus(true);
    EXPECT_NE(refused, 0);
    // The bus lets every user in, so this sentence can only come from the program. A bare exit
    // code could also mean that gdbus or setpriv failed for some other reason.
    EXPECT_TRUE(why.contains(QLatin1String("AccessDenied"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QLatin1String("Only the user running Corvane can control it.")))
        << why.toStdString();
    EXPECT_EQ(model->runner(e.id), nullptr);

    // The same call as this user goes through: the refusal is the user's.
    const auto [status, said] = gdbus(false);
    // Shows that the address, the method and the entry's name were right in the refused call too,
    // as only the user differs between the two.
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_NE(model->runner(e.id), nullptr);
}

} // namespace

#include "ControlBusTest.moc"
