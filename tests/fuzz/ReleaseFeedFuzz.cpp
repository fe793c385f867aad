// The update feed: a feed is read or refused with a reason, every release
// read carries a hash and a signature of the right sizes, and every release
// left out is named.
#include "FuzzInput.h"
#include "update/ReleaseFeed.h"

using namespace corvane;
using namespace corvane::fuzz;

// Parses the input once and returns early on a refusal. Otherwise it checks the feed's own fields,
// then each release, then the choice of the newest for several running versions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QUrl feed(QStringLiteral("https://updates.example/corvane/linux/feed.json"));
    const auto parsed = ReleaseFeed::parse(bytes(data, size), feed);
    // parse returns a variant, and the early return for the reason is what lets the std::get below
    // count on FeedContents.
    if (const auto* reason = std::get_if<QString>(&parsed)) {
        require(!reason->isEmpty(), "a refused feed says why");
        return 0;
    }
    const FeedContents& contents = std::get<FeedContents>(parsed);
    const QList<FeedRelease>& releases = contents.releases;
    for (const QString& skipped : contents.skipped)
        require(skipped.startsWith(QStringLiteral("release ")), "a left-out release is named");
    if (contents.issued)
        require(contents.issued->isValid() && contents.issued->timeSpec() == Qt::UTC,
                "a UTC issue time");
    // It is given the raw bytes, not the parsed feed, and its result is dropped: the call only has
    // to return.
    ReleaseFeed::signatureOf(bytes(data, size));
    for (const FeedRelease& release : releases) {
        require(release.sha256.size() == 32, "a 32-byte hash");
        require(release.signature.size() == 64, "a 64-byte signature");
        require(release.length >= 0, "a length of no less than zero");
        require(release.archive.isValid(), "an archive address");
        release.signedMessage();
    }
    // The running versions include a very low one, a very high one and a text that is no version.
    // An empty answer is accepted for each, but a release that is returned must come from the
    // list.
    for (const QString& running : {QStringLiteral("0.0.1"), QStringLiteral("1.2.0"),
                                   QStringLiteral("99999.0"), QStringLiteral("not a version")}) {
        if (const auto newest = ReleaseFeed::newest(releases, running))
            require(releases.contains(*newest), "the newest is one of the feed's releases");
    }
    return 0;
}
