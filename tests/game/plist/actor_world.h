// A director driving one actor in the interning test world: the director
// (call component and target finder stand-ins, slot 33 recorded), an actor
// node with its script holder, body, transform and state, command classes
// in every command class slot, and recording stand-ins at the guest
// addresses of the framework services the director reaches.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "game/obj/interning_test_support.h"
#include "game/plist/actor.h"
#include "game/plist/calls.h"

namespace actor_test {

using namespace intern_test;

struct Ev {
    std::string what;
    std::vector<uint32_t> args;
    std::string text;  // a string argument the stand-in read
};
inline std::vector<Ev> g_events;
inline std::vector<Ev> events_of(const std::string& what) {
    std::vector<Ev> v;
    for (const Ev& e : g_events) {
        if (e.what == what) v.push_back(e);
    }
    return v;
}

class ActorWorld : public InterningTest {
public:
    static constexpr uint32_t kDir = 0x02600000, kDirVt = 0x02600400, kFinder = 0x02600800, kComp = 0x02600C00;
    static constexpr uint32_t kNode = 0x02601000, kScript = 0x02602000, kBody = 0x02603000;
    static constexpr uint32_t kXform = 0x02604000, kState = 0x02605000, kMaxRec = 0x02605400;
    static constexpr uint32_t kCurRec = 0x02605500, kChildList = 0x02605600, kReaction = 0x02605700;
    static constexpr uint32_t kList = 0x02606000, kCommands = 0x02606100, kStrings = 0x02607000;
    static constexpr uint32_t kStand = 0x00560000;  // stand-in code addresses
    static inline bool s_timer_exists = false;
    static inline float s_timer_delta = 0.0f;
    static inline uint32_t s_new_cur = 0;      // a target's answer through the event block
    static inline uint32_t s_overwrite = 0;    // a target's own store to the current record
    static inline float s_fill[3] = {0, 0, 0};
    static inline bool s_fill_vec = false;
    static inline uint8_t s_handler_al = 1;
    static inline uint32_t s_send_sets_pos = 0;

protected:
    uint32_t next_string = kStrings;
    uint32_t next_array = 0x02680000;
    uint32_t cls[16] = {};
    static constexpr uint32_t kSlots[15] = {
        plist::kClsSetMode, plist::kClsCall,   plist::kClsMotionA, plist::kClsMotionB, plist::kClsMotionC,
        plist::kClsValuePair, plist::kClsName76, plist::kClsAttach, plist::kClsFlag,  plist::kClsProperty,
        plist::kClsKeyword, plist::kClsPick,   plist::kClsNoop,    plist::kClsLabel,  plist::kClsSend};

