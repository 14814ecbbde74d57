// Lazy class getters of the core classes (rows of ensure_class.mirel): each
// answers its class's descriptor, running the class's registration first
// while the slot is 0 or the class is not yet registered. Beside them, three
// entries inside the getters of slots 0x3B70C4, 0x3B7084 and 0x3B70B4.
#pragma once

void heap_ensure_class_3b70c4_return();    // returns at once, EAX unchanged
void heap_ensure_class_3b7084_loaded();    // EAX = slot 0x3B7084 loaded -> EAX descriptor
void heap_ensure_class_3b70b4_register();  // () registers, then -> EAX slot 0x3B70B4
