// SPDX-License-Identifier: MIT
// Seams for tests: a fault-injection point in front of every system call the
// file layer makes, and hooks between the steps of a conversion, so that a
// full disk, a failing flush or a file swapped mid-conversion can be made to
// happen deterministically. Nothing in the programs sets them.
#ifndef AMX_FAULTINJECTION_H
#define AMX_FAULTINJECTION_H

#include <cstddef>
#include <functional>

namespace amx {
namespace testing {

// The system calls that can be made to fail.
enum class Call {
    Open,         // opening a file or folder
    Create,       // creating the new file
    Read,         // reading the input
    Write,        // writing the new file
    Flush,        // flushing the new file to disk
    Close,        // closing the new file
    Link,         // giving the new file a name
    Rename,       // putting it in place
    Unlink,       // removing a temporary name
    SetOwner,     // owner and group of the new file
    SetMode,      // its mode
    SetXattr,     // its extended attributes
    FlushFolder,  // flushing the destination's folder
    StartThread,  // starting one more worker thread (the errno is only a yes or no)
    FlushRing,    // handing a batch's flushes to io_uring
    Lease,        // taking a read lease on the input
    Copy,         // the kernel's copy of a piece of a big input into the new file
    Truncate,     // giving the new file its length where it ends in a hole
    ListXattr,    // listing the extended attributes of the file replaced
};

// Sees every call before it is made; returns the errno to fail it with, or 0
// to let it run. An empty function (the default) lets everything run.
using FaultInjector = std::function<int(Call call)>;
void SetFaultInjector(FaultInjector injector);

// Points between the steps of a conversion.
enum class Point {
    AfterLookup,      // a name was looked up as a regular file; it is about to be opened
    AfterRead,        // the input has been read and checked; nothing is written yet
    BeforeCommit,     // the new file is complete and durable, about to take its place
    AfterGroupFlush,  // a batch made a group's new files durable; none is in place yet
    BeforeExchange,   // the destination was checked once more; about to swap the new file in
    AfterExchange,    // a swap was made; what it brought out is about to be looked at
    BeforeWait,       // another conversion or program holds the file; about to wait for it
    WhileWaiting,     // a wait's attempt failed again; about to pause before the next
    AfterCommit,      // the new file took its place; the one it displaced is gone
};
void SetHook(Point point, std::function<void()> hook);

// How the file layer takes the system's rule on following symbolic links in
// sticky world-writable folders: -1 as the system sets it, 0 off, 1 on.
void SetProtectedSymlinks(int value);

// Makes the file layer write through a named temporary file, as on a file
// system that cannot make unnamed ones.
void SetNamedTemporaryFiles(bool named);

// Makes a batch flush its files on threads, as where io_uring is missing.
void SetFlushThroughThreads(bool threads);

// Makes every write of the new file write at most `bytes` bytes and return
// that short count, as writes to NFS and FUSE may; 0 writes whole.
void SetWriteLimit(std::size_t bytes);

// Makes inputs of at least `bytes` bytes be converted a piece at a time, as
// big ones are; 0 goes back to the file layer's own size.
void SetStreamedFrom(std::size_t bytes);

// Makes every wait for what another conversion or program holds end after
// `milliseconds` at most, rather than the file layer's own bound; 0 goes
// back to that.
void SetWaitBound(long milliseconds);
// Sees each descriptor that is handed to the system to be flushed (fsync,
// or an fsync submitted to io_uring), with the call it stands for.
using FlushObserver = std::function<void(Call call, int fd)>;
void SetFlushObserver(FlushObserver observer);

}  // namespace testing

// For the file layer: the injected errno for `call`, or 0.
int InjectedFault(testing::Call call);
void RunHook(testing::Point point);
int ProtectedSymlinksOverride();
bool NamedTemporaryFilesForced();
bool FlushThroughThreadsForced();
std::size_t WriteLimit();
std::size_t StreamedFromOverride();  // 0: none
long WaitBoundOverride();            // 0: none
void ObserveFlush(testing::Call call, int fd);

}  // namespace amx

#endif  // AMX_FAULTINJECTION_H
