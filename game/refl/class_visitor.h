// The FrameworkContext's class visitor: a callback for every class in the
// class table, kept afterwards for the classes still to come.
#pragma once

void refl_visit_classes_and_watch();  // FrameworkContext: (callback), pops 4
