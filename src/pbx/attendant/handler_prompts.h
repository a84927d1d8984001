#pragma once
// Pieces of the call handler's prompt lists that others use too.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// The pause words for a gap code.
str pause_prompt(const str& gap);
// The announcement of one menu key, beginning with a blank, or "".
str menu_option_prompt(int call, int attendant, const str& prompt_column, const str& input_column,
                       const str& gap_column);
// The greeting recording of an attendant's file column when its condition
// holds; false when there is none to play.
bool attendant_greeting_file(int domain, int attendant, const str& file_column, const str& condition_column,
                             str& file);
// 180 or 183: the provisional code a caller hears while the leg rings
// (the leg's trunk "ring180"; a leg of neither trunk nor extension 183;
// else the system setting ring180).
int get_ringing_response_code(int leg);
