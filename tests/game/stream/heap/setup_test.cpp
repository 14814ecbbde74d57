// Heap set-up: one heap id from its descriptor, the configuration from the
// framework settings with its block allocators, one heap's allocator, and
// the whole set-up in its order.
#include "heap_world.h"

void stream_heap_setup_id();
void stream_new_sub_heap();
void stream_new_default_heap();
void stream_heap_configure();
void stream_heap_attach_allocator();
void stream_heap_setup();

namespace {

using namespace world;

constexpr uint32_t kSetUpFlag = 0x1F0, kAttached = 0x1F4;

// ------------------------------------------------------- context stand-ins
void sv_install() {  // (id, heap)
    const uint32_t id = arg(1), h = arg(2);
    log("install " + std::to_string(id) + " " + hex(h));
    st32(record(kContext, id), h);
    ret(8);
}
void sv_id_by_name() {  // (name) -> id or -1
    uint32_t id = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 46; ++i)
        if (ld8(record(kContext, i) + 4) && std::strcmp(gstr(record(kContext, i) + 4), gstr(arg(1))) == 0) id = i;
    g_cpu.eax = id;
    ret(4);
}
void sv_heap_by_name() {
    uint32_t h = 0;
    for (uint32_t i = 0; i < 46; ++i)
        if (ld8(record(kContext, i) + 4) && std::strcmp(gstr(record(kContext, i) + 4), gstr(arg(1))) == 0)
            h = ld32(record(kContext, i));
    g_cpu.eax = h;
    ret(4);
}
void sv_ctx_heap() {  // slot 22 (id)
    g_cpu.eax = arg(1) < 46 ? ld32(record(kContext, arg(1))) : 0;
    ret(4);
}
void sv_set_flags() {
    st32(kContext + 12, arg(1));
    ret(4);
}

// ------------------------------------------------------- heap stand-ins
void sv_give() {  // (out, block, size low, size high, kind)
    log("give " + hex(g_cpu.ecx) + " " + hex(arg(2)) + " " + hex(arg(3)) + " " + hex(arg(4)) + " " +
        std::to_string(arg(5)));
    ret(20);
}
void sv_set_up() {
    log("setup " + hex(g_cpu.ecx));
    st8(g_cpu.ecx + kSetUpFlag, 1);
    ret();
}
void sv_is_set_up() {
    g_cpu.set_al(ld8(g_cpu.ecx + kSetUpFlag));
    ret();
}
void sv_size() {  // (out, size)
    log("size " + hex(g_cpu.ecx) + " " + std::to_string(arg(2)));
    ret(8);
}
void sv_configure() {  // (out, descriptor)
    log("configure " + hex(g_cpu.ecx));
    ret(8);
}
void sv_alloc() {  // (size)
    const uint32_t b = alloc(arg(1) ? arg(1) : 1);
    log("alloc " + hex(g_cpu.ecx) + " " + std::to_string(arg(1)));
    g_cpu.eax = b;
    ret(4);
}
void sv_source() {  // SubHeap slot 98 (heap)
    log("source " + hex(g_cpu.ecx) + " " + hex(arg(1)));
    ret(4);
}
void sv_memory_alloc() {  // memory object slot 15 (0, size)
    log("system " + std::to_string(arg(1)) + " " + std::to_string(arg(2)));
    g_cpu.eax = 0x02000000;
    ret(8);
}
uint32_t g_granularity = 4096;
void sv_granularity() {
    g_cpu.eax = g_granularity;
    ret();
}
void sv_find_class() {  // cdecl (name)
    g_cpu.eax = std::strcmp(gstr(arg(1)), "Special") == 0 ? 0x00600600u : 0u;
    ret();
}
void sv_allocator_of() {  // slot 87
    g_cpu.eax = ld32(g_cpu.ecx + kAttached);
    ret();
}
void sv_attach() {  // slot 88 (allocator)
    st32(g_cpu.ecx + kAttached, arg(1));
    st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
    ret(4);
}
void sv_init_allocator() { ret(); }

class HeapSetup : public World {
protected:
    uint32_t heap_vt = 0, special_vt = 0;
    uint32_t heap0 = 0, heap1 = 0;

