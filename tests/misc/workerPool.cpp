// The worker pool: every piece runs once whatever the number of workers, across many runs and restarts.
#include "misc/workerPool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace
{
struct Counts
{
    std::vector<std::atomic<int>> hits;
    explicit Counts(int n) : hits(n) {}
};

void count_piece(void *ctx, int piece)
{
    static_cast<Counts *>(ctx)->hits[piece].fetch_add(1, std::memory_order_relaxed);
}
} // namespace

TEST(WorkerPool, EveryPieceRunsOnceWhateverTheWorkers)
{
    // Counts past the 65535 pieces one round hands out, and many short runs in a row.
    for (int workers : {0, 1, 3, -1})
    {
        SCOPED_TRACE(workers);
        WorkerPool pool;
        pool.setWorkers(workers);
        for (int pieces : {0, 1, 2, 16, 70000})
        {
            Counts c(pieces);
            pool.run(count_piece, &c, pieces);
            for (int i = 0; i < pieces; i++)
                ASSERT_EQ(c.hits[i].load(), 1) << "piece " << i << " of " << pieces;
        }
        Counts c(8);
        for (int r = 0; r < 500; r++)
            pool.run(count_piece, &c, 8);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(c.hits[i].load(), 500);
    }
}

// begin hands the pieces out and returns; finish runs what is left and waits: the caller works in between.
TEST(WorkerPool, BeginAndFinishAroundTheCallersOwnWork)
{
    for (int workers : {0, 2})
    {
        SCOPED_TRACE(workers);
        WorkerPool pool;
        pool.setWorkers(workers);
        for (int r = 0; r < 50; r++)
        {
            Counts c(6);
            pool.begin(count_piece, &c, 6);
            int own = 0;
            for (int i = 0; i < 1000; i++)
                own += i;
            // The caller may take pieces below a limit meanwhile; never one at or above it.
            while (pool.helpBelow(4))
                ;
            if (workers == 0)
            {
                for (int i = 0; i < 6; i++)
                    ASSERT_EQ(c.hits[i].load(), i < 4 ? 1 : 0) << i;
            }
            pool.finish();
            EXPECT_EQ(own, 499500);
            for (int i = 0; i < 6; i++)
                ASSERT_EQ(c.hits[i].load(), 1) << i;
        }
    }
}

// With no more pieces than threads every piece has a thread of its own: pieces that wait for all the others to
// start all finish. A wake ahead of a run changes nothing.
TEST(WorkerPool, PiecesUpToTheThreadsMayWaitForOneAnother)
{
    struct Meet
    {
        std::atomic<int> started{0};
        std::atomic<int> timedOut{0};
        int pieces = 0;
    };
    for (int workers : {1, 3, 7})
    {
        SCOPED_TRACE(workers);
        WorkerPool pool;
        pool.setWorkers(workers);
        for (int round = 0; round < 20; round++)
        {
            Meet m;
            m.pieces = 1 + round % (workers + 1);
            if (round % 2)
                pool.wake();
            pool.run(
                [](void *ctx, int) {
                    Meet &m = *static_cast<Meet *>(ctx);
                    m.started.fetch_add(1);
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (m.started.load() < m.pieces)
                        if (std::chrono::steady_clock::now() > until)
                        {
                            m.timedOut.fetch_add(1);
                            return;
                        }
                },
                &m, m.pieces);
            ASSERT_EQ(m.started.load(), m.pieces);
            ASSERT_EQ(m.timedOut.load(), 0);
        }
    }
    WorkerPool none;
    none.setWorkers(0);
    none.wake();
    Counts c(3);
    none.run(count_piece, &c, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(c.hits[i].load(), 1);
}

TEST(WorkerPool, ClosesWhenNeverRunAndRunsAgainAfterClose)
{
    WorkerPool idle;
    idle.close();
    idle.close();
    WorkerPool woken;
    woken.setWorkers(2);
    woken.wake();
    woken.close();

    WorkerPool pool;
    pool.setWorkers(2);
    for (int round = 0; round < 3; round++)
    {
        Counts c(32);
        pool.run(count_piece, &c, 32);
        pool.close();
        for (int i = 0; i < 32; i++)
            EXPECT_EQ(c.hits[i].load(), 1);
    }
    EXPECT_EQ(pool.workers(), 2);
}

// A child forked after the workers started (as death tests are) runs every piece itself and closes the pool
// without joining threads it does not have.
TEST(WorkerPool, AForkedChildRunsAndClosesWithoutTheWorkers)
{
    WorkerPool pool;
    pool.setWorkers(2);
    Counts c(4);
    pool.run(count_piece, &c, 4);
    EXPECT_EXIT(
        {
            Counts d(8);
            pool.run(count_piece, &d, 8);
            pool.close();
            for (int i = 0; i < 8; i++)
                if (d.hits[i].load() != 1)
                    _exit(1);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    pool.close();
}
