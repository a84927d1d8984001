// A process saving rows in a loop is killed with SIGKILL at random moments;
// afterwards every row file must load whole and no confirmed save may be lost.
// Tables with soft saves (no flush to the disk) are held to the same: a crash
// of the process loses nothing the kernel has already taken.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/log.h"
#include "core/random.h"
#include "db/table.h"
#include "db_fixture.h"
#include "system/registry.h"

namespace {

const str c_payload("payload");
const str c_secret("secret");
constexpr int row_total = 40;

// The cell of save number n: the number, a colon, and a filler whose length
// and byte follow from the number, so that a shortened or mixed cell shows.
std::string payload_of(uint32_t n)
{
    std::string out = std::to_string(n) + ":";
    out.append(50 + n % 3000, char('a' + n % 26));
    return out;
}

// The number of a cell, or -1 when the cell is not a whole payload.
int64_t number_of(const std::string& cell)
{
    size_t colon = cell.find(':');
    if (colon == std::string::npos || colon == 0)
        return -1;
    uint32_t n = uint32_t(std::stoul(cell.substr(0, colon)));
    return payload_of(n) == cell ? int64_t(n) : -1;
}

void declare(table& t, bool tlvb)
{
    if (tlvb)
        t.use_tlvb();
    t.add_column(c_payload, true, false);
    t.add_column(c_secret, false, true);
}

// The child: saves rows in a loop from first_number on, reporting every
// completed save (row, number) on the pipe; never returns.
[[noreturn]] void save_forever(int report_fd, uint32_t first_number, bool tlvb, bool soft)
{
    table t(true);
    declare(t, tlvb);
    if (soft)
        t.use_soft_saves();
    t.load(str("durable"));
    for (uint32_t n = first_number;; n++) {
        int row = 1 + int(random_below(row_total));
        str cell = from_std(payload_of(n));
        t.set(row, c_secret, cell, save::later);
        t.set(row, c_payload, cell, save::now);
        if (t.is_dirty(row))
            _exit(2);
        uint32_t report[2] = {uint32_t(row), n};
        if (write(report_fd, report, sizeof report) != sizeof report)
            _exit(3);
    }
}

class durability : public db_test {};

}  // namespace

TEST_F(durability, rows_survive_sigkill_during_saves)
{
    capture_log();
    ctrl_write_registry(0, str("ABEiM0RVZneImaq7zN3u/w=="), false);
    std::map<int, int64_t> confirmed;  // row -> highest number known on disk
    uint32_t next_number = 1;
    for (int round = 0; round < 50; round++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            save_forever(fds[1], next_number, round % 2 == 1, round % 4 >= 2);
        }
        close(fds[1]);
        struct timespec pause = {0, long(1 + random_below(25)) * 1000000L};
        nanosleep(&pause, nullptr);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
        uint32_t report[2];
        std::map<int, int64_t> reported;
        while (read(fds[0], report, sizeof report) == sizeof report) {
            reported[int(report[0])] = report[1];
            next_number = report[1] + 1;
        }
        close(fds[0]);
        // A save may have reached the disk just before the kill without its
        // report: numbers are never reused.
        next_number += 2;

        clear_log();
        table back(true);
        declare(back, false);
        back.load(str("durable"));
        for (const std::string& line : log_texts())
            ASSERT_EQ(line.find("damaged"), std::string::npos) << line;
        for (int row = back.first(); row != 0; row = back.next(row))
            ASSERT_GE(number_of(to_std(back.get(row, c_payload))), 0) << "round " << round << " row " << row;
        for (int row = 1; row <= row_total; row++) {
            int64_t want = std::max(confirmed.count(row) ? confirmed[row] : -1,
                                    reported.count(row) ? reported[row] : -1);
            if (want < 0)
                continue;
            ASSERT_TRUE(back.row_exists(row)) << "round " << round << " row " << row;
            std::string payload = to_std(back.get(row, c_payload));
            int64_t got = number_of(payload);
            ASSERT_GE(got, want) << "round " << round << " row " << row;
            ASSERT_EQ(to_std(back.get(row, c_secret)), payload) << "round " << round << " row " << row;
            confirmed[row] = got;
        }
    }
    EXPECT_GT(next_number, 60u);
}
