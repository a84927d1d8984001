#pragma once
// The page templates of the web interface, expanded for a request
// (web/ui/page_templates.cpp). Tags: "{lng <item> [names]}" a translated
// text, "[[item]]" a translated item or a directive ("#file <name>",
// "#version [date|time|os|...]", "#domain <column>"), and "{loop start
// <words>}" body "{loop end}" a list (web/ui/page_loops.h). An unclosed tag
// and everything after it is copied unchanged; a change of the connection's
// status away from 200 stops the output.
#include "core/str.h"

class tcp_connection;

// Includes nest at most this deep; a deeper "#file" gives nothing.
constexpr int page_include_depth_limit = 8;

// Expands the template of the file name and appends the output to the
// connection's body.
void expand_page_template(tcp_connection& connection, const str& content, const str& file_name);