    void SetUp() override {
        InterningTest::SetUp();
        array_class(4, false);
        g_events.clear();
        s_timer_exists = false;
        s_timer_delta = 0.0f;
        s_new_cur = s_overwrite = 0;
        s_fill_vec = false;
        s_handler_al = 1;
        s_send_sets_pos = 0;
        cstr(plist::kDefaultQualifier, "");
        cstr(plist::kBodyName, "body");
        cstr(plist::kTimerName, "delay");
        cstr(plist::kCallMethodName, "run");
        cstr(plist::kEventFormat, "%s:%s");
        stf(plist::kDelayFloor, 0.0f);
        // Director.
        gmemset(kDir, 0, 0x1000);
        words(kDir, {kDirVt, 1});
        st32(kDir + plist::kDirCalls, kComp);
        st32(kDir + plist::kDirFinder, kFinder);
        st32(kDirVt + 4 * plist::kDirSendSlot, kStand + 0x10);
        place(kStand + 0x10, [] {
            note("send", {g_cpu.ecx, arg(1), arg(2)}, gstr(arg(2)));
            if (s_send_sets_pos != 0) st32(kState + plist::kStPos, s_send_sets_pos);
            ret(8);
        });
        // Actor.
        gmemset(kNode, 0, 0x7000);
        st32(kNode + plist::kNodeWord, 7);
        st32(kNode + plist::kNodeScript, kScript);
        st32(kScript + plist::kScriptName, cstr(kScript + 0x100, "holder"));
        st32(kBody + plist::kBodyTransform, kXform);
        st32(kBody + plist::kBodyState, kState);
        st32(kState + plist::kStMaxRecord, kMaxRec);
        st32(kState + plist::kStCurRecord, kCurRec);
        st32(kState + plist::kStWord16, 9);
        st32(kMaxRec + plist::kRecordValue, 100);
        st32(kCurRec + plist::kRecordValue, 5);
        st32(kState + plist::kStChildren, kChildList);
        st32(kState + plist::kStList, kList);
        st32(kList + 12, ref_array(kCommands, 0, 16));
        for (uint32_t k = 0; k < 15; ++k) {
            cls[k] = test_class(100 + k);
            st32(kSlots[k], cls[k]);
        }
        cls[15] = test_class(115);  // a class of no command slot
        stand_ins();
    }
    static void note(const std::string& what, std::vector<uint32_t> args, const std::string& text = {}) {
        g_events.push_back({what, std::move(args), text});
    }
    void stand_ins() {
        place(plist::kFwChildFind, [] {
            note("child", {g_cpu.ecx}, gstr(arg(1)));
            g_cpu.eax = std::strcmp(gstr(arg(1)), "body") == 0 ? kBody : 0;
            ret(4);
        });
        place(plist::kFindOrCreateTarget, [] {
            note("target", {g_cpu.ecx, arg(2)}, gstr(arg(1)));
            if (s_new_cur != 0) st32(plist::kEvCur, s_new_cur);
            if (s_overwrite != 0) st32(kCurRec + plist::kRecordValue, s_overwrite);
            const uint32_t vec = ld32(plist::kEvVec);
            if (s_fill_vec && vec != 0) {
                for (uint32_t k = 0; k < 3; ++k) stf(vec + 4 * k, s_fill[k]);
            }
            g_cpu.eax = 0x55;
            ret(8);
        });
        place(plist::kCallMethod, [] {
            note("call", {g_cpu.ecx, arg(1), arg(2), arg(3), arg(4)}, gstr(arg(4)));
            ret(16);
        });
        place(plist::kFwListDetachClass, [] {
            note("detach", {g_cpu.ecx, arg(1), arg(2)});
            ret(8);
        });
        place(plist::kFwNodeAttachList, [] {
            note("attach", {g_cpu.ecx, arg(1)});
            ret(4);
        });
        place(plist::kFwChildExists, [] {
            note("exists", {g_cpu.ecx}, gstr(arg(1)));
            g_cpu.eax = s_timer_exists ? 1 : 0;
            ret(4);
        });
        place(plist::kFwTimerStart, [] {
            note("timer_start", {g_cpu.ecx, arg(2), arg(3)}, gstr(arg(1)));
            ret(12);
        });
        place(plist::kFwTimerDelta, [] {
            note("timer_delta", {g_cpu.ecx}, gstr(arg(1)));
            fld(s_timer_delta);
            ret(4);
        });
        place(plist::kFwChildRemove, [] {
            note("remove", {g_cpu.ecx}, gstr(arg(1)));
            ret(4);
        });
        place(plist::kSetName48, [] { note("name48", {g_cpu.ecx, arg(1)}, gstr(arg(1))); ret(4); });
        place(plist::kSetName52, [] { note("name52", {g_cpu.ecx, arg(1)}, gstr(arg(1))); ret(4); });
        place(plist::kSetName56, [] { note("name56", {g_cpu.ecx, arg(1)}, gstr(arg(1))); ret(4); });
        place(plist::kRunMotionCommand, [] { handler("motion"); });
        place(plist::kRunValuePairCommand, [] { handler("pair"); });
        place(plist::kRunPropertyCommand, [] { handler("property"); });
        // Named search: the element of the array whose +8 text equals the name.
        place(plist::kArrayFindByName, [] {
            note("find", {g_cpu.ecx, arg(1)}, gstr(arg(2)));
            const uint32_t array = g_cpu.ecx;
            g_cpu.eax = 0;
            for (int32_t i = 0; array != 0 && i < lds32(array + 8); ++i) {
                const uint32_t e = ld32(ld32(array + 16) + 4 * static_cast<uint32_t>(i));
                if (e != 0 && ld32(e + 8) != 0 && std::strcmp(gstr(ld32(e + 8)), gstr(arg(2))) == 0) {
                    g_cpu.eax = e;
                    break;
                }
            }
            ret(8);
        });
    }
    static void handler(const std::string& what) {
        note(what, {g_cpu.ecx, arg(1), arg(2), arg(3)});
        g_cpu.set_al(s_handler_al);
        ret(12);
    }

public:
    uint32_t text(const std::string& s) {
        const uint32_t at = next_string;
        next_string += static_cast<uint32_t>(s.size() + 8) & ~3u;
        return cstr(at, s);
    }
    // A command of class k (index into the slot table; 15 = unknown) with
    // text `t` (null when empty and `null_text`) and +12 word.
    uint32_t command(uint32_t k, const std::string& t, uint32_t arg12 = 0) {
        const uint32_t c = instance(cls[k], 0x40);
        st32(c + plist::kCmdText, t.empty() ? 0 : text(t));
        st32(c + plist::kCmdArg, arg12);
        return c;
    }
    // A new array object of 4-byte elements with room for 8.
    uint32_t fresh() {
        const uint32_t at = next_array;
        next_array += 0x20;
        return ref_array(at, 0, 8);
    }
    void script(const std::vector<uint32_t>& commands) { set_elements(kCommands, commands); }
    void run() { method(&plist_run_command_list, kDir, kScript, kNode, kState); }
    int32_t pos() { return lds32(kState + plist::kStPos); }
};

// Indexes into the command class table.
enum : uint32_t {
    kSetMode, kCall, kMotionA, kMotionB, kMotionC, kPair, kName76, kAttach, kFlag, kProperty,
    kKeyword, kPick, kNoop, kLabel, kSend, kUnknown
};

}  // namespace actor_test
