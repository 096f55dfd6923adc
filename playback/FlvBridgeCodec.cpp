/*
 * Builds and reads the text exchanged by host and movie. On the host side invokeRequest() writes a
 * request and ParseInvokeReply() unwraps the answer; on the movie side parseRequest() reads the
 * request through RequestParser and reply() wraps the answer. Status codes are written and
 * recognised from one table, so the two sides cannot drift apart. Bad input comes back as an empty
 * value, a false flag or an event of kind Other, and no state is kept between calls.
 */
#include "FlvBridgeCodec.h"

#include <QRegularExpression>

namespace tavimo {

namespace {

// Lower case, because parseEvent() lowers the command before it compares.
const QString kCodeCommand = QStringLiteral("netstream.onstatus.code");
const QString kLevelCommand = QStringLiteral("netstream.onstatus.level");
const QString kMetadataPrefix = QStringLiteral("netstream.onmetamata.");

struct StatusName
{
    FlvBridgeCodec::Status status;
    const char* code;
    const char* level;
};

// statusName() searches these rows by status and parseEvent() by code, so a new Status value needs
// a row here to work both ways.
const StatusName kStatusNames[] = {
    {FlvBridgeCodec::Status::PlayStart, "NetStream.Play.Start", "status"},
    {FlvBridgeCodec::Status::BufferFull, "NetStream.Buffer.Full", "status"},
    {FlvBridgeCodec::Status::BufferEmpty, "NetStream.Buffer.Empty", "status"},
    {FlvBridgeCodec::Status::SeekNotify, "NetStream.Seek.Notify", "status"},
    {FlvBridgeCodec::Status::SeekInvalidTime, "NetStream.Seek.InvalidTime", "error"},
    {FlvBridgeCodec::Status::PlayStop, "NetStream.Play.Stop", "status"},
    {FlvBridgeCodec::Status::StreamNotFound, "NetStream.Play.StreamNotFound", "error"},
};

const StatusName& statusName(FlvBridgeCodec::Status status)
{
    for (const StatusName& name : kStatusNames) {
        if (name.status == status)
            return name;
    }
    return kStatusNames[0];
}

// A cursor over a request's text; every parse step fails softly.
class RequestParser final
{
public:
    explicit RequestParser(const QString& text) : m_text(text) {}

