#pragma once
// The start-up benchmark's children: each prints "<when its window was first exposed> <when its
// main() began>" (monotonic microseconds) and quits.
#include <cstdio>
#include <ctime>
#include <functional>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

inline long long monotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Prints the moment `window` is first exposed, and when main() began (`mainAt`), then quits.
// `onExposed`, if given, runs at that moment (the player's start-up trace marks it).
class ExposeWatcher final : public QObject
{
public:
    ExposeWatcher(QWidget& window, long long mainAt, std::function<void()> onExposed = {})
        : m_mainAt(mainAt), m_onExposed(std::move(onExposed))
    {
        window.winId();
        m_window = window.windowHandle();
        m_window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_window->isExposed() && !m_done) {
            m_done = true;
            std::printf("%lld %lld\n", monotonicMicroseconds(), m_mainAt);
            std::fflush(stdout);
            if (m_onExposed)
                m_onExposed();
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }

private:
    QWindow* m_window = nullptr;
    long long m_mainAt = 0;
    std::function<void()> m_onExposed;
    bool m_done = false;
};

// A bare Qt window of the player's default size, shown, timed as above.
inline int runBareWindow(int argc, char* argv[], long long mainAt)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(830, 459);
    window.show();
    ExposeWatcher watcher(window, mainAt);
    return QApplication::exec();
}
