// The seek-bar preview: hovering the bar shows a small picture of the medium at that time with the
// time under it, made by a decoder of its own so that playback is never disturbed.
#include "FlvMetadataSource.h"
#include "FormMaster.h"
#include "PlaybackSession.h"
#include "SeekPreviewer.h"
#include "TimeFormat.h"
#include "UrlRules.h"

#include <QAction>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QUrl>
#include <QVBoxLayout>

namespace tavimo {

namespace {

constexpr int PreviewWidth = 160;

// A local file, or a web address (which the previewer reads only where its server takes ranges).
QString previewedMedium(const QString& source)
{
    if (FlvMetadataSource::isWebAddress(source))
        return source;
    const QString path = localSource(source);
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile() ? info.absoluteFilePath() : QString();
}

} // namespace

void FormMaster::connectSeekPreview()
{
    m_previewer = new SeekPreviewer(PreviewWidth, this);
    // A tool-tip window: above the floating full-screen panel as well, and never takes the focus.
    // Nor the pointer: the first picture makes it grow, and a window that grew under the pointer
    // would take it from the bar, which then hid the preview until the pointer moved again.
    auto* frame = new QFrame(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    frame->setFrameShape(QFrame::Box);
    m_seekPreview = frame;
    m_seekPreview->setObjectName(QStringLiteral("FrameSeekPreview"));
    m_seekPreview->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(m_seekPreview);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    m_seekPreviewPicture = new QLabel(m_seekPreview);
    m_seekPreviewPicture->setObjectName(QStringLiteral("LabelSeekPreviewPicture"));
    m_seekPreviewPicture->setFixedWidth(PreviewWidth);
    m_seekPreviewPicture->setAlignment(Qt::AlignCenter);
    m_seekPreviewTime = new QLabel(m_seekPreview);
    m_seekPreviewTime->setObjectName(QStringLiteral("LabelSeekPreviewTime"));
    m_seekPreviewTime->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_seekPreviewPicture);
    layout->addWidget(m_seekPreviewTime);
    m_seekPreview->hide();
    m_seekBar->setMouseTracking(true);
    // The panel hiding (full screen) takes the preview with it.
    m_panelBottom->installEventFilter(this);

    connect(m_session, &PlaybackSession::opening, this, [this](EngineKind, const QString& source) {
        hideSeekPreview();
        m_previewer->setSource(previewedMedium(source));
    });
    // The player's own read of an address tells whether the previewer may seek in it.
    connect(m_session, &PlaybackSession::webMediumKnown, m_previewer, &SeekPreviewer::setWebMedium);
    connect(m_previewer, &SeekPreviewer::pictureFailed, this, [this](double seconds) {
        // No picture for this time (nor any for an address that cannot be previewed): the time alone.
        if (!m_seekPreview->isVisible() || int(seconds) != m_seekPreviewSecond)
            return;
        m_seekPreviewPicture->clear();
        m_seekPreviewPicture->setMinimumHeight(0);
        placeSeekPreview();
    });
    connect(m_previewer, &SeekPreviewer::pictureReady, this, [this](double seconds, const QImage& picture) {
        // Only the picture for where the pointer is now.
        if (!m_seekPreview->isVisible() || int(seconds) != m_seekPreviewSecond)
            return;
        m_seekPreviewPicture->setPixmap(QPixmap::fromImage(picture));
        placeSeekPreview();
    });
}

void FormMaster::setSeekPreview(bool on)
{
    m_settings.seekPreview = on;
    setToggleCheck("MenuItemSeekPreview", on);
    if (!on)
        hideSeekPreview();
}

void FormMaster::seekBarHovered(int x)
{
    // Never over a hidden panel, nor without a medium whose length is known.
    if (!m_settings.seekPreview || !m_panelBottom->isVisible() || !m_seekBar->isVisible() ||
        m_previewer->source().isEmpty() || m_seekBar->maximum() <= 0) {
        hideSeekPreview();
        return;
    }
    QStyleOptionSlider option;
    option.initFrom(m_seekBar);
    option.orientation = Qt::Horizontal;
    const QRect handle =
        m_seekBar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_seekBar);
    const int span = qMax(1, m_seekBar->width() - handle.width());
    const int second = QStyle::sliderValueFromPosition(m_seekBar->minimum(), m_seekBar->maximum(),
                                                       x - handle.width() / 2, span);
    m_seekPreviewX = x;
    if (second == m_seekPreviewSecond && m_seekPreview->isVisible())
        return;
    m_seekPreviewSecond = second;
    // The skin's colours, as the panel under it has them.
    m_seekPreview->setPalette(m_panelBottom->palette());
    m_seekPreview->setFont(m_labelElapsed->font());
    m_seekPreviewTime->setText(FormatTime(second));
    const QImage picture = m_previewer->cached(second);
    if (picture.isNull()) {
        // Until the new picture comes, the last one stays (an empty area would flicker).
        if (!m_seekPreviewPicture->pixmap().isNull())
            m_seekPreviewPicture->setMinimumHeight(m_seekPreviewPicture->pixmap().height());
    } else {
        m_seekPreviewPicture->setPixmap(QPixmap::fromImage(picture));
    }
    placeSeekPreview();
    m_seekPreview->show();
    m_seekPreview->raise();
    if (picture.isNull())
        m_previewer->request(second);
}

void FormMaster::placeSeekPreview()
{
    // Centred over the pointer, above the bar, kept on the bar's screen area horizontally. Size
    // and place in one step: a window that first grew where it stood would cover the bar.
    const QSize size = m_seekPreview->sizeHint().expandedTo(m_seekPreview->minimumSizeHint());
    const QPoint barOrigin = m_seekBar->mapToGlobal(QPoint(0, 0));
    int left = barOrigin.x() + m_seekPreviewX - size.width() / 2;
    left = qBound(barOrigin.x() - m_seekBar->x(), left,
                  barOrigin.x() + m_seekBar->width() - size.width() + m_seekBar->x());
    m_seekPreview->setGeometry(QRect(QPoint(left, barOrigin.y() - size.height() - 4), size));
}

void FormMaster::hideSeekPreview()
{
    if (!m_seekPreview)
        return;
    m_seekPreview->hide();
    m_seekPreviewSecond = -1;
}

} // namespace tavimo
