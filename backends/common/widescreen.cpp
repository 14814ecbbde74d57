// Wide-screen correction of screen batches (see widescreen.h).
//
// The rules below look only at the pending vertices, the key's clip
// rectangle and textures, and a handful of fixed screen shapes of the
// game's 640 x 480 layout; their order and tolerances are part of the
// behaviour.
#include "backends/common/widescreen.h"
#include "runtime/env.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qsg_ws {

namespace {

constexpr float kInf = INFINITY;

struct Box {
    float x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    // NaN coordinates fail every comparison and so never enter the box.
    void add(float x, float y) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
    }
    float span_x() const { return x1 - x0; }
    float span_y() const { return y1 - y0; }
};

Box tri_box(const BatchVertex* t) {
    Box b;
    for (int k = 0; k < 3; k++) b.add(t[k].x, t[k].y);
    return b;
}

bool near(float a, float b, float tol) { return std::fabs(a - b) <= tol; }

void move_tri(BatchVertex* t, Move m, float w, float s) {
    for (int k = 0; k < 3; k++) t[k].x = move_x(m, t[k].x, w, s);
}

void move_all(const WsBatch& b, Move m, float s) {
    for (uint32_t i = 0; i < b.n; i++) b.v[i].x = move_x(m, b.v[i].x, b.surf_w, s);
}

void read_trace(WsState& st) {
    if (st.trace >= 0) return;
    st.trace_frames.clear();
    const char* v = env_text("QSG_RO_TRACE");
    if (!v) {
        st.trace = 0;
        return;
    }
    long level = strtol(v, nullptr, 10);
    st.trace = level < 2 ? 1 : int(level > 0x7FFFFFFF ? 0x7FFFFFFF : level);
    const char* p = v;
    while (*p) {
        char* end = nullptr;
        unsigned long long n = strtoull(p, &end, 10);
        if (end == p) {
            p++;
            continue;
        }
        if (n >= 2) st.trace_frames.push_back(n);
        p = end;
        if (*p == ',') p++;
    }
}

bool frame_listed(const WsState& st, uint64_t frame) {
    for (uint64_t f : st.trace_frames)
        if (frame >= f && frame < f + 2) return true;
    return false;
}

}  // namespace

float move_x(Move m, float x, float w, float s) {
    const float c = w / 2.0f;
    switch (m) {
        case Move::kCentre: return (x - c) * s + c;
        case Move::kLeft: return x * s;
        case Move::kRight: return w - (w - x) * s;
        default: return x;
    }
}

Move clip_move(uint32_t x0, uint32_t width, float w) {
    if (width == 0 || !(float(width) < 0.9f * w)) return Move::kNone;
    const float c = w / 2.0f;
    const float fx0 = float(x0);
    const float fx1 = float(x0) + float(width);
    if (fx1 >= 0.85f * w && fx0 > c) return Move::kRight;
    if (fx1 < c && fx0 <= 0.15f * w) return Move::kLeft;
    return Move::kCentre;
}

void scissor_x(uint32_t x, uint32_t width, float w, float wide, float* x0, float* x1) {
    const Move m = clip_move(x, width, w);
    if (m == Move::kNone) {
        *x0 = 0.0f;
        *x1 = w;
        return;
    }
    const float s = 1.0f / wide;
    *x0 = move_x(m, float(x), w, s);
    *x1 = move_x(m, float(x) + float(width), w, s);
}

bool ro_dialog_on(WsState& st) {
    if (st.dialog < 0) {
        st.dialog = env_on_unless_zero("QSG_WS_DIALOG") ? 1 : 0;
    }
    return st.dialog != 0;
}

void ro_strip_close(const BatchVertex* tris, uint32_t count, uint8_t* marks) {
    auto shared_corners = [&](uint32_t a, uint32_t b) {
        int shared = 0;
        for (int i = 0; i < 3; i++) {
            const BatchVertex& p = tris[a * 3 + i];
            for (int k = 0; k < 3; k++) {
                const BatchVertex& q = tris[b * 3 + k];
                if (std::fabs(p.x - q.x) < 0.01f && std::fabs(p.y - q.y) < 0.01f) {
                    shared++;
                    break;
                }
            }
        }
        return shared;
    };
    for (int pass = 0; pass < 2; pass++) {
        for (uint32_t t = 0; t < count; t++) {
            if (marks[t]) continue;
            for (uint32_t o = 0; o < count; o++) {
                if (o == t || !marks[o]) continue;
                if (shared_corners(t, o) >= 2) {
                    marks[t] = 1;
                    break;
                }
            }
        }
    }
}

