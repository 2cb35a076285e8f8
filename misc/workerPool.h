// A small persistent pool of worker threads that splits one job at a time into numbered pieces.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// run(job, ctx, n) calls job(ctx, i) once for every i in 0..n-1 on the calling thread and the workers, and
// returns when all have finished. Which thread takes which piece varies from run to run, so a job's pieces
// must write disjoint data and read nothing another piece writes. Where there are no more pieces than threads,
// each thread first asks for the piece of its own number (the caller 0), so that a piece keeps its thread and
// its data stays in that thread's cache from run to run; every piece then has a thread of its own, so a piece
// may wait for another. The workers start on the first run that needs them; after a run they watch for the next
// one a short while (SPIN_US), then sleep. close() ends them (a later run starts them again) and tolerates a pool
// that never ran. One thread at a time may call run, setWorkers and close. In a child forked while workers
// ran, every piece runs on the caller, and close lets the parent's workers go.
class WorkerPool
{
public:
    typedef void (*Job)(void *ctx, int piece);

    ~WorkerPool() { close(); }

    // Workers beside the calling thread; 0 runs on the caller alone, a negative number gives the default.
    void setWorkers(int n);
    // The workers a run uses: the number set, or one fewer than the machine's hardware threads, at most 7.
    int workers() const;
    void run(Job job, void *ctx, int pieces);
    // run in two halves: begin hands the pieces to the workers and returns at once, so the caller can do other
    // work meanwhile; finish runs the pieces no worker took and returns when all have finished. At most 65535
    // pieces; every begin needs its finish before the next run.
    void begin(Job job, void *ctx, int pieces);
    void finish();
    // Between begin and finish: runs the next piece not yet taken on the caller when its number is below limit
    // (pieces are taken in their order); false when there is none.
    bool helpBelow(int limit);
    // Wakes sleeping workers to watch for a run the caller is about to start, so that it does not wait for them
    // to wake; the workers start if none run. Nothing else changes.
    void wake();
    void close();

    // How long workers spin for the next run, and the caller for the last pieces, before they sleep (microseconds).
    static constexpr int SPIN_US = 300;
    static constexpr int FINISH_SPIN_US = 2000;

private:
    // state: the run's number (high 32 bits), its piece count (bits 16-31) and the next piece to hand out.
    static uint64_t pack(uint32_t gen, uint32_t count, uint32_t next)
    {
        return uint64_t(gen) << 32 | uint64_t(count) << 16 | next;
    }
    bool claim(int &piece, uint64_t &seen, int self);
    bool spinWhile(uint64_t seen);
    void work(int piece);
    void workerLoop(int self);
    void runRound(int pieces);
    void publish(int pieces, bool ownPieces);
    void start();

    int wanted = -1; // -1: the default
    std::vector<std::thread> threads;
    int owner = 0; // the process that started them
    std::atomic<uint64_t> state{0};
    // A run with each thread's own piece first (next == OWN_PIECES in state): bit i is set once piece i is taken.
    static constexpr uint32_t OWN_PIECES = 0xFFFF;
    std::atomic<uint64_t> taken{~uint64_t(0)};
    std::atomic<int> left{0};
    std::atomic<bool> stopping{false};
    Job job = nullptr;
    void *ctx = nullptr;
    int base = 0;
    int pendingNext = 0, pendingCount = 0; // pieces of a begin without workers, run by helpBelow and finish
};
