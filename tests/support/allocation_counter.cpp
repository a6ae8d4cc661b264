// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free by design; GCC cannot see that when it inlines
// a library's new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts allocations by replacing the global allocation functions, so that ordinary new
// expressions pass through here. Each replacement calls count, which compares the calling thread
// with one watched id and adds to a shared counter on a match. Both are atomics because other
// threads allocate while a test sets or reads them. Until watchAllocations runs, the id is the
// default one, which no running thread has, so nothing is counted.
std::atomic<std::thread::id> watchedThread{};
std::atomic<long> watchedCount{0};

void count()
{
    if (std::this_thread::get_id() == watchedThread.load(std::memory_order_relaxed)) {
        watchedCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void* countedAllocate(std::size_t size, std::size_t align)
{
    // Counted before the attempt, so a request that then fails is included.
    count();
    void* block = nullptr;
    if (align <= alignof(std::max_align_t)) {
        // malloc(0) may return null, which operator new would turn into bad_alloc; asking for one
        // byte avoids that.
        block = std::malloc(size == 0 ? 1 : size);
    } else if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) {
        // posix_memalign does not promise to leave the pointer null on failure.
        block = nullptr;
    }
    return block;
}

} // namespace

namespace ocu::testing {

void watchAllocations(std::thread::id thread)
{
    // Zeroed before the new id is stored: the other way round, allocations the thread made in
    // between would be wiped.
    watchedCount = 0;
    watchedThread = thread;
}

long watchedAllocations()
{
    return watchedCount.load();
}

} // namespace ocu::testing

void* operator new(std::size_t size)
{
    if (void* block = countedAllocate(size, 0)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // Forwards without counting, so an array allocation adds one, not two.
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    if (void* block = countedAllocate(size, static_cast<std::size_t>(align))) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    // free also takes blocks from posix_memalign, so the aligned forms need no separate release.
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}

extern "C" void* aligned_alloc(std::size_t align, std::size_t size)
{
    count();
    void* block = nullptr;
    return posix_memalign(&block, align, size) == 0 ? block : nullptr;
}
