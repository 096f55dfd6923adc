#pragma once

#include "ConfigCodec.h"
#include "ConfigPassword.h"
#include "Configuration.h"

#include <QString>

namespace tavimo {

// The player's configuration file and its in-memory image. The file is read once at start (load())
// and written whole by SaveConfiguration(). User-interface thread only.
class ConfigurationStore final
{
public:
    // `appDir` is the program directory; the file is `appDir` + "configuration".
    explicit ConfigurationStore(const QString& appDir, QByteArray password = ConfigPassword(),
                                Clock clock = {});

    static constexpr auto FileName = "configuration";

    // Empties the image and reads the file. A missing file, or one that cannot be read, deciphered or
    // expanded, leaves the image empty and makes this a first run; a 0-byte file is an empty
    // configuration and not a first run. The file itself is never touched here.
    void load();

    // Writes the image to the file, without backup unless `backup` is set (then a failed backup
    // leaves the file unwritten). Failures are not reported: the previous file stays as it was.
    // Returns the outcome for callers that want to know.
    CodecOutcome SaveConfiguration(bool backup = false) const;

    // Puts the current language's name into the image (section "general", key "CurrentLanguage").
    void StoreCurrentLanguage(QByteArrayView languageName);

    Configuration& configuration() { return m_configuration; }
    const Configuration& configuration() const { return m_configuration; }
    bool firstRun() const { return m_firstRun; }
    const QString& filePath() const { return m_filePath; }
    // Why the last load() failed; empty after a good load or a missing file.
    const QString& loadError() const { return m_loadError; }

private:
    QString m_filePath;
    QByteArray m_password;
    Clock m_clock;
    Configuration m_configuration;
    bool m_firstRun = false;
    QString m_loadError;
};

} // namespace tavimo
