#pragma once
// The translation dictionary: every text shown to people in more than one
// language, as language -> file key -> item -> text, each level in byte
// order. Filled from "dict.json" at start, changed by the page editors and
// the REST translation endpoints, replaced as a whole by a download from the
// translation service, and written back as "dict.json" into the user web
// folder. Texts that are absent translate to the empty text.
//
// Control main thread only (the download's completion runs there too), so
// the map has no lock of its own. The code is in net/dictionary.cpp.
#include <map>

#include "core/str.h"

class tcp_connection;

using translation_map = std::map<str, std::map<str, std::map<str, str>>>;
// The whole dictionary; tests read and fill it directly.
translation_map& translation_dictionary();

// The translation service. No service runs for this system: the host is
// empty and then nothing leaves (a test points it at a local responder).
struct translation_service_address {
    str host;                       // "name:port"; empty sends nothing
    bool check_certificate = true;
    str installation = str("pbx");  // sent as "code" and "user"
};
extern translation_service_address translation_service;

// "g" for an empty name; else the name without its last extension.
str strip_file_extension(const str& name);
bool has_translation(const str& file_key, const str& item, const str& language);
// Stores the text (no save).
void set_translation(const str& file_key, const str& item, const str& language, const str& text);
// The text of the stripped file name, item and language; no fallback.
str lookup_translation(const str& file_name, const str& item, const str& language);
// The text through the fallbacks: the file, a "file#item" item's file, the
// general file "g", then the same in "en"; empty when none has it.
str find_translation(const str& file_key, const str& item, const str& language);
// The same as a pointer into the dictionary (null for none), valid until
// the dictionary changes; for callers that only copy the bytes out.
const str* find_translation_text(const str& file_key, const str& item, const str& language);
// find_translation with "en" for an empty language.
str translate_text(const str& file_key, const str& item, const str& language);
// The translation of the text's first word with "{0}", "{1}" ... filled by
// the values named by the further words (empty for names not held).
str translate_with_parameters(const str& file_key, const str& text, const str& language,
                              const std::map<str, str>& values);
// The same in the language of the connection's session (or the system's).
str translate_for_connection(tcp_connection& connection, const str& file_key, const str& text);
// The language translate_for_connection uses ("en" when none is set).
str connection_language(tcp_connection& connection);
// translate_for_connection with the language and session values given, for
// callers that translate many texts of one request.
str translate_in_language(const str& file_key, const str& text, const str& language,
                          const std::map<str, str>& values);
// Stores the text; with publish it also goes to the translation service
// (when one is set) and the dictionary is saved.
void add_translation(const str& file_key, const str& item, const str& language, const str& text, bool publish,
                     bool keep);
// Copies the file's texts in the language into the map ("copyright" of the
// general file from the setting app_copyright).
void export_translations(const str& file_key, const str& language, std::map<str, str>& map);
// Fills the dictionary from "dict.json" and rewrites languages_web.
void load_dictionary();
// The whole dictionary in the "dict.json" layout.
str dictionary_text();
// Writes "dict.json" into the user web folder; false (logged) when it could
// not be written.
bool save_dictionary();
// Asks the translation service for the latest dictionary (nothing when no
// service is set).
void download_dictionary();
// The service's answer: a 2xx JSON array replaces the dictionary; saved in
// every case.
void on_dictionary_download(int status, const str& body);

// The language made one of the blank-separated list's (the list's first
// when it is not in it; an empty list keeps it).
void select_web_language(const str& list, str& language);
// select_web_language with the setting languages_web.
str restrict_web_language(const str& language);
