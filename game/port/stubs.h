// Targets of direct guest calls in the game that have no translated
// function. Each one reports once (with MIREL_STUB_LOG) and pops its
// argument bytes.
#pragma once

void mirel_stub_00041F28();
void mirel_stub_001E0020();
void mirel_stub_00204EF8();
void mirel_stub_002E4D6D();
void mirel_stub_002E4D6F();
void mirel_stub_002E4D70();
void mirel_stub_002E4D75();
void mirel_stub_002E4D83();
void mirel_stub_002E4D8B();
