// check_content: fails the build when the code names a prompt, a tone, a
// mail template, a web file or a text of the dictionary that the program
// data does not ship.
//
//   check_content <source folder> <program data folder> <stamp file>
//
// Every string literal of the sources (".cpp", ".h", ".inc"; comments are
// skipped) is read for the names it can make:
//   - a word that begins with "$a/", "$m/" or "$t/" and names a file, as
//     "$a/mb_new.wav": a prompt of every prompt language ("audio_<x>/" with
//     "bi_1.wav"), a file of "audio_moh/", a tone of every tone language
//     ("audio_<x>/" with "ringback.wav");
//   - a word "audio_<folder>/<name>.wav" of a folder that ships;
//   - "email_<name>.htm" and "email_<name>.txt": a mail template at the top
//     of the program data;
//   - a literal that is, as a whole, a web page ("welcome.htm", a leading
//     "/" aside), a file under "img/", "css/" or "js/" ("img/logo.svg"),
//     or one of the other web files ("robots.txt", "favicon.ico",
//     "dict.json", "pbx.js", "makecall.js"): a file of the web interface at
//     the top of the program data (the table of web names below says which
//     such names are no file that ships: routes, attachment names, the
//     dictionary's file keys);
//   - a call of the dictionary with a literal file key and item
//     (translate_text(str("usr_core_files"), str("anonymous"), ...)):
//     the English text of that item in "dict.json", in that file or the
//     general file "g".
// The shipped web files are read too: every file that a page, script or
// style sheet links to (href, src, "#file" includes, script imports, a
// literal page name of a script, CSS url()) must ship, and so must the
// English text of every item a page takes from the dictionary ("[[item]]",
// "{lng item}") and of every text a script asks for by a literal name
// (t("name"), fmt("name", ...)), which the text block "texts.htm" must
// hold.
// A word that makes names only with what the code puts in at run time (a
// format directive, a folder prefix followed by a variable) is a pattern:
// the table below says, for each file and word, which names it can form.
// A pattern that the table does not list, or a table row whose word the
// file no longer holds, fails the check too, so that every name the code
// can form is accounted for.
//
// The data folder is the one the program data file is written from, after
// tools/gen_audio.sh has made the audio: what is in it ships.
//
// Exit status 0 (and the stamp file written) when everything named ships,
// 1 with the list of what is missing, 2 on bad usage.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where a pattern's names come from. Names are "<kind>:<name>": kind "a" a
// prompt, "m" a music file, "t" a tone, "f" a file of the top folder; a
// name may hold "{a..b}" (a decimal range) or "{x,y,z}" (alternatives).
// "@<file>:<array>" stands for the string literals of that array in that
// source file, each a prompt name. An empty list: the word names no file
// that ships (a folder test, a recording the system makes, an upload).
struct pattern_row {
    const char* file;
    const char* word;
    const char* names;
};

// The numbers as the phrase builder cuts them: every number up to 23, the
// tens, and the units before the tens.
#define NUMBERS "a:bi_{0..23} a:bi_{30,40,50,60,70,80,90}"
// Dial characters spoken one by one.
#define DIAL_CHARACTERS "a:bi_{0..9} a:bi_{star,pound,plus,minus,dot}"
// The key of a "press" prompt: a digit, star or pound.
#define PRESS_KEYS "a:bi_press_{0..9} a:bi_press_{star,pound}"
#define ATTENDANT_PROMPTS "a:@system/audio_languages.cpp:attendant_prompts"

