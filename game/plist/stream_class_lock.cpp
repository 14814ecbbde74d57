// A stand-by for the stream-class lock: the package code's own definition
// (game/stream/) replaces this one where both are linked.
#include <mutex>

#include "game/plist/stage_loader.h"

[[gnu::weak]] std::recursive_mutex& stream::stream_class_lock() {
    static std::recursive_mutex lock;
    return lock;
}
