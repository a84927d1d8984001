#include "media_log.h"

#include "core/log.h"
#include "core/log_writer.h"
#include "core/mutex.h"

void start_media_log()
{
    set_log_console(false);
    logging_active = true;
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(-1);
    clear_log();
    global_log.last_text = str();
    global_log.repeat_count = 0;
    log_writer_queue.clear();
}

void stop_media_log()
{
    clear_log();
    global_log.last_text = str();
    global_log.repeat_count = 0;
    log_writer_queue.clear();
    logging_active = false;
}

std::vector<std::string> media_log()
{
    std::vector<std::string> texts;
    log_mutex.lock("media_log", 1);
    for (const log_entry& e : global_log.records)
        texts.emplace_back(e.text.data(), static_cast<size_t>(e.text.length()));
    log_mutex.unlock("media_log", 1);
    return texts;
}

bool media_log_has(const std::string& text)
{
    for (const std::string& t : media_log())
        if (t == text)
            return true;
    return false;
}
