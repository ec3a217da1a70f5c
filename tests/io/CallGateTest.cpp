// The gate of one file's calls: a call from another thread while one runs is
// refused with the gate's message, a call inside a call on the same thread
// passes, a waiting entry waits for the running call, and a gate left is
// free for the next thread.

#include "io/CallGate_p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

using Zov::CallGate;

namespace {

const char kRefusal[] = "Device: another call is running on this device; use one device per thread";

// What entering `gate` on a thread of its own gives: "entered" or the
// refusal's message.
std::string enterOnAnotherThread(CallGate& gate)
{
    return std::async(std::launch::async, [&gate]() -> std::string {
               try {
                   const CallGate::Entry call(gate);
                   return "entered";
               } catch (const std::logic_error& e) {
                   return e.what();
               }
           })
        .get();
}

TEST(CallGate, ACallFromAnotherThreadWhileOneRunsIsRefusedWithTheGatesMessage)
{
    CallGate gate(kRefusal);
    {
        const CallGate::Entry call(gate);
        EXPECT_EQ(enterOnAnotherThread(gate), kRefusal);
    }
    EXPECT_EQ(enterOnAnotherThread(gate), "entered");
}

TEST(CallGate, CallsInsideACallOnTheSameThreadPassAndTheOuterOneLeaves)
{
    CallGate gate(kRefusal);
    {
        const CallGate::Entry outer(gate);
        {
            const CallGate::Entry inner(gate);
            const CallGate::Entry waiting(&gate, CallGate::Entry::WaitTurn());
        }
        // The inner calls' end does not open the gate.
        EXPECT_EQ(enterOnAnotherThread(gate), kRefusal);
    }
    EXPECT_EQ(enterOnAnotherThread(gate), "entered");
}

TEST(CallGate, NoGateChecksNothing)
{
    // Entries on no gate (a device that has none) hold nothing: another
    // thread's entries on no gate, and on a gate, pass while they stand.
    CallGate gate(kRefusal);
    const CallGate::Entry call(nullptr);
    const CallGate::Entry waiting(nullptr, CallGate::Entry::WaitTurn());
    const std::string other = std::async(std::launch::async, [] {
                                  const CallGate::Entry call(nullptr);
                                  const CallGate::Entry waiting(nullptr, CallGate::Entry::WaitTurn());
                                  return std::string("entered");
                              }).get();
    EXPECT_EQ(other, "entered");
    EXPECT_EQ(enterOnAnotherThread(gate), "entered");
}

TEST(CallGate, AWaitingEntryWaitsForTheRunningCall)
{
    CallGate gate(kRefusal);
    std::atomic<bool> running{true};
    std::atomic<bool> entered{false};
    std::thread waiter;
    {
        const CallGate::Entry call(gate);
        waiter = std::thread([&] {
            const CallGate::Entry turn(&gate, CallGate::Entry::WaitTurn());
            // The call was over before this entry got in.
            EXPECT_FALSE(running.load());
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(entered.load());
        running = false;
    }
    waiter.join();
    EXPECT_TRUE(entered.load());
}

} // namespace
