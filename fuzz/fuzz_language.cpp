// A language file over any bytes, in the code page of any built-in language: every value decodes
// to text, and the escape decoding never makes a value longer.
#include "LanguageCatalogue.h"

#include "FuzzCheck.h"

using namespace tavimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QStringList languages = [] {
        QStringList names;
        for (const BuiltInLanguageFile& file : builtInLanguageFiles())
            names.append(languageNameFromFileName(file.name));
        names.append(QStringLiteral("Klingon")); // no code page of its own
        return names;
    }();
    const QByteArrayView bytes(data, qsizetype(size));
    const QString language = languages.at(qsizetype(size % std::size_t(languages.size())));
    const LanguageTextDecoder decoder(bytes, language);

    Configuration file;
    file.fromText(bytes);
    for (const QByteArray& section : file.sectionNames()) {
        for (const QByteArray& value : file.values(section)) {
            const QByteArray unescaped = DecodeEscapes(value);
            FUZZ_CHECK(unescaped.size() <= value.size());
            const QString text = decoder.decode(unescaped);
            FUZZ_CHECK(text.isEmpty() == unescaped.isEmpty());
        }
    }
    return 0;
}