    // Reads the text once from front to back. take() moves on only when its token matches, so
    // alternatives can be tried one after the other at the same position; the first thing that
    // fits nowhere makes the whole request malformed.
    std::optional<FlvBridgeCodec::Invocation> parse()
    {
        FlvBridgeCodec::Invocation invocation;
        skipSpace();
        if (!take(u"<invoke"))
            return {};
        bool named = false;
        for (;;) {
            const qsizetype before = m_pos;
            skipSpace();
            if (take(u">"))
                break;
            // With name="a"b="c" no blank was skipped before b, so the request is rejected.
            if (m_pos == before)
                return {}; // attributes need blanks between them
            const QString attribute = takeName();
            skipSpace();
            if (attribute.isEmpty() || !take(u"="))
                return {};
            skipSpace();
            const std::optional<QString> value = takeQuoted();
            if (!value)
                return {};
            // Other attributes must be well formed but are dropped; of several name attributes the
            // last one counts.
            if (attribute == QLatin1String("name")) {
                invocation.name = FlvBridgeCodec::decodeReferences(*value);
                named = true;
            }
        }
        if (!named)
            return {};
        skipSpace();
        if (take(u"<arguments>")) {
            skipSpace();
            if (!take(u"</arguments>")) {
                // A null, undefined or empty string argument gives a set but empty value, while an
                // empty arguments element leaves the optional unset.
                invocation.argument = takeValue();
                if (!invocation.argument)
                    return {};
                // Further arguments are read over and dropped.
                for (;;) {
                    skipSpace();
                    if (take(u"</arguments>"))
                        break;
                    if (!takeValue())
                        return {};
                }
            }
        } else if (take(u"<arguments/>")) {
        }
        skipSpace();
        if (!take(u"</invoke>"))
            return {};
        skipSpace();
        if (m_pos != m_text.size())
            return {};
        return invocation;
    }

private:
    // <string>TEXT</string>, <number>TEXT</number>, <string/>, <true/>, <false/>, <null/>,
    // <undefined/>, as text.
    std::optional<QString> takeValue()
    {
        for (const QStringView empty :
             std::initializer_list<QStringView>{u"<string/>", u"<null/>", u"<undefined/>"}) {
            if (take(empty))
                return QString();
        }
        if (take(u"<true/>"))
            return QStringLiteral("true");
        if (take(u"<false/>"))
            return QStringLiteral("false");
        for (const auto& [open, close] :
             {std::pair{u"<string>", u"</string>"}, std::pair{u"<number>", u"</number>"}}) {
            if (!take(open))
                continue;
            // The text ends at the first closing tag. A literal one inside the argument cannot end
            // it early, since invokeRequest() writes its less-than sign as a reference.
            const qsizetype end = m_text.indexOf(QStringView(close), m_pos);
            if (end < 0)
                return {};
            const QString raw = m_text.mid(m_pos, end - m_pos);
            m_pos = end + QStringView(close).size();
            return FlvBridgeCodec::decodeReferences(raw);
        }
        return {};
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    bool take(QStringView token)
    {
        if (QStringView(m_text).mid(m_pos).startsWith(token)) {
            m_pos += token.size();
            return true;
        }
        return false;
    }

    QString takeName()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_' ||
                                         m_text[m_pos] == u'-' || m_text[m_pos] == u':'))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    // Either quote may open the value and the same one must close it, so the other kind can stand
    // inside. The text is returned raw; parse() decodes the references of the one it keeps.
    std::optional<QString> takeQuoted()
    {
        if (m_pos >= m_text.size() || (m_text[m_pos] != u'"' && m_text[m_pos] != u'\''))
            return {};
        const QChar quote = m_text[m_pos];
        const qsizetype end = m_text.indexOf(quote, m_pos + 1);
        if (end < 0)
            return {};
        const QString value = m_text.mid(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        return value;
    }

    // Held by reference, so the request must outlive the parser; in parseRequest() the parser is
    // gone before the function returns.
    const QString& m_text;
    qsizetype m_pos = 0;
};

} // namespace

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 goes out as 0.3. Very large values
// come out with an exponent, as 1e+20, which parseDecimal() reads.
QString FlvBridgeCodec::bridgeNumberText(double value)
{
    if (value == 0.0) {
        return QStringLiteral("0"); // also for -0
    }
    // QString::number ignores the locale.
    return QString::number(value, 'g', 15);
}

QString FlvBridgeCodec::invokeRequest(const QString& name)
{
    return QStringLiteral("<invoke name=\"%1\"></invoke>").arg(name);
}

QString FlvBridgeCodec::invokeRequest(const QString& name, const QString& argument)
{
    QString text;
    text.reserve(argument.size());
    for (const QChar c : argument) {
        if (c == u'&') {
            text += QStringLiteral("&amp;");
        } else if (c == u'<') {
            text += QStringLiteral("&lt;");
        } else if (c == u'>') {
            text += QStringLiteral("&gt;");
        } else {
            text += c;
        }
    }
    // Both markers are filled in one arg() call. Chained calls would search the inserted name
    // again, and a "%2" in it would be replaced by the argument.
    return QStringLiteral("<invoke name=\"%1\"><arguments><string>%2</string></arguments></invoke>")
        .arg(name, text);
}

QString FlvBridgeCodec::ParseInvokeReply(const QString& reply)
{
    // Without "<string>" the value is still looked for from the eighth character on.
    const qsizetype open = reply.indexOf(QLatin1String("<string>"), 0, Qt::CaseInsensitive);
    // 8 is the length of the opening tag. A reply shorter than that leaves nothing to search, and
    // without a closing tag the result is empty.
    const QString rest = reply.mid(open + 8);
    const qsizetype close = rest.indexOf(QLatin1String("</string>"), 0, Qt::CaseInsensitive);
    return close < 0 ? QString() : rest.left(close);
}

QString FlvBridgeCodec::flashPlaySource(const QString& source)
{
    return QString(source).replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
}

double FlvBridgeCodec::parseDecimal(const QString& text, bool* ok)
{
    static const QRegularExpression decimal(
        QStringLiteral(R"(^[ \t]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t]*$)"));
    bool parsed = false;
    double value = 0.0;
    if (decimal.match(text).hasMatch()) {
        value = text.trimmed().toDouble(&parsed); // locale-independent
        if (!parsed) {
            value = 0.0;
        }
    }
    if (ok) {
        *ok = parsed;
    }
    return value;
}

FlvBridgeCodec::Event FlvBridgeCodec::parseEvent(const QString& command, const QString& args)
{
    Event event;
    const QString cmd = command.trimmed().toLower();
    if (cmd.startsWith(kMetadataPrefix)) {
        event.kind = Event::Kind::Metadata;
        event.name = cmd.mid(kMetadataPrefix.size());
        event.value = args;
        return event;
    }
    // Level commands and unknown ones stop here and stay Other; the code alone tells the host what
    // happened.
    if (!cmd.startsWith(kCodeCommand))
        return event;
    const QString code = args.trimmed();
    for (const StatusName& name : kStatusNames) {
        if (code.compare(QLatin1String(name.code), Qt::CaseInsensitive) == 0) {
            event.kind = Event::Kind::Status;
            event.status = name.status;
            break;
        }
    }
    return event;
}

std::optional<FlvBridgeCodec::Invocation> FlvBridgeCodec::parseRequest(const QString& request)
{
    return RequestParser(request).parse();
}

QString FlvBridgeCodec::reply(const QString& text)
{
    QString escaped = text;
    // The & goes first; replaced last, it would also hit the references just written and turn &lt;
    // into &amp;lt;.
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return QLatin1String("<string>") + escaped + QLatin1String("</string>");
}

QString FlvBridgeCodec::codeCommand()
{
    return kCodeCommand;
}

QString FlvBridgeCodec::levelCommand()
{
    return kLevelCommand;
}

QString FlvBridgeCodec::metadataCommand(const QString& name)
{
    return kMetadataPrefix + name;
}

QString FlvBridgeCodec::statusCode(Status status)
{
    return QLatin1String(statusName(status).code);
}

QString FlvBridgeCodec::statusLevel(Status status)
{
    return QLatin1String(statusName(status).level);
}

// Goes through the text once and does not look at decoded characters again, so &amp;lt; becomes
// the text &lt; and not a bare sign.
QString FlvBridgeCodec::decodeReferences(const QString& raw)
{
    // The longest reference worth decoding: "&#x10FFFF;" and the named ones are shorter.
    constexpr qsizetype kLongestEntity = 12;
    if (!raw.contains(QLatin1Char('&')))
        return raw;
    QString text;
    text.reserve(raw.size());
    qsizetype i = 0;
    while (i < raw.size()) {
        const QChar c = raw[i];
        qsizetype semicolon = -1;
        if (c == QLatin1Char('&')) {
            // Only a short stretch is searched, so a long run of "&" stays linear.
            const qsizetype last = std::min(raw.size() - 1, i + kLongestEntity);
            for (qsizetype j = i + 1; j <= last; ++j) {
                if (raw[j] == QLatin1Char(';')) {
                    semicolon = j;
                    break;
                }
            }
        }
        if (semicolon < 0) {
            text.append(c);
            ++i;
            continue;
        }
        const QStringView entity = QStringView(raw).mid(i + 1, semicolon - i - 1);
        std::optional<char32_t> decoded;
        if (entity == u"amp")
            decoded = U'&';
        else if (entity == u"lt")
            decoded = U'<';
        else if (entity == u"gt")
            decoded = U'>';
        else if (entity == u"quot")
            decoded = U'"';
        else if (entity == u"apos")
            decoded = U'\'';
        else if (entity.startsWith(u'#') && entity.size() > 1) {
            bool ok = false;
            const bool hex = entity[1] == u'x' || entity[1] == u'X';
            // Both "#x41" and "#65" give 65, the letter A.
            const uint code = entity.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            // Zero and surrogates are not XML characters, and nothing lies above 0x10FFFF, so such
            // references stay as written.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                decoded = char32_t(code);
        }
        if (!decoded) {
            text.append(c); // not a reference: kept as written
            // Steps over the & alone, so a reference after it is still found: &x&lt; keeps its
            // first & and the x and decodes the rest.
            ++i;
            continue;
        }
        const char32_t code = *decoded;
        // A code above 0xFFFF needs two QChars, which fromUcs4() supplies.
        text.append(QString::fromUcs4(&code, 1));
        i = semicolon + 1;
    }
    return text;
}

} // namespace tavimo
