// Test support of the script machine's data: the synthetic data image of
// vm_image.h, counting fakes of the game's heap routines and of a game Heap
// object, fakes of the call machinery's error, call and interning routines
// at their guest addresses, and a small state built the way the machine
// builds one.
//
// A raised script error leaves the guest run as a host exception (VmRaised)
// that the test catches.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/vm/calls.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"
#include "vm_image.h"

using namespace mirel;

// A script error raised through the fakes.
struct VmRaised {
    uint32_t routine;   // the error routine's guest address
    uint32_t status;    // 1 for vm_error and vm_error_format
    uint32_t text;      // message or format address (0 for a bare status)
    uint32_t argument;  // first format argument
};

// Guest blocks handed out by the fake heap routines, with counts per path.
struct FakeBlocks {
    uint32_t next = 0x20000000;
    std::map<uint32_t, uint32_t> live;  // block -> size
    struct Counts {
        int alloc = 0, resize = 0, free = 0;
    } default_path, heap_path;
    int fail_after = -1;  // allocations left before one fails (-1: never)

    uint32_t allocate(uint32_t size) {
        if (fail_after == 0) return 0;
        if (fail_after > 0) --fail_after;
        uint32_t b = next;
        next += (size + 15) & ~15u;
        next += 16;  // a gap, so overruns do not reach the next block
        live[b] = size;
        gmemset(b, 0xCD, size);
        return b;
    }
    void release(uint32_t b) {
        auto it = live.find(b);
        if (b == 0 || it == live.end()) return;
        gmemset(b, 0xDD, it->second);
        live.erase(it);
    }
    uint32_t resize(uint32_t b, uint32_t size) {
        auto it = live.find(b);
        if (it == live.end()) return 0;
        uint32_t old = it->second;
        uint32_t n = allocate(size);
        if (n == 0) return 0;
        gmemcpy(n, b, old < size ? old : size);
        release(b);
        return n;
    }
    bool is_live(uint32_t b) const { return live.count(b) != 0; }
};

