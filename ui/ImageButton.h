#pragma once

#include <QAbstractButton>
#include <QIcon>

namespace tavimo {

// A flat button drawn from three pictures: normal, hover and pressed. The pictures come from the
// icon set as ":/icons/<key>.svg", "<key>_hover.svg" and "<key>_pressed.svg".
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

private:
    QSize m_size;
    QIcon m_normal;
    QIcon m_hover;
    QIcon m_pressed;
    bool m_hovered = false;
};

} // namespace tavimo
