#pragma once

#include <optional>
#include <QString>

namespace tavimo {

// The wire between the host and the FLV movie, both halves in one place.
//
// Requests (host -> movie): <invoke name="NAME"></invoke> or
//   <invoke name="NAME"><arguments><string>ARG</string></arguments></invoke>
// with &, < and > of ARG written as character references; the movie decodes every XML character
// reference. Replies (movie -> host): <string>TEXT</string>, empty for a malformed request or an
// unknown callback.
// Events (movie -> host): FSCommand pairs ("netstream.onstatus.code", "NetStream.Play.Start"), each
// status followed by ("netstream.onstatus.level", "status" or "error"), and one pair per onMetaData
// item ("netstream.onmetamata.duration", "10.025"). The host reads commands and codes without
// regard to case or surrounding blanks.
//
// Numbers cross the wire with "." whatever the user's locale. Pure functions; any thread.
class FlvBridgeCodec final
{
public:
    // The status codes the movie raises, each with its level.
    enum class Status
    {
        PlayStart,       // the source is open (then the metadata items, if it has any)
        BufferFull,      // playback runs: after the start, a seek or a refilled buffer
        BufferEmpty,     // playback waits for data
        SeekNotify,      // a seek is done (before its BufferFull)
        SeekInvalidTime, // level "error": a seek beyond the known duration; nothing moves
        PlayStop,        // the end of the stream; it stays there, paused, and can be sought
        StreamNotFound,  // level "error": the source cannot be opened or played
    };

    // One request as the movie reads it.
    struct Invocation
    {
        QString name;
        std::optional<QString> argument; // the first argument, references decoded
    };

    // One event as the host reads it.
    struct Event
    {
        enum class Kind
        {
            Status,   // `status` is set
            Metadata, // `name` (lower case) and `value` (as sent) are set
            Other,    // levels, unknown codes and commands: nothing to do
        };
        Kind kind = Kind::Other;
        Status status = Status::PlayStart;
        QString name;
        QString value;
    };

    // --- Host side ---
    static QString invokeRequest(const QString& name);
    static QString invokeRequest(const QString& name, const QString& argument);
    // The text of a <string>...</string> reply (letters of the tags in any case); empty without
    // "</string>".
    static QString ParseInvokeReply(const QString& reply);
    static Event parseEvent(const QString& command, const QString& args);
    // A number as requests carry it: at most 15 significant digits, no trailing zeros or point.
    static QString bridgeNumberText(double value);
    // A decimal number with "." as separator; `ok` false when the text is not one.
    static double parseDecimal(const QString& text, bool* ok);
    // The source as netstream_play gets it: every "&quot;" (any letter case) replaced by '"'.
    static QString flashPlaySource(const QString& source);

    // --- Movie side ---
    static std::optional<Invocation> parseRequest(const QString& request);
    static QString reply(const QString& text);
    static QString codeCommand();
    static QString levelCommand();
    static QString metadataCommand(const QString& name);
    // "NetStream.Play.Start" and its level "status".
    static QString statusCode(Status status);
    static QString statusLevel(Status status);
    // XML character references decoded; anything that is not one is kept as written. Linear.
    static QString decodeReferences(const QString& raw);
};

} // namespace tavimo
