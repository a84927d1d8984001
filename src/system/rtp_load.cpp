#include "system/rtp_load.h"

#include <atomic>

namespace {

std::atomic<int> rtp_load{0};

}  // namespace

int rtp_thread_load()
{
    return (rtp_load.load(std::memory_order_relaxed) + 50) / 100;
}

int rtp_load_hundredths()
{
    return rtp_load.load(std::memory_order_relaxed);
}

void set_rtp_load_hundredths(int hundredths)
{
    rtp_load.store(hundredths, std::memory_order_relaxed);
}
