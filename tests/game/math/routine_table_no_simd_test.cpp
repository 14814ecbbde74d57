// The routine words when the runtime hides SSE from the game (the whole
// process runs with MIREL_CPUID_NO_SIMD set): every word keeps its x87
// routine, whatever the settings.
#include <cstdlib>

#include "routine_table_test_support.h"

using namespace rt;

namespace {

// Set before any test asks the processor for its identity.
const bool kSimdHidden = [] { return ::setenv("MIREL_CPUID_NO_SIMD", "1", 1) == 0; }();

TEST_F(RoutineTable, DefaultsKeepTheX87Routines) {
    ASSERT_TRUE(kSimdHidden);
    EXPECT_EQ(select_all(), (Words{kBlendX87, kSingleX87, kMorphX87, kMorphX87, kProductX87}));
}

TEST_F(RoutineTable, OneMatrixSettingChangesNothingUnderX87) {
    g_settings = {{kPaletteOneMatrix, true}};
    EXPECT_EQ(select_all(), (Words{kBlendX87, kSingleX87, kMorphX87, kMorphX87, kProductX87}));
}

}  // namespace
