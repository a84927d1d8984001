#pragma once
// The HTML of a mail body: its title, the subject of a mail made from an
// HTML template.
#include "core/str.h"

// The text between the last "<title>" before the first "</title>" and that
// "</title>" (tags compared without ASCII case), as it stands. Empty, with
// a log line, when there is none or it is empty.
str get_html_title(const str& html);
