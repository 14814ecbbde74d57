// The video player: movies the title shows through the host instead of its
// own decoder. The host registers itself at start-up; without one nothing
// plays.
#pragma once

struct XboxVideoPlayer {
    int (*play_file)(const char* host_path);  // 1 when playback started
    int (*is_playing)();
};

// Registration (null removes it). The record must outlive its use.
void xbox_video_player_set(const XboxVideoPlayer* player);

// 1 while the registered player plays, else 0.
int xbox_video_playing();
// Starts the file on the registered player; 0 without one.
int xbox_video_play(const char* host_path);
