// The process's helper threads (engine/workers.cpp): every piece of work done
// exactly once, the budget held however many threads call in, no thread at
// all with a limit of 1, every signal blocked on the helpers, the limit's
// bounds, and the pool working again in a child and a grandchild after fork.
#include "workers_p.h"
#include "support/grid.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using pello_test::ImagePtr;
using pello_test::make_image;

// The limit for the life of the object.
class Limit {
public:
    explicit Limit(int n) : saved_(pelloThreads()) { EXPECT_EQ(pelloSetThreads(n), 1); }
    ~Limit() { pelloSetThreads(saved_); }
    Limit(const Limit &) = delete;
    Limit &operator=(const Limit &) = delete;

private:
    int saved_;
};

// The engine's and codecs' threaded operations on pictures large enough to
// split, each once.
void run_threaded_operations()
{
    ImagePtr big = make_image(3000, 3000);
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(big.get(), i, 255 - i, i / 2);
    pelloImageFilledRectangle(big.get(), 0, 0, 2999, 2999, 3);
    for (int i = 0; i < 3000; i += 7)
        pelloImageFilledRectangle(big.get(), i, (i * 13) % 2900, i + 40, (i * 13) % 2900 + 90, i % 256);
    ImagePtr scaled = make_image(3000, 3000);
    pelloImageCopyResized(scaled.get(), big.get(), 0, 0, 0, 0, 3000, 3000, 1500, 1500);
    for (int i = 0; i < 100000; i++)
        pelloImageLineLater(big.get(), (i * 37) % 3000, (i * 91) % 3000, (i * 53) % 3000, (i * 17) % 3000, i % 256);
    pelloImageFlush(big.get());
    std::size_t size = 0;
    unsigned char *gif = pelloImageGifBuffer(big.get(), &size);
    ASSERT_NE(gif, nullptr);
    pelloImage *back = pelloImageCreateFromGifBuffer(gif, size);
    std::free(gif);
    ASSERT_NE(back, nullptr);
    pelloImageDestroy(back);
    FILE *out = std::fopen("/dev/null", "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(pelloImagePng(big.get(), out, -1), 1);
    std::fclose(out);
}

}  // namespace

TEST(Workers, ForEachTakesEveryIndexExactlyOnce)
{
    const Limit limit(8);
    for (int threads : {1, 2, 3, 8, 15})
        for (std::int64_t count : {0, 1, 2, 7, 1000}) {
            std::vector<std::atomic<int>> taken(static_cast<std::size_t>(count));
            std::atomic<int> calls{0};
            pello_workers::for_each(threads, count, [&](std::int64_t i) {
                taken[static_cast<std::size_t>(i)].fetch_add(1);
                calls.fetch_add(1);
            });
            EXPECT_EQ(calls.load(), count) << threads << " threads";
            for (std::int64_t i = 0; i < count; i++)
                EXPECT_EQ(taken[static_cast<std::size_t>(i)].load(), 1)
                    << "index " << i << " of " << count << ", " << threads << " threads";
        }
}

// Twelve threads call in at once, each asking for eight helpers, many times:
// no more than limit - 1 helpers ever run at once, each team's members are
// distinct, and every caller's work is done.
TEST(Workers, OneBudgetForTheWholeProcess)
{
    for (int most : {1, 2, 3, 5}) {
        const Limit limit(most);
        std::atomic<int> running{0}, peak{0};
        std::atomic<long> done{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < 12; c++)
            callers.emplace_back([&] {
                for (int round = 0; round < 40; round++) {
                    std::atomic<int> members{0};
                    auto body = [&](int member) noexcept {
                        const int now = running.fetch_add(1) + 1;
                        int seen = peak.load();
                        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                        }
                        members.fetch_or(1 << member);
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        running.fetch_sub(1);
                        done.fetch_add(1);
                    };
                    pello_workers::team<decltype(body)> team(8, body);
                    const int helpers = team.helpers();
                    EXPECT_GE(helpers, 0);
                    EXPECT_LE(helpers, most - 1);
                    team.join();
                    EXPECT_EQ(members.load(), helpers == 0 ? 0 : ((2 << helpers) - 2)) << "members 1 to " << helpers;
                    EXPECT_LE(pello_workers::alive(), most - 1);
                }
            });
        for (std::thread &t : callers)
            t.join();
        EXPECT_LE(peak.load(), most - 1) << "limit " << most;
        if (most == 1) {
            EXPECT_EQ(done.load(), 0);
        }
        EXPECT_LE(pello_workers::alive(), most - 1);
    }
}

