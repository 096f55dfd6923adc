// The reference of bench_startup: a bare Qt window in a program that links Qt Widgets alone.
#include "ExposeWatcher.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    const long long mainAt = monotonicMicroseconds();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(830, 459);
    window.show();
    ExposeWatcher watcher(window, mainAt);
    return QApplication::exec();
}
