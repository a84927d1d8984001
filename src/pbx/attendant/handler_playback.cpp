// Placeholder until the end of playback is built (SEAMS.md): the end of a
// prompt changes nothing.
#include "pbx/attendant/call_handler.h"

void call_handler::on_eof() {}
void call_handler::disable_fax_detection() {}
