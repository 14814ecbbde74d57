// Uniform block shared by both stages (std140, 576 bytes).
layout(std140, set = 0, binding = 0) uniform Batch {
    vec4 surf;            // surface width, height (guest pixels), depth maximum
    vec4 tex_size;        // single-path texture size (1, 1 without one)
    ivec4 alpha;          // x alpha function (0 none), y reference, z combiners on
    vec4 coord_scale[4];  // per texture stage: x, y coordinate scale
    vec4 fog_color;
    uvec4 rc_words[8];    // per combiner stage: colour in, alpha in, colour out, alpha out
    vec4 c0[8];           // per combiner stage: constant colour 0
    vec4 c1[8];           // per combiner stage: constant colour 1
    vec4 fc0;             // final-combiner constants
    vec4 fc1;
    uvec4 fin;            // x, y final-combiner words
    uvec4 ctl;            // x control word, y texture-shader program, z clip-plane word
} u;
