/*
 * Draws a button from up to three SVG icons, for its normal, hover and pressed looks, recoloured
 * to fit the current skin. The icons are looked up once on construction; painting then picks the
 * look from the mouse state, finds the nearest tint set on the button, its parents or the
 * application, and asks for the rendered picture. Rendering and tinting are repeated only when
 * size, pixel ratio or tint differ from those of the cached picture.
 */
#include "ImageButton.h"

#include <algorithm>
#include <cmath>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace tavimo {

namespace {

// An empty path marks a picture that does not exist; paintEvent() relies on that for its
// fallbacks.
QString picturePath(const QString& key, const char* suffix)
{
    const QString path = QStringLiteral(":/icons/") + key + QLatin1String(suffix) + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

// Brightness and colour thresholds of the icon set: bodies are dark greys (luminance below 0.5),
// symbols light greys (above 0.78), highlights saturated.
constexpr float BodyLuminance = 0.27f;
constexpr float GlyphLuminance = 0.93f;
// Up to 0.5 a pixel takes the face tint alone, from 0.8 the glyph tint alone, with a smooth blend
// between.
constexpr float SymbolFrom = 0.5f;
constexpr float SymbolTo = 0.8f;

// For x = 0.65 between 0.5 and 0.8, t is 0.5 and the result 0.25 * 2 = 0.5. The two limits must
// differ.
float smoothStep(float from, float to, float x)
{
    const float t = std::clamp((x - from) / (to - from), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// A colour in HSL whose lightness can be shifted cheaply per pixel.
struct Hsl
{
    explicit Hsl(const QColor& c)
    {
        const QColor hsl = c.toHsl();
        h = hsl.hslHueF();
        s = hsl.hslSaturationF();
        l = hsl.lightnessF();
    }
    QColor shifted(float delta) const { return QColor::fromHslF(h, s, std::clamp(l + delta, 0.0f, 1.0f)); }

    float h = 0;
    float s = 0;
    float l = 0;
};

QColor mix(const QColor& a, const QColor& b, float t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

} // namespace

QImage tintPicture(const QImage& picture, const ButtonTint& tint)
{
    // Straight alpha is needed here: in a premultiplied image a half-transparent light edge would
    // read as dark and get the face tint.
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const Hsl face(tint.face);
    const Hsl glyph(tint.glyph);
    const Hsl accent(tint.accent);
    // An icon has few distinct colours (its shapes and their smoothed edges): each is worked out
    // once.
    QHash<QRgb, QRgb> done;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            if (qAlpha(pixel) == 0)
                continue;
            // Alpha is left out of the key, so edge pixels of one colour but different opacity
            // share a result; each keeps its own alpha.
            const QRgb colour = pixel | 0xff000000u;
            if (const auto known = done.constFind(colour); known != done.cend()) {
                line[x] = (*known & 0x00ffffffu) | (pixel & 0xff000000u);
                continue;
            }
            const float r = qRed(pixel) / 255.0f;
            const float g = qGreen(pixel) / 255.0f;
            const float b = qBlue(pixel) / 255.0f;
            const float luminance = 0.299f * r + 0.587f * g + 0.114f * b;
            const float chroma = std::max({r, g, b}) - std::min({r, g, b});
            // A pixel at the reference luminance gets the tint itself; at 0.37, which is 0.1 above
            // the body's 0.27, the face is lightened by 0.11.
            QColor out = mix(face.shifted((luminance - BodyLuminance) * 1.1f),
                             glyph.shifted((luminance - GlyphLuminance) * 0.6f),
                             smoothStep(SymbolFrom, SymbolTo, luminance));
            // Chroma up to 0.2 counts as grey; the accent has half the weight at 0.325 and all of
            // it from 0.45.
            const float saturated = std::clamp((chroma - 0.2f) / 0.25f, 0.0f, 1.0f);
            if (saturated > 0)
                out = mix(out, accent.shifted((luminance - 0.7f) * 0.4f), saturated);
            const QRgb tinted = qRgb(out.red(), out.green(), out.blue());
            done.insert(colour, tinted);
            line[x] = (tinted & 0x00ffffffu) | (pixel & 0xff000000u);
        }
    }
    return image;
}

ImageButton::ImageButton(const QString& key, QSize size, QWidget* parent)
    : QAbstractButton(parent),
      m_size(size), m_paths{picturePath(key, ""), picturePath(key, "_hover"), picturePath(key, "_pressed")}
{
    setFixedSize(size);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

ButtonTint ImageButton::currentTint() const
{
    for (const QObject* o = this; o; o = o->parent()) {
        const QVariant value = o->property(ButtonTintProperty);
        if (value.isValid())
            return value.value<ButtonTint>();
    }
    return qApp ? qApp->property(ButtonTintProperty).value<ButtonTint>() : ButtonTint();
}

// Keeps one result per picture, so moving the mouse on and off does not discard the normal look.
const QImage& ImageButton::rendered(Picture picture, const ButtonTint& tint)
{
    Rendered& cached = m_cache[picture];
    const qreal ratio = devicePixelRatioF();
    if (!cached.image.isNull() && cached.size == size() && cached.ratio == ratio && cached.tint == tint)
        return cached.image;
    // Drawn in device pixels: a 24 x 24 button at ratio 1.5 gets a 36 x 36 image.
    QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is tinted or copied.
        QSvgRenderer svg(m_paths[picture]);
        svg.setAspectRatioMode(Qt::KeepAspectRatio);
        QPainter painter(&image);
        svg.render(&painter);
    }
    if (tint.isValid())
        image = tintPicture(image, tint);
    image.setDevicePixelRatio(ratio);
    cached = Rendered{image, size(), ratio, tint};
    return cached.image;
}

void ImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Picture picture = isDown() ? Pressed : (m_hovered ? Hover : Normal);
    // A missing hover or pressed picture falls back to the normal one.
    if (m_paths[picture].isEmpty())
        picture = Normal;
    if (!m_paths[picture].isEmpty()) {
        painter.drawImage(rect(), rendered(picture, currentTint()));
        return;
    }
    // No picture: a plain face, so a missing icon never leaves a hole in the panel.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(
        palette().color(isDown() ? QPalette::Dark : (m_hovered ? QPalette::Light : QPalette::Button)));
    // Half a pixel inwards keeps the one-pixel outline inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void ImageButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ImageButton::changeEvent(QEvent* event)
{
    // A new skin arrives as a style or palette change; the tint is read again when painting.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace tavimo
