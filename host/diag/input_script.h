// Input script (QSG_INPUT_SCRIPT): steps that press keys at given times,
// after given flip counts or until the screen changes, hold virtual
// controller buttons, wait, take screenshots, dump the frame ring, write
// marks and end the process. Played by a thread of its own.
#pragma once

#include <string>
#include <vector>

void qsg_input_script_init();
// Ends and joins the script's thread (nothing when none runs).
void qsg_input_script_stop();

namespace input_script {

// The script's own key names: enter/start 13, back 8, arrows, shift, ctrl,
// single letters and digits; 0 when unknown.
int key_vk(const char* name);
// The script text of QSG_INPUT_SCRIPT's value: the value itself, or with a
// leading "@" the named file's lines without their "#" comments. false (with
// the message) when the file cannot be opened.
bool load(const char* value, std::string* text);
// The longest wait of one step, in seconds (a day).
inline constexpr double kMaxStepSeconds = 86400.0;
// A step's seconds: the whole text as a number, clamped to
// 0..kMaxStepSeconds; `fallback` for text that is not a number. A value
// clamped or refused is reported.
double step_seconds(const std::string& text, double fallback);
// The steps of a script text.
std::vector<std::string> split_steps(const std::string& text);
// Plays the steps on the calling thread (the script thread's body).
void run(const std::string& text);

}  // namespace input_script
