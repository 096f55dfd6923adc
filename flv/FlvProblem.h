#pragma once

#include <functional>
#include <QString>
#include <QStringList>

namespace tavimo {

enum class FlvSeverity
{
    Info,
    Warning,
    Error,
    Fatal,
};

// "info", "warning", "error", "fatal".
QString flvSeverityName(FlvSeverity severity);

// One finding of a scan. `kind` is a short stable name such as "chain.mismatch" (for scripts and
// tests); `message` is the English sentence (the command line prints it). A window shows the text
// of `textKey` in the user's language instead, with `args` in place of %1, %2...: an argument that
// starts with "@" is itself the key of a word to translate ("@video").
struct FlvProblem
{
    qint64 offset = 0;
    FlvSeverity severity = FlvSeverity::Info;
    QString kind;
    QString message;
    QString textKey; // the kind, or a variant of it ("timestamp.backwards.audio")
    QStringList args;
};

// The English text of `textKey` with its %1, %2... still in it; empty for an unknown key.
QString flvEnglishText(const QString& textKey);
// Every key flvEnglishText() knows, words included ("@video"), in a stable order.
const QStringList& flvTextKeys();

// `textKey`'s text with `args` filled in, each text taken from `lookup` (a language's texts; an
// empty answer falls back to English).
QString flvText(const QString& textKey, const QStringList& args,
                const std::function<QString(const QString& key)>& lookup = {});

// A problem with its English message filled in.
FlvProblem makeFlvProblem(qint64 offset, FlvSeverity severity, const QString& kind,
                          const QStringList& args = {}, const QString& textKey = {});

} // namespace tavimo
