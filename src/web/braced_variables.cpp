#include "web/braced_variables.h"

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
        str name = text.substr(open + 1, close - open - 1);
        // "{name/default}": the default stands in for an empty value.
        str fallback;
        bool has_fallback = false;
        const int slash = name.find_char('/');
        if (slash >= 0) {
            fallback = name.substr(slash + 1, name.length() - slash - 1);
            name = name.substr(0, slash);
            has_fallback = true;
        }
        auto it = variables.find(name);
        if (it != variables.end())
            out.append(has_fallback && it->second.is_empty() ? fallback : it->second);
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    return out;
}
