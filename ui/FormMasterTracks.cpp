// Tracks and decoding: the Audio track and Subtitles submenus over the session's tracks (an FLV's
// as well as any other medium's), a subtitle file loaded by hand, and hardware decoding.
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "MpvProperties.h"
#include "PlaybackSession.h"
#include "SubtitleFiles.h"
#include "UrlRules.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QUrl>

namespace tavimo {

namespace {

// A language tag as people read it: the language's own name ("Deutsch" for "ger" or "de"); the
// tag itself when it names no language.
QString languageName(const QString& tag)
{
    if (tag.isEmpty())
        return {};
    const QLocale::Language language = QLocale::codeToLanguage(tag, QLocale::AnyLanguageCode);
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return tag;
    // English's own name would be that of its American variant.
    if (language == QLocale::English)
        return QLocale::languageToString(language);
    const QString name = QLocale(language).nativeLanguageName();
    return name.isEmpty() ? QLocale::languageToString(language) : name.left(1).toUpper() + name.mid(1);
}

} // namespace

QString FormMaster::trackCaption(const MediaTrack& track)
{
    QStringList parts;
    if (!track.language.isEmpty())
        parts.append(languageName(track.language));
    if (!track.title.isEmpty() && !parts.contains(track.title))
        parts.append(track.title);
    if (parts.isEmpty() && !track.codec.isEmpty())
        parts.append(track.codec);
    QString caption = QString::number(track.id);
    if (!parts.isEmpty())
        caption += QStringLiteral(": ") + parts.join(QStringLiteral(" \u2013 "));
    // Menu captions: a literal "&" is no mnemonic.
    return caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}

void FormMaster::connectTracks()
{
    connect(m_session, &PlaybackSession::tracksChanged, this, &FormMaster::rebuildTrackMenus);
    connect(m_session, &PlaybackSession::opening, this, &FormMaster::rebuildTrackMenus);
}

void FormMaster::rebuildTrackMenus()
{
    if (!m_audioTrackMenu || !m_subtitlesMenu)
        return;
    const QList<MediaTrack> tracks = m_session->tracks();
    // Entries go later, not now: this may run from the click of one of them.
    for (QMenu* menu : {m_audioTrackMenu, m_subtitlesMenu}) {
        for (QAction* old : menu->actions()) {
            menu->removeAction(old);
            old->setObjectName(QString()); // found no more by its name
            old->deleteLater();
        }
    }
    const auto addTrack = [this](QMenu* menu, QActionGroup* group, const MediaTrack& track) {
        QAction* entry = menu->addAction(trackCaption(track));
        entry->setObjectName(
            QStringLiteral("MenuItemTrack%1_%2")
                .arg(track.kind == TrackKind::Audio ? QStringLiteral("Audio") : QStringLiteral("Subtitle"))
                .arg(track.id));
        entry->setCheckable(true);
        entry->setChecked(track.selected);
        group->addAction(entry);
        const TrackKind kind = track.kind;
        const int id = track.id;
        connect(entry, &QAction::triggered, this, [this, kind, id] { m_session->selectTrack(kind, id); });
    };

    auto* audio = new QActionGroup(m_audioTrackMenu);
    int audioTracks = 0;
    for (const MediaTrack& track : tracks) {
        if (track.kind == TrackKind::Audio) {
            addTrack(m_audioTrackMenu, audio, track);
            ++audioTracks;
        }
    }
    m_audioTrackMenu->menuAction()->setEnabled(audioTracks > 0);

    auto* subtitles = new QActionGroup(m_subtitlesMenu);
    QAction* off = m_subtitlesMenu->addAction(QString());
    off->setObjectName(QStringLiteral("MenuItemSubtitlesOff"));
    off->setText(text("menus", "SubtitlesOff"));
    off->setCheckable(true);
    off->setChecked(true);
    subtitles->addAction(off);
    connect(off, &QAction::triggered, this, [this] { m_session->selectTrack(TrackKind::Subtitle, 0); });
    for (const MediaTrack& track : tracks) {
        if (track.kind != TrackKind::Subtitle)
            continue;
        addTrack(m_subtitlesMenu, subtitles, track);
        if (track.selected)
            off->setChecked(false);
    }
    m_subtitlesMenu->addSeparator()->setObjectName(QStringLiteral("N9"));
    QAction* load = m_subtitlesMenu->addAction(text("menus", "LoadSubtitles"));
    load->setObjectName(QStringLiteral("MenuItemLoadSubtitles"));
    load->setEnabled(m_session->hasMedium());
    connect(load, &QAction::triggered, this, &FormMaster::MenuItemLoadSubtitlesClick);
}

void FormMaster::MenuItemLoadSubtitlesClick()
{
    if (!m_session->hasMedium())
        return;
    // The medium's own folder first: that is where its subtitles usually are.
    const QString medium = localSource(m_session->source());
    const QFileInfo file(medium);
    const QString startFolder = file.isFile() ? file.absolutePath() : QString();
    QStringList patterns;
    for (const QString& extension : subtitleExtensions())
        patterns.append(QStringLiteral("*.") + extension);
    const QStringList filters = {
        text("messages", "SubtitleFiles") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
            QLatin1Char(')'),
        text("messages", "AllFiles") + QStringLiteral(" (*)"),
    };
    const QString chosen =
        m_data.interaction().chooseOpenFile(text("messages", "LoadSubtitlesTitle"), startFolder, filters);
    if (!chosen.isEmpty())
        m_session->addSubtitleFile(chosen);
}

void FormMaster::setHardwareDecoding(bool on)
{
    m_settings.hardwareDecoding = on;
    m_session->setHardwareDecoding(on);
    setToggleCheck("MenuItemHardwareDecoding", on);
}

} // namespace tavimo
