#pragma once
// The translation editor's dictionary route (read a translation, the item
// list of the last edit-mode page, store a translation), the help-page
// addresses of page items, and the lists of the languages the system
// offers (audio prompts, tones, web pages) for the localization route.
//
// Control main thread, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

class tcp_connection;

void rest_system_dict(tcp_connection& connection, const str& method, const str& body, const str& language,
                      const str& file, const str& item);
void rest_system_help(tcp_connection& connection, const str& method, const str& body, const str& language,
                      const std::vector<str>& items);

// The codes of a blank-separated setting as a JSON array of strings; "[]"
// for an index that names no setting.
str json_setting_codes(int index);
// The same as one-member objects {code: label in the language}.
str json_setting_code_labels(int index, const str& language);
// The audio-prompt languages: the built-in ones and those of
// languages_audio, sorted, each once.
str json_audio_language_codes();
str json_audio_language_labels(const str& language);
