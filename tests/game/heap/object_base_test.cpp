// ObjectBase constructors and the owning-heap byte; the add-reference step.
#include "game/heap/object_base.h"

#include <thread>

#include "game/core/members/members.h"
#include "game/heap/front.h"
#include "game/heap/front_test_support.h"

namespace {

using namespace front_test;
using namespace mirel;

constexpr uint32_t kGetClassEntry = 0x00318680;  // ObjectBase's slot 20 entry

class ObjectBaseCtor : public FrontTest {
protected:
    static constexpr uint32_t kFramework = 0x00880000;
    static constexpr uint32_t kClass = 0x00890000;   // 8 prefix bytes
    static constexpr uint32_t kClassVt = 0x008A0000; // the class's own table
    static constexpr uint32_t kObjVt = 0x008B0000;   // the object's table (slot 20)
    static constexpr uint32_t kMember = 0x008C0000;
    uint32_t holder = 0;
    static void get_class() {
        record(20, 0);
        g_cpu.eax = kClass;
        ret();
    }
    void SetUp() override {
        FrontTest::SetUp();
        place(kFn + 0x1A00, &get_class);
        st32(kGetClassEntry, kFn + 0x1A00);
        st32(kObjVt + 4 * 20, kFn + 0x1A00);
        words(kFramework, {1});
        st32(kFramework + 0x394, 0);
        st32(core::kFrameworkContextPtr, kFramework);
        words(kClass + 32, {8});
        st32(kClass + 92, kClassVt);
        // Heap byte 3: list B, index 1.
        holder = heap(1, true);
        list(0x00800000, false, {heap(0)});
        list(0x00810000, true, {heap(2, true), holder});
        st8(holder + kHeapByte, 0x33);  // its slot 89 answer
    }
    // An object whose block (object - 8) lies in the holder's region.
    uint32_t object_in_holder() { return ld32(holder + kRegion) + 0x100 + 8; }
    std::vector<uint32_t> contains_asked() {
        std::vector<uint32_t> v;
        for (const Call& c : calls_of(83)) {
            if (c.self == holder) v.push_back(c.args[0]);
        }
        return v;
    }
};

TEST_F(ObjectBaseCtor, CopyCarriesBit23AndTakesTheHoldersListByte) {
    const uint32_t source = 0x00900000;
    for (uint32_t source_word : {0x05800003u, 0x05000003u}) {
        words(source, {0x12345678, source_word});
        const uint32_t self = object_in_holder();
        words(self, {0xDEADBEEF, 0xEE7FFFFF});
        g_calls.clear();
        EXPECT_EQ(method(&heap_object_construct_copy, self, source), self);
        EXPECT_EQ(ld32(self), core::kObjectBaseVtable);
        EXPECT_EQ(ld32(self + 4), 0x03000001u | (source_word & heap::kCountFlag23)) << std::hex
                                                                                     << source_word;
        EXPECT_EQ(contains_asked(), (std::vector<uint32_t>{self - 8}));
        EXPECT_TRUE(calls_of(89).empty()) << "the byte comes from the lists, not slot 89";
    }
    // No heap holds the block: byte 0.
    const uint32_t stray = 0x00C00000;
    words(stray, {0, 0xFF000009});
    method(&heap_object_construct_copy, stray, source);
    EXPECT_EQ(ld32(stray + 4), 0x00000001u);
}

TEST_F(ObjectBaseCtor, TrackedTakesTheHeapsOwnByte) {
    const uint32_t self = object_in_holder();
    words(self, {0, 0xEE800007});
    EXPECT_EQ(method(&heap_object_construct_tracked, self, 1u), self);
    EXPECT_EQ(ld32(self + 4), 0x33000001u);
    EXPECT_EQ(contains_asked(), (std::vector<uint32_t>{self - 8}));
    EXPECT_EQ(calls_of(20).size(), 1u);

    const uint32_t stray = 0x00C00000;
    words(stray, {0, 0xEE000002});
    method(&heap_object_construct_tracked, stray, 1u);
    EXPECT_EQ(ld32(stray + 4), 0x00000001u) << "no heap holds the block";
}

TEST_F(ObjectBaseCtor, BeforeReflectionNoCallIsMade) {
    st8(kFramework, 0);
    const uint32_t source = 0x00900000;
    words(source, {0, 0x05800003});
    for (mirel_fn ctor : {&heap_object_construct_tracked, &heap_object_construct_copy}) {
        const uint32_t self = object_in_holder();
        words(self, {0, 0xEE000005});
        g_calls.clear();
        method(ctor, self, source);
        EXPECT_EQ(ld32(self + 4) & ~heap::kCountFlag23, 0x00000001u);
        EXPECT_EQ(ld32(self), core::kObjectBaseVtable);
        EXPECT_TRUE(g_calls.empty());
    }
}

void member_init() {
    record(31, 1);
    ret(4);
}

TEST_F(ObjectBaseCtor, ForClassStoresTheTableAndRunsTheMemberPass) {
    // The class: registered, one member whose slot 31 records the call.
    const uint32_t members = 0x008D0000, member_vt = 0x008E0000;
    words(members, {0, 0, members + 0x20, 1});
    st32(members + 0x20, kMember);
    st32(kMember, member_vt);
    st32(member_vt + 4 * 31, kFn + 0x1A10);
    place(kFn + 0x1A10, &member_init);
    st32(kClass + 36, core::kClassRegistered);
    st32(kClass + 40, members);
    st32(kFramework + 0x394, 0x10);  // the table word lies at +0x10 of an object

    const uint32_t self = object_in_holder();
    words(self, {kObjVt, 0x55000009});
    g_calls.clear();
    method(&heap_object_construct_for_class, self, kClass);
    EXPECT_EQ(ld32(self + 0x10), kClassVt);
    EXPECT_EQ(ld32(self), kObjVt);
    EXPECT_EQ(ld32(self + 4), 0x33000001u);
    EXPECT_EQ(contains_asked(), (std::vector<uint32_t>{self - 8}));
    EXPECT_EQ(calls_of(31).back(), (Call{kMember, 31, {self}}));

    const uint32_t stray = 0x00C00000;
    words(stray, {kObjVt, 0x55000009});
    method(&heap_object_construct_for_class, stray, kClass);
    EXPECT_EQ(ld32(stray + 4), 0x00000001u);
}

TEST_F(ObjectBaseCtor, AddRefCarriesIntoBit23) {
    const uint32_t object = 0x00900000;
    struct Case {
        uint32_t before, after;
    } cases[] = {{0x05000001, 0x05000002}, {0x057FFFFF, 0x05800000}, {0xFFFFFFFF, 0x00000000}};
    for (const Case& c : cases) {
        words(object, {0, c.before});
        EXPECT_EQ(stdcall(&heap_object_add_ref, object), object);
        EXPECT_EQ(ld32(object + 4), c.after);
    }
    EXPECT_EQ(stdcall(&heap_object_add_ref, 0u), 0u);
    EXPECT_EQ(ld32(4), 0u);
}

// Guest threads add references to one object at once: no increment is lost.
TEST_F(ObjectBaseCtor, AddRefIsIndivisible) {
    const uint32_t object = 0x00900000;
    words(object, {0, 0x05000000});
    constexpr int kThreads = 4, kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object, t] {
            g_cpu = GuestCpuState{};
            g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(t);
            for (int i = 0; i < kEach; ++i) mirel::stdcall(&heap_object_add_ref, object);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ld32(object + 4), 0x05000000u + kThreads * kEach);
}

}  // namespace
