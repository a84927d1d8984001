#include "server/received_sip.h"

#include <deque>
#include <mutex>

namespace {

std::mutex posts_guard;
std::deque<received_sip_post> recent_posts;
int64_t post_count = 0;

}  // namespace

void post_received_sip(const str& connection, const str& packet, const ip_address& source, const ip_address& local, const str& transport)
{
    std::lock_guard<std::mutex> lock(posts_guard);
    post_count++;
    recent_posts.push_back(received_sip_post{connection, packet, source, local, transport});
    if (recent_posts.size() > 64)
        recent_posts.pop_front();
}

std::vector<received_sip_post> received_sip_posts()
{
    std::lock_guard<std::mutex> lock(posts_guard);
    return std::vector<received_sip_post>(recent_posts.begin(), recent_posts.end());
}

int64_t received_sip_post_count()
{
    std::lock_guard<std::mutex> lock(posts_guard);
    return post_count;
}

void clear_received_sip_posts()
{
    std::lock_guard<std::mutex> lock(posts_guard);
    recent_posts.clear();
    post_count = 0;
}
