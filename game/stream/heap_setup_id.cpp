// The heap of one heap id made from its descriptor: shared with a source
// heap, a SubHeap of it, or a new heap of the descriptor's class with memory
// from the system or from another heap.
#include "game/stream/heap_config.h"

using namespace mirel;
using namespace stream_heap;

namespace {

constexpr uint32_t kWordNoOptions = 0x003261D8, kWordBit0 = 0x00317200, kWordBit1 = 0x003171F8,
                   kWordBit24 = 0x003261D0, kWordBit25 = 0x003261C8, kWordBit26 = 0x003261BC,
                   kWordSubA = 0x003261A8, kWordSubB = 0x0032619C;
constexpr uint32_t kPlacementSize = 0x003261B4, kPlacementSource = 0x00326194;
constexpr uint32_t kSystemNames[] = {0x00326184, 0x00326180, 0x00326178, 0x00326170};
constexpr uint32_t kHeapZeroName = 0x00326164;
constexpr uint32_t kNoMemoryNames[] = {0x0031E7B4, 0x0032615C};
constexpr uint32_t kIdFive = 5, kSharedWord = 0x2E4;
constexpr uint32_t kNewSubHeap = 0x000A6C90;

// HeapDescriptor fields read here.
constexpr uint32_t kDSource = 0x18, kDSize = 0x1C, kDClass = 0x28, kDPlacement = 0x2C,
                   kDMemory = 0x30, kDKind = 0x34;
// Heap slots.
constexpr uint32_t kHGiveMemory = 22, kHSetUp = 28, kHIsSetUp = 31, kHSetSize = 41,
                   kHConfigure = 43, kHAlloc = 52, kSubSetSource = 98;

bool equals_any(uint32_t text, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words)
        if (text_equals(text, w)) return true;
    return false;
}

uint32_t finish(uint32_t heap) {
    if ((vcall(heap, kHIsSetUp) & 0xFF) == 0) vcall(heap, kHSetUp);
    return status_ok();
}

uint32_t refuse(std::atomic<bool>& once, const char* what, uint32_t id) {
    report_once(once, "heap id %u not set up: %s", id, what);
    return status_failed();
}

// Gives the new heap `n` its memory by the descriptor's placement word.
void give_memory(uint32_t context, uint32_t rec, uint32_t n, uint32_t d, uint32_t heap0,
                 uint32_t heap1, uint32_t id) {
    const int32_t s = static_cast<int32_t>(ld32(d + kDSize));
    if (s == 0) return;
    if (s < 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap id %u gets no memory: size %d refused", id, s);
        return;
    }
    const uint32_t placement = ld32(d + kDPlacement);
    StackWord out;
    if (placement == 0 || text_equals(placement, kPlacementSize)) {
        vcall(n, kHSetSize, out.addr(), static_cast<uint32_t>(s));
        return;
    }
    if (!text_equals(placement, kPlacementSource)) return;
    const uint32_t source_name = ld32(d + kDMemory);
    if (equals_any(source_name, {kSystemNames[0], kSystemNames[1], kSystemNames[2], kSystemNames[3]})) {
        const uint32_t memory = ld32(kMemoryObject);
        const uint64_t g = memory ? vcall(memory, 19) : 0;
        const uint64_t want = g ? ((static_cast<uint64_t>(s) + g - 1) & ~(g - 1)) : static_cast<uint64_t>(s);
        if (memory == 0 || want > 0xFFFFFFFFull) {
            static std::atomic<bool> once{false};
            report_once(once, "heap id %u gets no system memory: size %d cannot be given", id, s);
            return;
        }
        const uint32_t block = vcall(memory, 15, 0u, static_cast<uint32_t>(want));
        if (block == 0) {
            static std::atomic<bool> once{false};
            report_once(once, "heap id %u gets no system memory: %u bytes were refused", id,
                        static_cast<uint32_t>(want));
            return;
        }
        const int32_t signed_want = static_cast<int32_t>(static_cast<uint32_t>(want));
        vcall(n, kHGiveMemory, out.addr(), block, static_cast<uint32_t>(want),
              signed_want < 0 ? 0xFFFFFFFFu : 0u, 0u);
        st32(rec + kRecSource, ld32(rec + kRecSource) | 2);
        return;
    }
    if (equals_any(source_name, {kNoMemoryNames[0], kNoMemoryNames[1]})) return;
    uint32_t source;
    if (text_equals(source_name, kHeapZeroName)) {
        source = heap0;
    } else if (text_empty(source_name)) {
        source = heap1;
    } else {
        source = vcall(context, kCtxHeapByName, source_name);
        if (source == 0) source = heap1;
    }
    if (source == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap id %u gets no memory from a heap: there is no source heap", id);
        return;
    }
    if ((vcall(source, kHIsSetUp) & 0xFF) == 0) vcall(source, kHSetUp);
    const uint32_t block = vcall(source, kHAlloc, static_cast<uint32_t>(s));
    if (block == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap id %u gets no memory: its source heap refused %d bytes", id, s);
        return;
    }
    vcall(n, kHGiveMemory, out.addr(), block, static_cast<uint32_t>(s), 0u, 1u);
    add_reference(source);
    st32(rec + kRecSource, ld32(rec + kRecSource) | 1);
}

