#pragma once

#include "Configuration.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tavimo {

// One language file carried inside the program.
struct BuiltInLanguageFile
{
    QString name; // e.g. "lan_German.txt"
    QByteArray bytes;
};

// The nineteen built-in language files, in the order they are written on a first run.
const QList<BuiltInLanguageFile>& builtInLanguageFiles();

// The bytes of the first built-in file whose name matches `name` without regard to case; empty
// when there is none.
QByteArray ReadBuiltInFile(const QString& name);

// Decodes "%0D", "%0A", "%25" and "%20" (letters in any case), in four passes in that order, each
// pass working on the result of the previous one: "%2520" becomes " ", "%250D" stays "%0D".
QByteArray DecodeEscapes(QByteArrayView text);

// "lan_italiano.txt" -> "Italiano": the file name without its extension and its first four
// characters, first character in upper case.
QString languageNameFromFileName(const QString& fileName);

// The names of the files "lan_*.txt" in `dir`, in the order the directory listing gives them.
QStringList languageFileNames(const QString& dir);

// The iconv name of the code page the program assumes for a language file of that language when
// the file is not UTF-8; empty when unknown (the caller then assumes Windows-1252).
QByteArray codePageForLanguage(const QString& languageName);

// Turns the 8-bit text of a language file into characters: UTF-8 when `wholeFile` is valid UTF-8,
// else the code page of the language's name, else Windows-1252.
class LanguageTextDecoder final
{
public:
    LanguageTextDecoder() = default;
    LanguageTextDecoder(QByteArrayView wholeFile, const QString& languageName);

    QString decode(QByteArrayView text) const;
    const QByteArray& codePage() const { return m_codePage; }

private:
    QByteArray m_codePage = "UTF-8";
};

// The texts of the current language with the built-in English texts behind them. Language files
// live in the program folder as "lan_<Name>.txt"; a text missing from that file (one written by an
// earlier version) comes from the built-in file of the same language, then from English.
// User-interface thread only.
class LanguageCatalogue final
{
public:
    // Called with the whole message when a text is missing from both the current language and English.
    using MissingTextReporter = std::function<void(const QString& message)>;

    explicit LanguageCatalogue(const QString& appDir, MissingTextReporter reportMissing = {});

    // Writes each built-in file whose name starts with "lan_" and contains ".txt" and that does not
    // exist yet in the program folder. Existing files are never replaced; the first failure ends
    // the pass silently. Returns false when a write failed.
    bool WriteBuiltInLanguageFiles() const;

    // The built-in English texts behind every lookup.
    void loadDefaultLanguage();

    // Replaces the current language's texts by those of "lan_<name>.txt" in the program folder,
    // with the built-in file of that name behind them; without either, every text comes from
    // English.
    void LoadLanguage(const QString& name);

    // The decoded text of the current language's file, else of its built-in file, else of English,
    // else `defaultValue`; when all of these are empty, reports the missing text and returns the
    // empty text.
    QString GetLanguageString(QByteArrayView section, QByteArrayView ident, const QByteArray& defaultValue = {}) const;

    // Language names of the files in the program folder: in listing order (the chooser sorts them
    // itself), or sorted without regard to case and without duplicates (the language menu).
    QStringList languagesInListingOrder() const;
    QStringList sortedLanguages() const;

    const QString& appDir() const { return m_appDir; }

private:
    QString m_appDir;
    MissingTextReporter m_reportMissing;
    Configuration m_languageFile;
    LanguageTextDecoder m_languageDecoder;
    Configuration m_builtInLanguageFile;
    LanguageTextDecoder m_builtInDecoder;
    Configuration m_defaultLanguageFile;
    LanguageTextDecoder m_defaultDecoder;
};

} // namespace tavimo
