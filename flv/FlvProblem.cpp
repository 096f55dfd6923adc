/*
 * Turns a text key and its arguments into a readable sentence, for problems found in a file and
 * for the outcome of repairing, joining or cutting one. A constant table pairs each key with an
 * English template. flvText() takes the template from the caller's lookup or, failing that, from
 * the table, and puts the arguments in. makeFlvProblem() runs it without a lookup, so a problem
 * stores its English message beside the key and arguments from which the sentence can be made
 * again in another language. A key the table lacks raises no error but gives an empty text, so a
 * mistyped key shows up only as a missing message.
 */
#include "FlvProblem.h"

#include <utility>

namespace tavimo {

namespace {

// The English texts of the scan's problems and the repair's changes. Counts stand after a colon or
// in brackets, so that no language needs a plural form for them. The language files carry the same
// texts under the same keys (section "flvcheck", see the check window).
const std::pair<const char*, const char*> Texts[] = {
    {"file.unreadable", "The file cannot be read: %1."},
    {"file.unreadable.at", "Reading the file failed at this offset."},
    {"file.noMedia", "The file holds no audio or video tags."},
    {"header.signature", "The file does not start with the FLV signature: it is not an FLV file."},
    {"header.truncated", "The file ends inside its FLV header."},
    {"header.version", "The header gives FLV version %1; only version 1 exists."},
    {"header.flags", "The header's reserved flag bits are set (flags 0x%1)."},
    {"header.size", "The header gives its size as %1 instead of 9."},
    {"header.size.unusable", "The header gives its size as %1 instead of 9; the tags are read from byte 13."},
    {"header.streams", "The header announces %1 but the file holds %2."},
    {"chain.first", "The first PreviousTagSize is %1 instead of 0."},
    {"chain.mismatch", "PreviousTagSize is %1, but the tag before it has a size of %2."},
    {"chain.lastMissing", "The file ends without the last tag's PreviousTagSize."},
    {"data.damaged", "Damaged data from %1 to %2 (%3 bytes), resumed at %2."},
    {"data.damaged.end", "Damaged data from %1 to the end of the file (%2 bytes)."},
    {"tag.truncated", "The file ends inside a tag header (bytes left: %1): it was cut short."},
    {"tag.truncated.body",
     "The last tag's body runs past the end of the file (bytes missing: %1): the file was cut "
     "short."},
    {"tag.reserved", "The tag's reserved bits are set (type byte 0x%1)."},
    {"tag.encrypted", "The tag is encrypted; players cannot decode it without the key."},
    {"tag.streamId", "The tag's StreamID is %1 instead of 0."},
    {"tag.unknownType", "Unknown tag type %1 (size %2); players skip it or stop here."},
    {"timestamp.jump", "The timestamp jumps from %1 ms to %2 ms."},
    {"timestamp.backwards.video", "The video timestamp goes backwards from %1 ms to %2 ms."},
    {"timestamp.backwards.audio", "The audio timestamp goes backwards from %1 ms to %2 ms."},
    {"timestamp.wrapped",
     "The timestamp passes %1 ms without its extension byte and starts again near 0, where "
     "players jump back to; a repaired copy continues it."},
    {"video.empty", "The video tag is empty."},
    {"video.invalid", "The video tag cannot be valid (frame type %1, codec id %2); players reject it."},
    {"video.unknownCodec", "Unknown video codec %1."},
    {"video.damagedHeader", "The video tag's Enhanced FLV header cannot be read."},
    {"video.firstNotKeyframe", "The first video frame is not a keyframe: the picture starts broken."},
    {"video.codecChanged", "The video codec changes from %1 to %2."},
    {"video.resolutionChanged",
     "The picture size changes from %1 to %2 with a new sequence header, as after a "
     "reconnect."},
    {"video.multitrack", "The video has several tracks; the first one is described here and played."},
    {"video.sequenceHeaderMissing", "The %1 video has no sequence header: it cannot be decoded."},
    {"video.sequenceHeaderLate",
     "The %1 sequence header comes after the first frames; those frames cannot be "
     "decoded."},
    {"video.configInvalid",
     "The %1 decoder configuration cannot be valid (%2): the video cannot be decoded."},
    {"audio.empty", "The audio tag is empty."},
    {"audio.unknownFormat", "Unknown audio format %1."},
    {"audio.damagedHeader", "The audio tag's Enhanced FLV header cannot be read."},
    {"audio.formatChanged", "The audio format changes from %1 to %2."},
    {"audio.multitrack", "The audio has several tracks; the first one is described here and played."},
    {"audio.configInvalid",
     "The %1 decoder configuration cannot be valid (%2): the sound cannot be decoded."},
    {"aac.sequenceHeaderMissing", "The AAC audio has no sequence header: it cannot be decoded."},
    {"aac.sequenceHeaderLate", "The AAC sequence header comes after the first audio frames; those cannot be "
                               "decoded."},
    {"script.empty", "The script tag is empty."},
    {"script.damaged", "The script tag's event name cannot be read."},
    {"metadata.missing", "The file has no onMetaData: players do not know its duration."},
    {"metadata.duplicate", "A second onMetaData tag; players use the first."},
    {"metadata.late", "onMetaData comes after the first audio or video tag; players may not see it."},
    {"metadata.damaged", "The onMetaData values cannot be read: they are damaged."},
    {"metadata.noKeyframeIndex",
     "onMetaData has no keyframe index, so seeking reads the file from its start; a "
     "repaired copy adds one."},
    {"metadata.noDuration", "onMetaData has no duration."},
    {"metadata.differs", "onMetaData says %1 is %2, but the file gives %3."},
    {"metadata.differs.keyframes",
     "The keyframe index of onMetaData does not match the keyframes of the file."},
    {"problems.more", "More problems of this kind, not listed: %1."},
    {"problems.repeated", "The same again up to offset %1 (times in all: %2)."},
    {"repair.unknownTagsDropped", "Tags of unknown type dropped: %1."},
    {"repair.timestampsCorrected", "Timestamps corrected: %1."},
    {"repair.metadataTagsDropped",
     "Further metadata tags in the middle of the file dropped (players would jump to their old "
     "timestamp): %1."},
    {"repair.truncatedTagDropped", "A truncated tag at the end was dropped (bytes: %1)."},
    {"repair.metadataWritten", "A fresh onMetaData was written first; keyframes in its index: %1."},
    {"repair.damagedSkipped", "Damaged data left out (bytes: %1)."},
    {"repair.invalidTagsDropped", "Video tags that cannot be valid dropped: %1."},
    {"repair.backupKept", "The original was kept as %1."},
    {"repair.backupNumbered", "The original was kept as %1; the earlier backup %2 was left as it was."},
    {"repair.linkFollowed", "%1 is a symbolic link: the file it points to, %2, was repaired."},
    {"repair.notChecked", "The check was cancelled; check the file again first."},
    {"repair.notFlv", "The file is not an FLV file that can be repaired."},
    {"repair.unreadable", "The file cannot be read: %1."},
    {"repair.changed", "The file changed since it was checked; check it again."},
    {"repair.noMedia", "The file holds no audio or video to keep."},
    {"repair.cancelled", "Cancelled."},
    {"repair.readFailed", "Reading the file failed."},
    {"repair.changedWhileRepairing", "The file changed while it was repaired."},
    {"repair.writeFailed", "Writing the repaired file failed: %1."},
    {"repair.cannotWrite", "%1 cannot be written: %2."},
    {"repair.backupFailed", "The backup %1 cannot be written; the file was left as it was."},
    {"repair.sameFile", "The repaired copy must not replace the file itself; repair in place instead."},
    {"repair.nothingToRepair",
     "The file has nothing to repair: it was left as it was, and no backup was made."},
    {"repair.fileSizeLimit", "The file size limit was reached; nothing was kept."},
    {"edit.notFlv", "%1 is not an FLV file."},
    {"edit.unreadable", "%1 cannot be read: %2."},
    {"edit.exists", "%1 exists already."},
    {"join.tooFew", "Joining needs at least two files."},
    {"join.streams", "%1 has %2, but %3 has %4: they cannot be joined."},
    {"join.videoCodec", "%1 has %2 video, but %3 has %4: these codecs cannot follow each other."},
    {"join.audioCodec", "%1 has %2 sound, but %3 has %4: these codecs cannot follow each other."},
    {"join.videoConfig",
     "The %1 video of %2 and of %3 is set up differently; only H.264 and HEVC can change it in the "
     "middle of a file."},
    {"join.audioConfig",
     "The %1 sound of %2 is %3, that of %4 is %5: the sound cannot change in the middle of a file."},
    {"join.sizeChanged", "The picture size changes from %2 to %3 at %1; its own sequence header carries it."},
    {"join.restartsMended", "Timestamps that started again at 0 inside a file, made continuous: %1."},
    {"cut.range", "The end of the piece must come after its start."},
    {"cut.empty", "The file has nothing to copy between %1 s and %2 s."},
    {"cut.starts", "The piece starts at %1 s, on the keyframe at or before %2 s, and is %3 s long."},
    {"cut.startsLater",
     "The file has no keyframe before %2 s: the piece starts at its first, %1 s, and is %3 s long."},
    {"@videoAndAudio", "video and audio"},
    {"@videoOnly", "video only"},
    {"@audioOnly", "audio only"},
    {"@noStreams", "neither video nor audio"},
};

} // namespace

// Fatal leaves the switch and takes the return at the end, which also gives a value outside the
// enumeration a name.
QString flvSeverityName(FlvSeverity severity)
{
    // There is no default label, so that a compiler can warn when a severity is added to the
    // enumeration but not here.
    switch (severity) {
    case FlvSeverity::Info:
        return QStringLiteral("info");
    case FlvSeverity::Warning:
        return QStringLiteral("warning");
    case FlvSeverity::Error:
        return QStringLiteral("error");
    case FlvSeverity::Fatal:
        break;
    }
    return QStringLiteral("fatal");
}

// Looks the key up by walking the table from its start. The comparison is exact and
// case-sensitive, and if a key stood there twice, its first entry would win. The placeholders are
// left for flvText() to fill.
QString flvEnglishText(const QString& textKey)
{
    // Both halves of an entry are read as Latin-1, one character per byte. A template with a
    // character outside ASCII, saved as UTF-8, would come out as several wrong characters, so the
    // table has to stay plain ASCII.
    for (const auto& [key, text] : Texts)
        if (textKey == QLatin1StringView(key))
            return QString::fromLatin1(text);
    return {};
}

// The keys come in the order of the table. The reference stays valid until the program ends, so a
// caller may keep it without copying the list.
const QStringList& flvTextKeys()
{
    // Built on the first call only. The language makes the initialisation of a local static
    // thread-safe, so two threads calling at once still get one complete list.
    static const QStringList keys = [] {
        QStringList list;
        for (const auto& entry : Texts)
            list.append(QString::fromLatin1(entry.first));
        return list;
    }();
    return keys;
}

// Placeholders go by number, not by position, so a translation may reorder or repeat them.
// "data.damaged" with the arguments 100, 250 and 150 becomes "Damaged data from 100 to 250 (150
// bytes), resumed at 250.", using the second argument twice.
QString flvText(const QString& textKey, const QStringList& args,
                const std::function<QString(const QString& key)>& lookup)
{
    // Used for the sentence and for "@" words alike, so each falls back to English on its own: a
    // language that has the sentence but lacks "@audioOnly" gives a translated sentence with an
    // English word in it. The lookup is tested first because calling an empty std::function
    // throws.
    auto text = [&lookup](const QString& key) {
        const QString translated = lookup ? lookup(key) : QString();
        return translated.isEmpty() ? flvEnglishText(key) : translated;
    };
    QString result = text(textKey);
    // Filled in one pass, so that an argument holding "%2" stays as it is.
    QString filled;
    // Only a first estimate: the string grows by itself when the arguments are longer than their
    // placeholders.
    filled.reserve(result.size());
    for (qsizetype i = 0; i < result.size(); ++i) {
        // A placeholder is "%" and a single digit other than 0, so "%10" reads as "%1" followed by
        // a "0", and no text can use more than nine arguments. A "%" at the very end, or before
        // anything else, is copied as an ordinary character.
        if (result[i] == u'%' && i + 1 < result.size() && result[i + 1].isDigit() && result[i + 1] != u'0') {
            const int index = result[i + 1].digitValue() - 1;
            // With too few arguments the placeholder stays visible in the sentence: "%3" with two
            // arguments falls through to the plain copy below, and its digit follows in the next
            // round.
            if (index < args.size()) {
                const QString& arg = args[index];
                // The whole argument, "@" included, is the key. "header.streams" with
                // "@videoAndAudio" and "@audioOnly" becomes "The header announces video and audio
                // but the file holds audio only." The word goes in as it is, without its own
                // placeholders being looked at.
                filled += arg.startsWith(u'@') ? text(arg) : arg;
                // Steps over the digit; the loop's own increment then moves past it to the next
                // character.
                ++i;
                continue;
            }
        }
        filled += result[i];
    }
    return filled;
}

// The kind serves as text key unless a variant is given. A kind that has only variants in the
// table, such as "timestamp.backwards" with its ".video" and ".audio", needs the text key passed,
// or the message stays empty.
FlvProblem makeFlvProblem(qint64 offset, FlvSeverity severity, const QString& kind, const QStringList& args,
                          const QString& textKey)
{
    FlvProblem problem;
    problem.offset = offset;
    problem.severity = severity;
    problem.kind = kind;
    problem.textKey = textKey.isEmpty() ? kind : textKey;
    problem.args = args;
    // Has to come after the text key is settled above, since it reads the key from the problem and
    // not from the parameter, which may be empty.
    problem.message = flvText(problem.textKey, args);
    return problem;
}

} // namespace tavimo
