#pragma once
// Reports of what a language still lacks against English in the dictionary:
// "missing-all-<lang>.sql/.csv" for the whole dictionary,
// "missing-user-<lang>.sql/.csv" for the texts of the page "coded-texts.htm"
// and "missing-ivr-<lang>.json" for the voice-prompt texts, written into the
// working directory. Only a plain language code ("de", "pt-br") names a
// report; anything else writes nothing.
//
// Control main thread.
#include <map>
#include <set>

#include "core/str.h"

using page_item_set = std::map<str, std::set<str>>;

void write_translation_reports(const str& language);
void write_page_translation_report(const str& language, const str& page);
// The (file key, item) pairs the page and its includes use that English
// holds; includes nest at most as deep as page templates do.
void collect_page_items(page_item_set& items, const str& page);
// The text for the inside of an SQL string: apostrophes doubled, characters
// beyond U+FFFF and malformed sequences dropped.
str sql_quote_text(const str& text);
// Letters, digits, "-" and "_", 1 to 16 bytes.
bool is_report_language(const str& language);
