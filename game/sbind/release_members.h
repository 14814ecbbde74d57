// Member releases of scene-binding classes (rows of release_members.mirel):
// ECX = the object; each drops the object references of its fields in
// order, leaving the fields' values in place.
#pragma once

void sbind_destroy_refs_8_to_16();  // +16, +12, +8
void sbind_destroy_refs_8_to_20();  // +20, +16, +12, +8
