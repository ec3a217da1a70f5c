// The split's planes in flight and its (tile, frame) tasks: a plane goes back
// to its pool when the last tile drops it, every tile takes its frames in
// order and one storer at a time, and stopping wakes every waiting thread.

#include "tiling/PlanePool_p.h"
#include "tiling/TileTasks_p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Zov::detail::PlanePool;
using Zov::detail::SourcePlane;
using Zov::detail::TileTasks;

TEST(PlanePool, APlaneIsFreeAgainWhenItsLastHandleIsDropped)
{
    std::vector<SourcePlane> planes(2);
    PlanePool pool(planes, 2);
    PlanePool::Handle a = pool.take();
    PlanePool::Handle b = pool.take();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // The stack order: the first plane is taken first.
    EXPECT_EQ(a.get(), &planes[0]);
    SourcePlane* const first = a.get();
    std::shared_ptr<const SourcePlane> copy = a; // a second tile's task
    a.reset();
    std::atomic<bool> got{false};
    SourcePlane* taken = nullptr;
    std::thread reader([&] {
        PlanePool::Handle h = pool.take(); // waits: both planes are held
        taken = h.get();
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load()) << "a plane a task still holds was handed out";
    copy.reset();
    reader.join();
    EXPECT_EQ(taken, first);
}

TEST(PlanePool, StopWakesAWaitingReaderWithNoPlane)
{
    std::vector<SourcePlane> planes(1);
    PlanePool pool(planes, 1);
    PlanePool::Handle held = pool.take();
    PlanePool::Handle got = held;
    std::thread reader([&] { got = pool.take(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pool.stop();
    reader.join();
    EXPECT_FALSE(got);
}

// Storers on several threads against readers handing frames over out of
// order: every tile gets every frame once, in order, and no two storers hold
// one tile at a time; the planes all go back to the pool.
TEST(TileTasks, EveryTileTakesEveryFrameInOrderOneStorerAtATime)
{
    constexpr unsigned kFrames = 40;
    constexpr size_t kTiles = 5, kPlanes = 3;
    std::vector<SourcePlane> planes(kPlanes);
    std::vector<std::vector<unsigned>> got(kTiles);
    std::vector<std::atomic<int>> busy(kTiles);
    std::atomic<bool> overlap{false};
    std::mutex gotMutex;
    {
        PlanePool pool(planes, kPlanes);
        TileTasks tasks(kFrames, kTiles);
        auto reader = [&] {
            for (;;) {
                PlanePool::Handle plane = pool.take();
                unsigned n = 0;
                if (!plane || !tasks.nextFrame(&n))
                    return;
                plane->line = long(n); // "read": the frame number
                tasks.read(n, std::move(plane));
            }
        };
        auto storer = [&] {
            TileTasks::Task task;
            while (tasks.take(&task)) {
                if (busy[task.tile]++ != 0)
                    overlap = true;
                EXPECT_EQ(task.plane->line, long(task.frame));
                {
                    std::lock_guard<std::mutex> lock(gotMutex);
                    got[task.tile].push_back(task.frame);
                }
                busy[task.tile]--;
                task.plane.reset();
                tasks.stored(task.tile);
            }
        };
        std::vector<std::thread> threads;
        for (int r = 0; r < 2; ++r)
            threads.emplace_back(reader);
        for (int s = 0; s < 3; ++s)
            threads.emplace_back(storer);
        for (std::thread& t : threads)
            t.join();
        // Every plane is back: the pool hands all of them out again.
        std::vector<PlanePool::Handle> again;
        for (size_t p = 0; p < kPlanes; ++p)
            again.push_back(pool.take());
        for (const auto& h : again)
            EXPECT_TRUE(h);
    }
    EXPECT_FALSE(overlap.load());
    for (size_t t = 0; t < kTiles; ++t) {
        ASSERT_EQ(got[t].size(), kFrames) << "tile " << t;
        for (unsigned n = 0; n < kFrames; ++n)
            EXPECT_EQ(got[t][n], n) << "tile " << t;
    }
}

TEST(TileTasks, StopWakesWaitingStorersAndEndsTheReaders)
{
    TileTasks tasks(3, 2);
    std::atomic<int> ended{0};
    std::vector<std::thread> storers;
    for (int s = 0; s < 2; ++s)
        storers.emplace_back([&] {
            TileTasks::Task task;
            EXPECT_FALSE(tasks.take(&task)); // no frame is ever read
            ++ended;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tasks.stop();
    for (std::thread& t : storers)
        t.join();
    EXPECT_EQ(ended.load(), 2);
    unsigned n = 0;
    EXPECT_FALSE(tasks.nextFrame(&n));
}

TEST(TileTasks, NoTileMeansNothingToDo)
{
    TileTasks tasks(4, 0);
    unsigned n = 0;
    EXPECT_FALSE(tasks.nextFrame(&n));
    TileTasks::Task task;
    EXPECT_FALSE(tasks.take(&task));
}

} // namespace
