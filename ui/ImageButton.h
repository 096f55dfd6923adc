#pragma once

#include <array>
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QMetaType>

namespace tavimo {

// The colours a skin gives the image buttons: the button body, the symbol on it, and the accent
// for highlights (the hover rim, symbols that show an "on" state).
struct ButtonTint
{
    QColor face;
    QColor glyph;
    QColor accent;

    bool isValid() const { return face.isValid() && glyph.isValid() && accent.isValid(); }
    bool operator==(const ButtonTint&) const = default;
};

// The dynamic property that carries a ButtonTint. A button takes the tint of the nearest widget
// above it that has the property, else the application object's; without any, the pictures keep
// their own colours.
inline constexpr char ButtonTintProperty[] = "tavimoButtonTint";

// `picture` recoloured with `tint`: its dark body takes the face colour, its light symbol the
// glyph colour, saturated parts the accent. Brightness differences within each part are kept, so
// hover and pressed pictures stay lighter and darker than the normal one.
QImage tintPicture(const QImage& picture, const ButtonTint& tint);

// A flat button drawn from three pictures: normal, hover and pressed. The pictures come from the
// icon set as ":/icons/<key>.svg", "<key>_hover.svg" and "<key>_pressed.svg", tinted by the skin.
class ImageButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageButton)

public:
    // `key` names the pictures; the button takes `size` and never takes keyboard focus, so the
    // window's shortcuts (Space, arrows) always reach their actions.
    ImageButton(const QString& key, QSize size, QWidget* parent);

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum Picture
    {
        Normal,
        Hover,
        Pressed,
        PictureCount
    };

    // A rendered picture and what it was rendered for.
    struct Rendered
    {
        QImage image;
        QSize size;
        qreal ratio = 0;
        ButtonTint tint;
    };

    ButtonTint currentTint() const;
    const QImage& rendered(Picture picture, const ButtonTint& tint);

    QSize m_size;
    std::array<QString, PictureCount> m_paths; // empty: no such picture
    std::array<Rendered, PictureCount> m_cache;
    bool m_hovered = false;
};

} // namespace tavimo

Q_DECLARE_METATYPE(tavimo::ButtonTint)