void ro_squeeze(WsState& st, const WsBatch& b) {
    const float W = b.surf_w;
    const float c = W / 2.0f;
    const float H = b.surf_h < 480.0f ? b.surf_h : 480.0f;
    const float s = 1.0f / b.wide;
    const uint32_t n = b.n;
    const uint32_t ntri = n / 3;
    BatchVertex* v = b.v;

    // A. Clip rectangle: everything moves with it.
    const Move cm = clip_move(b.clip_x, b.clip_w, W);
    if (cm != Move::kNone) {
        move_all(b, cm, s);
        return;
    }

    // B.
    read_trace(st);
    const bool dialog = ro_dialog_on(st);
    if (n >= 6) {
        // C. Statistics over the whole triangles.
        float rhw_min = kInf, rhw_max = -kInf;
        Box box;
        double area = 0.0;
        bool flat = true;
        for (uint32_t t = 0; t < ntri; t++) {
            const BatchVertex* p = v + t * 3;
            for (int k = 0; k < 3; k++) {
                if (p[k].rhw < rhw_min) rhw_min = p[k].rhw;
                if (p[k].rhw > rhw_max) rhw_max = p[k].rhw;
                if (p[k].rhw != 1.0f) flat = false;
                box.add(p[k].x, p[k].y);
            }
            const double cross = double(p[1].x - p[0].x) * double(p[2].y - p[0].y) -
                                 double(p[2].x - p[0].x) * double(p[1].y - p[0].y);
            area += std::fabs(cross) * 0.5;
        }
        const bool listed = frame_listed(st, b.frame_count);
        if (st.trace > 1 && listed) {
            fprintf(stderr, "[ROB] f%llu n=%u rhw %.5f..%.5f bb %.0f,%.0f-%.0f,%.0f area %.1f%% tex=%d z %.1f\n",
                    (unsigned long long)b.frame_count, n, double(rhw_min), double(rhw_max),
                    double(box.x0), double(box.y0), double(box.x1), double(box.y1),
                    area * 100.0 / (double(W) * double(H)), b.textured ? 1 : 0, double(v[0].z));
        }

        // D. Full-screen batch: drawn as it is.
        if (rhw_min > 0.0f && (rhw_max - rhw_min) <= 0.03f * rhw_max && box.x0 <= 1.0f &&
            box.x1 >= W - 1.0f && box.y0 <= 1.0f && box.y1 >= H - 1.0f &&
            std::fabs((box.x0 + box.x1) / 2.0f - c) < 0.1f * W &&
            area >= 0.9 * double(W) * double(H)) {
            if (st.trace > 0 && st.n < 200) {
                st.n++;
                fprintf(stderr, "[RO] lote de tela inteira n=%u rhw %.5f..%.5f bb %.0f,%.0f-%.0f,%.0f area %.0f%% tex=%d/%d\n",
                        n, double(rhw_min), double(rhw_max), double(box.x0), double(box.y0),
                        double(box.x1), double(box.y1), area * 100.0 / (double(W) * double(H)),
                        b.textured ? 1 : 0, b.samples_wide ? 1 : 0);
            }
            return;
        }

        // E. Triangle dump for the listed frames.
        if (n <= 768 && st.trace >= 2 && rhw_min == 1.0f && rhw_max == 1.0f && listed) {
            for (uint32_t t = 0; t < ntri; t++) {
                const BatchVertex* p = v + t * 3;
                fprintf(stderr, "[ROT]  %4u  (%.0f,%.0f) (%.0f,%.0f) (%.0f,%.0f)\n", t,
                        double(p[0].x), double(p[0].y), double(p[1].x), double(p[1].y),
                        double(p[2].x), double(p[2].y));
            }
        }

        // F. Dialog box: narrow pieces right-anchored when its wide bar is there.
        if (n <= 60 && flat && dialog && near(box.x0, 21.0f, 1.5f) && near(box.x1, 621.0f, 1.5f) &&
            box.y0 >= 400.0f && near(box.y1, 456.0f, 1.5f)) {
            bool bar = false;
            for (uint32_t t = 0; t < ntri && !bar; t++) {
                const Box tb = tri_box(v + t * 3);
                bar = tb.span_x() >= 598.0f && near(tb.y0, 451.0f, 1.5f);
            }
            if (bar) {
                for (uint32_t t = 0; t < ntri; t++) {
                    BatchVertex* p = v + t * 3;
                    if (tri_box(p).span_x() < 598.0f)
                        for (int k = 0; k < 3; k++) p[k].x = 640.0f - (640.0f - p[k].x) * s;
                }
                return;
            }
        }

        // G. Bar with an end piece: the wide pieces stay, the rest is centred.
        if (flat && dialog && box.y0 <= 321.0f && box.y1 >= 460.0f && box.span_x() >= 690.0f) {
            float R = -1e9f, L = 1e9f;
            for (uint32_t t = 0; t < ntri; t++) {
                const Box tb = tri_box(v + t * 3);
                if (!near(tb.y0, 319.0f, 1.5f) || !near(tb.y1, 462.0f, 1.5f)) continue;
                if (near(tb.span_x(), 640.0f, 2.0f)) R = tb.x1;
                if (near(tb.span_x(), 54.5f, 2.0f)) L = tb.x0;
            }
            if (n <= 768 && std::fabs(R - L) <= 1.0f) {
                st.marks.assign(ntri, 0);
                for (uint32_t t = 0; t < ntri; t++)
                    if (tri_box(v + t * 3).span_x() >= 300.0f) st.marks[t] = 1;
                ro_strip_close(v, ntri, st.marks.data());
                for (uint32_t t = 0; t < ntri; t++)
                    if (!st.marks[t]) move_tri(v + t * 3, Move::kCentre, W, s);
                return;
            }
        }

        // H. Bottom band and the side panels drawn after it in the same frame.
        if (flat) {
            const uint64_t f = b.frame_count + 1;
            if (near(box.x0, -18.0f, 3.0f) && near(box.x1, 659.0f, 3.0f) &&
                near(box.y0, 393.0f, 3.0f) && near(box.y1, 485.0f, 3.0f)) {
                if (st.band_frame != f) {
                    st.band_frame = f;
                    const float h = (box.y1 - box.y0) / 2.0f;
                    for (auto& z : st.zone) {
                        z[0] = box.y0 - h;
                        z[1] = box.y1 + h;
                    }
                }
                return;
            }
            if (st.band_frame == f && box.span_x() < 0.6f * W && (box.x1 <= c || box.x0 >= c)) {
                const int side = box.x1 > c ? 1 : 0;
                float* z = st.zone[side];
                if (box.y1 >= z[0] && box.y0 <= z[1]) {
                    if (box.y0 < z[0]) z[0] = box.y0;
                    if (box.y1 > z[1]) z[1] = box.y1;
                    move_all(b, side ? Move::kRight : Move::kLeft, s);
                    return;
                }
            }
        }

        // I. Dialog bands: clamped to the screen, texture coordinates kept.
        if (n <= 768 && dialog) {
            st.marks.assign(ntri, 0);
            bool any = false;
            for (uint32_t t = 0; t < ntri; t++) {
                const BatchVertex* p = v + t * 3;
                const Box tb = tri_box(p);
                if (p[0].rhw == 1.0f && p[1].rhw == 1.0f && p[2].rhw == 1.0f &&
                    near(tb.span_x(), 640.0f, 2.0f) && tb.span_y() <= 150.0f) {
                    st.marks[t] = 1;
                    any = true;
                }
            }
            if (any) {
                ro_strip_close(v, ntri, st.marks.data());
                for (uint32_t t = 0; t < ntri; t++) {
                    if (!st.marks[t]) continue;
                    BatchVertex* p = v + t * 3;
                    const float d = (p[1].x - p[0].x) * (p[2].y - p[0].y) -
                                    (p[2].x - p[0].x) * (p[1].y - p[0].y);
                    float gu = 0.0f, gv = 0.0f;
                    if (std::fabs(d) > 1e-6f) {
                        gu = ((p[2].y - p[0].y) * (p[1].u - p[0].u) -
                              (p[1].y - p[0].y) * (p[2].u - p[0].u)) / d;
                        gv = ((p[2].y - p[0].y) * (p[1].v - p[0].v) -
                              (p[1].y - p[0].y) * (p[2].v - p[0].v)) / d;
                    }
                    for (int k = 0; k < 3; k++) {
                        const float old = p[k].x;
                        const float nx = old < 0.0f ? 0.0f : (old > 640.0f ? 640.0f : old);
                        p[k].u += (nx - old) * gu;
                        p[k].v += (nx - old) * gv;
                        p[k].x = nx;
                    }
                }
            }
        }
    }

    // L. Per-triangle rules.
    for (uint32_t t = 0; t < ntri; t++) {
        BatchVertex* p = v + t * 3;
        if (p[0].rhw != 1.0f || p[1].rhw != 1.0f || p[2].rhw != 1.0f) {
            move_tri(p, Move::kCentre, W, s);
            continue;
        }
        const Box tb = tri_box(p);
        if (tb.x0 <= 0.51f && tb.x1 >= W - 0.51f && tb.y0 <= 0.51f && tb.y1 >= H - 0.51f) continue;
        bool squeeze_band = false;
        if (W == 640.0f && near(tb.x0, -13.0f, 1.5f) && near(tb.x1, 654.0f, 1.5f) &&
            tb.span_y() <= 150.0f) {
            if (dialog || b.samples_wide) continue;
            squeeze_band = true;
        } else if (b.samples_wide) {
            continue;
        }
        if (squeeze_band || tb.x1 < 0.85f * W || tb.y1 < H - 0.51f || tb.x0 > 0.15f * W ||
            tb.y0 > 0.51f) {
            move_tri(p, Move::kCentre, W, s);
            continue;
        }
        if (!near(p[0].u, p[1].u, 0.001f) || !near(p[0].u, p[2].u, 0.001f) ||
            !near(p[0].v, p[1].v, 0.001f) || !near(p[0].v, p[2].v, 0.001f)) {
            move_tri(p, Move::kCentre, W, s);
            continue;
        }
        const float d = std::fmin(c - tb.x0, tb.x1 - c);
        const float factor = d > 1.0f ? c / d : 1.0f;
        if (factor > 1.0f)
            for (int k = 0; k < 3; k++) p[k].x = (p[k].x - c) * factor + c;
    }
}

}  // namespace qsg_ws
