// SPDX-License-Identifier: MIT
// The list's work on the worker thread: each listed file checked, and the
// files converted through the engine's batch as amxconvert converts them
// (the same groups, threads and flushes), their outcomes handed back in
// bunches, with the bytes of the file in progress and the files done for
// the window to show.
#ifndef AMX_LISTRUN_H
#define AMX_LISTRUN_H

#include <QByteArray>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "filelist.h"

namespace amxlist {

// How often, at most, a bunch of results is handed to the window.
constexpr int kBunchMs = 100;

using Describe = std::function<bool(const char*, AmxFileInfo*, AmxFailure*)>;
using InPlace = std::function<int(const char*)>;

// Checks each of `names`, handing the checks to `send` in bunches (the
// first row's index, and the checks from there on); stops once `stop` is set.
void CheckFiles(const std::vector<QByteArray>& names, const Describe& describe,
                const InPlace& inPlace, const std::atomic<bool>& stop,
                const std::function<void(std::size_t, std::vector<amxListedCheck>)>& send);

// One file of the list to convert.
struct Item {
    std::size_t row = 0;
    QByteArray in;
    QByteArray out;  // null: in place
    int layout = 0;
    long long size = 0;
    bool walked = false;
    std::size_t linkFreeFrom = 0;
    AmxFileIdentity identity;  // as checked
};

// What the window reads of a running list while it runs.
class Progress {
public:
    volatile std::sig_atomic_t stop = 0;
    std::atomic<long long> filesDone{0};

    // The file in progress: its row, and how far it is, in its own bytes.
    struct Current {
        std::size_t row = 0;
        long long done = 0;
        long long size = 0;
    };
    void Tell(const Current& current);
    Current Now();

private:
    std::mutex lock_;
    Current current_;
};

// Converts `items` in order, `workers` files prepared at once, handing
// their outcomes to `send` in bunches; once `progress.stop` is set, the
// file in progress is abandoned and the rest are not begun, each reported
// cancelled.
void ConvertFiles(const std::vector<Item>& items, unsigned workers, Progress& progress,
                  const std::function<void(std::vector<amxFileListModel::Outcome>)>& send);

// The threads that prepare a batch's files: as many as amxconvert takes,
// one per core.
unsigned BatchWorkers();

}  // namespace amxlist

#endif  // AMX_LISTRUN_H
