#pragma once

#include "ConfigurationStore.h"
#include "Interaction.h"
#include "LanguageCatalogue.h"
#include "UiTexts.h"

#include <functional>
#include <QString>

namespace tavimo {

// Owns, for the whole run, what every window shares: the configuration store, the language texts,
// the current skin and the message box. Created before the main window, destroyed after it.
// User-interface thread only.
class DataModuleMaster final
{
public:
    // `appDir` is the program folder with a trailing "/"; `interaction` answers every question;
    // `clock` dates the backup of a damaged configuration (local time when not given).
    DataModuleMaster(const QString& appDir, Interaction& interaction,
                     QByteArray configPassword = ConfigPassword(), Clock clock = {});
    // Texts worded away from the windows (playback, recording) come from this module's languages
    // for as long as it lives.
    ~DataModuleMaster();
    DataModuleMaster(const DataModuleMaster&) = delete;
    DataModuleMaster& operator=(const DataModuleMaster&) = delete;

    // Loads the configuration, writes the built-in language files on a first run, restores the
    // skin, asks for (first run) or reads the language, and loads the language texts.
    void DataModuleCreate();

    // Writes the configuration file unless the program is closing without saving.
    void DataModuleDestroy();

    // The stored skin becomes current; then, on a first run, the language chooser asks for the
    // language, otherwise it comes from the configuration ("english" when absent).
    void RestoreSkinAndLanguage();

    // Shows the chooser over the language files of the program folder with English preselected;
    // "english" when nothing is selected.
    QString ChooseLanguage();

    void StoreCurrentLanguage();
    // Writes the configuration file. The first write over a file that could not be read at start
    // keeps that file first under its dated backup name, and does not write when the backup fails:
    // a damaged file may still hold settings that the user wants back.
    CodecOutcome SaveConfiguration() const;

    // The text of the current language, else English; escapes decoded.
    QString GetLanguageString(QByteArrayView section, QByteArrayView ident) const
    {
        return m_languages.GetLanguageString(section, ident);
    }
    // As above, `defaultValue` (UTF-8) when no language has the text: nothing is reported missing.
    QString GetLanguageString(QByteArrayView section, QByteArrayView ident,
                              const QByteArray& defaultValue) const
    {
        return m_languages.GetLanguageString(section, ident, defaultValue);
    }
    // The data module's message box; true when the answer was Yes.
    bool messageBox(const QString& text, Interaction::MessageKind kind,
                    Interaction::Buttons buttons = Interaction::Buttons::Ok) const
    {
        return m_interaction.showMessage(text, kind, buttons);
    }

    const QString& AppDir() const { return m_appDir; }
    Configuration& configuration() { return m_store.configuration(); }
    const Configuration& configuration() const { return m_store.configuration(); }
    LanguageCatalogue& languages() { return m_languages; }
    Interaction& interaction() { return m_interaction; }

    bool FirstRun() const { return m_store.firstRun(); }
    bool SkipSaveOnExit = false;
    QString CurrentLanguage;

    // Index into BuiltInSkins of the current skin.
    int currentSkin() const { return m_currentSkin; }
    void setCurrentSkin(int index);
    // Called whenever the current skin changes.
    std::function<void(int)> onSkinChanged;
    // Brings the application to the front before a question at start.
    std::function<void()> bringToFront;

private:
    QString m_appDir;
    Interaction& m_interaction;
    ConfigurationStore m_store;
    LanguageCatalogue m_languages;
    UiTextLookup m_previousLookup;
    int m_currentSkin = 0;
    // A configuration file was there at start but could not be read, and has not been backed up yet.
    mutable bool m_damagedFileToKeep = false;
};

} // namespace tavimo
