/*
 * Converts a playlist between its in-memory form and INI text. Writing filters out paths that
 * would break a line, then sends fixed sections through Writer into one buffer. Reading first runs
 * splitFiles(), which takes the paths straight from the text and passes on the remaining lines,
 * where Configuration looks up the few options and window values. Both directions share the key
 * constants below, so changing one also changes what is found in files already written.
 */
#include "PlaylistFile.h"

#include "Configuration.h"

#include <algorithm>
#include <QHash>
#include <vector>

namespace tavimo {

namespace {

constexpr char kOptions[] = "options";
constexpr char kGeneral[] = "general";
constexpr char kPlayerWindow[] = "playerwindow";
constexpr char kFiles[] = "files";

constexpr char kShuffle[] = "shuffle";
constexpr char kRepeat[] = "repeat";
constexpr char kAutoPlay[] = "autoplay";
constexpr char kStartFullScreen[] = "startfullscreen";
constexpr char kRememberPosition[] = "rememberplayerposition";
constexpr char kRememberAudio[] = "rememberaudio";
constexpr char kLastFile[] = "lastfile";
constexpr char kFilesCount[] = "filescount";
constexpr char kTop[] = "top";
constexpr char kLeft[] = "left";
constexpr char kHeight[] = "height";
constexpr char kWidth[] = "width";
constexpr char kVolume[] = "volume";
constexpr char kMute[] = "mute";

// Builds the text in one growing buffer. Nothing is escaped: a CR or LF inside a value would start
// a new line of the file, so callers have to drop such values first.
class Writer
{
public:
    void section(const char* name)
    {
        m_text += '[';
        m_text += name;
        m_text += "]\r\n";
    }
    void line(QByteArrayView key, QByteArrayView value)
    {
        m_text += key;
        m_text += '=';
        m_text += value;
        m_text += "\r\n";
    }
    void number(QByteArrayView key, int value) { line(key, QByteArray::number(value)); }
    void flag(QByteArrayView key, bool value) { line(key, value ? "1" : "0"); }
    QByteArray take() { return std::move(m_text); }
    void reserve(qsizetype size) { m_text.reserve(size); }

private:
    QByteArray m_text;
};

bool hasLineBreak(QStringView path)
{
    return path.contains(QLatin1Char('\r')) || path.contains(QLatin1Char('\n'));
}

// A missing key reads as the empty default and so ends up like text that is no number: absent, not
// 0.
std::optional<int> readNumber(const Configuration& ini, const char* section, const char* key)
{
    int value = 0;
    if (Configuration::parseInteger(ini.readString(section, key, QByteArray()), value))
        return value;
    return std::nullopt;
}

std::optional<bool> readFlag(const Configuration& ini, const char* section, const char* key)
{
    const std::optional<int> value = readNumber(ini, section, key);
    // Any number but 0 counts as set, so 2 or -1 reads as true.
    return value ? std::optional<bool>(*value != 0) : std::nullopt;
}

// Whether the key folding of Configuration changes the text.
bool hasCapital(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The INI reading of Configuration, in one pass that copies nothing but the paths: the values of the
// first [files] section, in the order of their keys (a key that stands twice gives its first value
// again), and the text without any [files] section for the few other values. Lines are split at CR
// and at LF alike: the empty lines between are skipped either way.
struct SplitText
{
    QStringList files;
    QByteArray rest;
};

SplitText splitFiles(QByteArrayView text)
{
    SplitText split;
    // inFiles follows the section being read, firstFiles says whether it is the first [files] one.
    // Lines of a later [files] section go neither to the paths nor to the rest.
    bool inFiles = false;
    bool filesSeen = false;
    bool firstFiles = false;
    // The views used as keys point into `text` or into foldedKeys, so both must outlive the map.
    // When the vector grows, its QByteArrays are moved while their heap data stays in place, and
    // the views remain valid.
    QHash<QByteArrayView, qsizetype> firstValueOfKey; // folded key -> index into split.files
    std::vector<QByteArray> foldedKeys;               // storage of the keys that needed folding
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        const QByteArrayView raw = text.sliced(pos, end - pos);
        pos = end + 1;
        const QByteArrayView line = Configuration::trimmedView(raw);
        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            inFiles = Configuration::sameName(Configuration::trimmedView(line.sliced(1, line.size() - 2)),
                                              QByteArrayView(kFiles));
            firstFiles = inFiles && !filesSeen;
            filesSeen = filesSeen || inFiles;
        }
        // The header of another section has just cleared inFiles, so it is copied along with its
        // lines and Configuration still sees the section.
        if (!inFiles) {
            split.rest += raw;
            split.rest += '\n';
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!firstFiles || eq < 0)
            continue;
        // Cut at the first '=', so a path may hold more of them: "3=/v/a=b.mkv" gives the key 3
        // and the path /v/a=b.mkv.
        QByteArrayView key = Configuration::trimmedView(line.first(eq));
        if (hasCapital(key)) {
            foldedKeys.push_back(Configuration::foldedName(key));
            key = foldedKeys.back();
        }
        const auto first = firstValueOfKey.constFind(key);
        if (first != firstValueOfKey.cend()) {
            split.files.append(split.files.at(*first));
        } else {
            firstValueOfKey.insert(key, split.files.size());
            split.files.append(QString::fromUtf8(Configuration::trimmedView(line.sliced(eq + 1))));
        }
    }
    return split;
}

} // namespace

