// The program linked once more as a given version, with its update channel
// pointed at the test's HTTPS server: the update tests' releases A and B.
// Only test builds read these variables; the shipped program has none.
#include "app/AppInfo.h"
#include "shell/Program.h"

#include <QSslCertificate>

int main(int argc, char** argv)
{
    corvane::AppInfo::setVersion(QStringLiteral(CORVANE_TEST_RELEASE_VERSION));
    // The running version follows setVersion by itself.
    return corvane::runProgram(argc, argv, [](corvane::ReleaseUpdater::Options& updates) {
        updates.bundle.feedAddress = qEnvironmentVariable("CORVANE_TEST_UPDATE_FEED");
        updates.bundle.publicKey = qEnvironmentVariable("CORVANE_TEST_UPDATE_KEY");
        updates.authorities =
            QSslCertificate::fromPath(qEnvironmentVariable("CORVANE_TEST_UPDATE_AUTHORITY"));
    });
}
