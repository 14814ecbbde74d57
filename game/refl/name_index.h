// Resolution of a stored name into the index of a collection entry, with a
// warning printed once per run when the name is not known.
#pragma once

#include <cstdint>

// ECX = an object that owns named references; (name slot, index out,
// collection, notify byte), pops 16 -> EAX 4 (the bytes of input consumed).
void refl_resolve_name_index();

namespace refl {

// The owner of the resolving object (+0x18; its name at +0x1C) and the
// object's own id (+0x0C).
inline constexpr uint32_t kResolverOwner = 0x18, kOwnerName = 0x1C, kResolverId = 0x0C;
inline constexpr uint32_t kEntryIndex = 0x0C;
inline constexpr uint32_t kClassName = 0x1C;
inline constexpr uint32_t kSlotClass = 20, kSlotIndexResolved = 50;
// The warnings (with and without an owner) and their print-once bytes.
inline constexpr uint32_t kWarnWithOwner = 0x0031D3A8, kWarnWithOwnerOnce = 0x003B7359;
inline constexpr uint32_t kWarnPlain = 0x0031D330, kWarnPlainOnce = 0x003B7358;

}  // namespace refl
