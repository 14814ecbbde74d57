// The range list, range dump and validation, top trimming and range release.
#include "game/heap/block_heap_test_support.h"

namespace {

using namespace block_test;
using namespace mirel;

class BlockRanges : public BlockHeapTest {};

}  // namespace
