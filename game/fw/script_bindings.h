// Script bindings of the published components: posting steps into the call
// sequence, asking the region watch, reading and changing the run state, and
// three constants. Plain functions: arguments on the guest stack, removed by
// the caller (except `fw_param_false_stub`, which removes its own).
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_script_post_wait_text();  // (name, qualifier, index, key, text, mode) -> EAX 0 for an unknown mode
void fw_script_post_wait();       // (name, qualifier, index, key, mode) -> EAX 0 for an unknown mode
void fw_script_sequences_idle();  // () -> EAX running sequences, or -1/0 from the idle question

void fw_script_region_any_inside();     // () -> AL
void fw_script_region_all_inside();     // () -> AL
void fw_script_region_first_entered();  // () -> EAX
void fw_script_region_entered();        // (slot) -> AL
void fw_script_region_left();           // (slot) -> AL
void fw_script_region_slot_state();     // (slot) -> EAX 0..3
void fw_script_region_set_rearm();      // (byte value)

void fw_script_scene_code();              // () -> EAX characters or 0
void fw_script_random_below();            // (bound) -> EAX value % bound (0 for bound 0)
void fw_script_clear_scene_names();       // ()
void fw_script_add_scene_name();          // (text)
void fw_script_request_stop();            // ()
void fw_script_clear_published_names();   // ()

void fw_param_false_stub();    // (ignored), pops 4 -> AL 0
void fw_param_const_three();   // () -> EAX 3
void fw_param_const_one();     // () -> EAX 1

namespace fw::script {

// A binding that forwards to a method of the published call sequence (by
// guest address): the method's stack arguments, each either a number or "aN" (the binding's
// argument N), space-separated, e.g. "0 a1 a2 a3 a4 0 0 0".
void forward_to_sequence(uint32_t method, const char* arguments);

}  // namespace fw::script

#ifndef FW_SEQ_FORWARD
#define FW_SEQ_FORWARD(name, entry, method, arguments) \
    void name() { fw::script::forward_to_sequence(method, arguments); }
#endif
