// The in-memory INI image over any text: what it prints reads back to the same image, and reading
// a whole section at once agrees with reading its keys one by one.
#include "Configuration.h"

#include "FuzzCheck.h"

using tavimo::Configuration;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Configuration image;
    image.fromText(QByteArrayView(data, qsizetype(size)));
    const QByteArray printed = image.toText();
    Configuration again;
    again.fromText(printed);
    FUZZ_CHECK(again.toText() == printed);
    FUZZ_CHECK(again.sectionNames() == image.sectionNames());

    static const QByteArray absent("\x01<absent>");
    for (const QByteArray& section : image.sectionNames()) {
        const QByteArrayList keys = image.keys(section);
        const QByteArrayList values = image.values(section);
        FUZZ_CHECK(keys.size() == values.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            FUZZ_CHECK(image.hasKey(section, keys[i]));
            FUZZ_CHECK(values[i] == image.readString(section, keys[i], absent));
        }
    }
    return 0;
}
