// The .tvpl reader over any text, and the writer over any list of paths: what is read, written
// again, reads back the same; every path the format can keep comes back unchanged, in order; no
// path writes a line break.
#include "PlaylistFile.h"

#include "FuzzCheck.h"

using namespace tavimo;

namespace {

PlaylistDocument documentOf(const PlaylistFileContent& content)
{
    PlaylistDocument document;
    document.options = content.options.appliedTo(PlaylistOptions{});
    document.files = content.files;
    document.lastFile = content.lastFile;
    document.playerWindow = {content.top.value_or(0), content.left.value_or(0), content.height.value_or(0),
                             content.width.value_or(0)};
    document.volume = content.volume.value_or(0);
    document.soundOn = content.soundOn.value_or(true);
    return document;
}

// Every line of `text` ends with CR LF, and no CR or LF stands anywhere else.
bool linesEndWithCrLf(const QByteArray& text)
{
    return text.count('\r') == text.count("\r\n") && text.count('\n') == text.count("\r\n") &&
           text.endsWith("\r\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text(data, qsizetype(size));

    // Read, write, read again.
    const PlaylistFileContent read = parsePlaylist(text);
    const PlaylistDocument document = documentOf(read);
    const QByteArray written = formatPlaylist(document);
    FUZZ_CHECK(linesEndWithCrLf(written));
    const PlaylistFileContent again = parsePlaylist(written);
    FUZZ_CHECK(again.files == read.files);
    FUZZ_CHECK(again.options.appliedTo(PlaylistOptions{}) == document.options);
    if (!read.files.isEmpty())
        FUZZ_CHECK(again.lastFile == read.lastFile);

    // The input as a list of paths, split at NUL bytes.
    PlaylistDocument list;
    for (const QByteArray& part : text.toByteArray().split('\0'))
        list.files.append(QString::fromUtf8(part));
    list.lastFile = list.files.value(list.files.size() / 2);
    const QByteArray listText = formatPlaylist(list);
    FUZZ_CHECK(linesEndWithCrLf(listText));
    QStringList kept;
    for (const QString& path : std::as_const(list.files)) {
        if (playlistCanHold(path))
            kept.append(path);
    }
    const QStringList back = parsePlaylist(listText).files;
    // Paths with a line break are left out; paths with blanks around come back trimmed.
    FUZZ_CHECK(back.size() >= kept.size());
    qsizetype next = 0;
    for (const QString& path : back) {
        if (next < kept.size() && path == kept[next])
            ++next;
    }
    FUZZ_CHECK(next == kept.size());
    return 0;
}
