// The selectors of the processor-variant routine words: once, at the math
// module's set-up, each word receives the x87 routine, or the 3DNow! or SSE
// one when a boolean setting allows processor variants and the processor
// query answers yes (3DNow!, question 26, asked before SSE, question 29).
// The processor identity this system presents never offers 3DNow!.
#include "game/arr/cpu_query.h"
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

// The settings table: +0x38 of the framework context named by the global.
constexpr uint32_t kFrameworkContext = 0x003B7200;
constexpr uint32_t kSettingsTable = 0x38;
// stream_config_get_bool: method (kind, name, out byte, default, write back),
// pops 20.
constexpr uint32_t kStreamConfigGetBool = 0x000A1760;
constexpr uint32_t kBoolKind = 4;

// Names of the settings, texts of the game's data.
constexpr uint32_t kMorphVariantsName = 0x003267A8;    // default true
constexpr uint32_t kPaletteVariantsName = 0x00326DF0;  // default true
constexpr uint32_t kPaletteOneMatrixName = 0x00326DDC; // default false
constexpr uint32_t kProductVariantsName = 0x00326E00;  // default true

// Processor questions.
constexpr uint32_t k3dnowQuestion = 26;
constexpr uint32_t kSseQuestion = 29;

// The routines the words may hold.
constexpr uint32_t kPaletteBlendX87 = 0x000AD3B0, kPaletteSingleX87 = 0x000AD7A0;
constexpr uint32_t kPaletteBlendSse = 0x000B0B00, kPaletteSingleSse = 0x000B0B90;
constexpr uint32_t kPaletteBlend3dnow = 0x000B0C10, kPaletteSingle3dnow = 0x000B0D10;
constexpr uint32_t kMorphX87 = 0x000ADAB0, kMorphSse = 0x000ADCA0, kMorph3dnow = 0x000ADF30;
constexpr uint32_t kProductX87 = 0x000AE690, kProductSse = 0x000AE590, kProduct3dnow = 0x000AE3C0;

// Reads the boolean setting `name` into the byte `out` of the selector's
// frame (the default when the setting is missing or unreadable; nothing is
// written back); answers the byte.
bool setting(uint32_t name, uint8_t fallback, uint32_t out) {
    const uint32_t table = ld32(ld32(kFrameworkContext) + kSettingsTable);
    ithiscall(kStreamConfigGetBool, table, kBoolKind, name, out, fallback, 0);
    return ld8(out) != 0;
}

bool processor_offers(uint32_t question) { return ccall(&arr_cpu_query, question) != 0; }

// The routine of a word with three forms: 3DNow! before SSE, each only
// where `allowed`; else x87.
uint32_t choose(bool allowed, uint32_t x87, uint32_t sse, uint32_t with_3dnow) {
    if (allowed && processor_offers(k3dnowQuestion)) return with_3dnow;
    if (allowed && processor_offers(kSseQuestion)) return sse;
    return x87;
}

}  // namespace

// The morph words: both x87 first; with the setting allowing it, the
// variant word takes the processor's form. The game calls only the first.
MIREL_FN(math_select_morph_routines, 0x000AE070) {
    push(g_cpu.ecx);  // the output byte's word
    st32(kMorphBlendWord, kMorphX87);
    st32(kMorphVariantWord, kMorphX87);
    const bool allowed = setting(kMorphVariantsName, 1, g_cpu.esp);
    st32(kMorphVariantWord, choose(allowed, kMorphX87, kMorphSse, kMorph3dnow));
    g_cpu.ecx = pop();
    ret();
}

// The palette words: with the one-matrix setting, a processor family's
// one-matrix routine goes into both.
MIREL_FN(math_select_palette_transform_routines, 0x000B28F0) {
    push(g_cpu.ecx);  // the two setting bytes' word
    const uint32_t bytes = g_cpu.esp;
    const bool allowed = setting(kPaletteVariantsName, 1, bytes);
    const bool one_matrix = setting(kPaletteOneMatrixName, 0, bytes + 1);
    const uint32_t single = choose(allowed, kPaletteSingleX87, kPaletteSingleSse, kPaletteSingle3dnow);
    uint32_t blend = kPaletteBlendX87;
    if (single == kPaletteSingleSse) blend = one_matrix ? kPaletteSingleSse : kPaletteBlendSse;
    if (single == kPaletteSingle3dnow) blend = one_matrix ? kPaletteSingle3dnow : kPaletteBlend3dnow;
    st32(kPaletteSingleWord, single);
    st32(kPaletteBlendWord, blend);
    g_cpu.ecx = pop();
    ret();
}

MIREL_FN(math_select_matrix_product_routine, 0x000B29D0) {
    push(g_cpu.ecx);  // the setting byte's word
    const bool allowed = setting(kProductVariantsName, 1, g_cpu.esp);
    st32(kProductWord, choose(allowed, kProductX87, kProductSse, kProduct3dnow));
    g_cpu.ecx = pop();
    ret();
}
