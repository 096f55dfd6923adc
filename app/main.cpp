#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavimo Free FLV Player"));

    QMainWindow window;
    window.setObjectName(QStringLiteral("FormMaster"));
    window.setWindowTitle(QStringLiteral("Tavimo Free FLV Player"));
    window.setMinimumSize(270, 270);
    auto* placeholder = new QLabel(QStringLiteral("Tavimo Free FLV Player"), &window);
    placeholder->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(placeholder);
    window.resize(480, 360);
    window.show();
    return QApplication::exec();
}