    void SetUp() override {
        World::SetUp();
        st8(kFw, 1);  // reflection up
        set_slot(kContextVt, 21, &sv_heap_by_name);
        set_slot(kContextVt, 22, &sv_ctx_heap);
        set_slot(kContextVt, 23, &sv_install);
        set_slot(kContextVt, 28, &sv_id_by_name);
        set_slot(kContextVt, 36, &sv_set_flags);
        st32(kContextVt + 4 * 49, 0x000A6DB0);
        place(0x000A6DB0, &stream_heap_setup_id);
        place(0x000A6C90, &stream_new_sub_heap);
        place(0x000A53A0, &stream_new_default_heap);
        place(kFindClassByName, &sv_find_class);
        special_vt = make_class(0x00ABC100, 0x00600600);
        heap_vt = alloc(4 * 128);
        for (uint32_t vt : {default_heap_vt, sub_heap_vt, special_vt, heap_vt}) {
            set_slot(vt, 22, &sv_give);
            set_slot(vt, 28, &sv_set_up);
            set_slot(vt, 31, &sv_is_set_up);
            set_slot(vt, 41, &sv_size);
            set_slot(vt, 43, &sv_configure);
            set_slot(vt, 52, &sv_alloc);
            set_slot(vt, 98, &sv_source);
            set_slot(vt, 87, &sv_allocator_of);
            set_slot(vt, 88, &sv_attach);
        }
        set_slot(allocator_vt, 21, &sv_init_allocator);
        const uint32_t memory = new_object(alloc(4 * 32));
        set_slot(ld32(memory), 15, &sv_memory_alloc);
        set_slot(ld32(memory), 19, &sv_granularity);
        st32(kMemoryObject, memory);
        cstr(0x003261D8, "nobits");
        cstr(0x00317200, "bitA");
        cstr(0x003171F8, "bitB");
        cstr(0x003261D0, "b24");
        cstr(0x003261C8, "b25");
        cstr(0x003261BC, "b26");
        cstr(0x003261A8, "subA");
        cstr(0x0032619C, "subB");
        cstr(0x003261B4, "size");
        cstr(0x00326194, "from");
        // The texts keep within their byte counts (13, 4, 5, 8, 10, 4, 7).
        cstr(0x00326184, "systemmemory");
        cstr(0x00326180, "sys");
        cstr(0x00326178, "main");
        cstr(0x00326170, "physmem");
        cstr(0x00326164, "heapzero");
        cstr(0x0031E7B4, "off");
        cstr(0x0032615C, "nomem1");
        heap0 = heap(0, "zero");
        heap1 = heap(1, "one");
    }
    // A heap installed for an id (set up), named in its record.
    uint32_t heap(uint32_t id, const std::string& name) {
        const uint32_t h = new_object(heap_vt);
        st8(h + kSetUpFlag, 1);
        st32(record(kContext, id), h);
        name_record(id, name);
        return h;
    }
    void name_record(uint32_t id, const std::string& name) { cstr(record(kContext, id) + 4, name); }
    struct Desc {
        std::string source{}, cls{}, placement{}, memory{}, kind{};
        int32_t size = 0;
    };
    uint32_t describe(uint32_t id, const Desc& x) {
        const uint32_t d = new_object(descriptor_vt);
        auto t = [&](const std::string& s) { return s.empty() ? 0u : text(s); };
        st32(d + 0x18, t(x.source));
        st32(d + 0x1C, static_cast<uint32_t>(x.size));
        st32(d + 0x28, t(x.cls));
        st32(d + 0x2C, t(x.placement));
        st32(d + 0x30, x.memory == "<empty>" ? text("") : t(x.memory));
        st32(d + 0x34, t(x.kind));
        st32(record(kContext, id) + 132, d);
        return d;
    }
    uint32_t setup(uint32_t id, uint8_t force = 0) {
        const uint32_t out = 0x00E00000, esp = g_cpu.esp;
        st32(out, 0xAAAA);
        EXPECT_EQ(thiscall(&stream_heap_setup_id, kContext, out, id, uint32_t{force}), out);
        EXPECT_EQ(g_cpu.esp, esp);
        return ld32(out);
    }
    uint32_t heap_of(uint32_t id) { return ld32(record(kContext, id)); }
    uint32_t last_created() { return g.created.empty() ? 0 : g.created.back(); }
};

TEST_F(HeapSetup, SharesTheSourceHeap) {
    const uint32_t src = heap(11, "src");
    describe(10, {.source = "src"});
    EXPECT_EQ(setup(10), 0u);
    EXPECT_EQ(heap_of(10), src);
    EXPECT_EQ(g.calls, std::vector<std::string>{"install 10 " + hex(src)});
}

