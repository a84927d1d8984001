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
        auto it = variables.find(text.substr(open + 1, close - open - 1));
        if (it != variables.end())
            out.append(it->second);
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    return out;
}
