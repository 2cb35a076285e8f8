// The worker pool: pieces handed out through one atomic word, sleeping workers woken by the run's number.
#include "misc/workerPool.h"

#include <algorithm>
#include <chrono>
#include <emmintrin.h>
#include <unistd.h>

int WorkerPool::workers() const
{
    if (wanted >= 0)
        return wanted;
    // Asked once: the library reads it from a system file each time, which costs about 10 microseconds.
    static const int hw = int(std::thread::hardware_concurrency());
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

// A piece of the current run, if one is left; otherwise seen is the state that said so. self is the thread's
// number, 0 for the caller.
bool WorkerPool::claim(int &piece, uint64_t &seen, int self)
{
    uint64_t s = state.load(std::memory_order_acquire);
    for (;;)
    {
        const uint32_t count = uint32_t(s >> 16) & 0xFFFF, next = uint32_t(s) & 0xFFFF;
        if (next == OWN_PIECES)
        {
            // Bits at and above count stay set, so a thread still holding an older run's state takes nothing
            // beyond this run's pieces.
            const uint64_t own = uint64_t(1) << self;
            if (self < int(count) && !(taken.fetch_or(own, std::memory_order_acq_rel) & own))
            {
                piece = self;
                return true;
            }
            for (uint64_t t = taken.load(std::memory_order_acquire); ~t;)
                if (taken.compare_exchange_weak(t, t | (~t & (t + 1)), std::memory_order_acq_rel,
                                                std::memory_order_acquire))
                {
                    piece = __builtin_ctzll(~t);
                    return true;
                }
            seen = s;
            return false;
        }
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

// Spins while the state is seen, for at most SPIN_US; whether it changed.
bool WorkerPool::spinWhile(uint64_t seen)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SPIN_US);
    for (int spin = 1;; spin++)
    {
        if (state.load(std::memory_order_acquire) != seen)
            return true;
        _mm_pause();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until)
            return false;
    }
}

void WorkerPool::workerLoop(int self)
{
    for (;;)
    {
        int piece;
        uint64_t seen;
        while (claim(piece, seen, self))
            work(piece);
        if (stopping.load(std::memory_order_acquire))
            return;
        // Runs often follow closely (a step's passes, a generator's layers): a sleeping worker takes tens of
        // microseconds to wake.
        if (!spinWhile(seen))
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
    publish(pieces, pieces < 64 && pieces <= int(threads.size()) + 1);
    finish();
}

void WorkerPool::publish(int pieces, bool ownPieces)
{
    left.store(pieces, std::memory_order_relaxed);
    taken.store(ownPieces ? ~uint64_t(0) << pieces : ~uint64_t(0), std::memory_order_release);
    const uint32_t gen = uint32_t(state.load(std::memory_order_relaxed) >> 32) + 1;
    state.store(pack(gen, uint32_t(pieces), ownPieces ? OWN_PIECES : 0), std::memory_order_release);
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
    publish(pieces, false);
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
    while (claim(piece, seen, 0))
        work(piece);
    // Other threads' last pieces: spin a while before sleeping on them, as waking takes long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(FINISH_SPIN_US);
    bool spinning = true;
    for (int spin = 1;; spin++)
    {
        const int l = left.load(std::memory_order_acquire);
        if (l == 0)
            break;
        if (spinning)
        {
            _mm_pause();
            spinning = spin % 64 != 0 || std::chrono::steady_clock::now() <= until;
        }
        else
            left.wait(l, std::memory_order_acquire);
    }
}

void WorkerPool::wake()
{
    if (workers() == 0)
        return;
    if (threads.empty())
        start();
    // A run of no pieces: the workers find nothing to claim and watch the new state.
    const uint64_t s = state.load(std::memory_order_relaxed);
    state.store(pack(uint32_t(s >> 32) + 1, 0, 0), std::memory_order_release);
    state.notify_all();
}

void WorkerPool::start()
{
    owner = getpid();
    stopping.store(false, std::memory_order_relaxed);
    for (int i = 0, n = workers(); i < n; i++)
        threads.emplace_back([this, i] { workerLoop(i + 1); });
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