const pattern_row patterns[] = {
    // The phrase builder.
    {"pbx/phrases/voice_phrases.cpp", "$a/bi_%s.wav", NUMBERS},
    {"pbx/phrases/voice_phrases.cpp", "%s/bi_%s.wav", DIAL_CHARACTERS},
    {"pbx/phrases/voice_phrases.cpp", "$a/bi_press_%d.wav", "a:bi_press_{0..9}"},
    {"pbx/phrases/voice_phrases.cpp", "$a/bi_press_%s.wav", PRESS_KEYS},
    {"pbx/phrases/voice_phrases.cpp", "audio_%s/bi_press_%s.wav", PRESS_KEYS},
    {"pbx/phrases/voice_phrases.cpp", "$a/bi_%sth.wav", "a:bi_{1..31}th"},
    // An attendant's greeting and menu entries, an agent group's
    // announcements: a bare prompt name from the settings, one of those
    // that the menus offer.
    {"pbx/attendant/handler_states.cpp", "$a/", ATTENDANT_PROMPTS},
    {"pbx/attendant/handler_states.cpp", "$a/%s.wav", ATTENDANT_PROMPTS},
    {"pbx/attendant/handler_states.cpp", "audio_%s/bi_for_language.wav", "a:bi_for_language"},
    {"pbx/acd/entry.cpp", "$a/", ATTENDANT_PROMPTS},
    {"system/audio_languages.cpp", "audio_%s/%s.wav", ATTENDANT_PROMPTS},
    // The language choice of a conference room, for at most nine languages.
    {"pbx/conference/conference_call.cpp", "%s/bi_for_language.wav", "a:bi_for_language"},
    {"pbx/conference/conference_call.cpp", "%s/bi_press_%d.wav", "a:bi_press_{1..9}"},
    {"pbx/conference/conference_call.cpp", "%s/mb_record_menu4b.wav", "a:mb_record_menu4b"},
    // Recordings the system makes itself.
    {"pbx/conference/conference_call.cpp", "%s/conference%d.wav", ""},
    {"pbx/conference/conference_call.cpp", "%s/conf%d.wav", ""},
    {"pbx/conference/conference_call.cpp", "%s/conf-%s-%s.wav", ""},
    {"pbx/mailbox/mailbox_call.cpp", "%s/comment%d.wav", ""},
    // Music on hold named by a "mohs" row: the rows made at first start.
    {"server/prompt_commands.cpp", "$m/", "m:moh m:moh2 m:moh3"},
    // Synthesized speech, made at run time.
    {"server/prompt_commands.cpp", "audio_%s/synth/%s.wav", ""},
    {"media/audio_player.cpp", "audio_%s/synth/%s.wav", ""},
    {"script/speech_loader.cpp", "audio_%s/synth/%s.wav", ""},
    // Tests of a word's folder, not names.
    {"pbx/paging/page_messages.cpp", "$a/", ""},
    {"pbx/paging/page_messages.cpp", "$m/", ""},
    {"pbx/paging/page_messages.cpp", "$t/", ""},
    {"pbx/ivrnode/ivrnode_actions.cpp", "$a/", ""},
    {"pbx/ivrnode/ivrnode_actions.cpp", "$m/", ""},
    {"pbx/ivrnode/ivrnode_actions.cpp", "$t/", ""},
    // Whether a folder holds a prompt language or a tone language.
    {"system/audio_languages.cpp", "%s/ringback.wav", "t:ringback"},
    {"system/audio_languages.cpp", "%s/bi_1.wav", "a:bi_1"},
    // Uploaded music and files of a domain.
    {"system/audio_languages.cpp", "audio_moh/", ""},
    {"web/rest/admin/audio_endpoints.cpp", "audio_moh/", ""},
};

// Names of the web interface that the code holds but that are no shipped
// file, each for the source file it stands in: the word they are, or, for a
// script the server refuses outside "js/", where it ships.
struct web_row {
    const char* file;
    const char* name;
    const char* ships_as;  // "" when no file ships under the name
};