TEST_F(HeapSetup, SubHeapOfTheSourceWhenFlagBitTwoIsSet) {
    const uint32_t src = heap(11, "src");
    st32(kContext + 12, 4);
    describe(10, {.source = "src"});
    EXPECT_EQ(setup(10), 0u);
    const uint32_t sub = heap_of(10);
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(g.class_of[sub], 0x00600500u);
    EXPECT_EQ(g.heap_of[sub], heap0);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"source " + hex(sub) + " " + hex(src),
                                                 "install 10 " + hex(sub), "setup " + hex(sub)}));
    EXPECT_EQ(refs(sub), 0u);  // the stand-in context takes no reference
    // Deferred with a SubHeap word in the kind text and no force.
    describe(12, {.source = "src", .kind = "x subB"});
    EXPECT_EQ(setup(12), 0u);
    EXPECT_EQ(heap_of(12), 0u);
}

TEST_F(HeapSetup, SourceHeapIsSetUpFirst) {
    name_record(11, "src");
    describe(11, {});
    describe(10, {.source = "src"});
    EXPECT_EQ(setup(10), 0u);
    const uint32_t src = heap_of(11);
    ASSERT_NE(src, 0u);
    EXPECT_EQ(heap_of(10), src);
}

TEST_F(HeapSetup, CyclesAndSelfReferencesFail) {
    name_record(12, "a");
    name_record(13, "b");
    describe(12, {.source = "b"});
    describe(13, {.source = "a"});
    EXPECT_EQ(setup(12), 1u);
    EXPECT_EQ(heap_of(12), 0u);
    EXPECT_EQ(heap_of(13), 0u);
    name_record(14, "self");
    describe(14, {.source = "self"});
    EXPECT_EQ(setup(14), 1u);
    EXPECT_EQ(heap_of(14), 0u);
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(HeapSetup, MissingDescriptorFailsOnlyTheFirstThirtyIds) {
    EXPECT_EQ(setup(0), 1u);
    EXPECT_EQ(setup(29), 1u);
    EXPECT_EQ(setup(30), 0u);
    EXPECT_EQ(setup(45), 0u);
    EXPECT_EQ(setup(46), 1u);
}

TEST_F(HeapSetup, NewHeapWithSystemMemory) {
    describe(10, {.placement = "from", .memory = "main", .size = 5000});
    EXPECT_EQ(setup(10), 0u);
    const uint32_t n = heap_of(10);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(g.class_of[n], 0x00600400u);
    EXPECT_EQ(g.heap_of[n], heap0);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"system 0 8192", "give " + hex(n) + " 2000000 2000 0 0",
                                                 "configure " + hex(n), "install 10 " + hex(n),
                                                 "setup " + hex(n)}));
    EXPECT_EQ(ld32(record(kContext, 10) + 136), 2u);
}

TEST_F(HeapSetup, NewHeapWithMemoryOfAnotherHeap) {
    const uint32_t other = heap(20, "other");
    struct Case {
        std::string memory;
        uint32_t source;
    } cases[] = {{"heapzero", heap0}, {"<empty>", heap1}, {"", heap1}, {"other", other}, {"unknown", heap1}};
    uint32_t id = 10;
    for (const Case& c : cases) {
        g.calls.clear();
        const uint32_t before = refs(c.source);
        describe(id, {.placement = "from", .memory = c.memory, .size = 5000});
        EXPECT_EQ(setup(id), 0u) << c.memory;
        const uint32_t n = heap_of(id);
        ASSERT_GE(g.calls.size(), 2u);
        EXPECT_EQ(g.calls[0], "alloc " + hex(c.source) + " 5000") << c.memory;
        EXPECT_EQ(g.calls[1].rfind("give " + hex(n) + " ", 0), 0u);
        EXPECT_EQ(g.calls[1].substr(g.calls[1].size() - 9), " 1388 0 1") << c.memory;
        EXPECT_EQ(refs(c.source), before + 1) << c.memory;
        EXPECT_EQ(ld32(record(kContext, id) + 136), 1u);
        ++id;
    }
}

TEST_F(HeapSetup, PlacementBySizeNoneOrNoMemory) {
    struct Case {
        Desc d;
        std::string first;
    } cases[] = {{{.size = 300}, "size"},
                 {{.placement = "size", .size = 300}, "size"},
                 {{.placement = "from", .memory = "off", .size = 300}, "configure"},
                 {{.placement = "elsewhere", .size = 300}, "configure"},
                 {{.placement = "size", .size = 0}, "configure"},
                 {{.placement = "from", .memory = "system", .size = -5}, "configure"}};
    uint32_t id = 10;
    for (const Case& c : cases) {
        g.calls.clear();
        describe(id, c.d);
        EXPECT_EQ(setup(id), 0u);
        ASSERT_FALSE(g.calls.empty());
        EXPECT_EQ(g.calls[0].substr(0, c.first.size()), c.first) << id;
        EXPECT_NE(heap_of(id), 0u);
        ++id;
    }
}

