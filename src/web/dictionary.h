#pragma once
// The translation dictionary of the web interface.
//
// Placeholder until the web interface back end exists (SEAMS.md): nothing
// is loaded.
#include "core/str.h"

// Loads "dict.json".
void load_dictionary();
// The text of the item on the page in the language.
str translate_text(const str& page, const str& item, const str& language);

// The language kept to the setting languages_web: itself when the list
// names it, else the list's first entry; an empty list keeps it.
str restrict_web_language(const str& language);
// Stores one translation (the dictionary file key, the entry key, the
// language, the text); publish also hands it to the outside dictionary
// service, keep leaves an existing text. False when nothing was stored.
// Placeholder (SEAMS.md): nothing is stored; the calls are counted.
bool set_translation(const str& file_key, const str& entry_key, const str& language, const str& text, bool publish,
                     bool keep);
extern int translations_set;
