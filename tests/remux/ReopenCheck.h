#pragma once

// Every copy the remux tests make is opened again the way a player starts: avformat_open_input()
// and avformat_find_stream_info(), each stream with a decoder that starts on its parameters.
#include "FlvRemux.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavimo::test {

// Why libavformat and libavcodec cannot open the file at `path` and all its streams; empty when
// they can.
inline QString reopenFailure(const QString& path)
{
    AVFormatContext* context = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) < 0)
        return QStringLiteral("avformat_open_input failed");
    QString failure;
    if (avformat_find_stream_info(context, nullptr) < 0)
        failure = QStringLiteral("avformat_find_stream_info failed");
    for (unsigned i = 0; failure.isEmpty() && i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            continue; // nothing here decodes it; the container still holds it
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, parameters) < 0 ||
            avcodec_open2(decoder, codec, nullptr) < 0)
            failure = QStringLiteral("the decoder of stream %1 (%2) does not start")
                          .arg(i)
                          .arg(QString::fromLatin1(avcodec_get_name(parameters->codec_id)));
        avcodec_free_context(&decoder);
    }
    if (failure.isEmpty() && context->nb_streams == 0)
        failure = QStringLiteral("no stream");
    avformat_close_input(&context);
    return failure;
}

// remuxFlv(), and the copy it says it saved opened again.
inline FlvRemuxResult remuxAndReopen(const QString& in, const QString& out,
                                     const FlvRemuxOptions& options = {})
{
    FlvRemuxResult result = remuxFlv(in, out, options);
    if (result.ok) {
        const QString failure = reopenFailure(result.outPath);
        EXPECT_EQ(failure, QString()) << result.outPath.toStdString();
    }
    return result;
}

} // namespace tavimo::test
