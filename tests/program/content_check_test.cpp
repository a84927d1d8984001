// The build's check that every prompt, tone, music file, mail template, web
// file and dictionary text the code names ships (tools/check_content.cpp), run as the build runs it
// on copies of the sources and of the program data folder: it passes on
// them as they are, and fails with the list of what is missing when a
// source names something that does not ship, when a shipped file is taken
// away, or when a pattern of names is not accounted for.
#include <string>

#include "system/program_runner.h"
#include "system/system_fixture.h"

namespace {

std::string build_folder()
{
    const std::string binary = PBX_BINARY;
    return binary.substr(0, binary.rfind('/') + 1);
}

class content_check : public system_test {
protected:
    // Fresh copies of the sources and the program data; then the change
    // (a shell command run in the folder) and the check. Its output and
    // its exit status ("exit=N") are the result.
    static std::string check_after(const std::string& change)
    {
        run_command("rm -rf src data stamp && cp -r " + std::string(PBX_SOURCE_DIR) + "/src src && cp -r " +
                    build_folder() + "data data");
        if (!change.empty())
            run_command(change);
        return run_command(build_folder() + "check_content src data stamp 2>&1; echo \"exit=$?\"");
    }
};

TEST_F(content_check, passes_on_what_ships_and_lists_what_the_code_names_but_does_not_ship)
{
    const std::string as_is = check_after("");
    EXPECT_NE(as_is.find("all ship"), std::string::npos) << as_is;
    EXPECT_NE(as_is.find("exit=0"), std::string::npos) << as_is;
    EXPECT_TRUE(path_exists("stamp"));

    struct {
        const char* what;
        const char* change;
        std::vector<const char*> listed;  // texts of the output, exit 1
    } const cases[] = {
        {"a new prompt and a new template that do not ship",
         "mkdir -p src/extra && printf 'const char* a = \"$a/no_such_prompt.wav space10\";\\n"
         "const char* b = \"email_nowhere.htm\";\\n' > src/extra/names.cpp",
         {"audio_en/no_such_prompt.wav (extra/names.cpp:1)", "email_nowhere.htm (extra/names.cpp:2)"}},
        {"a music file and a tone that do not ship",
         "mkdir -p src/extra && printf 'const char* a = \"$m/no_such_music.wav\";\\n"
         "const char* b = \"$t/no_such_tone.wav\";\\n' > src/extra/names.cpp",
         {"audio_moh/no_such_music.wav (extra/names.cpp:1)", "audio_us/no_such_tone.wav (extra/names.cpp:2)",
          "audio_de/no_such_tone.wav (extra/names.cpp:2)"}},
        {"a shipped prompt taken away", "rm data/audio_en/mb_new.wav", {"audio_en/mb_new.wav (pbx/mailbox/"}},
        {"a name a pattern forms taken away", "rm data/audio_en/bi_23th.wav",
         {"audio_en/bi_23th.wav (pbx/phrases/voice_phrases.cpp:"}},
        {"a shipped template taken away", "rm data/email_voicemail.htm",
         {"email_voicemail.htm (pbx/notify/voicemail_delivery.cpp:"}},
        {"a pattern the table does not know",
         "mkdir -p src/extra && printf 'const char* a = \"$a/bi_%%s_x.wav\";\\n' > src/extra/names.cpp",
         {"extra/names.cpp:1: the prompt name pattern \"$a/bi_%s_x.wav\" is not in the table"}},
        {"a pattern the table lists that the file no longer holds",
         "sed -i 's|%s/conf-%s-%s.wav|recordings/conf.wav|' src/pbx/conference/conference_call.cpp",
         {"pbx/conference/conference_call.cpp: the table of tools/check_content.cpp lists \"%s/conf-%s-%s.wav\""}},
        {"a page and an image that do not ship",
         "mkdir -p src/extra && printf 'const char* a = \"/no_such_page.htm\";\\n"
         "const char* b = \"img/no_such_image.png\";\\n' > src/extra/names.cpp",
         {"no_such_page.htm (extra/names.cpp:1)", "img/no_such_image.png (extra/names.cpp:2)"}},
        {"a shipped start page taken away", "rm data/usr_index.htm", {"usr_index.htm (web/http/name_tables.h:"}},
        {"a script that a page loads taken away", "rm data/js/usr_voicemail.js",
         {"js/usr_voicemail.js (usr_voicemail.htm:"}},
        {"a module that a script imports taken away", "rm data/js/md5.js", {"js/md5.js (js/login.js:"}},
        {"a page's text that the dictionary lacks", "printf '<p>[[no_such_text]]</p>\\n' >> data/welcome.htm",
         {"welcome: \"no_such_text\" (welcome.htm:"}},
        {"a script's text that the text block lacks", "printf 't(\"no_such_key\");\\n' >> data/js/ui.js",
         {"no_such_key (js/ui.js:"}},
        {"a text the code takes from the dictionary that it lacks",
         "mkdir -p src/extra && printf 'str a = translate_text(str(\"some_page.htm\"),\\n str(\"no_such_item\"), lang);\\n' "
         "> src/extra/names.cpp",
         {"some_page: \"no_such_item\" (extra/names.cpp:1)"}},
        {"the dictionary taken away", "rm data/dict.json", {"dict.json (net/dictionary.cpp:"}},
        {"a web name the table lists that the file no longer holds",
         "sed -i 's|\"pbx.js\", ||' src/web/http/login_form.cpp",
         {"web/http/login_form.cpp: the table of web names of tools/check_content.cpp lists \"pbx.js\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = check_after(c.change);
        EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
        for (const char* text : c.listed)
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }

    // A name in a comment is not played: it need not ship.
    const std::string commented = check_after(
        "mkdir -p src/extra && printf '// \"$a/only_in_a_comment.wav\"\\n/* \"email_in_a_comment.htm\" */\\n' > "
        "src/extra/names.cpp");
    EXPECT_NE(commented.find("exit=0"), std::string::npos) << commented;
}

}  // namespace
