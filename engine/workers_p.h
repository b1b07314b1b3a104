// workers_p.h - internal to the engine and the codecs: the process's helper
// threads, the one way any call runs work on more than one thread.
//
// The helpers are started lazily, when a call first asks for more than the
// idle ones, and then wait for the next call instead of ending: starting a
// thread costs tens of microseconds, as much as a large batch of lines or a
// PNG segment gives each thread to do, and a server calls many times. There
// are at most pelloThreads() - 1 of them in the whole process, however many
// threads call in; a call takes the idle ones, starts more while the budget
// allows, and does whatever is left on its own thread, so a call never waits
// for a helper to come free and no call can stall another. A helper is
// created with every signal blocked (the mask is set before it runs a single
// instruction of its own) and keeps them blocked: signals reach only the
// threads that called in. Across fork the child starts with no helper at all
// (its parent's did not come with it) and starts its own when asked.
// Lowering the limit ends the helpers above it before pelloSetThreads
// returns.
#ifndef PELLO_ENGINE_WORKERS_P_H
#define PELLO_ENGINE_WORKERS_P_H

#include "tuning_p.h"
#include "pello.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace pello_workers {

// A piece of work given to helpers: call(context, member) on each, member
// from 1 (the caller is member 0).
struct job {
    void (*call)(void *context, int member) noexcept;
    void *context;
    int pending;  // helpers still running it; guarded by the pool
};

// Gives the job to up to `want` helpers, idle ones first, then new ones
// within the budget; returns how many took it (members 1 to that number).
int start(job &j, int want) noexcept;

// Waits until every helper that took the job has returned from it.
void wait(job &j) noexcept;

// The caller's thread and up to `want` helpers, each running body(member)
// once, concurrently; the helpers have returned when the team is joined or
// destroyed. body must not throw and must not depend on any helper taking
// part: a team may have none.
template <class Body>
class team {
public:
    team(int want, Body &body) noexcept : body_(body)
    {
        job_ = {&team::call, this, 0};
        helpers_ = want > 0 ? start(job_, want) : 0;
    }
    ~team() { join(); }
    team(const team &) = delete;
    team &operator=(const team &) = delete;

    int helpers() const noexcept { return helpers_; }

    void join() noexcept
    {
        if (helpers_ > 0)
            wait(job_);
        helpers_ = 0;
    }

private:
    static void call(void *context, int member) noexcept { static_cast<team *>(context)->body_(member); }

    Body &body_;
    job job_{};
    int helpers_ = 0;
};

// Runs work(i) for every i in [0, count), each exactly once, on the caller's
// thread and up to threads - 1 helpers, all finished on return. Every thread
// takes the next index left, so the caller starts at once and a helper that
// comes late takes fewer. work must not throw.
template <class Work>
void for_each(int threads, std::int64_t count, Work &&work) noexcept
{
    const int want = static_cast<int>(std::min<std::int64_t>(threads, count)) - 1;
    if (want <= 0) {
        for (std::int64_t i = 0; i < count; i++)
            work(i);
        return;
    }
    std::atomic<std::int64_t> next{0};
    auto take = [&](int) noexcept {
        for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            work(i);
    };
    team<decltype(take)> helpers(want, take);
    take(0);
}

// How many parts an operation touching `bytes` bytes is split into: 1 below
// two parts' worth, else as many parts as it has, at most pelloThreads().
int parts_for(std::int64_t bytes) noexcept;

// For the tests: helper threads started since the process began (a child
// counts its own from its parent's count), and those alive now.
std::uint64_t started() noexcept;
int alive() noexcept;

}  // namespace pello_workers

#endif
