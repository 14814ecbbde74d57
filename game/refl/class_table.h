// The class table of the FrameworkContext (+0x18, an object list of
// ClassDescriptors): publishing a class, and walking the table with a
// listener that later classes reach too.
#pragma once

void refl_class_publish();   // ECX = class -> EAX its table index, -1 when it cannot enter
void refl_for_each_class();  // (listener routine), pops 4