TEST_F(HeapSetup, OptionBitsAndDeferredHeaps) {
    struct Case {
        std::string kind;
        uint8_t force;
        uint32_t options;
        bool made;
    } cases[] = {{"bitA b24", 0, 1u | 1u << 24, false}, {"bitA b24", 1, 1u | 1u << 24, true},
                 {"bitB b26 b25", 0, 2u | 1u << 25 | 1u << 26, false}, {"bitA bitB", 0, 1u, true},
                 {"nobits bitA b26", 0, 1u << 26, true},            {"b25 bitB", 0, 2u | 1u << 25, true}};
    uint32_t id = 10;
    for (const Case& c : cases) {
        describe(id, {.kind = c.kind});
        EXPECT_EQ(setup(id, c.force), 0u);
        EXPECT_EQ(ld32(record(kContext, id) + 140), c.options) << c.kind;
        EXPECT_EQ(heap_of(id) != 0, c.made) << c.kind;
        ++id;
    }
}

TEST_F(HeapSetup, ExistingHeapOnlyGetsItsSizeAndSetUp) {
    const uint32_t h = heap(10, "ten");
    st8(h + kSetUpFlag, 0);
    describe(10, {.size = 64});
    EXPECT_EQ(setup(10), 0u);
    EXPECT_EQ(heap_of(10), h);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"size " + hex(h) + " 64", "setup " + hex(h)}));
}

TEST_F(HeapSetup, NegativeSizeOfAnExistingHeapIsRefused) {
    heap(10, "ten");
    describe(10, {.size = -1});
    EXPECT_EQ(setup(10), 0u);
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(HeapSetup, IdTwoFirstReceivesHeapOne) {
    describe(2, {.cls = "Special"});
    const uint32_t before = refs(heap1);
    EXPECT_EQ(setup(2), 0u);
    EXPECT_EQ(refs(heap1), before + 1);
    const uint32_t n = heap_of(2);
    EXPECT_NE(n, heap1);
    EXPECT_EQ(g.class_of[n], 0x00600600u);
}

TEST_F(HeapSetup, ObjectsThatCannotBeMadeFailTheirId) {
    g.fail_create = 0x00600400;
    describe(10, {.size = 10});
    EXPECT_EQ(setup(10), 1u);
    EXPECT_EQ(heap_of(10), 0u);
    heap(11, "src");
    st32(kContext + 12, 4);
    g.fail_create = 0x00600500;
    describe(12, {.source = "src"});
    EXPECT_EQ(setup(12), 1u);
    EXPECT_EQ(heap_of(12), 0u);
    EXPECT_TRUE(g.calls.empty());
}

// ------------------------------------------------ configuration from settings

class HeapConfigure : public HeapSetup {
protected:
    void SetUp() override {
        HeapSetup::SetUp();
        const char* names[19] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10",
                                 "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19"};
        const uint32_t at[19] = {0x00325CC0, 0x00325CA4, 0x00325C94, 0x00325C78, 0x00325C5C,
                                 0x00325C40, 0x00325C24, 0x00325C04, 0x00325BE4, 0x00325BC0,
                                 0x00325B9C, 0x00325B88, 0x00325B74, 0x00325B5C, 0x00325B44,
                                 0x00325B2C, 0x00325B14, 0x00325AF4, 0x00325AE4};
        for (int i = 0; i < 19; ++i) cstr(at[i], names[i]);
        cstr(0x00325AC0, "mine");
        cstr(0x00325AD0, "none");
        st32(0x00394354, 77);
        for (uint32_t i = 0; i < 46; ++i) st32(record(kContext, i), 0);
    }
    void configure() {
        const uint32_t esp = g_cpu.esp;
        thiscall(&stream_heap_configure, kContext);
        EXPECT_EQ(g_cpu.esp, esp);
    }
    uint32_t with_option(uint32_t id, const std::string& option, uint32_t preferred = 0) {
        const uint32_t h = heap(id, "h" + std::to_string(id));
        const uint32_t d = new_object(descriptor_vt);
        if (!option.empty()) st32(d + 60, text(option));
        st32(d + 80, preferred);
        st32(record(kContext, id) + 132, d);
        return h;
    }
    uint32_t allocator_of(uint32_t h) { return ld32(h + kAttached); }
};