uint32_t setup_id(uint32_t context, uint32_t id, uint8_t force) {
    if (id >= kHeapCount) {
        static std::atomic<bool> once{false};
        return refuse(once, "the id is outside 0 to 45", id);
    }
    SetupGuard guard(context, id);
    if (!guard.entered()) {
        static std::atomic<bool> once{false};
        return refuse(once, "its descriptors lead back to a heap being set up", id);
    }
    uint32_t heap0 = record_heap(context, 0);
    if (heap0 == 0) heap0 = heap_for_id(ld32(kFrameworkHeapId));
    uint32_t heap1 = record_heap(context, 1);
    if (heap1 == 0) heap1 = heap_for_id(ld32(kIdHeapOne));
    if (heap1 == 0) heap1 = heap0;
    const uint32_t default_class = ld32(kDefaultHeapClass);
    const uint32_t rec = record(context, id);
    const uint32_t d = ld32(rec + kRecDescriptor);
    const uint32_t h = ld32(rec + kRecHeap);
    if (id == 2) {
        st32(rec + kRecHeap, heap1);
        if (heap1 != 0) add_reference(heap1);
    }
    if (d == 0) return id <= 29 ? status_failed() : status_ok();

    const uint32_t kind = ld32(d + kDKind);
    if (kind != 0) {
        uint32_t options = 0;
        if (!text_contains(kind, kWordNoOptions)) {
            if (text_contains(kind, kWordBit0))
                options |= 1;
            else if (text_contains(kind, kWordBit1))
                options |= 2;
        }
        if (text_contains(kind, kWordBit24)) options |= 1u << 24;
        if (text_contains(kind, kWordBit25)) options |= 1u << 25;
        if (text_contains(kind, kWordBit26)) options |= 1u << 26;
        st32(rec + kRecOptions, options);
        if (force == 0 && (options & 0xFFFFFF) && (options & ((1u << 24) | (1u << 26))))
            return status_ok();
    }
    StackWord out;
    if (h != 0) {
        const uint32_t size = ld32(d + kDSize), placement = ld32(d + kDPlacement);
        if (static_cast<int32_t>(size) < 0) {
            static std::atomic<bool> once{false};
            report_once(once, "heap id %u: size %d refused", id, static_cast<int32_t>(size));
        } else if (size != 0 && (placement == 0 || text_equals(placement, kPlacementSize))) {
            vcall(h, kHSetSize, out.addr(), size);
        }
        return finish(h);
    }

    const uint32_t source_name = ld32(d + kDSource);
    const uint32_t s = text_empty(source_name) ? 0xFFFFFFFFu : vcall(context, kCtxIdByName, source_name);
    if (s != 0xFFFFFFFFu && s >= kHeapCount) {
        static std::atomic<bool> once{false};
        report_once(once, "heap id %u: its source heap has the id %d, outside 0 to 45", id,
                    static_cast<int32_t>(s));
    } else if (s != 0xFFFFFFFFu) {
        if (record_heap(context, s) == 0) {
            out.set(status_ok());
            vcall(context, kCtxSetupId, out.addr(), s, static_cast<uint32_t>(force));
            if (out.get() == status_failed()) return status_failed();
        }
        const uint32_t source = record_heap(context, s);
        if (source != 0) {
            if ((ld32(context + 12) & 4) == 0) {
                vcall(context, kCtxInstall, id, source);
                return finish(source);
            }
            if (force == 0 && kind != 0 &&
                (text_contains(kind, kWordBit26) || text_contains(kind, kWordSubA) ||
                 text_contains(kind, kWordSubB)))
                return status_ok();
            if (id == kIdFive && heap_for_id(ld32(kIdShared)) == 0) st32(context + kSharedWord, heap0);
            const uint32_t sub = iccall(kNewSubHeap, heap0);
            if (sub != 0) vcall(sub, kSubSetSource, source);
            if (id == kIdFive && ld32(context + kSharedWord) == heap0) st32(context + kSharedWord, 0);
            if (sub == 0) {
                static std::atomic<bool> once{false};
                return refuse(once, "no SubHeap could be created", id);
            }
            vcall(context, kCtxInstall, id, sub);
            release_object(sub);
            return finish(sub);
        }
    }

    const uint32_t class_name = ld32(d + kDClass);
    uint32_t cls = text_empty(class_name) ? 0 : iccall(kFindClassByName, class_name);
    if (cls == 0) cls = default_class;
    const uint32_t n = cls ? ithiscall(kCreateInstance, cls, heap0) : 0;
    if (n == 0) {
        static std::atomic<bool> once{false};
        return refuse(once, "no heap object could be created", id);
    }
    give_memory(context, rec, n, d, heap0, heap1, id);
    vcall(n, kHConfigure, out.addr(), d);
    vcall(context, kCtxInstall, id, n);
    release_object(n);
    return finish(n);
}

}  // namespace

// (out, heap id, force byte) -> out.
MIREL_FN(stream_heap_setup_id, 0x000A6DB0) {
    const uint32_t out = arg(1), id = arg(2), context = g_cpu.ecx;
    const uint8_t force = static_cast<uint8_t>(arg(3));
    st32(out, setup_id(context, id, force));
    g_cpu.eax = out;
    ret(12);
}
