#pragma once

#include <QLabel>

namespace tavimo {

// A short line over the lower left corner of the video area: what failed and why, or what a
// network stream is waiting for. It takes no clicks (they go to the video underneath) and is
// hidden while it has nothing to say. Its colours are the current skin's tool-tip colours, so it
// reads well on every skin.
class VideoNotice final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoNotice)

public:
    // Placed over `videoArea`, following its size.
    explicit VideoNotice(QWidget* videoArea);

    // Shows `text` in place of what was there; an empty text hides the line. Text wider than the
    // video area wraps; a word wider than a line (an address) is shortened in its middle.
    void say(const QString& text);
    // What say() was given, before any shortening.
    QString fullText() const { return m_full; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QString m_full;
};

} // namespace tavimo
