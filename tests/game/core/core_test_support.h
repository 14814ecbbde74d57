// Shared helpers of the core library tests: a fixture on synthetic guest
// memory that checks, around every call of a translated routine, that the
// guest stack is balanced and the registers the guest keeps across calls
// (EBX, ESI, EDI, EBP) are unchanged.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

class CoreGuestTest : public GuestMemoryTest {
protected:
    // Calls run through these wrappers: the translated routine is called the
    // way a guest caller calls it (the calling-form helpers push the
    // arguments and a return address; cdecl callers remove the arguments).
    template <class... A>
    uint32_t method(mirel_fn f, uint32_t self, A... args) {
        Saved s = save();
        uint32_t r = mirel::thiscall(f, self, args...);
        check(s);
        return r;
    }
    template <class... A>
    uint32_t plain(mirel_fn f, A... args) {
        Saved s = save();
        uint32_t r = mirel::ccall(f, args...);
        check(s);
        return r;
    }
    template <class... A>
    uint32_t stdcall(mirel_fn f, A... args) {
        Saved s = save();
        uint32_t r = mirel::stdcall(f, args...);
        check(s);
        return r;
    }

private:
    struct Saved {
        uint32_t esp, ebx, esi, edi, ebp;
    };
    Saved save() {
        g_cpu.ebx = 0xB0B0B0B0;
        g_cpu.esi = 0x51515151;
        g_cpu.edi = 0xD1D1D1D1;
        g_cpu.ebp = 0x00EFFF00;
        return {g_cpu.esp, g_cpu.ebx, g_cpu.esi, g_cpu.edi, g_cpu.ebp};
    }
    void check(const Saved& s) {
        EXPECT_EQ(g_cpu.esp, s.esp) << "guest stack not balanced";
        EXPECT_EQ(g_cpu.ebx, s.ebx);
        EXPECT_EQ(g_cpu.esi, s.esi);
        EXPECT_EQ(g_cpu.edi, s.edi);
        EXPECT_EQ(g_cpu.ebp, s.ebp);
    }
};
