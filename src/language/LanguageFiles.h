#pragma once

#include "language/Language.h"

#include <QString>
#include <optional>

namespace corvane {

// Reading of the language files: "languages.json" (the offered languages),
// "strings.json" (the English texts) and one "<code>.json" table per language.
// Every reader degrades instead of failing: a missing or malformed file gives
// an empty list, empty pieces or no table.
namespace LanguageFiles {

// Where the files are looked up: the resources compiled into the program,
// ":/language", unless a test has pointed it elsewhere.
QString folder();

// Test hook: read the files from another folder. Call it before the first
// use of the language state; the English source is read only once, while
// tables not loaded yet are looked up in the new folder.
void setFolder(const QString& folder);

QList<Language::Info> readLanguages(const QString& path);
QHash<QString, Language::Piece> readStrings(const QString& path);
std::optional<Language::Table> readTable(const QString& path, const Language::Info& info);

// The English source from the languages file and the English file in `folder`.
Language::Source readSource(const QString& folder);
// The path of a file named `name` plus ".json" in `folder`.
QString path(const QString& folder, const QString& name);

} // namespace LanguageFiles

} // namespace corvane