const web_row web_rows[] = {
    // Requests the handler answers itself.
    {"web/http/request_continued.cpp", "call_state.htm", ""},
    {"sip/constants.cpp", "call_state.htm", ""},
    {"web/http/name_tables.h", "ajax.htm", ""},
    {"web/http/request_routing.cpp", "post.htm", ""},
    // The name of a mail's attachment.
    {"pbx/notify/cdr_reports.cpp", "cdr.htm", ""},
    // File keys of the dictionary (their texts are checked as such).
    {"pbx/buttons/key_resolution.cpp", "usr_core_feature_codes.htm", ""},
    {"pbx/buttons/key_resolution.cpp", "dom_header.htm", ""},
    {"web/ui/translation_reports.cpp", "coded-texts.htm", ""},
    // The file server sends scripts only from "js/": the login page's
    // scripts ship there.
    {"web/http/login_form.cpp", "pbx.js", "js/pbx.js"},
    {"web/http/login_form.cpp", "makecall.js", "js/makecall.js"},
};

struct need {
    std::string place;  // "file:line" of the first mention
};

struct checker {
    fs::path source;
    fs::path data;
    std::map<std::string, need> names;  // "<kind>:<name>"
    std::vector<std::string> errors;
    std::set<std::pair<std::string, std::string>> seen_patterns;
    std::set<std::pair<std::string, std::string>> seen_web_rows;
};

bool read_whole(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

struct literal {
    std::string text;  // as written, escapes not decoded
    int line = 0;
};

// The string literals of a C++ text outside comments and character
// literals; raw strings are taken whole.
std::vector<literal> literals_of(const std::string& t)
{
    std::vector<literal> out;
    int line = 1;
    size_t i = 0;
    const size_t n = t.size();
    while (i < n) {
        const char c = t[i];
        if (c == '\n') {
            line++;
            i++;
        } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
            while (i < n && t[i] != '\n')
                i++;
        } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(t[i] == '*' && t[i + 1] == '/')) {
                if (t[i] == '\n')
                    line++;
                i++;
            }
            i += 2;
        } else if (c == 'R' && i + 1 < n && t[i + 1] == '"' && (i == 0 || !isalnum((unsigned char)t[i - 1]))) {
            const size_t open = t.find('(', i + 2);
            if (open == std::string::npos)
                break;
            const std::string end = ")" + t.substr(i + 2, open - i - 2) + "\"";
            const size_t close = t.find(end, open + 1);
            const size_t stop = close == std::string::npos ? n : close;
            out.push_back({t.substr(open + 1, stop - open - 1), line});
            line += int(std::count(t.begin() + long(i), t.begin() + long(stop), '\n'));
            i = close == std::string::npos ? n : close + end.size();
        } else if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < n && t[j] != c && t[j] != '\n') {
                if (t[j] == '\\')
                    j++;
                j++;
            }
            if (c == '"')
                out.push_back({t.substr(i + 1, j - i - 1), line});
            i = j + 1;
        } else {
            i++;
        }
    }
    return out;
}

bool is_name_char(char c)
{
    return isalnum((unsigned char)c) || c == '_';
}

// "<name>.wav" with name characters only.
bool is_plain_wav(const std::string& rest, std::string& name)
{
    if (rest.size() <= 4 || rest.compare(rest.size() - 4, 4, ".wav") != 0)
        return false;
    name = rest.substr(0, rest.size() - 4);
    return std::all_of(name.begin(), name.end(), is_name_char);
}

// Expands "{a..b}" and "{x,y}" in one name.
void expand_braces(const std::string& name, std::vector<std::string>& out)
{
    const size_t open = name.find('{');
    if (open == std::string::npos) {
        out.push_back(name);
        return;
    }
    const size_t close = name.find('}', open);
    const std::string head = name.substr(0, open), inner = name.substr(open + 1, close - open - 1),
                      tail = name.substr(close + 1);
    const size_t dots = inner.find("..");
    std::vector<std::string> choices;
    if (dots != std::string::npos) {
        for (int v = std::stoi(inner.substr(0, dots)); v <= std::stoi(inner.substr(dots + 2)); v++)
            choices.push_back(std::to_string(v));
    } else {
        std::stringstream list(inner);
        std::string item;
        while (std::getline(list, item, ','))
            choices.push_back(item);
    }
    for (const std::string& choice : choices)
        expand_braces(head + choice + tail, out);
}

