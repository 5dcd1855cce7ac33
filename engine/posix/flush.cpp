// SPDX-License-Identifier: MIT
// Making many new files durable at once: through a batch's io_uring ring
// where the system has one, on threads otherwise; and closing many at once.
#include <unistd.h>

#ifdef AMX_HAVE_LIBURING
#include <liburing.h>
#endif

#include <cerrno>
#include <cstdint>
#include <vector>

#include "filelayer.h"
#include "parallel.h"
#include "posix/newfile.h"
#include "posix/syscalls.h"

namespace amx {

using namespace posix;

#ifdef AMX_HAVE_LIBURING
// A batch's ring, set up with its first flush of many files and kept until
// the batch ends, or let go for good once it fails.
class Flusher {
public:
    Flusher() = default;
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;
    ~Flusher() { LetGo(); }

    static constexpr unsigned kDepth = 256;
    static constexpr unsigned kMaxWorkers = kFlushThreads;

    struct io_uring* Ring() {
        if (!tried_) {
            tried_ = true;
            ready_ = io_uring_queue_init(kDepth, &ring_, 0) == 0;
            if (ready_) {
                // As many of the ring's workers as a batch has threads, at
                // most, for work that it hands them.
                unsigned workers[2] = {kMaxWorkers, 0};
                (void)io_uring_register_iowq_max_workers(&ring_, workers);
            }
        }
        return ready_ ? &ring_ : nullptr;
    }

    void LetGo() {
        if (ready_) {
            io_uring_queue_exit(&ring_);
            ready_ = false;
        }
    }

private:
    struct io_uring ring_ {};
    bool tried_ = false;
    bool ready_ = false;
};
#endif

namespace {

// Flushes each descriptor, many at once: every flush that the file system
// can join into one journal commit is joined.
void FlushDescriptors([[maybe_unused]] Flusher* flusher, const std::vector<int>& fds, Call call,
                      std::vector<int>& errors) {
    errors.assign(fds.size(), 0);
    if (fds.empty()) {
        return;
    }
    // One is flushed with a plain call, which costs fewer calls than a ring.
    if (fds.size() == 1) {
        errors[0] = SysFsync(fds[0], call) == 0 ? 0 : errno;
        return;
    }
#ifdef AMX_HAVE_LIBURING
    if (!FlushThroughThreadsForced()) {
        constexpr unsigned kDepth = Flusher::kDepth;
        if (struct io_uring* const kept = flusher != nullptr ? flusher->Ring() : nullptr) {
            struct io_uring& ring = *kept;
            std::size_t submitted = 0;
            std::size_t completed = 0;
            bool broken = false;
            std::vector<int> handed;  // fsyncs prepared, for a test to see once submitted
            // What a test makes a flush complete with, by index: the ring's
            // own data is only the index.
            std::vector<int> injected(fds.size(), 0);
            while (completed < fds.size() && !broken) {
                while (submitted < fds.size() && submitted - completed < kDepth) {
                    struct io_uring_sqe* entry = io_uring_get_sqe(&ring);
                    if (entry == nullptr) {
                        break;
                    }
                    injected[submitted] = SysRingFlushFault(call);
                    if (injected[submitted] != 0) {
                        io_uring_prep_nop(entry);
                    } else {
                        io_uring_prep_fsync(entry, fds[submitted], 0);
                        handed.push_back(entry->fd);
                    }
                    io_uring_sqe_set_data64(entry, submitted);
                    ++submitted;
                }
                // Waits for all that are in flight: one call for the lot.
                // A signal that ends the wait ends only the wait.
                const auto inFlight = static_cast<unsigned>(submitted - completed);
                const int waited = SysRingSubmitAndWait(&ring, inFlight);
                if (waited < 0 && waited != -EINTR) {
                    broken = true;
                    break;
                }
                for (const int fd : handed) {
                    ObserveFlush(call, fd);
                }
                handed.clear();
                struct io_uring_cqe* done = nullptr;
                while (io_uring_peek_cqe(&ring, &done) == 0 && done != nullptr) {
                    const auto index = static_cast<std::size_t>(io_uring_cqe_get_data64(done));
                    // An injected failure completes as the kernel's own would.
                    const int result = injected[index] != 0 ? -injected[index] : done->res;
                    errors[index] = result < 0 ? -result : 0;
                    io_uring_cqe_seen(&ring, done);
                    ++completed;
                }
            }
            if (broken) {
                flusher->LetGo();  // what is left in it goes with it
            } else {
                // An interrupted flush is flushed again, as a single call
                // would be, and so is one the ring gave up on (ECANCELED
                // where the kernel could start no worker for it, under a
                // limit on threads).
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (errors[i] == EINTR || errors[i] == ECANCELED || errors[i] == EAGAIN) {
                        errors[i] = SysFsync(fds[i], call) == 0 ? 0 : errno;
                    }
                }
                return;
            }
        }
        // No io_uring here (an old kernel, a sandbox): threads do the same.
    }
#endif
    OnThreads(fds.size(), kFlushThreads,
              [&](std::size_t i) { errors[i] = SysFsync(fds[i], call) == 0 ? 0 : errno; });
}

}  // namespace

