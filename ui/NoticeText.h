#pragma once

#include "Notice.h"
#include "PlaybackEngine.h"

#include <QString>

namespace tavimo {

// The line the video area shows for `notice`, in the user's language; empty for no notice.
QString noticeText(const Notice& notice);

// The line the video area shows while playback waits for data: "Buffering 42%, 3.1 s ahead,
// 250 KB/s"; each part only when it is known.
QString bufferingLine(const BufferStatus& status);

} // namespace tavimo
