#pragma once
// The AVX2 form of the triangle fillers, of the face drawing and of the span erase. Callers
// check that the processor has AVX2 (supported()) before calling anything else here. The
// fillers read the clip entries of several triangles before recording any of their spans, so
// a table that is both recorded into and clipped against goes to the portable form.
#include "render3d/erase.h"
#include "render3d/raster.h"

namespace render3d::avx2 {

bool supported();

void fill_gouraud_triangle(const GouraudTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                           bool clip_enabled);
void fill_textured_triangle(const TexturedTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                            bool clip_enabled);

void draw_faces_gouraud(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled);
// draw_faces_gouraud reads each projected vertex as one packed word, which it makes first from
// the projected-vertex table; a frame's three groups can share one packing instead.
void pack_gouraud_vertices();
void draw_packed_faces_gouraud(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip,
                               bool clip_enabled);
void draw_faces_textured(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled);

void erase_previous_frame();

// The textured fillers read the Texture through copies of it arranged for them; whoever writes
// the Texture calls this afterwards (through texture_written()).
void arrange_texture();

}  // namespace render3d::avx2
