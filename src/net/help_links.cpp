#include "net/help_links.h"

#include "core/format.h"
#include "net/web_files.h"
#include "system/registry.h"

std::map<str, str> help_links;
std::map<str, str> help_paths;

namespace {

const str line_trim(" \t\r\n");

str drop_trailing_slash(const str& path)
{
    if (!path.is_empty() && path.at(path.length() - 1) == '/')
        return path.left(path.length() - 1);
    return path;
}

void parse_line(const str& raw)
{
    const str line = raw.trim(line_trim);
    if (line.is_empty() || line.at(0) == '#')
        return;
    const int colon = line.find_char(':');
    if (colon < 0) {
        help_links[line.to_lower()] = str();
        return;
    }
    const str key = line.left(colon).trim(line_trim);
    const str value = line.substr_from(colon + 1).trim(line_trim);
    if (key == "path") {
        const str base = value.word(0, space_str);
        str language = value.word(1, space_str);
        if (language.is_empty())
            language = "en";
        help_paths[language] = base;
        return;
    }
    if (!key.is_empty())
        help_links[key.to_lower()] = value;
}

} // namespace

void load_help_links()
{
    help_links.clear();
    const str text = get_file(str("helplinks.txt"));
    int start = 0;
    for (int i = 0; i <= text.length(); i++) {
        if (i < text.length() && text.at(i) != '\n')
            continue;
        parse_line(text.substr(start, i - start));
        start = i + 1;
    }
}

str help_base_path(const str& language)
{
    const str app_doc = ctrl_read_registry(setting::app_doc);
    if (!app_doc.is_empty())
        return drop_trailing_slash(app_doc);
    auto it = help_paths.find(language);
    if (it == help_paths.end())
        it = help_paths.find(str("en"));
    if (it == help_paths.end())
        return str();
    return drop_trailing_slash(it->second);
}

str get_help_link(const str& topic, const str& language, bool with_base)
{
    if (with_base)
        load_help_links();
    const auto it = help_links.find(topic.to_lower());
    if (it == help_links.end())
        return str();
    if (!with_base)
        return it->second;
    return format("%s/%s", format_arg_str(help_base_path(language)), format_arg_str(it->second));
}
