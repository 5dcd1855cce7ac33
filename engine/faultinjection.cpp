// SPDX-License-Identifier: MIT
#include "faultinjection.h"

#include <atomic>
#include <mutex>

namespace amx {

namespace {

// Tests set these while no conversion runs; conversions on several threads
// read them at once, hence the lock.
std::mutex& Lock() {
    // Built on first use, so a setter called during static initialization still finds a
    // constructed mutex.
    static std::mutex lock;
    return lock;
}
testing::FaultInjector& Injector() {
    static testing::FaultInjector injector;
    return injector;
}
// Sizes the hook table from the last enumerator: AfterCommit is 8, so there are 9 slots. A point
// added after it would index past the end.
constexpr int kPoints = static_cast<int>(testing::Point::AfterCommit) + 1;
std::function<void()>& HookAt(testing::Point point) {
    static std::function<void()> hooks[kPoints];
    return hooks[static_cast<int>(point)];
}
// Tells InjectedFault without the lock whether an injector is set, so that ordinary runs pay one
// atomic load per call.
std::atomic<bool> anyFault{false};
std::atomic<bool> anyHook{false};
std::atomic<int> protectedSymlinks{-1};
std::atomic<bool> namedTemporaries{false};
std::atomic<bool> flushThreads{false};
std::atomic<std::size_t> writeLimit{0};
std::atomic<std::size_t> streamedFrom{0};
std::atomic<long> waitBound{0};
std::atomic<bool> anyFlushObserver{false};
testing::FlushObserver& Observer() {
    static testing::FlushObserver observer;
    return observer;
}

}  // namespace

namespace testing {

void SetFaultInjector(FaultInjector injector) {
    const std::lock_guard<std::mutex> guard(Lock());
    anyFault = static_cast<bool>(injector);
    Injector() = std::move(injector);
}

void SetHook(Point point, std::function<void()> hook) {
    const std::lock_guard<std::mutex> guard(Lock());
    HookAt(point) = std::move(hook);
    // Every slot is looked at again, since clearing one hook must not silence the others: with
    // AfterRead emptied and BeforeCommit still set, the flag stays true.
    bool any = false;
    for (int i = 0; i < kPoints; ++i) {
        any = any || static_cast<bool>(HookAt(static_cast<Point>(i)));
    }
    anyHook = any;
}

void SetProtectedSymlinks(int value) { protectedSymlinks = value; }

void SetNamedTemporaryFiles(bool named) { namedTemporaries = named; }

void SetFlushThroughThreads(bool threads) { flushThreads = threads; }

void SetWriteLimit(std::size_t bytes) { writeLimit = bytes; }

void SetStreamedFrom(std::size_t bytes) { streamedFrom = bytes; }

void SetWaitBound(long milliseconds) { waitBound = milliseconds; }

void SetFlushObserver(FlushObserver observer) {
    const std::lock_guard<std::mutex> guard(Lock());
    anyFlushObserver = static_cast<bool>(observer);
    Observer() = std::move(observer);
}

}  // namespace testing

int InjectedFault(testing::Call call) {
    if (!anyFault) {
        return 0;
    }
    const std::lock_guard<std::mutex> guard(Lock());
    // Asked again under the lock, as the injector may have been cleared since the flag was read.
    // It runs with the lock held, so calls from several threads reach it one at a time, and it
    // must not call a setter that takes this lock.
    return Injector() ? Injector()(call) : 0;
}

void RunHook(testing::Point point) {
    if (!anyHook) {
        return;
    }
    // The hook is copied under the lock but run after its release, so it may block, replace hooks
    // or start another conversion without a deadlock.
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> guard(Lock());
        hook = HookAt(point);
    }
    if (hook) {
        hook();
    }
}

int ProtectedSymlinksOverride() { return protectedSymlinks; }

bool NamedTemporaryFilesForced() { return namedTemporaries; }

bool FlushThroughThreadsForced() { return flushThreads; }

std::size_t WriteLimit() { return writeLimit; }

std::size_t StreamedFromOverride() { return streamedFrom; }

long WaitBoundOverride() { return waitBound; }

void ObserveFlush(testing::Call call, int fd) {
    if (!anyFlushObserver) {
        return;
    }
    const std::lock_guard<std::mutex> guard(Lock());
    // Unlike a hook, the observer runs under the lock: it can record descriptors without a lock of
    // its own, but must not call back into InjectedFault while an injector is set.
    if (Observer()) {
        Observer()(call, fd);
    }
}

}  // namespace amx
