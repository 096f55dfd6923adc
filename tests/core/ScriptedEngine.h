#pragma once

// An engine without libmpv for the session's and the core's rules: it notes every command, and
// the test makes it say what a real engine would, event by event. `depth` counts the engine's own
// events being delivered at a time, so a test can tell whether anything reacted inside one.

#include "PlaybackEngine.h"

#include <QStringList>

namespace tavimo::test {

class ScriptedEngine final : public PlaybackEngine
{
public:
    explicit ScriptedEngine(EngineKind kind) : m_kind(kind) {}

    EngineKind kind() const override { return m_kind; }
    void open(const OpenRequest& request) override
    {
        note(QStringLiteral("open ") + request.source, true);
        lastRequest = request;
        m_open = true;
        m_position = request.startSeconds;
    }
    void close() override
    {
        note(QStringLiteral("close"));
        m_open = false;
    }
    bool hasMedium() const override { return m_open; }
    void play() override { note(QStringLiteral("play")); }
    void pause() override { note(QStringLiteral("pause")); }
    void stop() override { note(QStringLiteral("stop")); }
    void seek(double seconds) override
    {
        note(QStringLiteral("seek %1").arg(seconds));
        m_position = seconds;
    }
    double position() override { return m_position; }
    double duration() const override { return m_duration; }
    QSize videoSize() const override { return {}; }
    void setVolume(int) override {}
    void setMute(bool) override {}
    void setSpeed(double speed) override { note(QStringLiteral("speed %1").arg(speed)); }
    void stepFrame(bool forward) override
    {
        note(forward ? QStringLiteral("frame+") : QStringLiteral("frame-"));
    }
    void setBufferPolicy(const BufferPolicy& policy) override
    {
        note(QStringLiteral("buffer %1").arg(policy.seconds));
        lastRequest.buffer = policy;
    }
    void setSmoothing(bool) override {}
    BufferStatus bufferStatus() const override { return {}; }
    void captureFrame(std::function<void(QImage)> done) override { done(QImage()); }
    QList<MediaTrack> tracks() override { return {}; }
    void selectTrack(TrackKind, int) override {}
    void addSubtitleFile(const QString&) override {}
    void setHardwareDecoding(bool) override {}

    // What the medium says, as a real engine would say it.
    void say(EngineEvent what, const Notice& notice = {})
    {
        ++depth;
        emit event(what, notice);
        --depth;
    }
    void sayDuration(double seconds)
    {
        m_duration = seconds;
        ++depth;
        emit durationChanged(seconds);
        --depth;
    }

    QStringList commands;
    // Opens that came while one of this engine's own events was being delivered.
    int opensInsideEvents = 0;
    // Events of any scripted engine being delivered right now.
    static inline int depth = 0;
    OpenRequest lastRequest;

private:
    void note(const QString& command, bool isOpen = false)
    {
        commands.append(command);
        if (isOpen && depth > 0)
            ++opensInsideEvents;
    }

    EngineKind m_kind;
    bool m_open = false;
    double m_position = 0;
    double m_duration = 0;
};

} // namespace tavimo::test