// The string literals of the array (the text from "<array>[" to the next
// "};") of a source file.
std::vector<std::string> array_names(checker& c, const std::string& file, const std::string& array)
{
    std::string text;
    std::vector<std::string> out;
    if (!read_whole(c.source / file, text)) {
        c.errors.push_back("cannot read " + (c.source / file).string());
        return out;
    }
    const size_t at = text.find(array + "[");
    const size_t end = at == std::string::npos ? at : text.find("};", at);
    if (end == std::string::npos) {
        c.errors.push_back(file + ": no array " + array);
        return out;
    }
    for (const literal& l : literals_of(text.substr(at, end - at)))
        out.push_back(l.text);
    return out;
}

void add_need(checker& c, const std::string& kind_and_name, const std::string& place)
{
    c.names.emplace(kind_and_name, need{place});
}

void add_pattern_names(checker& c, const pattern_row& row, const std::string& place)
{
    std::stringstream words(row.names);
    std::string word;
    while (words >> word) {
        const std::string kind = word.substr(0, 1);
        const std::string name = word.substr(2);
        if (name[0] == '@') {
            const size_t colon = name.find(':');
            for (const std::string& each : array_names(c, name.substr(1, colon - 1), name.substr(colon + 1)))
                add_need(c, kind + ":" + each, place);
            continue;
        }
        std::vector<std::string> expanded;
        expand_braces(name, expanded);
        for (const std::string& each : expanded)
            add_need(c, kind + ":" + each, place);
    }
}

void note_pattern(checker& c, const std::string& file, const std::string& word, const std::string& place)
{
    for (const pattern_row& row : patterns)
        if (file == row.file && word == row.word) {
            if (c.seen_patterns.insert({file, word}).second)
                add_pattern_names(c, row, place);
            return;
        }
    c.errors.push_back(place + ": the prompt name pattern \"" + word +
                       "\" is not in the table of tools/check_content.cpp: list there the names it can form");
}

bool ends_with(const std::string& s, const char* ending)
{
    const size_t n = std::char_traits<char>::length(ending);
    return s.size() >= n && s.compare(s.size() - n, n, ending) == 0;
}

bool is_path_char(char ch)
{
    return is_name_char(ch) || ch == '-' || ch == '.' || ch == '/';
}

// Whether a text is, whole, the name of a file of the web interface: a
// page, a file of the folders of images, styles and scripts, or one of the
// other files the server looks for by name.
bool is_web_name(const std::string& name)
{
    if (name.empty() || name[0] == '.' || !std::all_of(name.begin(), name.end(), is_path_char) ||
        name.find("..") != std::string::npos)
        return false;
    if (name.compare(0, 6, "email_") == 0)
        return false;
    if (ends_with(name, ".htm") || ends_with(name, ".html"))
        return true;
    for (const char* folder : {"img/", "css/", "js/"}) {
        const size_t n = std::char_traits<char>::length(folder);
        if (name.compare(0, n, folder) == 0 && name.size() > n && name.find('.', n) != std::string::npos)
            return true;
    }
    for (const char* file : {"robots.txt", "favicon.ico", "dict.json", "pbx.js", "makecall.js"})
        if (name == file)
            return true;
    return false;
}

