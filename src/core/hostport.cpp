#include "core/hostport.h"

str get_host_from_hostport(const str& text)
{
    const int n = text.length();
    int host_start = -1;   // just after "[" once one is seen
    for (int i = 0; i < n; i++) {
        const unsigned c = text.at(i);
        if (c == '[' && host_start < 0)
            host_start = i + 1;
        else if (c == ']' && host_start >= 0)
            return text.substr(host_start, i - host_start).trim(whitespace_str);
        else if (c == ':' && host_start < 0)
            return text.left(i).trim(whitespace_str);
    }
    return text;
}

str get_port_from_hostport(const str& text)
{
    const int n = text.length();
    bool in_brackets = false;
    for (int i = 0; i < n; i++) {
        const unsigned c = text.at(i);
        if (c == '[')
            in_brackets = true;
        else if (c == ']')
            in_brackets = false;
        else if (c == ':' && !in_brackets)
            return text.substr_from(i + 1).trim(whitespace_str);
    }
    return str();
}
