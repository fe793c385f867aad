#pragma once

#include <QLatin1String>
#include <QObject>
#include <memory>

namespace corvane {

class ScriptRequest;

// One running copy per user. The first copy to claim keeps a listening
// endpoint; a later copy hands it a show request and is told to leave.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,   // we are the running copy; showRequested() will tell of later copies
        another, // another copy runs and has been asked to show itself: exit with status 0
    };

    // The request a later copy sends to the running one.
    static constexpr QLatin1String showRequest{"corvane.Corvane.show"};

    ~SingleInstance() override = default;

    virtual Claim claim() = 0;

    // This platform's single-instance check.
    static std::unique_ptr<SingleInstance> system(QObject* parent = nullptr);

Q_SIGNALS:
    // A later copy asked the running one to show its window; main thread.
    void showRequested();
    // A script's command reached the running copy. The request belongs to
    // the endpoint and goes when the script does; answer it with finish().
    void scriptRequested(ScriptRequest* request);

protected:
    using QObject::QObject;
};

} // namespace corvane
