#include "Startup.h"

#include "AppDir.h"
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "MprisBridge.h"
#include "RuntimeChecks.h"
#include "Skins.h"
#include "WidgetInteraction.h"

#include <QApplication>
#include <QIcon>

namespace tavimo {

int runTavimo(int argc, char* argv[], const std::function<void(FormMaster&)>& afterShow)
{
    // Before anything else, and before the application object changes the locale: can our FLV
    // engine start at all?
    MpvRuntimeProbe probe;
    const bool flashUnavailable = CheckFlashRuntime(probe);

    QApplication app(argc, argv);
    // No application display name: the toolkit would append it to every window's title, and each
    // window here says exactly what it is.
    QApplication::setApplicationName(QStringLiteral("tavimo"));

    WidgetInteraction interaction;
    DataModuleMaster dataModule(resolveAppDir(QCoreApplication::applicationDirPath()), interaction);
    dataModule.bringToFront = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->raise();
    };
    // The look follows the current skin from the first dialog on.
    dataModule.onSkinChanged = [](int index) { applySkin(index); };
    applySkin(dataModule.currentSkin());
    dataModule.DataModuleCreate();

    int exitCode = 0;
    {
        FormMaster::Context context;
        context.dataModule = &dataModule;
        context.programPath = QCoreApplication::applicationFilePath();
        context.arguments = QCoreApplication::arguments().mid(1);
        context.flashUnavailable = flashUnavailable;
        context.flashRuntimeInstalled = probe.FlashRuntimeInstalled();
        context.flashRuntimeVersion = probe.FlashRuntimeVersion();
        context.windowsVersion = GetWindowsVersion();
        FormMaster form(context);
        // Desktop media controls, when there is a session bus.
        attachMpris(form);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tavimo.svg")));
        interaction.setParentWidget(&form);
        form.show();
        if (afterShow)
            afterShow(form);
        exitCode = QApplication::exec();
        interaction.setParentWidget(nullptr);
    }
    dataModule.DataModuleDestroy();
    return exitCode;
}

} // namespace tavimo
