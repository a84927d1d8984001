#include "net_log_fixture.h"

#include "core/log.h"
#include "core/mutex.h"

namespace {

std::string text_of(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

void reset()
{
    set_log_console(false);
    set_log_file(str());
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(-1);
    set_log_duration(str());
    clear_log();
    log_mutex.lock("test_log", 1);
    global_log.last_text = str();
    global_log.last_extra = str();
    global_log.repeat_count = 0;
    log_writer_queue.clear();
    log_mutex.unlock("test_log", 2);
}

} // namespace

void start_test_log()
{
    logging_active = true;
    reset();
}

void stop_test_log()
{
    reset();
    logging_active = false;
}

std::vector<std::string> test_log_lines()
{
    std::vector<std::string> lines;
    log_mutex.lock("test_log_lines", 1);
    for (const log_entry& e : global_log.records) {
        std::string line = text_of(e.text);
        if (!e.extra.is_empty())
            line += "\n" + text_of(e.extra);
        lines.push_back(line);
    }
    log_mutex.unlock("test_log_lines", 2);
    return lines;
}

bool test_log_contains(const std::string& fragment)
{
    for (const std::string& line : test_log_lines()) {
        if (line.find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

std::string test_log_all()
{
    std::string all;
    for (const std::string& line : test_log_lines())
        all += line + "\n";
    return all;
}
