// Shared helpers of the game-main tests: stand-ins for the routines of other
// parts of the game at their guest addresses, each recording its call (guest
// address, ECX, first stack arguments) in one ordered log, and a small fake
// string pool that interns texts the way the game's pool does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "game/app/app.h"
#include "game/core/core.h"
#include "game/core/core_test_support.h"
#include "runtime/toolkit.h"

namespace apptest {

struct Call {
    uint32_t addr, ecx, a1, a2, a3;
};
inline std::vector<Call> g_log;
// Answers in EAX by address (0 when none is set).
inline std::map<uint32_t, uint32_t> g_answer;
// Actions run inside a stand-in (ESP at its return address, so mirel::arg
// works); they may set EAX.
inline std::map<uint32_t, std::function<void()>> g_action;

template <uint32_t A, uint32_t Pops>
void stand_in() {
    g_log.push_back({A, g_cpu.ecx, mirel::arg(1), mirel::arg(2), mirel::arg(3)});
    auto a = g_answer.find(A);
    g_cpu.eax = a != g_answer.end() ? a->second : 0;
    auto act = g_action.find(A);
    if (act != g_action.end()) act->second();
    mirel::ret(Pops);
}

// The guest addresses of the log, in call order, keeping only `of` (all when
// empty).
inline std::vector<uint32_t> order(std::initializer_list<uint32_t> of = {}) {
    std::vector<uint32_t> out;
    for (const Call& c : g_log) {
        bool keep = of.size() == 0;
        for (uint32_t a : of) keep = keep || a == c.addr;
        if (keep) out.push_back(c.addr);
    }
    return out;
}
inline int count(uint32_t addr) {
    int n = 0;
    for (const Call& c : g_log) n += c.addr == addr;
    return n;
}
inline const Call* first(uint32_t addr) {
    for (const Call& c : g_log)
        if (c.addr == addr) return &c;
    return nullptr;
}

// Fake pool: texts interned in blocks {chunk, count, characters} carved from
// a bump region; equal live texts share one block.
inline constexpr uint32_t kChunk = 0x00610000;
inline constexpr uint32_t kBlocks = 0x00620000;
inline uint32_t g_next_block = kBlocks;
inline std::map<std::string, uint32_t> g_interned;  // text -> handle
inline std::vector<uint32_t> g_freed;              // freed blocks

inline void fake_intern() {  // method on the pool (text), pops 4
    uint32_t text = mirel::arg(1);
    uint32_t handle = 0;
    if (text != 0) {
        std::string s = gstr(text);
        auto it = g_interned.find(s);
        if (it != g_interned.end()) {
            handle = it->second;
            st32(handle - 4, ld32(handle - 4) + 1);
        } else {
            uint32_t block = g_next_block;
            g_next_block += (static_cast<uint32_t>(s.size()) + 9 + 15) & ~15u;
            st32(block, kChunk);
            st32(block + 4, 1);
            std::memcpy(gptr(block + 8), s.c_str(), s.size() + 1);
            handle = block + 8;
            g_interned[s] = handle;
        }
    }
    g_log.push_back({app::kObjInternCstr, g_cpu.ecx, text, 0, 0});
    g_cpu.eax = handle;
    mirel::ret(4);
}
inline void fake_strpool_free() {  // method on the chunk (block), pops 4
    uint32_t block = mirel::arg(1);
    g_log.push_back({app::kObjStrpoolFree, g_cpu.ecx, block, 0, 0});
    g_freed.push_back(block);
    for (auto it = g_interned.begin(); it != g_interned.end(); ++it) {
        if (it->second == block + 8) {
            g_interned.erase(it);
            break;
        }
    }
    mirel::ret(4);
}
inline uint32_t refs(uint32_t handle) { return ld32(handle - 4); }

class AppGuestTest : public CoreGuestTest {
protected:
    static constexpr uint32_t kPool = 0x00600000;  // the StringPool block

    void SetUp() override {
        CoreGuestTest::SetUp();
        g_log.clear();
        g_answer.clear();
        g_action.clear();
        g_interned.clear();
        g_freed.clear();
        g_next_block = kBlocks;
    }
    template <uint32_t A, uint32_t Pops = 0>
    void stub(uint32_t answer = 0) {
        place(A, &stand_in<A, Pops>);
        if (answer != 0) g_answer[A] = answer;
    }
    // The process string pool exists and interns through the fake pool.
    void use_fake_pool() {
        st32(app::kStringPool, kPool);
        place(app::kObjInternCstr, &fake_intern);
        place(app::kObjStrpoolFree, &fake_strpool_free);
    }
    // Interns a text the way the game does; returns the handle.
    uint32_t intern(const std::string& text) {
        uint32_t at = scratch_;
        scratch_ += 0x100;
        cstr(at, text);
        return mirel::ithiscall(app::kObjInternCstr, kPool, at);
    }
    uint32_t text(const std::string& s) {
        uint32_t at = scratch_;
        scratch_ += 0x100;
        return cstr(at, s);
    }

private:
    uint32_t scratch_ = 0x00680000;
};

}  // namespace apptest
