#pragma once

#include "Amf0.h"
#include "FlvReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavimo {

// What a script tag's body is, from its event name. RTMP servers (node-media-server and others)
// store the metadata a publisher sent as "@setDataFrame" followed by "onMetaData" and the values;
// both forms are the file's metadata.
enum class FlvScriptName
{
    Damaged,         // the event name cannot be read
    Other,           // a cue point or another event
    Metadata,        // "onMetaData", then the values
    WrappedMetadata, // "@setDataFrame", "onMetaData", then the values
};
// Reads the event name(s) of `body`; for metadata, `valueAt` is where its values start.
FlvScriptName readFlvScriptName(const uchar* body, qsizetype size, qsizetype& valueAt);
inline bool isFlvMetadata(FlvScriptName name)
{
    return name == FlvScriptName::Metadata || name == FlvScriptName::WrappedMetadata;
}

// One item of an FLV's onMetaData object, its value written as the FLV movie prints it.
struct MetadataItem
{
    QString name;
    QString value;
    bool operator==(const MetadataItem&) const = default;
};

// Reads an FLV stream's header and tags up to its first onMetaData script tag (plain or wrapped in
// @setDataFrame), fed in pieces as they arrive (a local file or an HTTP body), through the push
// parser: damaged stretches before it are passed over as everywhere else. AMF0 values become text as
// amf0MovieText() writes them. Never crashes on malformed input. Only the first 16 MiB of the stream are
// searched: metadata whose tag ends later is not found.
//
// What a file can make the reader hold is bounded, since every item becomes a line of the media
// information and an event of the window: only the first MaxItems items are kept (the rest of the
// tag is not read), and values may nest at most MaxDepth objects and arrays deep, the metadata
// object itself counted. An item nested deeper is damaged: it and the items after it are dropped,
// as for any other damage.
class FlvMetadataReader final
{
public:
    static constexpr qsizetype MaxItems = 10'000;
    static constexpr int MaxDepth = Amf0MaxDepth;

    enum class State
    {
        NeedMoreData,
        Found,      // items() holds the metadata
        NoMetadata, // a valid FLV without onMetaData before its first audio or video data
        NotFlv,
    };

    // Appends `bytes` and parses as far as possible.
    State feed(QByteArrayView bytes);
    State state() const { return m_state; }
    const QList<MetadataItem>& items() const { return m_items; }

    // The stream has ended: what still waited for bytes is decided (NoMetadata unless found).
    State finish();

private:
    void parse();

    FlvPushParser m_parser;
    State m_state = State::NeedMoreData;
    QList<MetadataItem> m_items;
};

// The metadata of a local FLV file; empty when it has none or is not an FLV.
QList<MetadataItem> readFlvMetadataFile(const QString& path);

} // namespace tavimo
