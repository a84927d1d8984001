#pragma once
// The text between the first "<name>" and the first "</name>" of an answer
// document, for checks that pick one value out of it; "<none>" when either
// tag is missing.
#include <string>

inline std::string element_text(const std::string& text, const std::string& name)
{
    const size_t open = text.find("<" + name + ">");
    const size_t close = text.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "<none>";
    return text.substr(open + name.size() + 2, close - open - name.size() - 2);
}
