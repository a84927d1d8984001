// Placeholder; see dictionary.h and SEAMS.md.
#include "web/dictionary.h"

#include "system/registry.h"
#include "system/settings_table.h"

void load_dictionary()
{
}

str translate_text(const str& page, const str& item, const str& language)
{
    (void)page;
    (void)language;
    return item;
}

str restrict_web_language(const str& language)
{
    const str list = ctrl_read_registry(setting::languages_web);
    const str first = list.word(0, str(" "));
    if (first.is_empty())
        return language;
    for (int i = 0;; i++) {
        const str entry = list.word(i, str(" "));
        if (entry.is_empty())
            return first;
        if (entry == language)
            return language;
    }
}

int translations_set = 0;

bool set_translation(const str&, const str&, const str&, const str&, bool, bool)
{
    translations_set++;
    return false;
}