TEST(Workers, ALimitOfOneStartsNoThread)
{
    const Limit limit(1);
    EXPECT_EQ(pello_workers::alive(), 0) << "lowering the limit ended the helpers";
    const std::uint64_t before = pello_workers::started();
    run_threaded_operations();
    EXPECT_EQ(pello_workers::started(), before);
    EXPECT_EQ(pello_workers::alive(), 0);
}

TEST(Workers, HelpersAreKeptAndNeverAboveTheLimit)
{
    const Limit limit(4);
    run_threaded_operations();
    EXPECT_LE(pello_workers::alive(), 3);
    EXPECT_GE(pello_workers::alive(), 1) << "the operations used helpers";
    const std::uint64_t after_first = pello_workers::started();
    run_threaded_operations();
    EXPECT_EQ(pello_workers::started(), after_first) << "the second round started no new thread";
    EXPECT_EQ(pelloSetThreads(2), 1);
    EXPECT_LE(pello_workers::alive(), 1);
}

TEST(Workers, HelpersBlockEverySignal)
{
    const Limit limit(4);
    const int checked[] = {SIGALRM, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD, SIGPROF, SIGVTALRM, SIGWINCH};
    std::atomic<int> helpers_seen{0}, unblocked{0};
    auto body = [&](int) noexcept {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        helpers_seen.fetch_add(1);
        for (int s : checked)
            if (!sigismember(&mask, s))
                unblocked.fetch_add(1);
        for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
            if (!sigismember(&mask, s))
                unblocked.fetch_add(1);
    };
    // The caller's own mask is left as it was.
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    for (int round = 0; round < 3; round++) {
        pello_workers::team<decltype(body)> team(3, body);
        team.join();
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_GT(helpers_seen.load(), 0);
    EXPECT_EQ(unblocked.load(), 0);
    for (int s : checked)
        EXPECT_EQ(sigismember(&before, s), sigismember(&after, s)) << "signal " << s;
}

TEST(Workers, TheLimitsBounds)
{
    const Limit limit(3);
    for (int bad : {0, -1, pelloMaxThreads + 1, 1 << 30}) {
        EXPECT_EQ(pelloSetThreads(bad), 0) << bad;
        EXPECT_EQ(pelloThreads(), 3);
    }
    EXPECT_EQ(pelloSetThreads(pelloMaxThreads), 1);
    EXPECT_EQ(pelloThreads(), pelloMaxThreads);
}

// Not under ThreadSanitizer, which does not follow a multi-threaded fork:
// a child and a grandchild of a process whose helpers are alive use the pool
// at once (helpers of their own take part) and finish, each under an alarm.
TEST(WorkersFork, AChildAndAGrandchildUseThePool)
{
    const Limit limit(4);
    run_threaded_operations();
    ASSERT_GE(pello_workers::alive(), 1);
    // In a child: the work, its helpers, and exit 0 when all went well.
    auto child_work = [](bool fresh) {
        alarm(60);
        if (fresh && pello_workers::alive() != 0)
            _exit(2);  // none of the parent's helpers came along
        std::atomic<int> helpers{0};
        auto body = [&](int) noexcept { helpers.fetch_add(1); };
        {
            pello_workers::team<decltype(body)> team(3, body);
            team.join();
        }
        if (helpers.load() < 1)
            _exit(3);
        std::atomic<std::int64_t> sum{0};
        pello_workers::for_each(4, 10000, [&](std::int64_t i) { sum.fetch_add(i); });
        if (sum.load() != 10000LL * 9999 / 2)
            _exit(4);
    };
    auto wait_for = [](pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        child_work(true);
        const pid_t grandchild = fork();
        if (grandchild < 0)
            _exit(5);
        if (grandchild == 0) {
            child_work(true);
            _exit(0);
        }
        const int status = wait_for(grandchild);
        child_work(false);  // the child's pool again, after its own fork
        _exit(status == 0 ? 0 : 10 + status);
    }
    EXPECT_EQ(wait_for(child), 0);
    run_threaded_operations();  // the parent's pool after the fork
}