void scan_web_name(checker& c, const std::string& file, const literal& l)
{
    std::string name = l.text;
    while (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    if (!is_web_name(name))
        return;
    const std::string place = file + ":" + std::to_string(l.line);
    for (const web_row& row : web_rows)
        if (file == row.file && name == row.name) {
            c.seen_web_rows.insert({file, name});
            if (*row.ships_as)
                add_need(c, std::string("w:") + row.ships_as, place);
            return;
        }
    add_need(c, "w:" + name, place);
}

// The words of one literal that name prompts, tones, music or templates.
void scan_literal(checker& c, const std::string& file, const literal& l)
{
    const std::string& s = l.text;
    const std::string place = file + ":" + std::to_string(l.line);
    for (size_t i = 0; i < s.size(); i++) {
        const bool word_start = i == 0 || s[i - 1] == ' ';
        if (!word_start)
            continue;
        size_t end = s.find(' ', i);
        if (end == std::string::npos)
            end = s.size();
        const std::string word = s.substr(i, end - i);
        std::string name;
        if (word.size() >= 3 && word[0] == '$' && (word[1] == 'a' || word[1] == 'm' || word[1] == 't') &&
            word[2] == '/') {
            if (is_plain_wav(word.substr(3), name))
                add_need(c, std::string(1, word[1]) + ":" + name, place);
            else
                note_pattern(c, file, word, place);
        } else if (word.compare(0, 6, "audio_") == 0 && word.find('/') != std::string::npos) {
            const std::string folder = word.substr(6, word.find('/') - 6);
            const std::string rest = word.substr(word.find('/') + 1);
            if (folder == "upload")
                continue;  // files uploaded by administrators
            if (folder.find('%') == std::string::npos && is_plain_wav(rest, name))
                add_need(c, (folder == "moh" ? "m:" : "l:" + folder + "/") + name, place);
            else
                note_pattern(c, file, word, place);
        } else if (word.compare(0, 3, "%s/") == 0 && word.find('/', 3) == std::string::npos && word.size() > 7 &&
                   word.compare(word.size() - 4, 4, ".wav") == 0) {
            // A folder put in before one file name (a longer path is a web
            // address or a stored file).
            note_pattern(c, file, word, place);
        }
    }
    // Template names may stand anywhere in a literal.
    for (size_t at = s.find("email_"); at != std::string::npos; at = s.find("email_", at + 1)) {
        if (at > 0 && is_name_char(s[at - 1]))
            continue;
        size_t end = at + 6;
        while (end < s.size() && is_name_char(s[end]))
            end++;
        for (const char* extension : {".htm", ".txt"}) {
            const size_t length = std::char_traits<char>::length(extension);
            if (s.compare(end, length, extension) == 0 && (end + length == s.size() || !is_name_char(s[end + length])))
                add_need(c, "f:" + s.substr(at, end + length - at), place);
        }
    }
    scan_web_name(c, file, l);
}

bool has_file(const fs::path& folder, const std::string& name)
{
    std::error_code error;
    return fs::is_regular_file(folder / name, error);
}

// The dictionary "dict.json": language, file key, item, text. Only objects
// and strings occur in it; anything else is an error of the file.
using texts_of_files = std::map<std::string, std::map<std::string, std::string>>;

struct json_reader {
    const std::string& t;
    size_t at = 0;
    bool failed = false;

    void blanks()
    {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r'))
            at++;
    }
    bool take(char ch)
    {
        blanks();
        if (at < t.size() && t[at] == ch) {
            at++;
            return true;
        }
        return false;
    }
    // A string; escapes are kept as written but for \" and \\ (the names
    // and texts are compared only as a whole).
    std::string string()
    {
        std::string out;
        if (!take('"')) {
            failed = true;
            return out;
        }
        while (at < t.size() && t[at] != '"') {
            if (t[at] == '\\' && at + 1 < t.size())
                at++;
            out.push_back(t[at++]);
        }
        if (at >= t.size())
            failed = true;
        at++;
        return out;
    }
    // An object of members; each member's value is read by value().
    template <typename F>
    void object(F value)
    {
        if (!take('{')) {
            failed = true;
            return;
        }
        if (take('}'))
            return;
        do {
            const std::string name = string();
            if (failed || !take(':')) {
                failed = true;
                return;
            }
            value(name);
        } while (!failed && take(','));
        if (!take('}'))
            failed = true;
    }
};

// The English texts of dict.json; false when it cannot be read.
bool read_english_texts(const fs::path& file, texts_of_files& english)
{
    std::string text;
    if (!read_whole(file, text))
        return false;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    json_reader r{text};
    r.object([&](const std::string& language) {
        r.object([&](const std::string& key) {
            r.object([&](const std::string& item) {
                const std::string value = r.string();
                if (language == "en")
                    english[key][item] = value;
            });
        });
    });
    return !r.failed;
}

std::string strip_extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return name.empty() ? "g" : dot == std::string::npos ? name : name.substr(0, dot);
}

