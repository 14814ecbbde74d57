// Vertex attribute fetch: one attribute of one vertex from guest memory (or
// from the inline buffer while an inline or immediate draw runs), in any of
// the NV2A's vertex data formats, and the two routines that pick the
// texture-coordinate and diffuse-colour sources.
#pragma once

#include <cstdint>

// fetch_attr(slot, index, out), fetch_texcoord and vertex_color are declared
// with the rasteriser's entry points, which call them.
#include "nv2a/raster.h"

// The slot that supplies the diffuse colour: slot 3 when it has an offset and
// a stride, else the first slot of type 0 and size 4 that has both, else
// slot 3.
int diffuse_slot();
// The slot that supplies texture coordinate 0: slot 9 when it has an offset
// and a stride, else the first slot of type 2 and size 2 that has both, else
// slot 9.
int texcoord0_slot();
// Whether slot 9, or a fallback slot, can supply texture coordinate 0.
bool texcoord0_source_exists();
// Texel scale of the stage-0 texture: its width and height when it is
// swizzled or block-compressed (formats 0x0C, 0x0E, 0x0F), else 1 and 1.
void stage0_texel_scale(float* sx, float* sy);