TEST_F(HeapConfigure, EmptySettingsGiveTheDefaults) {
    st32(kContext + 12, 0);
    configure();
    EXPECT_EQ(ld32(kFw + 0x7C), 0x80000u);
    for (uint32_t off : {0x80u, 0x84u, 0x88u, 0x8Cu}) EXPECT_EQ(ld32(kFw + off), 0xFFFFFFFFu) << off;
    EXPECT_EQ(ld32(0x003945B8), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(0x00394354), 77u);
    for (uint32_t off : {0x74u, 0x75u, 0x76u, 0x77u, 0x78u}) EXPECT_EQ(ld8(kFw + off), 0u) << off;
    for (uint32_t off : {0x90u, 0x110u, 0x190u, 0x210u, 0x290u, 0x310u}) EXPECT_EQ(ld8(kFw + off), 0u);
    EXPECT_EQ(ld32(0x00394358), 0u);
    st32(kContext + 12, 3);
    configure();
    EXPECT_EQ(ld8(kFw + 0x74), 1u);
    EXPECT_EQ(ld32(kContext + 12), 3u);
}

TEST_F(HeapConfigure, SettingsAreDistributed) {
    auto& s = g.settings[kTable];
    s = {{"s1", "false"}, {"s2", "true"}, {"s3", "t"},   {"s4", "F"},     {"s5", "yes"},
         {"s6", "4096"},  {"s7", "12"},   {"s8", "abc"}, {"s9", "x"},     {"s10", "-3"},
         {"s11", "0"},    {"s12", "name12"}, {"s13", ""}, {"s14", std::string(140, 'q')},
         {"s15", "15"},   {"s16", "TRUE"}, {"s17", "t17"}, {"s19", "t19"}};
    st32(kContext + 12, 1);
    configure();
    EXPECT_EQ(ld32(kContext + 12), 2u);
    EXPECT_EQ(ld8(kFw + 0x74), 0u);
    EXPECT_EQ(ld8(kFw + 0x76), 1u);
    EXPECT_EQ(ld8(kFw + 0x77), 0u);
    EXPECT_EQ(ld8(kFw + 0x78), 0u);
    EXPECT_EQ(ld8(kFw + 0x75), 1u);
    EXPECT_EQ(ld32(kFw + 0x7C), 4096u);
    EXPECT_EQ(ld32(kFw + 0x80), 12u);
    EXPECT_EQ(ld32(kFw + 0x84), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(0x00394354), 77u);
    EXPECT_EQ(ld32(kFw + 0x88), 0xFFFFFFFDu);
    EXPECT_EQ(ld32(kFw + 0x8C), 0u);
    EXPECT_EQ(str(kFw + 0x90), "name12");
    EXPECT_EQ(ld32(0x00394358), kFw + 0x90);
    EXPECT_EQ(ld32(0x0039435C), 0u);
    EXPECT_EQ(str(kFw + 0x190), std::string(127, 'q'));
    EXPECT_EQ(ld32(0x00394360), kFw + 0x190);
    EXPECT_EQ(ld32(0x003945B8), 15u);
    EXPECT_EQ(str(kFw + 0x210), "t17");
    EXPECT_EQ(str(kFw + 0x310), "t19");
}

TEST_F(HeapConfigure, NegativeAllocatorSizeIsRefused) {
    g.settings[kTable] = {{"s1", "t"}, {"s6", "-5"}};
    const uint32_t h1 = with_option(1, "");
    configure();
    EXPECT_EQ(ld32(kFw + 0x7C), 0x80000u);
    ASSERT_NE(allocator_of(h1), 0u);
    EXPECT_EQ(ld32(allocator_of(h1) + 36), 0x80000u);
}

