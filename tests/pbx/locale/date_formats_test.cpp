// YYYYMMDD stepping and the zone lists.
#include <gtest/gtest.h>

#include "pbx/locale/date_formats.h"
#include "pbx/locale/timezones.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

}  // namespace

TEST(date_formats, day_stepping)
{
    const struct {
        const char* date;
        const char* previous;
        const char* next;
    } cases[] = {
        {"20240301", "20240229", "20240302"}, {"20230301", "20230228", "20230302"},
        {"19000301", "19000228", "19000302"}, {"20240101", "20231231", "20240102"},
        {"20241231", "20241230", "20250101"}, {"20240228", "20240227", "20240229"},
        {"20230228", "20230227", "20230301"}, {"20230430", "20230429", "20230501"},
        {"21000228", "21000227", "21000301"}, {"20000229", "20000228", "20000301"},
        {"20240731", "20240730", "20240801"}, {"20240801", "20240731", "20240802"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(get_previous_day(str(c.date))), c.previous) << c.date;
        EXPECT_EQ(s(get_next_day(str(c.date))), c.next) << c.date;
    }
    // Junk gives some date text, never a crash.
    EXPECT_EQ(get_previous_day(str("")).length(), 8);
    EXPECT_EQ(get_next_day(str("x")).length(), 8);
}

TEST(date_formats, zone_lists)
{
    reset_timezones();
    read_timezones(str("<timezones><zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset></zone>"
                       "<zone name=\"Asia/Tokyo\"><gmt_offset>32400</gmt_offset></zone></timezones>"));
    EXPECT_EQ(s(get_timezone_list(str())), "[\"Asia/Tokyo\",\"Europe/Berlin\",\"GMT\"]");
    // Zone names are translated by their upper-case key; a missing text is
    // empty.
    translation_dictionary().clear();
    set_translation(str("timezones"), str("ASIA/TOKYO"), str("de"), str("Asien/Tokio"));
    set_translation(str("timezones"), str("GMT"), str("en"), str("GMT"));
    EXPECT_EQ(s(get_timezone_list(str("de"))),
              "[{\"Asia/Tokyo\":\"Asien/Tokio\"},{\"Europe/Berlin\":\"\"},{\"GMT\":\"GMT\"}]");
    const str zones = strip_file_extension(get_timezone_dictionary());
    for (const char* name : {"Asia/Tokyo", "Europe/Berlin", "GMT", "none"})
        set_translation(zones, str(name), str("en"), str(name));

    ctrl_run_mutex.lock("date_formats_test", 1);
    ctrl_write_registry(setting::timezone, str("Asia/Tokyo"), false);
    web_session session;
    const std::string options = s(get_json_timezone_options(session, str("timezone"), str(), str("en")));
    ctrl_write_registry(setting::timezone, str(), false);
    ctrl_run_mutex.unlock("date_formats_test", 2);
    // The empty choice is selected when its label is empty, even with a
    // zone selected too.
    EXPECT_EQ(options.rfind("{\"name\":\"\",\"value\":\"\",\"selected\":\"true\"},{ \"name\":\"Asia/Tokyo - ", 0), 0u)
        << options;
    EXPECT_NE(options.find("\"value\":\"Asia/Tokyo\", \"selected\":\"true\" }"), std::string::npos) << options;
    EXPECT_NE(options.find("\"value\":\"Europe/Berlin\", \"selected\":\"false\" }"), std::string::npos) << options;
    EXPECT_NE(options.find("\"value\":\"GMT\", \"selected\":\"false\" }"), std::string::npos) << options;
    const std::string labelled = s(get_json_timezone_options(session, str("domains:tz"), str("none"), str("en")));
    EXPECT_EQ(labelled.rfind("{\"name\":\"none\",\"value\":\"\",\"selected\":\"false\"}", 0), 0u) << labelled;
    // A zone without a text in the dictionary is offered by its own name.
    translation_dictionary().clear();
    set_translation(zones, str("Asia/Tokyo"), str("de"), str("Asien/Tokio"));
    const std::string untranslated = s(get_json_timezone_options(session, str("domains:tz"), str(), str("de")));
    EXPECT_NE(untranslated.find("{ \"name\":\"Asien/Tokio - "), std::string::npos) << untranslated;
    EXPECT_NE(untranslated.find("{ \"name\":\"Europe/Berlin - "), std::string::npos) << untranslated;
    EXPECT_NE(untranslated.find("{ \"name\":\"GMT - "), std::string::npos) << untranslated;
    translation_dictionary().clear();
    reset_timezones();
}
