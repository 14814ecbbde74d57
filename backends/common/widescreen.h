// Wide-screen correction of screen batches, shared by the renderer modules.
//
// With a wide-screen aspect the game's 640 x 480 screen surfaces get a host
// image wider than 4:3 by the factor `wide`, while the game keeps drawing in
// its 640-pixel coordinates and the vertex stage stretches them over the
// whole image. Before a batch on such a surface is drawn, its x coordinates
// are moved so that 3-D geometry keeps its proportions (squeezed toward the
// centre, the scene beyond 4:3 filling the extra width), 2-D elements keep
// their proportions anchored left, right or centre, and elements spanning
// the screen stay stretched over the full width.
//
// Each module owns one WsState; the functions take no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/common/module_abi.h"

namespace qsg_ws {

// Statics of one module's correction.
struct WsState {
    int trace = -1;                       // QSG_RO_TRACE level (-1: not read yet)
    std::vector<uint64_t> trace_frames;   // the numbers >= 2 of QSG_RO_TRACE
    uint32_t n = 0;                       // "[RO]" lines printed
    uint64_t band_frame = 0;              // frame in which the bottom band was seen
    float zone[2][2] = {{0, 0}, {0, 0}};  // vertical ranges of the left / right side panels
    int dialog = -1;                      // QSG_WS_DIALOG switch (-1: not read yet)
    std::vector<uint8_t> marks;           // one per triangle, reused
};

// One flush on a wide screen surface.
struct WsBatch {
    BatchVertex* v;        // pending vertices, corrected in place
    uint32_t n;            // vertex count
    float surf_w;          // surface width in guest pixels (640)
    float surf_h;          // surface height in guest pixels
    float wide;            // horizontal wide-screen factor (> 1)
    uint32_t clip_x;       // the key's clip rectangle; width 0 = none
    uint32_t clip_w;
    bool textured;         // any texture of the key is not the white texture
    bool samples_wide;     // any texture of the key is a wide screen image
    uint64_t frame_count;  // frames noted so far (qsg_frame_count)
};

enum class Move { kNone, kCentre, kLeft, kRight };

// x moved toward the centre, the left edge or the right edge by s = 1 / wide.
float move_x(Move m, float x, float w, float s);

// The move of rule A for a clip rectangle [x0, x0 + width): kNone when the
// clip is at least 0.9 x w wide (or has no width).
Move clip_move(uint32_t x0, uint32_t width, float w);

// Horizontal range of a key scissor on a screen surface, in guest pixels,
// after the correction: moved like the batch, or the full width 0..w when
// the clip is at least 0.9 x w wide.
void scissor_x(uint32_t x, uint32_t width, float w, float wide, float* x0, float* x1);

// Reads QSG_WS_DIALOG once: on when unset, off when it begins with '0'.
bool ro_dialog_on(WsState& st);

// Grows the marked set of `count` triangles (3 vertices each) along shared
// corners: two passes; an unmarked triangle sharing at least two corners
// with a marked one becomes marked.
void ro_strip_close(const BatchVertex* tris, uint32_t count, uint8_t* marks);

// Applies the rules to the batch's vertices.
void ro_squeeze(WsState& st, const WsBatch& b);

}  // namespace qsg_ws
