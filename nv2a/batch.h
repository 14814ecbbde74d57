// The back-end batch: while a draw runs with a renderer back end registered,
// the rasteriser's entry points append triangles here instead of drawing
// them; at the end of the draw backend_flush hands the vertex array, the
// surface description, the render state and (for combiner-shaded batches)
// the extension record to the back end's draw routine. The records are those
// of backends/common/module_abi.h, read by separately built modules.
#pragma once

#include <cstdint>

#include "backends/common/module_abi.h"
#include "nv2a/raster.h"

struct XfVertex;

constexpr uint32_t kBatchVertexMax = 196608;  // 65,536 triangles

// Converts one transformed vertex into a back-end vertex and, when the
// extension array exists, into extension vertex `ext_index`.
void backend_from_xf(const XfVertex* v, BatchVertex* out, uint32_t ext_index);
// Appends a transformed triangle (from the transformed-triangle set-up).
void backend_append_xf(const XfVertex* v0, const XfVertex* v1, const XfVertex* v2);
// backend_append_indexed(positions, colours, texture coordinates) and
// current_render_state are declared in raster.h.
// Hands the collected triangles to the back end; nothing when none.
void backend_flush(int texture_on);
// Fills a render-state block from the state and the register mirror.
void current_render_state(GpuDrawState* out);
// The surface description of the current colour surface.
void current_surface_desc(SurfaceDesc* out);
// Texture description of a stage record.
void texture_desc_of(uint32_t stage, BackendTextureDesc* out);

// Inspection (tests): vertices collected, the extension flag, the arrays.
uint32_t backend_batch_count();
int backend_batch_ext_on();
const BatchVertex* backend_batch_vertices();
const ExtVertex* backend_batch_ext();
