#pragma once

#include "ConfigurationStore.h"
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "MediaEngine.h"
#include "PlaybackSession.h"
#include "ScriptedInteraction.h"
#include "TempDir.h"

#include <memory>
#include <QDateTime>
#include <QFile>

// One run of the program in a temporary program folder: the data module, then the main window,
// with scripted answers and the desktop services recorded instead of reaching the desktop.
class ShellFixture : public TempDirTest
{
protected:
    static constexpr char Password[] = "ShellTestPass01";

    struct Options
    {
        int windowsVersion = 0;
        bool flashUnavailable = false;
        bool flashInstalled = true;
        quint32 flashVersion = 0x08000000;
        QStringList arguments;
    };
    // Where the next start's window listens for a second start (empty: it does not), and whether
    // its engines show pictures (a test under an X server).
    QString instanceSocket;
    bool picturedEngines = false;

    QString appDir() const { return dir() + QLatin1Char('/'); }
    QString configPath() const { return path(QStringLiteral("configuration")); }

    // Creates the data module and the main window, as the program's start does.
    void start() { start(Options()); }
    void start(const Options& options)
    {
        data = std::make_unique<tavimo::DataModuleMaster>(appDir(), answers, QByteArray(Password));
        data->DataModuleCreate();
        tavimo::FormMaster::Context context;
        context.dataModule = data.get();
        context.programPath = QStringLiteral("/opt/tavimo/tavimo");
        context.arguments = options.arguments;
        context.flashUnavailable = options.flashUnavailable;
        context.flashRuntimeInstalled = options.flashInstalled;
        context.flashRuntimeVersion = options.flashVersion;
        context.windowsVersion = options.windowsVersion;
        context.openWebAddress = [this](const QString& address) { webPages.append(address); };
        context.registerFileType = [this](const QString& extension, const QString& program) {
            registered.append(extension + QLatin1Char(' ') + program);
            return true;
        };
        context.restartProgram = [this](const QString& program) { restarted.append(program); };
        context.today = [] { return QDate(2026, 12, 15); };
        context.now = [this] { return clock; };
        context.headlessEngines = !picturedEngines;
        context.instanceSocket = instanceSocket;
        form = std::make_unique<tavimo::FormMaster>(context);
        configExistedBeforeShow = QFile::exists(configPath());
    }

    // Closes the window and ends the run as the program's end does.
    void finish()
    {
        form->show();
        form->close();
        form.reset();
        data->DataModuleDestroy();
        data.reset();
    }

    tavimo::Configuration storedConfiguration() const
    {
        tavimo::ConfigurationStore store(appDir(), QByteArray(Password));
        store.load();
        return store.configuration();
    }

    ScriptedInteraction answers;
    std::unique_ptr<tavimo::DataModuleMaster> data;
    std::unique_ptr<tavimo::FormMaster> form;
    QStringList webPages;
    QStringList registered;
    QStringList restarted;
    bool configExistedBeforeShow = false;
    // The program's clock; tests move it on.
    QDateTime clock = QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
};
