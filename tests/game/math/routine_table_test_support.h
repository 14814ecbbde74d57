// The selectors of the routine words over the real processor query and the
// runtime's processor identity: the query's tables placed where the game
// image keeps them (question 26 the 3DNow! bit, 28 the SSE bit, 29 the SSE
// usability test) and a settings table whose boolean reader, at its guest
// address, answers from a map and records every read.
#pragma once

#include <map>
#include <vector>

#include "game/arr/cpu_query.h"
#include "game/heap/guarded_frame.h"
#include "game/math/math.h"
#include "support/guest_fixture.h"

namespace rt {

// The words in the order 0x3B7658, 0x3B765C, 0x3B7660, 0x3B7664, 0x3B74A0.
using Words = std::vector<uint32_t>;
inline Words table_words() {
    return {ld32(math::kPaletteBlendWord), ld32(math::kPaletteSingleWord), ld32(math::kMorphBlendWord),
            ld32(math::kMorphVariantWord), ld32(math::kProductWord)};
}

// Names of the settings in the game's data.
constexpr uint32_t kMorphVariants = 0x003267A8;
constexpr uint32_t kPaletteVariants = 0x00326DF0;
constexpr uint32_t kPaletteOneMatrix = 0x00326DDC;
constexpr uint32_t kProductVariants = 0x00326E00;

constexpr uint32_t kContext = 0x00130000;
constexpr uint32_t kSettings = 0x00131000;
constexpr uint32_t kGetBool = 0x000A1760;

struct Read {
    uint32_t table, kind, name, fallback, write_back;
    bool operator==(const Read&) const = default;
};
inline std::map<uint32_t, bool> g_settings;  // name -> value; missing names take the default
inline std::vector<Read> g_reads;

// stream_config_get_bool: method (kind, name, out, default, write back),
// pops 20; AL = 1 when the entry exists.
inline void fake_get_bool() {
    using mirel::arg;
    const Read r{g_cpu.ecx, arg(1), arg(2), arg(4) & 0xFF, arg(5) & 0xFF};
    g_reads.push_back(r);
    const auto it = g_settings.find(r.name);
    st8(arg(3), it == g_settings.end() ? static_cast<uint8_t>(r.fallback) : it->second);
    g_cpu.eax = it == g_settings.end() ? 0 : 1;
    mirel::ret(20);
}

// Question bodies that record the question and answer as set.
inline std::vector<uint32_t> g_questions;
inline std::map<uint32_t, uint32_t> g_answers;
constexpr uint32_t kRecorder26 = 0x00B80000, kRecorder29 = 0x00B80010;
inline void record(uint32_t question) {
    g_questions.push_back(question);
    heap::guarded::finish(g_answers[question]);
}
inline void record26() { record(26); }
inline void record29() { record(29); }

class RoutineTable : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_settings.clear();
        g_reads.clear();
        g_questions.clear();
        g_answers.clear();
        st32(0x003B7200, kContext);
        st32(kContext + 0x38, kSettings);
        place(kGetBool, &fake_get_bool);
        // The query's first selection: 26 -> extended bit 31, 28 -> standard
        // bit 25, 29 -> the usability test; the default body for the rest.
        for (uint32_t code = 0; code < 59; ++code) st8(0x0006F524 + code, 0);
        st8(0x0006F524 + 26, 1);
        st8(0x0006F524 + 28, 2);
        st8(0x0006F524 + 29, 3);
        words(0x0006F4A4, {0x0006F290, 0x0006F24E, 0x0006F16C, 0x0006F18B});
        for (uint32_t w : {math::kPaletteBlendWord, math::kPaletteSingleWord, math::kMorphBlendWord,
                           math::kMorphVariantWord, math::kProductWord}) {
            st32(w, 0xDEADBEEFu);
        }
    }
    // Question bodies that record instead of the processor's answers.
    void recording_questions(uint32_t answer26, uint32_t answer29) {
        g_answers[26] = answer26;
        g_answers[29] = answer29;
        place(kRecorder26, &record26);
        place(kRecorder29, &record29);
        words(0x0006F4A4 + 4, {kRecorder26});
        words(0x0006F4A4 + 12, {kRecorder29});
    }
    // Runs a selector as the module's set-up calls it and checks that it
    // removed only its return address and kept EBX, ESI, EDI, EBP and the
    // x87 stack.
    void select(mirel_fn fn) {
        g_cpu.ebx = 0x0B0B0B0B;
        g_cpu.esi = 0x05050505;
        g_cpu.edi = 0x0D0D0D0D;
        g_cpu.ebp = 0x0E0E0E0E;
        const uint32_t esp = g_cpu.esp, top = g_cpu.fp_top;
        mirel::call(fn, 0x00DEAD00u);
        EXPECT_EQ(g_cpu.esp, esp);
        EXPECT_EQ(g_cpu.fp_top, top);
        EXPECT_EQ(g_cpu.ebx, 0x0B0B0B0Bu);
        EXPECT_EQ(g_cpu.esi, 0x05050505u);
        EXPECT_EQ(g_cpu.edi, 0x0D0D0D0Du);
        EXPECT_EQ(g_cpu.ebp, 0x0E0E0E0Eu);
    }
    // The three selectors in the module's order.
    Words select_all() {
        select(&math_select_morph_routines);
        select(&math_select_palette_transform_routines);
        select(&math_select_matrix_product_routine);
        return table_words();
    }
};

// What each word may hold.
constexpr uint32_t kBlendX87 = 0x000AD3B0, kSingleX87 = 0x000AD7A0;
constexpr uint32_t kBlendSse = 0x000B0B00, kSingleSse = 0x000B0B90;
constexpr uint32_t kBlend3dnow = 0x000B0C10, kSingle3dnow = 0x000B0D10;
constexpr uint32_t kMorphX87 = 0x000ADAB0, kMorphSse = 0x000ADCA0, kMorph3dnow = 0x000ADF30;
constexpr uint32_t kProductX87 = 0x000AE690, kProductSse = 0x000AE590, kProduct3dnow = 0x000AE3C0;

}  // namespace rt