TEST_F(HeapConfigure, SharedAndOwnAllocators) {
    g.settings[kTable] = {{"s1", "t"}, {"s6", "1000"}};
    const uint32_t h1 = with_option(1, ""), h3 = with_option(3, ""), h4 = with_option(4, "");
    const uint32_t h5 = with_option(5, "x mine", 777), h6 = with_option(6, "none"), h7 = with_option(7, "mine");
    configure();
    const uint32_t shared = allocator_of(h1);
    ASSERT_NE(shared, 0u);
    EXPECT_EQ(allocator_of(h4), shared);
    EXPECT_EQ(allocator_of(h3), 0u);
    EXPECT_EQ(allocator_of(h6), 0u);
    EXPECT_EQ(ld32(shared + 36), 1000u);
    EXPECT_EQ(ld32(shared + 44), 0u);
    EXPECT_EQ(ld32(kFw + 0x54), shared);
    EXPECT_EQ(refs(shared), 3u);
    ASSERT_NE(allocator_of(h5), 0u);
    EXPECT_NE(allocator_of(h5), shared);
    EXPECT_EQ(ld32(allocator_of(h5) + 36), 777u);
    EXPECT_EQ(refs(allocator_of(h5)), 1u);
    EXPECT_EQ(ld32(allocator_of(h7) + 36), 1000u);
    for (uint32_t a : g.created)
        if (g.class_of[a] == 0x00600300) {
            EXPECT_EQ(g.heap_of[a], h3);
        }
}

TEST_F(HeapConfigure, SwitchTwoGivesEveryHeapButOneItsOwn) {
    g.settings[kTable] = {{"s1", "t"}, {"s2", "t"}};
    const uint32_t h1 = with_option(1, ""), h4 = with_option(4, ""), h6 = with_option(6, "none");
    configure();
    const uint32_t shared = allocator_of(h1);
    ASSERT_NE(shared, 0u);
    EXPECT_NE(allocator_of(h4), 0u);
    EXPECT_NE(allocator_of(h4), shared);
    EXPECT_EQ(allocator_of(h6), 0u);
    EXPECT_EQ(ld32(kFw + 0x54), shared);
}

TEST_F(HeapConfigure, SwitchOneOffGivesOnlyAskedAllocators) {
    g.settings[kTable] = {{"s1", "f"}, {"s6", "2048"}};
    const uint32_t h1 = with_option(1, ""), h5 = with_option(5, "mine");
    configure();
    EXPECT_EQ(allocator_of(h1), 0u);
    ASSERT_NE(allocator_of(h5), 0u);
    EXPECT_EQ(ld32(allocator_of(h5) + 36), 2048u);
    EXPECT_EQ(ld32(kFw + 0x54), 0u);
}

TEST_F(HeapConfigure, UnusedSharedAllocatorIsDestroyedAndSecondHeapGetsOne) {
    g.settings[kTable] = {{"s1", "t"}, {"s18", "yes"}};
    const uint32_t b = new_object(heap_vt);
    st32(kFw + 0x30, heap0);
    st32(kFw + 0x34, b);
    with_option(6, "none");
    configure();
    EXPECT_EQ(ld32(kFw + 0x54), 0u);
    uint32_t destroyed_allocators = 0;
    for (uint32_t o : g.destroyed) destroyed_allocators += g.class_of[o] == 0x00600300;
    EXPECT_EQ(destroyed_allocators, 1u);
    ASSERT_NE(allocator_of(b), 0u);
    EXPECT_EQ(ld32(allocator_of(b) + 36), 0x6000u);
}

// ------------------------------------------------ one heap's allocator

void sv_setup_status() {  // context slot 49 (out, id, 1)
    log("setup " + std::to_string(arg(2)) + " " + std::to_string(arg(3)));
    st32(arg(1), arg(2) == 9 ? 1u : 0u);
    g_cpu.eax = arg(1);
    ret(12);
}

TEST_F(HeapConfigure, OneHeapGetsItsAllocatorByTheRules) {
    set_slot(kContextVt, 49, &sv_setup_status);
    st32(kFw + 0x7C, 5555);
    const uint32_t h1 = with_option(1, "");
    const uint32_t one = new_object(allocator_vt);
    st32(h1 + kAttached, one);
    with_option(3, "");
    enum { none, own, shared } ;
    struct Case {
        uint32_t flags, id;
        std::string option;
        int expect;
    } cases[] = {{0, 10, "", none},      {0, 11, "mine", own},   {1, 12, "", shared},
                 {1, 13, "none mine", none}, {3, 14, "", own},    {3, 1, "", shared},
                 {1, 15, "mine", own},   {2, 16, "", none}};
    for (const Case& c : cases) {
        st32(kContext + 12, c.flags);
        const uint32_t h = c.id == 1 ? h1 : with_option(c.id, c.option, c.id == 15 ? 99 : 0);
        if (c.id == 1) st32(h1 + kAttached, one);
        const uint32_t out = 0x00E00000;
        g.calls.clear();
        thiscall(&stream_heap_attach_allocator, kContext, out, c.id);
        EXPECT_EQ(ld32(out), 0u);
        EXPECT_EQ(g.calls, std::vector<std::string>{"setup " + std::to_string(c.id) + " 1"});
        const uint32_t a = allocator_of(h);
        if (c.expect == none) {
            EXPECT_EQ(a, 0u) << c.id;
        }
        if (c.expect == shared) {
            EXPECT_EQ(a, one) << c.id;
        }
        if (c.expect == own) {
            ASSERT_NE(a, 0u) << c.id;
            EXPECT_NE(a, one);
            EXPECT_EQ(ld32(a + 36), c.id == 15 ? 99u : 5555u);
            EXPECT_EQ(refs(a), 1u);
        }
    }
    // The set-up's result is passed on; a missing heap gets nothing.
    st32(kContext + 12, 1);
    const uint32_t out = 0x00E00000;
    thiscall(&stream_heap_attach_allocator, kContext, out, 9u);
    EXPECT_EQ(ld32(out), 1u);
}

