// The size of the thread-local storage that each of the game's threads
// needs, from the image's TLS directory.
#include "platform/startup.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace crt {

uint32_t tls_size() {
    const uint32_t dir = ld32(kXbeTlsDirectory);
    if (dir == 0) return 0;
    const uint32_t start = ld32(dir + 0x00);
    const uint32_t end = ld32(dir + 0x04);
    const uint32_t zero_fill = ld32(dir + 0x10);
    const uint32_t raw = end > start ? end - start : 0;
    return (raw + zero_fill + 3) & ~3u;
}

}  // namespace crt