#ifdef AMX_HAVE_LIBURING
std::shared_ptr<Flusher> NewFlusher() { return std::make_shared<Flusher>(); }
#else
// No ring to keep: a batch's files are flushed on threads.
std::shared_ptr<Flusher> NewFlusher() { return nullptr; }
#endif

void CloseAll([[maybe_unused]] Flusher* flusher, const std::vector<int>& fds) {
    std::size_t closed = 0;
#ifdef AMX_HAVE_LIBURING
    // Through the ring, a ring's depth at a time, in one call each.
    struct io_uring* ring = fds.size() > 1 && flusher != nullptr ? flusher->Ring() : nullptr;
    while (ring != nullptr && closed < fds.size()) {
        std::size_t handed = 0;
        for (; closed + handed < fds.size(); ++handed) {
            struct io_uring_sqe* entry = io_uring_get_sqe(ring);
            if (entry == nullptr) {
                break;
            }
            io_uring_prep_close(entry, fds[closed + handed]);
            // On the ring's own workers, side by side: the last close of a
            // displaced file frees its blocks, which can take a while (a
            // discard, on some file systems).
            io_uring_sqe_set_flags(entry, IOSQE_ASYNC);
        }
        std::size_t reaped = 0;
        int waited = 0;
        do {
            waited = io_uring_submit_and_wait(ring, static_cast<unsigned>(handed - reaped));
            struct io_uring_cqe* done = nullptr;
            while (io_uring_peek_cqe(ring, &done) == 0 && done != nullptr) {
                io_uring_cqe_seen(ring, done);
                ++reaped;
            }
        } while (reaped < handed && (waited >= 0 || waited == -EINTR));
        if (reaped < handed) {
            // A ring that fails closes what it still holds as it goes; the
            // rest are closed one by one.
            flusher->LetGo();
            ring = nullptr;
        }
        closed += handed;
    }
#endif
    for (; closed < fds.size(); ++closed) {
        ::close(fds[closed]);
    }
}

void FlushFiles(Flusher* flusher, const std::vector<NewFile*>& files,
                std::vector<Failure>& failures, std::vector<bool>& done) {
    std::vector<int> fds;
    fds.reserve(files.size());
    for (NewFile* file : files) {
        fds.push_back(static_cast<PosixNewFile*>(file)->fd());
    }
    std::vector<int> errors;
    FlushDescriptors(flusher, fds, Call::Flush, errors);
    for (std::size_t i = 0; i < files.size(); ++i) {
        done[i] = errors[i] == 0;
        if (!done[i]) {
            Fail(failures[i], AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errors[i]);
        }
    }
}

void FlushFolders(Flusher* flusher, const std::vector<NewFile*>& files,
                  std::vector<Failure>& failures, std::vector<bool>& done) {
    // One flush per folder, however many files it took.
    std::vector<std::size_t> folderOf;
    const std::vector<std::size_t> first = FirstOfEachFolder(
        files,
        [](const NewFile& a, const NewFile& b) { return a.FolderIdentity() == b.FolderIdentity(); },
        folderOf);
    std::vector<int> fds;
    for (const std::size_t i : first) {
        int unreadable = 0;
        fds.push_back(static_cast<PosixNewFile*>(files[i])->sharedFolder().Readable(unreadable));
    }
    std::vector<int> errors;
    std::vector<int> openable;
    std::vector<std::size_t> openableIndex;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0) {
            openable.push_back(fds[i]);
            openableIndex.push_back(i);
        }
    }
    std::vector<int> flushErrors;
    FlushDescriptors(flusher, openable, Call::FlushFolder, flushErrors);
    errors.assign(fds.size(), 0);
    for (std::size_t i = 0; i < openable.size(); ++i) {
        errors[openableIndex[i]] = flushErrors[i];
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t folder = folderOf[i];
        int error = errors[folder];
        if (fds[folder] < 0) {
            // A folder the process may not read: flush it as one file would.
            Failure single;
            error = files[i]->FlushFolder(single) ? 0 : single.systemError;
        }
        // Some file systems cannot flush a folder, and say so with EINVAL.
        done[i] = error == 0 || error == EINVAL;
        if (!done[i]) {
            Fail(failures[i], AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, error);
        }
    }
}

}  // namespace amx