// ------------------------------------------------ the whole set-up

uint32_t g_fail_step = 0;
template <uint32_t Slot, uint32_t Pops>
void sv_logged_step() {
    std::string line = "slot " + std::to_string(Slot);
    for (uint32_t i = 2; i <= Pops / 4; ++i) line += " " + hex(arg(i));
    log(line);
    st32(arg(1), Slot == g_fail_step ? 1u : 0u);
    g_cpu.eax = arg(1);
    ret(Pops);
}
void sv_step52() {
    log("slot 52");
    ret();
}
void sv_class_of() {  // heap slot 20
    g_cpu.eax = ld32(g_cpu.ecx + 0x1E0);
    ret();
}
void sv_set_heap_flags() {  // heap_context_report: (word)
    log("flags " + hex(g_cpu.ecx) + " " + hex(arg(1)));
    st32(g_cpu.ecx + 0xC0, arg(1));
    ret(4);
}
void sv_enum_create() {  // cdecl (name, names, values, count)
    log("enum " + str(arg(1)));
    g_cpu.eax = alloc(16);
    ret();
}
void sv_enum_parse() {  // cdecl (text, out, enum, separator)
    st32(arg(2), static_cast<uint32_t>(std::strtoul(gstr(arg(1)), nullptr, 16)));
    g_cpu.eax = 1;
    ret();
}
void sv_heap32() {  // heap slot 32 (out, 1)
    log("load " + hex(g_cpu.ecx));
    ret(8);
}

class HeapWholeSetup : public HeapConfigure {
protected:
    uint32_t a = 0, b = 0, family = 0, child_class = 0;
    void SetUp() override {
        HeapConfigure::SetUp();
        g_fail_step = 0;
        set_slot(kContextVt, 46, &sv_logged_step<46, 12>);
        set_slot(kContextVt, 33, &sv_logged_step<33, 12>);
        set_slot(kContextVt, 48, &sv_logged_step<48, 4>);
        set_slot(kContextVt, 49, &sv_logged_step<49, 12>);
        set_slot(kContextVt, 52, &sv_step52);
        place(kHeapSetFlags, &sv_set_heap_flags);
        place(kEnumCreate, &sv_enum_create);
        place(kEnumParseFlags, &sv_enum_parse);
        place(kEnumParseValue, &sv_enum_parse);
        for (uint32_t vt : {default_heap_vt, heap_vt}) {
            set_slot(vt, 20, &sv_class_of);
            set_slot(vt, 32, &sv_heap32);
        }
        cstr(0x00325E4C, "count");
        cstr(0x00325E34, "switch");
        cstr(0x00325E18, "bit2");
        cstr(0x00325DF4, "flags");
        cstr(0x00325DD0, "value2");
        cstr(0x00325DA0, "value3");
        cstr(0x00325D84, "bit9");
        cstr(0x00325D6C, "dedicated");
        cstr(0x00323500, "E1");
        cstr(0x003234A4, "E2");
        cstr(0x00323558, "E3");
        st32(record(kContext, 0), heap0);
        st32(record(kContext, 1), heap1);
        a = heap(3, "three");
        b = new_object(heap_vt);
        st32(kFw + 0x30, a);
        st32(kFw + 0x34, b);
        st32(record(kContext, 5), a);
        st32(record(kContext, 20), b);
        const uint32_t h7 = heap(7, "seven");
        st8(h7 + kSetUpFlag, 0);
        child_class = alloc(0x40);
        st32(child_class + 0x38, 0x00600400);
        st32(a + 0x1E0, 0x00600400);
        st32(h7 + 0x1E0, child_class);
        st32(heap1 + 0x1E0, alloc(0x40));  // outside the family
        st32(a + 0xC0, 1);
        st32(h7 + 0xC0, 0);
        st32(heap1 + 0xC0, 0x55);
        st32(0x00394728, 0x10);
        st32(0x00394724, 0x20);
        st32(0x003B7270, 0x30);
        st32(0x00394678, 0x00394678);
    }
    uint32_t run() {
        const uint32_t out = 0x00E00000, esp = g_cpu.esp;
        thiscall(&stream_heap_setup, kContext, out);
        EXPECT_EQ(g_cpu.esp, esp);
        return ld32(out);
    }
    std::vector<std::string> calls_starting(const std::string& p) {
        std::vector<std::string> v;
        for (const std::string& c : g.calls)
            if (c.rfind(p, 0) == 0) v.push_back(c);
        return v;
    }
};

