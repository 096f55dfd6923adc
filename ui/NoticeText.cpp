/*
 * Turns the player's own records into the lines that the user reads over the video. A notice
 * carries a kind, a subject and sometimes a detail; its kind picks a text by section and key, and
 * subject and detail fill the numbered places in it. A buffer status becomes a line joined from
 * separately translated parts. Both functions work from their argument and the language texts
 * alone and keep no state between calls.
 */
#include "NoticeText.h"

#include "UiTexts.h"

#include <QStringList>

namespace tavimo {

QString noticeText(const Notice& notice)
{
    // Covers the section "notices"; the recording kinds further down read from "messages" and so
    // call uiText directly.
    const auto line = [](const char* ident) { return uiText("notices", ident); };
    switch (notice.kind) {
    case NoticeKind::None:
        return {};
    case NoticeKind::FileNotFound:
        return line("FileNotFound").arg(notice.subject);
    case NoticeKind::IsFolder:
        return line("IsFolder").arg(notice.subject);
    case NoticeKind::Unsupported:
        return line("UnsupportedType").arg(notice.subject);
    case NoticeKind::StreamNotFound:
        return line("StreamNotFound").arg(notice.subject);
    case NoticeKind::HttpError:
        // Here the detail is %1 and the subject %2, while CannotPlay has them the other way round,
        // so a translation must keep the numbers. Passing both to one arg() call fills them in a
        // single pass: an address with "%20" in it is not taken for another place to fill.
        return line("HttpError").arg(notice.detail, notice.subject);
    case NoticeKind::ConnectionRefused:
        return line("ConnectionRefused").arg(notice.subject);
    case NoticeKind::HostNotFound:
        return line("HostNotFound").arg(notice.subject);
    case NoticeKind::NoAnswer:
        return line("NoAnswer").arg(notice.subject);
    case NoticeKind::ConnectionClosed:
        return line("ConnectionClosed").arg(notice.subject);
    case NoticeKind::EndedEarly:
        return line("EndedEarly").arg(notice.subject);
    case NoticeKind::CannotRead:
        // The network layer's reason is its own words: it stands before the address.
        return notice.detail.isEmpty() ? line("CannotRead").arg(notice.subject)
                                       : QStringLiteral("%1: %2").arg(notice.detail, notice.subject);
    case NoticeKind::CannotPlay:
        return line("CannotPlay").arg(notice.subject, notice.detail);
    case NoticeKind::NoDecoder:
        // The subject is shown in capitals, "hevc" as "HEVC".
        return line("NoDecoder").arg(notice.subject.toUpper());
    case NoticeKind::NoPicture:
        return line("NoPicture").arg(notice.detail, notice.subject);
    case NoticeKind::Reconnecting:
        return line("Reconnecting").arg(notice.subject);
    case NoticeKind::LiveLost:
        return line("LiveLost").arg(notice.subject);
    case NoticeKind::WaitingForData:
        return line("WaitingForData");
    case NoticeKind::Plain:
        return notice.subject;
    case NoticeKind::RecordingFolderNotWritable:
        return uiText("messages", "RecordingFolderNotWritable").arg(notice.subject);
    case NoticeKind::RecordingDiskFull:
        return uiText("messages", "RecordingDiskFull");
    case NoticeKind::RecordingIncomplete:
        return uiText("messages", "RecordingIncomplete").arg(notice.detail);
    case NoticeKind::RecordingWithoutIndex:
        return uiText("messages", "RecordingWithoutIndex").arg(notice.detail);
    }
    // Reached only by a value that no case names; it gives an empty line, as None does.
    return {};
}

QString bufferingLine(const BufferStatus& status)
{
    // Each part is a text of its own: languages differ in where the percent sign and the units go.
    QStringList parts{status.fillPercent >= 0 ? uiText("notices", "BufferingPercent").arg(status.fillPercent)
                                              : uiText("notices", "Buffering")};
    // Less than this would round to 0.0 at one decimal, so the part is left out.
    if (status.secondsAhead >= 0.05)
        parts.append(uiText("notices", "SecondsAhead").arg(uiDecimal(status.secondsAhead, 1)));
    const double rate = status.bytesPerSecond;
    // Units step by 1024: 1572864 bytes per second is 1.5 in megabytes, 256000 is 250 in
    // kilobytes. Kilobytes and bytes are cut to whole numbers, so just under a megabyte reads
    // 1023, never 1024. Below one byte per second the part is left out.
    if (rate >= 1024 * 1024)
        parts.append(uiText("notices", "MegabytesPerSecond").arg(uiDecimal(rate / (1024 * 1024), 1)));
    else if (rate >= 1024)
        parts.append(uiText("notices", "KilobytesPerSecond").arg(qint64(rate / 1024)));
    else if (rate >= 1)
        parts.append(uiText("notices", "BytesPerSecond").arg(qint64(rate)));
    return parts.join(uiText("notices", "PartSeparator"));
}

} // namespace tavimo
