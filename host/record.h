#pragma once
// Renders the show without a window into files: PNG frames, a WAV of the song, or a video.
#include "host/options.h"

namespace host {

// Title hold used by recordings and the window, so that a viewer sees the title.
inline constexpr double TITLE_HOLD_SECONDS = 2.0;

int record_show(const Options& options);

}  // namespace host
