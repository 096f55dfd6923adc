#pragma once

#include <QObject>

namespace tavimo {

// Tool-tips on or off for the whole program: while inactive, no tool-tip is shown anywhere.
// Installed as an event filter on the application object.
class HintSwitch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HintSwitch)

public:
    explicit HintSwitch(QObject* parent = nullptr);
    ~HintSwitch() override;

    void setActive(bool active);
    bool isActive() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_active = true;
};

} // namespace tavimo
