#pragma once

#include <memory>

namespace corvane {

// Whether this program starts when the user signs in. The platform's own
// mechanism sits behind the three virtual calls; the model only asks for on
// or off. Main thread only.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Registered, and starting this very program.
    virtual bool isRegistered() const = 0;
    // Both throw a std::exception whose text goes to the log.
    virtual void registerProgram() = 0;
    virtual void unregisterProgram() = 0;

    // Registers (on) or unregisters (off) unless it already is so. A failure
    // is only logged: nothing is shown and the setting keeps its value.
    void set(bool on);

    // This platform's login item for the running program.
    static std::unique_ptr<LoginItem> system();
};

} // namespace corvane