PlaylistOptions PlaylistFileContent::Options::appliedTo(PlaylistOptions current) const
{
    // value_or() falls back to the field it is about to overwrite, so an option the file lacks
    // keeps the caller's value.
    current.shuffle = shuffle.value_or(current.shuffle);
    current.repeat = repeat.value_or(current.repeat);
    current.autoPlay = autoPlay.value_or(current.autoPlay);
    current.startFullScreen = startFullScreen.value_or(current.startFullScreen);
    current.rememberPlayerPosition = rememberPlayerPosition.value_or(current.rememberPlayerPosition);
    current.rememberAudio = rememberAudio.value_or(current.rememberAudio);
    return current;
}

bool playlistCanHold(QStringView path)
{
    // Blanks matter only at the two ends: "/v/a b.mkv" passes, "/v/a.mkv " does not. An empty path
    // passes.
    auto blank = [](QChar c) { return c.unicode() <= 0x20; };
    if (!path.isEmpty() && (blank(path.front()) || blank(path.back())))
        return false;
    return !hasLineBreak(path);
}

QByteArray formatPlaylist(const PlaylistDocument& document)
{
    QStringList files;
    files.reserve(document.files.size());
    for (const QString& path : document.files) {
        if (!hasLineBreak(path))
            files.append(path);
    }
    QString lastFile = document.lastFile;
    // value(0) gives an empty string when no path is left; lastfile is not written in that case.
    if (hasLineBreak(lastFile))
        lastFile = files.value(0);

    Writer out;
    // An estimate, to spare regrowth: 12 covers a key of up to nine digits, '=', CR and LF. Paths
    // that take more bytes in UTF-8 just make the buffer grow.
    qsizetype pathBytes = 0;
    for (const QString& path : files)
        pathBytes += path.size() + 12;
    out.reserve(512 + pathBytes);

    out.section("type");
    out.line("type", "playlist");
    out.line("version", "1");

    const PlaylistOptions& options = document.options;
    out.section(kOptions);
    out.flag(kShuffle, options.shuffle);
    out.flag(kRepeat, options.repeat);
    out.flag(kAutoPlay, options.autoPlay);
    out.flag(kStartFullScreen, options.startFullScreen);
    out.flag(kRememberPosition, options.rememberPlayerPosition);
    out.flag(kRememberAudio, options.rememberAudio);

    out.section(kGeneral);
    if (!files.isEmpty())
        out.line(kLastFile, lastFile.toUtf8());
    // Counts the paths written, not document.files. parsePlaylist() does not read it back; it goes
    // by the lines of [files].
    out.number(kFilesCount, int(files.size()));

    out.section(kPlayerWindow);
    out.number(kTop, document.playerWindow.top);
    out.number(kLeft, document.playerWindow.left);
    out.number(kHeight, document.playerWindow.height);
    out.number(kWidth, document.playerWindow.width);
    out.number(kVolume, document.volume);
    // The key is named mute, yet 1 means that sound is on; parsePlaylist() reads it the same way,
    // so the two must change together.
    out.flag(kMute, document.soundOn);

    out.section(kFiles);
    for (qsizetype i = 0; i < files.size(); ++i)
        out.line(QByteArray::number(i), files[i].toUtf8());
    return out.take();
}

PlaylistFileContent parsePlaylist(QByteArrayView text)
{
    SplitText split = splitFiles(text);
    Configuration ini;
    ini.fromText(split.rest);

    PlaylistFileContent content;
    content.options.shuffle = readFlag(ini, kOptions, kShuffle);
    content.options.repeat = readFlag(ini, kOptions, kRepeat);
    content.options.autoPlay = readFlag(ini, kOptions, kAutoPlay);
    content.options.startFullScreen = readFlag(ini, kOptions, kStartFullScreen);
    content.options.rememberPlayerPosition = readFlag(ini, kOptions, kRememberPosition);
    content.options.rememberAudio = readFlag(ini, kOptions, kRememberAudio);

    content.lastFile = QString::fromUtf8(ini.readString(kGeneral, kLastFile, QByteArray()));
    content.top = readNumber(ini, kPlayerWindow, kTop);
    content.left = readNumber(ini, kPlayerWindow, kLeft);
    content.height = readNumber(ini, kPlayerWindow, kHeight);
    content.width = readNumber(ini, kPlayerWindow, kWidth);
    content.volume = readNumber(ini, kPlayerWindow, kVolume);
    content.soundOn = readFlag(ini, kPlayerWindow, kMute);
    content.files = std::move(split.files);
    return content;
}

} // namespace tavimo