TEST_F(HeapWholeSetup, CallsInOrderAndPublishesIdsTwentyAndSeven) {
    g.settings[kTable] = {{"count", "8"}, {"flags", "108"}, {"value2", "2"}, {"bit9", "t"}, {"dedicated", "4"}};
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(ld32(0x00394728), 0x308u);
    EXPECT_EQ(ld32(0x00394724), 2u);
    EXPECT_EQ(ld32(0x003B7270), 0x30u);  // missing: unchanged
    EXPECT_EQ(ld32(kContext + 12) & 8, 8u);
    // The dedicated heap of id 3.
    const uint32_t dedicated = heap_of(3);
    ASSERT_NE(dedicated, a);
    EXPECT_EQ(g.heap_of[dedicated], a);
    std::vector<std::string> expect_front = {
        "size " + hex(a) + " 8", "enum E1", "enum E2", "enum E3",
        "flags " + hex(a) + " 309", "flags " + hex(a) + " 309",
        "size " + hex(dedicated) + " 4", "setup " + hex(dedicated), "install 3 " + hex(dedicated),
        "slot 46 " + hex(kTable) + " 394678", "slot 33 0 0", "slot 48"};
    // The heap of id 7 is in the family through its parent.
    std::vector<std::string> flags = calls_starting("flags");
    ASSERT_EQ(flags.size(), 3u);  // A for ids 3 and 5, then id 7
    EXPECT_EQ(flags[1], "flags " + hex(a) + " 309");
    EXPECT_EQ(flags[2], "flags " + hex(heap_of(7)) + " 308");
    std::vector<std::string> front;
    for (const std::string& c : g.calls)
        if (c.rfind("flags " + hex(heap_of(7)), 0) != 0) front.push_back(c);
    front.resize(expect_front.size());
    EXPECT_EQ(front, expect_front);
    EXPECT_EQ(heap_of(5), 0u);  // A's extra reference dropped
    std::vector<std::string> installs = calls_starting("install 2");
    EXPECT_EQ(installs, std::vector<std::string>{"install 2 " + hex(heap1)});
    EXPECT_EQ(calls_starting("slot 49").size(), 45u);
    EXPECT_EQ(ld32(kFw + 0x58), 0u);             // id 20 is B: not published
    EXPECT_EQ(ld32(kFw + 0x60), heap_of(7));
    EXPECT_EQ(calls_starting("setup " + hex(heap_of(7))).size(), 1u);
    EXPECT_EQ(calls_starting("load"), (std::vector<std::string>{"load " + hex(a), "load " + hex(b)}));
    EXPECT_EQ(ld32(heap1 + 0xC0), 0x55u);        // outside the family
}

TEST_F(HeapWholeSetup, FailingStepAndTheAlternativeSwitch) {
    g_fail_step = 48;
    st8(kAltSwitch, 1);
    st32(kContext + 12, 0);
    g.settings[kTable] = {{"flags", ""}};
    st32(0x003B67BC, 0x00ABCD00);  // not the default context: no dedicated heap
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(ld32(0x00394728), 0u);
    EXPECT_EQ(ld32(kContext + 12) & 8, 0u);
    EXPECT_EQ(heap_of(3), a);
    EXPECT_EQ(heap_of(5), a);
    EXPECT_TRUE(calls_starting("slot 49").empty());
    EXPECT_EQ(calls_starting("install"), std::vector<std::string>{"install 2 " + hex(heap1)});
}

}  // namespace
