// The worker pool: pieces handed out through one atomic word, sleeping workers woken by the run's number.
#include "misc/workerPool.h"

#include <algorithm>
#include <emmintrin.h>
#include <unistd.h>

int WorkerPool::workers() const
{
    if (wanted >= 0)
        return wanted;
    const int hw = int(std::thread::hardware_concurrency());
    return std::clamp(hw - 1, 0, 7);
}

void WorkerPool::setWorkers(int n)
{
    n = std::max(n, -1);
    if (n == wanted)
        return;
    close();
    wanted = n;
}

// A piece of the current run, if one is left; otherwise seen is the state that said so.
bool WorkerPool::claim(int &piece, uint64_t &seen)
{
    uint64_t s = state.load(std::memory_order_acquire);
    for (;;)
    {
        const uint32_t count = uint32_t(s >> 16) & 0xFFFF, next = uint32_t(s) & 0xFFFF;
        if (next >= count)
        {
            seen = s;
            return false;
        }
        // Holding an unfinished piece keeps the run (and so job and ctx) from changing until it is done.
        if (state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            piece = int(next);
            return true;
        }
    }
}

void WorkerPool::work(int piece)
{
    job(ctx, base + piece);
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1)
        left.notify_one();
}

void WorkerPool::workerLoop()
{
    for (;;)
    {
        int piece;
        uint64_t seen;
        while (claim(piece, seen))
            work(piece);
        if (stopping.load(std::memory_order_acquire))
            return;
        state.wait(seen, std::memory_order_acquire);
    }
}

void WorkerPool::run(Job j, void *c, int pieces)
{
    if (pieces <= 0)
        return;
    const int n = workers();
    if (n == 0 || pieces == 1)
    {
        for (int i = 0; i < pieces; i++)
            j(c, i);
        return;
    }
    if (threads.empty())
        start();
    job = j;
    ctx = c;
    // A count beyond the state's 16 bits goes out in rounds.
    for (base = 0; base < pieces; base += 0xFFFF)
        runRound(std::min(pieces - base, 0xFFFF));
}

void WorkerPool::runRound(int pieces)
{
    publish(pieces);
    finish();
}

void WorkerPool::publish(int pieces)
{
    left.store(pieces, std::memory_order_relaxed);
    const uint32_t gen = uint32_t(state.load(std::memory_order_relaxed) >> 32) + 1;
    state.store(pack(gen, uint32_t(pieces), 0), std::memory_order_release);
    state.notify_all();
}

void WorkerPool::begin(Job j, void *c, int pieces)
{
    job = j;
    ctx = c;
    base = 0;
    pieces = std::clamp(pieces, 0, 0xFFFF);
    if (pieces == 0 || workers() == 0)
    {
        pendingNext = 0;
        pendingCount = pieces;
        return;
    }
    if (threads.empty())
        start();
    publish(pieces);
}

bool WorkerPool::helpBelow(int limit)
{
    if (pendingNext < pendingCount)
    {
        if (pendingNext >= limit)
            return false;
        job(ctx, pendingNext++);
        return true;
    }
    uint64_t s = state.load(std::memory_order_acquire);
    for (;;)
    {
        const uint32_t count = uint32_t(s >> 16) & 0xFFFF, next = uint32_t(s) & 0xFFFF;
        if (next >= count || int(next) >= limit)
            return false;
        if (state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            work(int(next));
            return true;
        }
    }
}

void WorkerPool::finish()
{
    while (pendingNext < pendingCount)
        job(ctx, pendingNext++);
    pendingNext = pendingCount = 0;
    int piece;
    uint64_t seen;
    while (claim(piece, seen))
        work(piece);
    // The last pieces are short: spin a while before sleeping on them.
    for (int spin = 0;; spin++)
    {
        const int l = left.load(std::memory_order_acquire);
        if (l == 0)
            break;
        if (spin < 4096)
            _mm_pause();
        else
            left.wait(l, std::memory_order_acquire);
    }
}

void WorkerPool::start()
{
    owner = getpid();
    stopping.store(false, std::memory_order_relaxed);
    for (int i = 0, n = workers(); i < n; i++)
        threads.emplace_back([this] { workerLoop(); });
}

void WorkerPool::close()
{
    if (threads.empty())
        return;
    if (getpid() != owner)
    {
        // A forked child (a death test, say) has none of the workers: nothing to join, and the thread objects
        // may not be destroyed while joinable, so they are let go unjoined.
        new std::vector<std::thread>(std::move(threads));
        threads.clear();
        return;
    }
    stopping.store(true, std::memory_order_release);
    state.fetch_add(uint64_t(1) << 32, std::memory_order_acq_rel);
    state.notify_all();
    for (std::thread &t : threads)
        t.join();
    threads.clear();
}
