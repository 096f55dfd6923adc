/*
 * Ties one configuration file to its image in memory: load() deciphers the file into the image,
 * callers change the image, and SaveConfiguration() enciphers all of it back. Changes reach the
 * disk only through that last call.
 */
#include "ConfigurationStore.h"

#include "ConfigCipher.h"

#include <QDir>
#include <QFileInfo>

namespace tavimo {

ConfigurationStore::ConfigurationStore(const QString& appDir, QByteArray password, Clock clock)
    : m_filePath(QDir(appDir).filePath(QString::fromLatin1(FileName))), m_password(std::move(password)),
      m_clock(std::move(clock))
{}

void ConfigurationStore::load()
{
    // State from an earlier load() is reset first, so a repeated call cannot mix old settings or
    // an old error with the new result.
    m_firstRun = false;
    m_configuration.clear();
    m_loadError.clear();
    if (!QFileInfo::exists(m_filePath)) {
        m_firstRun = true;
        return;
    }
    CodecOutcome outcome;
    const QByteArray text = LoadConfigFile(m_filePath, m_password, cipher::CipherTypeBlowfish, outcome);
    if (outcome.ok) {
        m_configuration.fromText(text);
    } else {
        m_firstRun = true;
        m_loadError = outcome.errorText;
    }
}

CodecOutcome ConfigurationStore::SaveConfiguration(bool backup) const
{
    return SaveConfigFile(backup, m_filePath, m_configuration.toText(), m_password,
                          cipher::CipherTypeBlowfish, m_clock);
}

void ConfigurationStore::StoreCurrentLanguage(QByteArrayView languageName)
{
    m_configuration.writeString("general", "CurrentLanguage", languageName);
}

} // namespace tavimo
