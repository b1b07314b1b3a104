// The process's helper threads (workers_p.h) and the threads setting
// (pelloThreads, pelloSetThreads).
//
// The pool is one record behind one mutex: the helpers, the idle ones among
// them, and a condition variable on which callers wait for their jobs. Each
// helper has its own condition variable, so a job wakes only the helpers
// that take it. The record is never destroyed: a helper may still wait on it
// while the process exits. In a child after fork the record is abandoned
// (its mutex is held by the thread that forked, its condition variables may
// count waiters that no longer exist) and a fresh one takes its place.
#include "tuning_p.h"
#include "workers_p.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultMost = 8;                        // the default never asks for more
constexpr std::size_t kStack = std::size_t{2} << 20;  // bytes of stack for each helper

struct helper {
    std::condition_variable wake;
    pello_workers::job *job = nullptr;  // given, not yet finished
    int member = 0;
    bool retire = false;
    pthread_t thread{};
};

struct pool {
    std::mutex mutex;
    std::condition_variable done;      // a job's last helper has returned, or a helper has ended
    std::vector<helper *> alive;       // every helper not yet ended
    std::vector<helper *> idle;        // those waiting for a job
    std::vector<pthread_t> ended;      // helpers that have ended, to be joined
};

pool *the_pool = nullptr;  // replaced only in a child after fork, where one thread runs
std::atomic<int> the_limit{0};
std::atomic<std::uint64_t> the_starts{0};
std::once_flag the_setup;

// ---- the default -----------------------------------------------------------

// The text of a small file, or empty.
std::string read_file(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "re")) {
        char buffer[512];
        std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        text.assign(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The CPUs a quota of `quota` over `period` microseconds amounts to, rounded
// up; 0 when there is no quota.
int quota_cpus(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<int>(std::min<long long>((quota + period - 1) / period, INT_MAX));
}

// The smallest CPU quota of the cgroup v2 group the process is in and of the
// groups above it; 0 when none is set.
int cgroup2_cpus(const std::string &self)
{
    // "0::/some/path"
    const std::size_t at = self.find("0::");
    if (at == std::string::npos || (at != 0 && self[at - 1] != '\n'))
        return 0;
    std::string path = self.substr(at + 3);
    path = path.substr(0, path.find('\n'));
    int most = 0;
    for (;;) {
        const std::string text = read_file("/sys/fs/cgroup" + path + "/cpu.max");
        long long quota = 0, period = 0;
        if (std::sscanf(text.c_str(), "%lld %lld", &quota, &period) == 2) {
            const int cpus = quota_cpus(quota, period);
            if (cpus > 0 && (most == 0 || cpus < most))
                most = cpus;
        }
        if (path.empty() || path == "/")
            break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return most;
}

// The CPU quota of the cgroup v1 cpu controller, where the process's group
// is mounted or at the mount's root (inside a container); 0 when none.
int cgroup1_cpus(const std::string &self)
{
    std::string path;
    for (std::size_t at = 0; at < self.size();) {
        std::size_t end = self.find('\n', at);
        if (end == std::string::npos)
            end = self.size();
        const std::string line = self.substr(at, end - at);
        at = end + 1;
        const std::size_t c1 = line.find(':'), c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos)
            continue;
        // The controllers between the colons, one of them "cpu".
        bool cpu = false;
        for (std::size_t from = c1 + 1; from <= c2 && !cpu;) {
            std::size_t comma = line.find(',', from);
            if (comma == std::string::npos || comma > c2)
                comma = c2;
            cpu = line.compare(from, comma - from, "cpu") == 0;
            from = comma + 1;
        }
        if (cpu) {
            path = line.substr(c2 + 1);
            break;
        }
    }
    if (path.empty())
        return 0;
    for (const char *mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
        for (const std::string &group : {path, std::string()}) {
            const std::string quota = read_file(std::string(mount) + group + "/cpu.cfs_quota_us");
            const std::string period = read_file(std::string(mount) + group + "/cpu.cfs_period_us");
            if (!quota.empty() && !period.empty())
                return quota_cpus(std::atoll(quota.c_str()), std::atoll(period.c_str()));
        }
    }
    return 0;
}

// The CPUs this process may run on: its affinity mask, and its cgroup's
// quota where one is set.
int usable_cpus()
{
    int cpus = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    if (cpus <= 0)
        cpus = 1;
    const std::string self = read_file("/proc/self/cgroup");
    for (const int quota : {cgroup2_cpus(self), cgroup1_cpus(self)})
        if (quota > 0)
            cpus = std::min(cpus, quota);
    return cpus;
}

// PELLO_THREADS when it is a whole number from 1 to pelloMaxThreads, else
// the CPUs the process may use, at most kDefaultMost.
int initial_limit()
{
    if (const char *text = std::getenv("PELLO_THREADS"); text && *text) {
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(text, &end, 10);
        if (errno == 0 && *end == '\0' && n >= 1 && n <= pelloMaxThreads)
            return static_cast<int>(n);
    }
    return std::clamp(usable_cpus(), 1, kDefaultMost);
}

// ---- the pool --------------------------------------------------------------

void before_fork() noexcept
{
    the_pool->mutex.lock();
}

void after_fork_parent() noexcept
{
    the_pool->mutex.unlock();
}

// Only the forking thread came along: no helper exists here. The old record
// is left as it is (see the top of the file).
void after_fork_child() noexcept
{
    pool *fresh = new (std::nothrow) pool;
    if (fresh)
        the_pool = fresh;
    else
        the_limit.store(1);  // no record to start helpers with: every call on its own thread
}

void setup() noexcept
{
    std::call_once(the_setup, [] {
        the_limit.store(initial_limit());
        the_pool = new pool;
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    });
}

// Whether a helper beyond the budget must end (with the lock held).
bool over_budget(const pool &p)
{
    return static_cast<int>(p.alive.size()) > the_limit.load(std::memory_order_relaxed) - 1;
}

void forget(std::vector<helper *> &list, helper *h)
{
    list.erase(std::remove(list.begin(), list.end(), h), list.end());
}

void *run_helper(void *argument)
{
    auto *h = static_cast<helper *>(argument);
    pool &p = *the_pool;
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
        while (!h->job && !h->retire)
            h->wake.wait(lock);
        if (!h->job)
            break;
        pello_workers::job *j = h->job;
        const int member = h->member;
        lock.unlock();
        j->call(j->context, member);
        lock.lock();
        h->job = nullptr;
        if (--j->pending == 0)
            p.done.notify_all();
        if (h->retire || over_budget(p))
            break;
        p.idle.push_back(h);
    }
    forget(p.alive, h);
    forget(p.idle, h);
    try {
        p.ended.push_back(h->thread);
    } catch (...) {
        pthread_detach(h->thread);
    }
    p.done.notify_all();
    lock.unlock();
    delete h;
    return nullptr;
}

// Starts a helper with the job already given (with the lock held); false
// when no thread can be had.
bool start_helper(pool &p, pello_workers::job &j, int member)
{
    auto *h = new (std::nothrow) helper;
    if (!h)
        return false;
    try {
        p.alive.reserve(p.alive.size() + 1);
        p.ended.reserve(p.alive.size() + p.ended.size() + 1);
    } catch (...) {
        delete h;
        return false;
    }
    h->job = &j;
    h->member = member;
    pthread_attr_t attr;
    const bool have_attr = pthread_attr_init(&attr) == 0;
    if (have_attr)
        pthread_attr_setstacksize(&attr, kStack);
    // The thread inherits the mask in force here: every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int rc = pthread_create(&h->thread, have_attr ? &attr : nullptr, run_helper, h);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (have_attr)
        pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete h;
        return false;
    }
    p.alive.push_back(h);
    the_starts.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Joins the helpers that have ended (without the lock).
void join_ended(std::vector<pthread_t> &ended)
{
    for (pthread_t t : ended)
        pthread_join(t, nullptr);
    ended.clear();
}

}  // namespace

