// The settings editors of the pages as a person reads them, in Debian's
// Chromium run headless against the started program
// (tests/data/web_settings_browser.py drives it): the system's, a
// domain's, an extension's, a trunk's, a hunt group's and a queue's
// settings show labels and help lines from the dictionary instead of
// their internal names, a setting with a fixed set of values is a select
// of exactly those values, and a value chosen there and saved is what the
// REST API reads back. Screenshots of the editors stay in the build folder
// (web_settings_screenshots).
#include <string>

#include "web_pages_fixture.h"

namespace {

class web_settings : public web_pages_test {
protected:
    void SetUp() override { set_up("web_settings_screenshots"); }

    std::string settings_browser(const std::string& step)
    {
        return run_command("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/web_settings_browser.py 127.0.0.1:" +
                           std::to_string(http_port) + " " + shots + " " + step + " 2>&1; echo \"exit=$?\"");
    }
};

TEST_F(web_settings, each_editor_labels_its_settings_and_offers_the_fixed_values_as_selects)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = settings_browser("system example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "system")) << out << read_whole("output.txt");
    out = settings_browser("domain example.com admin Dom-Adm1n-pw 200 300 400 trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");
    for (const char* page : {"settings-system", "settings-domain", "settings-200", "settings-300", "settings-400",
                             "settings-trunk"})
        EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
}

}  // namespace
