// A language file read as each of the three kinds (the offered languages, the
// English texts, a language's table), then every text of an accepted table
// rendered through the current-table path, with its plural forms.
#include "FuzzInput.h"
#include "language/LanguageFiles.h"

#include <QFile>

using namespace corvane;
using namespace corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = scratchFolder() + QStringLiteral("/table.json");
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the file is written");
    file.write(bytes(data, size));
    file.close();

    for (const Language::Info& info : LanguageFiles::readLanguages(path))
        Language::category(info.plural, 21);
    const QHash<QString, Language::Piece> pieces = LanguageFiles::readStrings(path);
    for (auto it = pieces.cbegin(); it != pieces.cend(); ++it)
        Language::plain(it.key());

    // Arabic has every plural category and flows right to left.
    const Language::Info arabic{QStringLiteral("Arabic"), QStringLiteral("ar"),
                                QStringLiteral("arabic"), true, QStringLiteral("Arabic")};
    std::optional<Language::Table> table = LanguageFiles::readTable(path, arabic);
    if (!table)
        return 0;
    require(table->language == arabic, "a table keeps the language it was read for");
    const Language::Table read = *table;
    Language::swap(std::nullopt);
    Language::swap(std::move(table));
    const Language::Args args{{QStringLiteral("server"), QStringLiteral("{count}")},
                              {QStringLiteral("error"), QStringLiteral("{server}")}};
    for (auto it = read.texts.cbegin(); it != read.texts.cend(); ++it)
        Language::say(it.key(), args);
    for (auto it = read.forms.cbegin(); it != read.forms.cend(); ++it) {
        for (qint64 count : {qint64(0), qint64(1), qint64(2), qint64(5), qint64(11), qint64(102),
                             std::numeric_limits<qint64>::min()})
            Language::sayCounted(it.key(), count, args);
    }
    Language::swap(std::nullopt);
    return 0;
}
