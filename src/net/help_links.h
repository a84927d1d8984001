#pragma once
// Help links: the links from the user interface and the e-mail templates to
// the documentation, read from the web file "helplinks.txt" (found like any
// web file: a modified copy, the folders, or the built-in file).
//
// The file has one entry per line: "path: <base> [<language>]" sets the
// base path of a language ("en" when none is given); "<topic>: <link>" sets
// the link of a topic (topics compare without case); "#" starts a comment.
//
// Both maps live for the whole process and are used by control work under
// ctrl_run_mutex. A load replaces the links; base paths are only added or
// replaced, never removed.
#include <map>

#include "core/str.h"

extern std::map<str, str> help_links; // lower-case topic to link
extern std::map<str, str> help_paths; // language code to base path

// Empties the links and reads "helplinks.txt" again.
void load_help_links();
// Without with_base: the link of the topic as last loaded (the file is not
// read), "" when there is none. With it: loads the file, then "%s/%s" of
// the language's base path and the topic's link, or "" when the topic has
// no link.
str get_help_link(const str& topic, const str& language, bool with_base);
// The setting app_doc when it is not empty, else the base path of the
// language, else that of "en", else ""; one trailing "/" removed.
str help_base_path(const str& language);
