// A stand-in for the program in the single-instance tests: claims the
// instance and either stays, printing "first" and then "show" for every show
// request, or prints "another" and leaves with status 0.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto instance = corvane::SingleInstance::system();
    if (instance->claim() == corvane::SingleInstance::Claim::another) {
        say("another");
        return 0;
    }
    QObject::connect(instance.get(), &corvane::SingleInstance::showRequested, &app,
                     [] { say("show"); });
    say("first");
    return app.exec();
}
