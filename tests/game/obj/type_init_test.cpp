// Type initialisation: the deferred initialisers run once in order, entries
// appended while the list runs are not called, the list and its block are
// freed through the heaps that hold them.
#include "game/obj/type_init.h"

#include "game/heap/object_model_test_support.h"
#include "game/obj/lists.h"

namespace {

using namespace om_test;
using namespace mirel;

class TypeInit : public ObjectModelTest {
protected:
    static constexpr uint32_t kRegister = kFn + 0x1200, kInner = kFn + 0x1210;
    static constexpr uint32_t kInitA = kFn + 0x1220, kInitB = kFn + 0x1230,
                              kAppender = kFn + 0x1240, kNested = kFn + 0x1250;
    static inline uint32_t s_list = 0, s_inner = 0;
    static inline std::vector<uint32_t> s_ran;
    static void registration() {
        g_cpu.eax = s_list;
        ret();
    }
    static void inner_registration() {
        g_cpu.eax = s_inner;
        ret();
    }
    template <uint32_t Id>
    static void init() {
        s_ran.push_back(Id);
        ret();
    }
    // Appends kInitB to the running list (moving its block: the list is full).
    static void appender() {
        s_ran.push_back(kAppender);
        thiscall(&obj_ptrlist_append, s_list, kInitB);
        ret();
    }
    static void nested() {
        s_ran.push_back(kNested);
        ccall(&obj_run_type_init, kInner);
        ret();
    }
    void SetUp() override {
        ObjectModelTest::SetUp();
        s_ran.clear();
        s_list = s_inner = 0;
        place(kRegister, &registration);
        place(kInner, &inner_registration);
        place(kInitA, &init<kInitA>);
        place(kInitB, &init<kInitB>);
        place(kAppender, &appender);
        place(kNested, &nested);
    }
    // A TypeInitList in the main heap with `entries` (capacity = count).
    uint32_t init_list(std::vector<uint32_t> entries) {
        const uint32_t list = bump(main_heap, 12, 4);
        uint32_t data = 0;
        if (!entries.empty()) {
            data = bump(main_heap, 4 * static_cast<uint32_t>(entries.size()), 4);
            for (size_t i = 0; i < entries.size(); ++i) st32(data + 4 * i, entries[i]);
        }
        const uint32_t n = static_cast<uint32_t>(entries.size());
        words(list, {data, n, n});
        return list;
    }
};

TEST_F(TypeInit, RunsEntriesInOrderThenFreesBlockAndList) {
    s_list = init_list({kInitB, kInitA, kInitB});
    const uint32_t data = ld32(s_list);
    plain(&obj_run_type_init, kRegister);
    EXPECT_EQ(s_ran, (std::vector<uint32_t>{kInitB, kInitA, kInitB}));
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {data}}, {main_heap, 64, {s_list}}}));
}

TEST_F(TypeInit, EmptyListFreesOnlyTheRecord) {
    s_list = init_list({});
    plain(&obj_run_type_init, kRegister);
    EXPECT_TRUE(s_ran.empty());
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {s_list}}}));
}

TEST_F(TypeInit, EntryAppendedWhileRunningIsNotCalledAndTheMovedBlockIsFreed) {
    s_list = init_list({kAppender, kInitA});
    const uint32_t first_block = ld32(s_list);
    plain(&obj_run_type_init, kRegister);
    EXPECT_EQ(s_ran, (std::vector<uint32_t>{kAppender, kInitA}));
    const uint32_t moved = ld32(s_list);
    EXPECT_NE(moved, first_block);
    EXPECT_EQ(ld32(s_list + 4), 3u);
    EXPECT_EQ(ld32(s_list + 8), 6u) << "2 x (3 x 2 / 2)";
    EXPECT_EQ(ld32(moved + 8), kInitB);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {moved}}, {main_heap, 64, {s_list}}}));
}

TEST_F(TypeInit, CallbacksMayRunAnotherClassesList) {
    s_inner = init_list({kInitA});
    s_list = init_list({kNested, kInitB});
    plain(&obj_run_type_init, kRegister);
    EXPECT_EQ(s_ran, (std::vector<uint32_t>{kNested, kInitA, kInitB}));
    EXPECT_EQ(frees().size(), 4u);
}

TEST_F(TypeInit, NoListOrNoHolderMeansNothingIsFreed) {
    plain(&obj_run_type_init, kRegister);
    EXPECT_TRUE(g_calls.empty()) << "registration answered 0";

    s_list = 0x03000000;  // no heap holds the record or its block
    words(s_list, {0x03000100, 1, 1});
    st32(0x03000100, kInitA);
    plain(&obj_run_type_init, kRegister);
    EXPECT_EQ(s_ran, (std::vector<uint32_t>{kInitA}));
    EXPECT_TRUE(frees().empty());
}

}  // namespace
