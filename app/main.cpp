// Program entry: the start-up order of the player.
#include "AppDir.h"
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "RuntimeChecks.h"
#include "WidgetInteraction.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    // Before anything else, and before the application object changes the locale: can our FLV
    // engine start at all?
    tavimo::MpvRuntimeProbe probe;
    const bool flashUnavailable = tavimo::CheckFlashRuntime(probe);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavimo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavimo Free FLV Player"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tavimo.svg")));

    tavimo::WidgetInteraction interaction;
    tavimo::DataModuleMaster dataModule(tavimo::resolveAppDir(QCoreApplication::applicationDirPath()), interaction);
    dataModule.bringToFront = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->raise();
    };
    dataModule.DataModuleCreate();

    int exitCode = 0;
    {
        tavimo::FormMaster::Context context;
        context.dataModule = &dataModule;
        context.programPath = QCoreApplication::applicationFilePath();
        context.arguments = QCoreApplication::arguments().mid(1);
        context.flashUnavailable = flashUnavailable;
        context.flashRuntimeInstalled = probe.FlashRuntimeInstalled();
        context.flashRuntimeVersion = probe.FlashRuntimeVersion();
        context.windowsVersion = tavimo::GetWindowsVersion();
        tavimo::FormMaster form(context);
        interaction.setParentWidget(&form);
        form.show();
        exitCode = QApplication::exec();
        interaction.setParentWidget(nullptr);
    }
    dataModule.DataModuleDestroy();
    return exitCode;
}
