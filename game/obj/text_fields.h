// Small routines that put text into the framework's string objects: a
// four-part version text, an element of a string list, the text of a
// text-holding object (+0x24 its name, +0x28 its body), and the names of
// the processor's vendor and model.
#pragma once

#include <cstdint>

void obj_format_version4();   // ECX = version record; (string object, flag byte), pops 8
void obj_text_clear();        // ECX = text-holding object
void obj_strlist_set_text();  // ECX = string list; (index, text), pops 8
void obj_text_load();         // ECX = text-holding object; (text, name), pops 8 -> EAX 1/0
void obj_cpu_vendor_name();   // cdecl (string object) -> AL 1 when the vendor is known
void obj_cpu_model_name();    // cdecl (string object) -> AL 1 when the model is known

namespace obj {

inline constexpr uint32_t kTextName = 0x24, kTextBodyObject = 0x28;
inline constexpr uint32_t kStringListArray = 8;
// The version formats: plain and with the flag set.
inline constexpr uint32_t kVersionFormat = 0x0031D034, kVersionFormatFlagged = 0x0031D04C;
// The processor capability query, called through its guest address, and
// the default processor text.
inline constexpr uint32_t kCpuQuery = 0x0006EB30;
inline constexpr uint32_t kCpuDefaultName = 0x0031D064;

// One row of processor names: the jump-table bodies of the game image and
// the name each assigns.
struct CpuNameBody {
    uint32_t body, name;
};
inline constexpr CpuNameBody kVendorNames[] = {
    {0x00076F67, 0x0031D084}, {0x00076F78, 0x0031D07C}, {0x00076F89, 0x0031D074},
    {0x00076F9A, 0x0031D06C}};
inline constexpr uint32_t kVendorTable = 0x00076FBC;  // vendor 1..4
inline constexpr CpuNameBody kVendor1Models[] = {
    {0x0007707A, 0x0031D0B4}, {0x0007708B, 0x0031D0B0}, {0x0007709C, 0x0031D0A8},
    {0x000770AD, 0x0031D09C}, {0x000770BE, 0x0031D088}};
inline constexpr uint32_t kVendor1ModelTable = 0x00077104;  // class 2..8
inline constexpr CpuNameBody kVendor2Models[] = {
    {0x0007700C, 0x0031D0E8}, {0x0007701D, 0x0031D0DC}, {0x0007702E, 0x0031D0D0},
    {0x0007703F, 0x0031D0C4}, {0x00077050, 0x0031D0B8}};
inline constexpr uint32_t kVendor2ModelBytes = 0x000770EB, kVendor2ModelTable = 0x000770E0;  // class 9..23

}  // namespace obj
