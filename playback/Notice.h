#pragma once

#include <QString>
#include <utility>

namespace tavimo {

// What went wrong with a source, as data: the window turns it into words from the language files,
// so that nothing below it holds a sentence. `subject` is what it is about (a file name, an
// address, a host, a codec); `detail` is a second part where a kind has one.
enum class NoticeKind
{
    None,
    FileNotFound,      // no file at the path; subject: the file name
    IsFolder,          // the path names a folder; subject: its name
    Unsupported,       // a type the player does not play; subject: the file name
    StreamNotFound,    // the source cannot be opened or played; subject: file name or address
    HttpError,         // subject: the address; detail: the status and the server's reason phrase
    ConnectionRefused, // subject: the host
    HostNotFound,      // subject: the host
    NoAnswer,          // the server stopped sending; subject: the host
    ConnectionClosed,  // subject: the host
    EndedEarly,        // a web file's data stopped short of its length and could not be resumed;
                       // subject: the address
    CannotRead,        // subject: the address; detail: the network layer's own reason, if any
    CannotPlay,        // subject: the file name; detail: libmpv's reason
    NoDecoder,         // nothing here decodes the video; subject: the codec or extension
    NoPicture,         // a web source showed no picture in time; subject: the address, detail: seconds
    Reconnecting,      // a live stream's connection is tried again; subject: the attempt number
    LiveLost,          // a live stream's server did not come back; subject: the address
    WaitingForData,    // the picture stands still while it should play
    Plain,             // a reason a library gave in its own words; subject: that line
    RecordingFolderNotWritable, // subject: the folder
    RecordingDiskFull,          // the recording stopped for want of room
    RecordingIncomplete,        // a part could not be completed; detail: why
    RecordingWithoutIndex,      // a part was kept without its index; detail: why
};

struct Notice
{
    Notice() = default;
    Notice(NoticeKind kind, QString subject = {}, QString detail = {})
        : kind(kind), subject(std::move(subject)), detail(std::move(detail))
    {
    }

    NoticeKind kind = NoticeKind::None;
    QString subject;
    QString detail;

    bool isEmpty() const { return kind == NoticeKind::None; }
    friend bool operator==(const Notice&, const Notice&) = default;
};

} // namespace tavimo
