#pragma once

// Zov::CallGate: one call at a time on one file's devices, refused rather
// than raced. Private to the library (not installed).

#include <atomic>
#include <stdexcept>
#include <thread>

namespace Zov {

// A file device, the container or format object it owns and every frame
// device it hands out share state that their calls build and move: document
// caches, the chunk reader's scratch buffer, the table of mappings, libtiff's
// handle and current directory. They serve one call at a time. The gate
// makes that rule safe instead of a promise: each call enters the gate of
// its file first, and a call from another thread while one runs is refused
// with std::logic_error, before it touches anything, with a message that
// names the device and the remedy (a device per thread: any number of
// devices may read one file at once).
//
// A call made inside a running call on the same thread (a device calling its
// own public operations, a shared read calling the frame's slots) passes
// through; only the outermost call enters and leaves. Worker threads that a
// call starts (ParallelFor) touch only what the call lent them and never
// enter a gate. The uncontended path is one compare-and-swap to enter and
// one store to leave, no lock; entering with acquire and leaving with release
// orders each call's work after the last one's, on whichever thread it ran.
class CallGate
{
public:
    // refusal: the message of a refused call; static storage.
    explicit CallGate(const char* refusal) noexcept : m_refusal(refusal) {}
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // One call's stay in a gate, from construction to destruction.
    class Entry
    {
    public:
        // Enters the gate, or passes through it when this thread is inside
        // already or there is no gate (null); std::logic_error with the
        // gate's refusal while another thread's call is inside.
        explicit Entry(CallGate* gate) : m_held(gate && gate->enter() ? gate : nullptr) {}
        explicit Entry(CallGate& gate) : Entry(&gate) {}
        // Waits for its turn instead of being refused: for what may not fail,
        // a destructor that gives back what its file shares (a mapping).
        struct WaitTurn
        {
        };
        Entry(CallGate* gate, WaitTurn) noexcept : m_held(gate && gate->waitToEnter() ? gate : nullptr) {}
        ~Entry()
        {
            if (m_held)
                m_held->leave();
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        CallGate* const m_held; // the gate this call entered; null when it passed through
    };

private:
    // True when the calling thread entered; false when it is inside already.
    bool enter()
    {
        const std::thread::id self = std::this_thread::get_id();
        // Only this thread ever stores its own id, and it reads its own last
        // store: seeing it means this thread is inside. A plain load, so a
        // call inside a call costs no locked instruction.
        if (m_inside.load(std::memory_order_relaxed) == self)
            return false;
        std::thread::id inside;
        if (m_inside.compare_exchange_strong(inside, self, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
        throw std::logic_error(m_refusal);
    }
    bool waitToEnter() noexcept
    {
        const std::thread::id self = std::this_thread::get_id();
        if (m_inside.load(std::memory_order_relaxed) == self)
            return false;
        for (;;) {
            std::thread::id inside;
            if (m_inside.compare_exchange_weak(inside, self, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
            std::this_thread::yield();
        }
    }
    void leave() noexcept { m_inside.store(std::thread::id(), std::memory_order_release); }

    std::atomic<std::thread::id> m_inside{std::thread::id()}; // the thread whose call is inside; none: free
    const char* const m_refusal;                              // message of a refused call
};

} // namespace Zov