int pelloThreads() noexcept
{
    setup();
    return the_limit.load(std::memory_order_relaxed);
}

int pelloSetThreads(int n) noexcept
{
    setup();
    if (n < 1 || n > pelloMaxThreads)
        return 0;
    pool &p = *the_pool;
    std::vector<pthread_t> ended;
    {
        std::unique_lock<std::mutex> lock(p.mutex);
        the_limit.store(n, std::memory_order_relaxed);
        // Idle helpers above the budget end now, busy ones when their job is
        // done; the call returns once they have.
        while (over_budget(p)) {
            const std::size_t keep = static_cast<std::size_t>(n - 1);
            for (std::size_t i = keep; i < p.idle.size(); i++) {
                p.idle[i]->retire = true;
                p.idle[i]->wake.notify_one();
            }
            p.done.wait(lock);
        }
        ended.swap(p.ended);
    }
    join_ended(ended);
    return 1;
}

namespace pello_workers {

int start(job &j, int want) noexcept
{
    setup();
    pool &p = *the_pool;
    std::vector<pthread_t> ended;
    int given = 0;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        j.pending = 0;
        while (given < want && !p.idle.empty()) {
            helper *h = p.idle.back();
            p.idle.pop_back();
            h->job = &j;
            h->member = ++given;
            j.pending++;
            h->wake.notify_one();
        }
        while (given < want && !over_budget(p) &&
               static_cast<int>(p.alive.size()) < the_limit.load(std::memory_order_relaxed) - 1) {
            if (!start_helper(p, j, given + 1))
                break;
            ++given;
            j.pending++;
        }
        ended.swap(p.ended);
    }
    join_ended(ended);
    return given;
}

void wait(job &j) noexcept
{
    pool &p = *the_pool;
    std::unique_lock<std::mutex> lock(p.mutex);
    while (j.pending > 0)
        p.done.wait(lock);
}

int parts_for(std::int64_t bytes) noexcept
{
    const int threads = pelloThreads();
    const std::int64_t part = std::max<std::int64_t>(pello_tuning.part_bytes, 1);
    if (threads <= 1 || bytes < 2 * part)
        return 1;
    return static_cast<int>(std::min<std::int64_t>(threads, bytes / part));
}

std::uint64_t started() noexcept
{
    return the_starts.load(std::memory_order_relaxed);
}

int alive() noexcept
{
    setup();
    std::lock_guard<std::mutex> lock(the_pool->mutex);
    return static_cast<int>(the_pool->alive.size());
}

}  // namespace pello_workers