// Whether the dictionary gives a text for the item of the file key, as the
// server looks it up: the file, an item of another file written
// "file#item", then the general file.
bool has_text(const texts_of_files& english, const std::string& key, const std::string& item)
{
    auto holds = [&](const std::string& k, const std::string& i) {
        const auto f = english.find(k);
        return f != english.end() && f->second.count(i) != 0;
    };
    if (holds(key, item))
        return true;
    const size_t hash = item.find('#');
    if (hash != std::string::npos && holds(strip_extension(item.substr(0, hash)), item.substr(hash + 1)))
        return true;
    return holds("g", item);
}

// The dictionary look-ups of a source with a literal file key and item:
// "d:<key>#<item>".
void scan_dictionary_calls(checker& c, const std::string& file, const std::string& text)
{
    static const std::regex call(
        "\\b(translate_text|translated|lookup_translation|find_translation)\\((?:\\s*[a-z_]+\\s*,)?\\s*"
        "(?:str\\()?\"([^\"]*)\"\\)?\\s*,\\s*(?:str\\()?\"([^\"]*)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const size_t line = size_t(std::count(text.begin(), text.begin() + it->position(0), '\n')) + 1;
        add_need(c, "d:" + strip_extension((*it)[2].str()) + "#" + (*it)[3].str(), file + ":" + std::to_string(line));
    }
}

