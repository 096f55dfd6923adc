#pragma once

#include <QImage>
#include <QString>

struct mpv_handle;

namespace tavimo {

// A libmpv core of its own that decodes single pictures: paused, without sound or window, keyframe
// seeks only, pictures scaled down to `width` pixels by a video filter before the screenshot
// copies them. Its calls block until libmpv answers (or gives up after a few seconds): use it on
// a thread of its own, one thread at a time.
class MpvFrameGrabber final
{
public:
    explicit MpvFrameGrabber(int width);
    ~MpvFrameGrabber();
    MpvFrameGrabber(const MpvFrameGrabber&) = delete;
    MpvFrameGrabber& operator=(const MpvFrameGrabber&) = delete;

    // Whether the core started.
    bool isValid() const { return m_mpv != nullptr; }
    // The picture at the keyframe at or before `seconds` of `source`; null on failure.
    QImage picture(const QString& source, double seconds);

private:
    bool waitForRestart();
    QImage screenshot();

    mpv_handle* m_mpv = nullptr;
    QString m_loaded;
};

// Whether a libmpv core starts here at all, with no video or audio output: enough to prove libmpv
// works, and needs no display. Any thread; LC_NUMERIC is "C" meanwhile and restored afterwards.
bool mpvCoreStarts();

} // namespace tavimo
