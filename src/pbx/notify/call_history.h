#pragma once
// The HTML table of where one call went, stretch by stretch, from its
// interval records ("cdri"), for the mails about a call. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// row: a "cdr" row, or with running a "cobjs" row; 0 gives the empty text.
// Labels in the language; every text from the tables is escaped once.
str format_call_history_html(int row, const str& language, bool running);