// What the shipped web files name: the files they link to ("w:<path>"),
// the dictionary items of the pages ("d:<key>#<item>") and the texts the
// scripts ask for ("x:<name>").
void scan_web_files(checker& c, std::set<std::string>& block_texts)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(c.data, error), end; !error && it != end; it.increment(error)) {
        const std::string relative = fs::relative(it->path(), c.data).generic_string();
        if (relative.compare(0, 6, "audio_") == 0 && it->is_directory()) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (it->is_regular_file() && relative.compare(0, 6, "email_") != 0 &&
            (extension == ".htm" || extension == ".js" || extension == ".css"))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    static const std::regex link("\\b(?:href|src)=\"([^\"]*)\"");
    static const std::regex include("\\[\\[\\s*#file\\s+([^\\]\\s]+)\\s*\\]\\]");
    static const std::regex item_tag("\\[\\[\\s*([^#\\]\\s][^\\]]*?)\\s*\\]\\]");
    static const std::regex text_tag("\\{lng.([^}]*)\\}");
    static const std::regex import_from("\\bfrom\\s+\"(\\./[^\"]+)\"");
    static const std::regex script_text("\\b(?:t|fmt)\\(\"([a-z_0-9]+)\"[,)]");
    static const std::regex script_page("\"([A-Za-z0-9_-]+\\.htm)\"");
    static const std::regex css_url("url\\(\"?([^\")]+)\"?\\)");
    for (const fs::path& path : files) {
        std::string text;
        if (!read_whole(path, text)) {
            c.errors.push_back("cannot read " + path.string());
            continue;
        }
        const std::string relative = fs::relative(path, c.data).generic_string();
        const std::string folder = relative.find('/') == std::string::npos ? "" : relative.substr(0, relative.rfind('/') + 1);
        auto line_of = [&](long position) {
            return relative + ":" + std::to_string(std::count(text.begin(), text.begin() + position, '\n') + 1);
        };
        auto linked = [&](std::string target, long position, const std::string& base) {
            target = target.substr(0, target.find_first_of("?#"));
            if (target.empty() || target.find(':') != std::string::npos || target.compare(0, 5, "rest/") == 0 ||
                target.find('{') != std::string::npos || target.find('[') != std::string::npos)
                return;
            while (target.compare(0, 2, "./") == 0)
                target.erase(0, 2);
            add_need(c, "w:" + base + target, line_of(position));
        };
        const std::string extension = path.extension().string();
        if (extension == ".htm") {
            for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
                linked((*it)[1].str(), it->position(0), folder);
            for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it)
                linked((*it)[1].str(), it->position(0), "");
            const std::string key = strip_extension(path.filename().string());
            for (std::sregex_iterator it(text.begin(), text.end(), item_tag), end; it != end; ++it)
                add_need(c, "d:" + key + "#" + (*it)[1].str(), line_of(it->position(0)));
            for (std::sregex_iterator it(text.begin(), text.end(), text_tag), end; it != end; ++it) {
                std::string words = (*it)[1].str();
                words = words.substr(0, words.find(' '));
                while (!words.empty() && (words[0] == '*' || words[0] == '$'))
                    words.erase(0, 1);
                add_need(c, "d:" + key + "#" + words, line_of(it->position(0)));
                if (path.filename() == "texts.htm")
                    block_texts.insert(words);
            }
        } else if (extension == ".js") {
            for (std::sregex_iterator it(text.begin(), text.end(), import_from), end; it != end; ++it)
                linked((*it)[1].str(), it->position(0), folder);
            for (std::sregex_iterator it(text.begin(), text.end(), script_page), end; it != end; ++it)
                linked((*it)[1].str(), it->position(0), "");
            for (std::sregex_iterator it(text.begin(), text.end(), script_text), end; it != end; ++it)
                add_need(c, "x:" + (*it)[1].str(), line_of(it->position(0)));
        } else {
            for (std::sregex_iterator it(text.begin(), text.end(), css_url), end; it != end; ++it)
                linked((*it)[1].str(), it->position(0), folder);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: check_content <source folder> <program data folder> <stamp file>\n");
        return 2;
    }
    checker c;
    c.source = argv[1];
    c.data = argv[2];

    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(c.source, error), end; !error && it != end; it.increment(error)) {
        const fs::path& p = it->path();
        const std::string extension = p.extension().string();
        if (it->is_regular_file() && (extension == ".cpp" || extension == ".h" || extension == ".inc"))
            files.push_back(fs::relative(p, c.source).generic_string());
    }
    if (error || files.empty()) {
        std::fprintf(stderr, "check_content: cannot read the sources under %s\n", argv[1]);
        return 1;
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::string text;
        if (!read_whole(c.source / file, text)) {
            c.errors.push_back("cannot read " + file);
            continue;
        }
        for (const literal& l : literals_of(text))
            scan_literal(c, file, l);
        scan_dictionary_calls(c, file, text);
    }
    for (const pattern_row& row : patterns)
        if (!c.seen_patterns.count({row.file, row.word}))
            c.errors.push_back(std::string(row.file) + ": the table of tools/check_content.cpp lists \"" + row.word +
                               "\", which the file no longer holds");

    for (const web_row& row : web_rows)
        if (!c.seen_web_rows.count({row.file, row.name}))
            c.errors.push_back(std::string(row.file) + ": the table of web names of tools/check_content.cpp lists \"" +
                               row.name + "\", which the file no longer holds");
    std::set<std::string> block_texts;
    scan_web_files(c, block_texts);
    texts_of_files english;
    if (!read_english_texts(c.data / "dict.json", english))
        c.errors.push_back("the dictionary " + (c.data / "dict.json").string() +
                           " is missing or not an object of languages, files and texts");

    // The folders that ship prompts and tones.
    std::vector<fs::path> prompt_folders, tone_folders;
    for (fs::directory_iterator it(c.data, error), end; !error && it != end; it.increment(error)) {
        const std::string folder = it->path().filename().string();
        if (!it->is_directory() || folder.compare(0, 6, "audio_") != 0 || folder == "audio_moh")
            continue;
        if (has_file(it->path(), "bi_1.wav"))
            prompt_folders.push_back(it->path());
        if (has_file(it->path(), "ringback.wav"))
            tone_folders.push_back(it->path());
    }
    if (prompt_folders.empty() || tone_folders.empty())
        c.errors.push_back("no prompt or tone language in " + c.data.string() + " (did tools/gen_audio.sh run?)");

    std::vector<std::string> missing_audio, missing_templates, missing_web, missing_texts, missing_block;
    for (const auto& [key, where] : c.names) {
        const std::string kind = key.substr(0, 1), name = key.substr(2);
        if (kind == "w") {
            if (!has_file(c.data, name))
                missing_web.push_back("  " + name + " (" + where.place + ")");
            continue;
        }
        if (kind == "d") {
            const size_t hash = name.find('#');
            if (!has_text(english, name.substr(0, hash), name.substr(hash + 1)))
                missing_texts.push_back("  " + name.substr(0, hash) + ": \"" + name.substr(hash + 1) + "\" (" +
                                        where.place + ")");
            continue;
        }
        if (kind == "x") {
            if (!block_texts.count(name))
                missing_block.push_back("  " + name + " (" + where.place + ")");
            continue;
        }
        std::vector<fs::path> folders;
        std::string file = name + ".wav";
        if (kind == "a")
            folders = prompt_folders;
        else if (kind == "t")
            folders = tone_folders;
        else if (kind == "m")
            folders = {c.data / "audio_moh"};
        else if (kind == "l")
            folders = {c.data / ("audio_" + name.substr(0, name.find('/')))}, file = name.substr(name.find('/') + 1) + ".wav";
        else
            folders = {c.data}, file = name;
        for (const fs::path& folder : folders)
            if (!has_file(folder, file)) {
                const std::string line = "  " + fs::relative(folder / file, c.data).generic_string() + " (" +
                                         where.place + ")";
                (kind == "f" ? missing_templates : missing_audio).push_back(line);
            }
    }
    if (!missing_audio.empty()) {
        c.errors.push_back("these prompts, tones and music files are named by the code but do not ship; add them "
                           "to data/audio/prompts_en.txt (prompts) or data/audio/tone_plans.txt (tones):");
        c.errors.insert(c.errors.end(), missing_audio.begin(), missing_audio.end());
    }
    if (!missing_templates.empty()) {
        c.errors.push_back("these mail templates are named by the code but do not ship; add them to data/mail/:");
        c.errors.insert(c.errors.end(), missing_templates.begin(), missing_templates.end());
    }
    if (!missing_web.empty()) {
        c.errors.push_back("these web files are named by the code or linked by a shipped page but do not ship; add "
                           "them to data/web/:");
        c.errors.insert(c.errors.end(), missing_web.begin(), missing_web.end());
    }
    if (!missing_texts.empty()) {
        c.errors.push_back("these texts are taken from the dictionary but it has no English text for them; add them "
                           "to data/web/dict.json (under \"en\", the file key, the item):");
        c.errors.insert(c.errors.end(), missing_texts.begin(), missing_texts.end());
    }
    if (!missing_block.empty()) {
        c.errors.push_back("these texts are asked for by a script but the text block texts.htm does not hold them; "
                           "add them to the file \"texts\" of data/web/dict.json and run tools/web_texts.py:");
        c.errors.insert(c.errors.end(), missing_block.begin(), missing_block.end());
    }
    if (!c.errors.empty()) {
        for (const std::string& e : c.errors)
            std::fprintf(stderr, "check_content: %s\n", e.c_str());
        return 1;
    }
    std::ofstream stamp(argv[3]);
    stamp << c.names.size() << " names checked\n";
    if (!stamp) {
        std::fprintf(stderr, "check_content: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("check_content: %zu prompts, tones, music files, templates, web files and texts named by the code "
                "all ship\n",
                c.names.size());
    return 0;
}