class VmTest : public GuestMemoryTest {
public:
    // Guest addresses of the test's own records.
    static constexpr uint32_t kHeapObject = 0x00500000;
    static constexpr uint32_t kHeapVtable = 0x00500100;
    static constexpr uint32_t kFakeHeapAlloc = 0x00600010;
    static constexpr uint32_t kFakeHeapResize = 0x00600020;
    static constexpr uint32_t kFakeHeapFree = 0x00600030;
    static constexpr uint32_t kUserdataNew = 0x00245210;
    static constexpr uint32_t kStackSlots = 64;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        current_ = this;
        blocks_ = FakeBlocks{};
        calls_.clear();
        vmtest::write_vm_image();
        place(vm::kDefaultAlloc, &fake_default_alloc);
        place(vm::kDefaultRealloc, &fake_default_realloc);
        place(vm::kDefaultFree, &fake_default_free);
        place(kFakeHeapAlloc, &fake_heap_alloc);
        place(kFakeHeapResize, &fake_heap_resize);
        place(kFakeHeapFree, &fake_heap_free);
        std::vector<uint32_t> slots(65, 0);
        slots[vm::kHeapSlotAlloc] = kFakeHeapAlloc;
        slots[vm::kHeapSlotResize] = kFakeHeapResize;
        slots[vm::kHeapSlotFree] = kFakeHeapFree;
        for (size_t i = 0; i < slots.size(); ++i) st32(kHeapVtable + 4 * i, slots[i]);
        st32(kHeapObject, kHeapVtable);
        place(vm::kVmError, &fake_error);
        place(vm::kVmErrorFormat, &fake_error_format);
        place(vm::kVmBreakRun, &fake_runtime_error);
        place(vm::kVmCall, &fake_call_protected);
        place(vm::kVmCheckstack, &fake_stack_check);
        place(vm::kVmValueTag, &fake_value_tag);
        place(vm::kVmStringIntern, &fake_string_new_len);
        place(vm::kVmStringInternCstr, &fake_string_new);
        place(kUserdataNew, &fake_userdata_new);
    }
    void TearDown() override {
        current_ = nullptr;
        GuestMemoryTest::TearDown();
    }

    // ------------------------------------------------------------ a state
    // A state record as opening builds it: stack of kStackSlots slots, both
    // string tables, the tag-method table, the globals table. `heap` is the
    // game Heap object to serve it (0: the default routines).
    uint32_t make_state(uint32_t heap = 0) {
        uint32_t L = blocks_.allocate(vm::kStateSize);
        gmemset(L, 0, vm::kStateSize);
        st32(L + vm::kStateMaxTag, static_cast<uint32_t>(-1));
        st32(L + vm::kStateRefFree, static_cast<uint32_t>(-1));
        st32(L + vm::kStateBytesInUse, vm::kStateSize);
        st32(L + vm::kStateGcThreshold, 0x7FFFFFFD);
        st32(L + vm::kStateHooksEnabled, 1);
        st32(L + vm::kStateHeap, heap);
        uint32_t stack = ccall(&vm_mem_realloc, L, 0u, kStackSlots * vm::kValueSize);
        st32(L + vm::kStateStackBase, stack);
        st32(L + vm::kStateTop, stack);
        st32(L + vm::kStateStackEnd, stack + (kStackSlots - 1) * vm::kValueSize);
        st32(L + vm::kStateStackSlots, kStackSlots);
        vm::state_count_bytes(L, kStackSlots * vm::kValueSize);
        ccall(&vm_stringtables_init, L);
        ccall(&vm_tm_init, L);
        st32(L + vm::kStateGlobals, vm::table_new(L, 0));
        return L;
    }

    // A new tag as the API creates one: one more cleared tag-method record.
    int32_t new_tag(uint32_t L) {
        int32_t max = lds32(L + vm::kStateMaxTag);
        uint32_t table = vm::mem_grow_vector(L, ld32(L + vm::kStateTmTable),
                                             static_cast<uint32_t>(max + 1), 1, vm::kTagMethodsSize,
                                             vm::kMsgGrowthOverflow, vm::kMaxTags);
        st32(L + vm::kStateTmTable, table);
        gmemset(table + vm::kTagMethodsSize * static_cast<uint32_t>(max + 1), 0, vm::kTagMethodsSize);
        st32(L + vm::kStateMaxTag, static_cast<uint32_t>(max + 1));
        vm::state_count_bytes(L, vm::kTagMethodsSize);
        return max + 1;
    }

    // ------------------------------------------------------------ values and objects
    uint32_t intern(uint32_t L, const std::string& s) {
        uint32_t text = scratch_text(s);
        return ccall(&fake_string_new_len, L, text, static_cast<uint32_t>(s.size()));
    }
    uint32_t userdata(uint32_t L, uint32_t pointer, int32_t tag) {
        return ccall(&fake_userdata_new, L, pointer, static_cast<uint32_t>(tag));
    }
    // A value record in the test's value area (index selects one of many).
    uint32_t val(int index = 0) { return 0x00400000 + vm::kValueSize * static_cast<uint32_t>(index); }
    uint32_t num(double d, int index = 0) {
        vm::set_number(val(index), d);
        return val(index);
    }
    uint32_t obj(int32_t tag, uint32_t p, int index = 0) {
        vm::set_object(val(index), tag, p);
        return val(index);
    }
    uint32_t nil(int index = 0) {
        vm::set_nil(val(index));
        return val(index);
    }
    // Pushes a value onto the state's stack.
    void push_value(uint32_t L, uint32_t v) {
        uint32_t top = ld32(L + vm::kStateTop);
        vm::copy_value(top, v);
        st32(L + vm::kStateTop, top + vm::kValueSize);
    }
    // A native closure running the placed host function at `address`.
    uint32_t native_closure(uint32_t L, uint32_t address, int32_t upvalues = 0) {
        uint32_t c = ccall(&vm_closure_alloc, L, static_cast<uint32_t>(upvalues));
        st32(c + vm::kClosureFunction, address);
        st16(c + vm::kClosureIsNative, 1);
        return c;
    }
    // Stores t[key] = value through the table routines.
    void store(uint32_t L, uint32_t t, uint32_t key, uint32_t value) {
        vm::copy_value(vm::table_set(L, t, key), value);
    }

    // Runs a guest routine and returns the error it raised (routine 0 when
    // none was raised). ESP is restored either way.
    template <class F>
    VmRaised raised(F&& run) {
        uint32_t esp = g_cpu.esp;
        try {
            run();
        } catch (const VmRaised& e) {
            g_cpu.esp = esp;
            return e;
        }
        return VmRaised{0, 0, 0, 0};
    }

    // ------------------------------------------------------------ fakes
    static inline VmTest* current_ = nullptr;
    FakeBlocks blocks_;
    std::vector<std::string> calls_;  // calls of the fakes worth recording
    int stack_checks_ = 0;

    uint32_t scratch_text(const std::string& s) {
        static constexpr uint32_t kTextArea = 0x00410000;
        std::memcpy(gptr(kTextArea), s.data(), s.size());
        st8(kTextArea + static_cast<uint32_t>(s.size()), 0);
        return kTextArea;
    }

    static void fake_default_alloc() {
        ++current_->blocks_.default_path.alloc;
        g_cpu.eax = current_->blocks_.allocate(arg(1));
        ret();
    }
    static void fake_default_realloc() {
        ++current_->blocks_.default_path.resize;
        g_cpu.eax = current_->blocks_.resize(arg(1), arg(2));
        ret();
    }
    static void fake_default_free() {
        ++current_->blocks_.default_path.free;
        current_->blocks_.release(arg(1));
        ret();
    }
    static void fake_heap_alloc() {
        EXPECT_EQ(g_cpu.ecx, kHeapObject);
        ++current_->blocks_.heap_path.alloc;
        g_cpu.eax = current_->blocks_.allocate(arg(1));
        ret(4);
    }
    static void fake_heap_resize() {
        EXPECT_EQ(g_cpu.ecx, kHeapObject);
        ++current_->blocks_.heap_path.resize;
        g_cpu.eax = current_->blocks_.resize(arg(1), arg(2));
        ret(8);
    }
    static void fake_heap_free() {
        EXPECT_EQ(g_cpu.ecx, kHeapObject);
        ++current_->blocks_.heap_path.free;
        current_->blocks_.release(arg(1));
        ret(4);
    }
    static void fake_error() { throw VmRaised{vm::kVmError, 1, arg(2), 0}; }
    static void fake_error_format() { throw VmRaised{vm::kVmErrorFormat, 1, arg(2), arg(3)}; }
    static void fake_runtime_error() { throw VmRaised{vm::kVmBreakRun, arg(2), 0, 0}; }
    static void fake_stack_check() {
        ++current_->stack_checks_;
        ret();
    }
    // Tag number of a value for tag methods.
    static void fake_value_tag() {
        uint32_t v = arg(1);
        int32_t tag = vm::value_tag(v);
        if (tag == vm::kTagUserdata) tag = lds32(vm::value_ptr(v) + vm::kUserTag);
        if (tag == vm::kTagTable) tag = lds32(vm::value_ptr(v) + vm::kTableTag);
        g_cpu.eax = static_cast<uint32_t>(tag);
        ret();
    }
    // Protected call (state, n arguments, results): runs the native closure
    // below the top n values with the state; results are dropped; on an
    // error the top goes back to the function's slot and the status returns.
    static void fake_call_protected() {
        uint32_t L = arg(1), n = arg(2);
        uint32_t slot = ld32(L + vm::kStateTop) - (n + 1) * vm::kValueSize;
        uint32_t c = vm::value_ptr(slot);
        uint32_t esp = g_cpu.esp;
        uint32_t status = 0;
        uint32_t saved_base = ld32(L + vm::kStateNativeBase);
        st32(L + vm::kStateNativeBase, slot + vm::kValueSize);
        try {
            iccall(ld32(c + vm::kClosureFunction), L);
        } catch (const VmRaised& e) {
            g_cpu.esp = esp;
            status = e.status;
        }
        st32(L + vm::kStateNativeBase, saved_base);
        st32(L + vm::kStateTop, slot);
        g_cpu.eax = status;
        ret();
    }
    // Interning as the machine does it: by hash and bytes, new records at
    // the head of their chain, the table doubling when crowded.
    static void fake_string_new_len() {
        uint32_t L = arg(1), bytes = arg(2), length = arg(3);
        uint32_t table = L + vm::kStateStrings;
        uint32_t h = vm::string_hash(bytes, length);
        uint32_t size = ld32(table + vm::kStringTableSize);
        uint32_t bucket = ld32(table + vm::kStringTableBuckets) + 4 * (h & (size - 1));
        for (uint32_t r = ld32(bucket); r != 0; r = ld32(r + vm::kStringChainNext)) {
            if (vm::string_length(r) == length &&
                std::memcmp(gptr(r + vm::kStringChars), gptr(bytes), length) == 0) {
                g_cpu.eax = r;
                return ret();
            }
        }
        uint32_t r = vm::mem_realloc(L, 0, length + vm::kStringOverhead);
        st32(r + vm::kStringHash, h);
        st32(r + vm::kStringConstIndex, 0);
        st32(r + vm::kStringLength, length);
        st32(r + vm::kStringMark, 0);
        gmemcpy(r + vm::kStringChars, bytes, length);
        st8(r + vm::kStringChars + length, 0);
        vm::state_count_bytes(L, length + vm::kStringOverhead);
        link_record(L, table, r, bucket);
        g_cpu.eax = r;
        ret();
    }
    static void fake_string_new() {
        uint32_t L = arg(1), text = arg(2);
        g_cpu.eax = ccall(&fake_string_new_len, L, text, static_cast<uint32_t>(gstrlen(text)));
        ret();
    }
    static void fake_userdata_new() {
        uint32_t L = arg(1), pointer = arg(2);
        int32_t tag = static_cast<int32_t>(arg(3));
        uint32_t table = L + vm::kStateUserdata;
        uint32_t size = ld32(table + vm::kStringTableSize);
        uint32_t bucket = ld32(table + vm::kStringTableBuckets) + 4 * ((pointer >> 3) & (size - 1));
        for (uint32_t r = ld32(bucket); r != 0; r = ld32(r + vm::kStringChainNext)) {
            if (ld32(r + vm::kUserPointer) == pointer &&
                (tag == -1 || lds32(r + vm::kUserTag) == tag)) {
                g_cpu.eax = r;
                return ret();
            }
        }
        uint32_t r = vm::mem_realloc(L, 0, vm::kUserdataSize);
        st32(r + vm::kUserTag, static_cast<uint32_t>(tag == -1 ? 0 : tag));
        st32(r + vm::kUserPointer, pointer);
        st32(r + vm::kStringLength, 0);
        st32(r + vm::kStringMark, 0);
        vm::state_count_bytes(L, vm::kUserdataCounted);
        link_record(L, table, r, bucket);
        g_cpu.eax = r;
        ret();
    }
    static void link_record(uint32_t L, uint32_t table, uint32_t r, uint32_t bucket) {
        st32(r + vm::kStringChainNext, ld32(bucket));
        st32(bucket, r);
        int32_t count = lds32(table + vm::kStringTableCount) + 1;
        int32_t size = lds32(table + vm::kStringTableSize);
        st32(table + vm::kStringTableCount, static_cast<uint32_t>(count));
        if (count > size && size <= vm::kStringTableMaxGrow)
            vm::stringtable_resize(L, table, size * 2);
    }
};
