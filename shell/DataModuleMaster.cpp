/*
 * Holds the configuration store and the language texts, and carries them from program start to
 * exit. DataModuleCreate loads the store first, because the skin and language are restored from
 * it; DataModuleDestroy puts the language back into the store and then saves. User interface texts
 * are looked up through this object while it lives.
 */
#include "DataModuleMaster.h"

#include "PlayerSettings.h"
#include "SkinCatalogue.h"
#include "UiTexts.h"

#include <QFileInfo>

namespace tavimo {

DataModuleMaster::DataModuleMaster(const QString& appDir, Interaction& interaction, QByteArray configPassword,
                                   Clock clock)
    : m_appDir(appDir), m_interaction(interaction),
      m_store(appDir, std::move(configPassword), std::move(clock)),
      m_languages(appDir, [this](const QString& message) { m_interaction.showPlainMessage(message); })
{
    // The lookup captures `this`, so the destructor has to put the previous one back. Several such
    // objects must be destroyed in reverse order of creation for that to work.
    m_previousLookup = setUiTextLookup([this](QByteArrayView section, QByteArrayView ident) {
        return m_languages.GetLanguageString(section, ident);
    });
}

DataModuleMaster::~DataModuleMaster()
{
    setUiTextLookup(std::move(m_previousLookup));
}

void DataModuleMaster::DataModuleCreate()
{
    m_store.load();
    // A file that exists although this counts as a first run is marked here, and SaveConfiguration
    // passes the mark to the store.
    m_damagedFileToKeep = FirstRun() && QFileInfo::exists(m_store.filePath());
    if (FirstRun())
        m_languages.WriteBuiltInLanguageFiles();
    RestoreSkinAndLanguage();
    m_languages.loadDefaultLanguage();
    m_languages.LoadLanguage(CurrentLanguage);
}

void DataModuleMaster::DataModuleDestroy()
{
    if (SkipSaveOnExit)
        return;
    // The language must enter the store before saving, or the file would keep the old one.
    StoreCurrentLanguage();
    SaveConfiguration();
}

void DataModuleMaster::RestoreSkinAndLanguage()
{
    const QByteArray skinName =
        configuration().readString(playersettings::General, playersettings::SkinName, {});
    if (!skinName.isEmpty()) {
        const int index = findSkin(skinName);
        // An unknown name leaves the current skin alone.
        if (index >= 0)
            setCurrentSkin(index);
    }
    if (bringToFront)
        bringToFront();
    if (FirstRun()) {
        CurrentLanguage = ChooseLanguage();
    } else {
        CurrentLanguage = QString::fromUtf8(
            configuration().readString(playersettings::General, playersettings::CurrentLanguage, "english"));
    }
}

QString DataModuleMaster::ChooseLanguage()
{
    QStringList names = m_languages.languagesInListingOrder();
    // Stable, so names differing only in case keep their listing order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    int preselected = -1;
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].toLower() == QLatin1String("english")) {
            preselected = i;
            break;
        }
    }
    if (bringToFront)
        bringToFront();
    const int chosen = m_interaction.chooseLanguage(names, preselected);
    // An answer outside the list, such as -1, gives "english", the same default that later runs
    // use for a missing key.
    return chosen >= 0 && chosen < names.size() ? names[chosen] : QStringLiteral("english");
}

void DataModuleMaster::StoreCurrentLanguage()
{
    m_store.StoreCurrentLanguage(CurrentLanguage.toUtf8());
}

CodecOutcome DataModuleMaster::SaveConfiguration() const
{
    const CodecOutcome outcome = m_store.SaveConfiguration(m_damagedFileToKeep);
    // Cleared only on success, so after a failed save the next attempt still passes the mark.
    if (outcome.ok)
        m_damagedFileToKeep = false;
    return outcome;
}

void DataModuleMaster::setCurrentSkin(int index)
{
    if (index < 0 || index >= int(BuiltInSkins.size()))
        return;
    // Set before the callback, so that a listener already finds the new index.
    m_currentSkin = index;
    if (onSkinChanged)
        onSkinChanged(index);
}

} // namespace tavimo
