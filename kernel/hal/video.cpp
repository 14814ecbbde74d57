// The video player registration.
#include "kernel/hal/video.h"

#include <atomic>

namespace {
std::atomic<const XboxVideoPlayer*> s_player{nullptr};
}  // namespace

void xbox_video_player_set(const XboxVideoPlayer* player) { s_player.store(player); }

int xbox_video_playing() {
    const XboxVideoPlayer* p = s_player.load();
    return p && p->is_playing ? p->is_playing() : 0;
}

int xbox_video_play(const char* host_path) {
    const XboxVideoPlayer* p = s_player.load();
    return p && p->play_file ? p->play_file(host_path) : 0;
}
