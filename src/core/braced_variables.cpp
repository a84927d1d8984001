#include "core/braced_variables.h"

str expand_braced_variables(const str& text, const std::map<str, str>& variables)
{
    str out;
    int at = 0;
    const int length = text.length();
    while (at < length) {
        int open = at;
        while (open < length && text.bytes()[open] != '{')
            open++;
        out.append(text.substr(at, open - at));
        if (open >= length)
            break;
        int close = open + 1;
        while (close < length && text.bytes()[close] != '}' && text.bytes()[close] != '{')
            close++;
        if (close >= length || text.bytes()[close] != '}') {
            out.append(text.substr(open, close - open));
            at = close;
            continue;
        }
        // "{name/default}" or "{name/default/...}": the default stands in
        // for an empty value. Blanks and line ends around it are no part
        // of it.
        const str inside = text.substr(open + 1, close - open - 1).trim(str(" \t\r\n"));
        const int slash = inside.find_char('/');
        const str name = slash < 0 ? inside : inside.substr(0, slash);
        str fallback;
        if (slash >= 0) {
            fallback = inside.substr_from(slash + 1);
            const int second = fallback.find_char('/');
            if (second >= 0)
                fallback = fallback.substr(0, second);
        }
        auto it = variables.find(name);
        if (it != variables.end())
            out.append(it->second.is_empty() ? fallback : it->second);
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    return out;
}
