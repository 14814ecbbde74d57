// The draw path: a closed primitive becomes triangles. Vertices come from
// the vertex arrays, the inline buffer or the immediate vertex methods; they
// are drawn as screen-space positions, or transformed by the fixed-function
// pipeline or the vertex program, assembled into triangles per primitive
// mode and handed to the rasteriser (and to the back-end batch). The entry
// points the executor calls are in stages.h.
#pragma once

#include <cstdint>

struct XfVertex;

constexpr uint32_t kXfMax = 65536;
constexpr uint32_t kImmVertexMax = 1024;

// The transformed-vertex array (null before the first transformed draw).
const XfVertex* draw_xf_array();

// Triangles of a primitive mode over n vertices: emit(a, b, c, first) gets
// vertex positions 0..n-1, `first` being the vertex whose colour a
// flat-coloured triangle takes. Strip alternation swaps the first two
// vertices of odd strip triangles. Points and lines give nothing.
template <typename Emit>
void assemble_triangles(uint32_t mode, uint32_t n, bool strip_alt, Emit&& emit) {
    switch (mode) {
    case 5:
        for (uint32_t k = 0; 3 * k + 2 < n; ++k) emit(3 * k, 3 * k + 1, 3 * k + 2, 3 * k);
        break;
    case 6:
        for (uint32_t k = 0; k + 2 < n; ++k) {
            if (strip_alt && (k & 1)) emit(k + 1, k, k + 2, k);
            else emit(k, k + 1, k + 2, k);
        }
        break;
    case 8:
        if (n < 4) break;
        for (uint32_t k = 0; 4 * k + 3 < n; ++k) {
            emit(4 * k, 4 * k + 1, 4 * k + 2, 4 * k);
            emit(4 * k, 4 * k + 2, 4 * k + 3, 4 * k);
        }
        break;
    case 9:
        if (n < 4) break;
        for (uint32_t k = 0; k + 3 < n; k += 2) {
            emit(k, k + 1, k + 3, k);
            emit(k, k + 3, k + 2, k);
        }
        break;
    case 7:
    case 10:
        for (uint32_t k = 1; k + 1 < n; ++k) emit(0, k, k + 1, 0);
        break;
    default: break;
    }
}

// Tests: forget the once-read environment switches.
void draw_reset_switches_for_test();
