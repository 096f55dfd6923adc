#pragma once

#include "FlvMetadata.h"

#include <memory>
#include <QObject>

namespace tavimo {

// Where the FLV engine gets a stream's onMetaData from: a local file is read on a worker thread,
// a web address (http, https) is fetched and read as its body arrives, up to a limit. Each start()
// ends in exactly one ready() on the creating thread, unless start() or cancel() comes first; an
// empty list when the stream has no metadata, is no FLV or cannot be read.
class FlvMetadataSource final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvMetadataSource)

public:
    explicit FlvMetadataSource(QObject* parent = nullptr);
    ~FlvMetadataSource() override;

    // Starts reading `source` (a path, a file: URL or a web address); drops any earlier reading.
    void start(const QString& source);
    // Drops the current reading: no ready() comes for it.
    void cancel();

    static bool isWebAddress(const QString& source);

signals:
    void ready(const QList<tavimo::MetadataItem>& items);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
