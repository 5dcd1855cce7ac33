// SPDX-License-Identifier: MIT
#include "listrun.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <utility>

#include "filelooks.h"
#include "windowtexts.h"

namespace amxlist {

namespace {

// Gathers what the worker finds and hands it on at most every kBunchMs,
// and whatever is left at the end: the window takes a bunch at a time.
template <typename Thing>
class Bunches {
public:
    using Send = std::function<void(std::vector<Thing>)>;
    explicit Bunches(const Send& send) : send_(send), since_(Clock::now()) {}
    ~Bunches() { Flush(); }
    Bunches(const Bunches&) = delete;
    Bunches& operator=(const Bunches&) = delete;

    void Add(Thing thing) {
        things_.push_back(std::move(thing));
        if (Clock::now() - since_ >= std::chrono::milliseconds(kBunchMs)) {
            Flush();
        }
    }
    void Flush() {
        if (!things_.empty()) {
            send_(std::move(things_));
            things_.clear();
        }
        since_ = Clock::now();
    }
    std::size_t Waiting() const { return things_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    const Send& send_;
    std::vector<Thing> things_;
    Clock::time_point since_;
};

// A file as large as a group's new contents may be goes in a group of its
// own, so that the files before it are done (and stay done on Cancel)
// before it is begun.
constexpr long long kAloneFrom = AmxBatch::Settings().maxGroupBytes;

// A file from this size on is watched while it is read and written.
constexpr long long kWatchedFrom = 1LL << 20;

// The file whose progress a conversion tells.
struct Watch {
    Progress* progress;
    std::size_t row;
    long long size;
};

void Told(void* context, long long done, long long total) {
    const auto* watch = static_cast<const Watch*>(context);
    // The engine counts the bytes read and then those written; the window
    // tells them in the file's own size.
    const long long shown =
        total > 0 ? static_cast<long long>(static_cast<double>(done) / static_cast<double>(total) *
                                           static_cast<double>(watch->size))
                  : 0;
    watch->progress->Tell({watch->row, shown, watch->size});
}

// `listedNames`: the other rows of the list that name the same file.
amxFileListModel::Outcome OutcomeOf(std::size_t row, int code, const AmxConversion& request,
                                    const AmxConversionResult& result, const AmxFailure& failure,
                                    std::size_t listedNames) {
    if (failure.problem == AMX_PROBLEM_INTERRUPTED) {
        return {row, amxOutcome::Cancelled, AmxFailure(), {}};
    }
    // In place and converted, though its folder could not be flushed.
    if (code == AMX_CONVERT_OK || failure.step == AMX_STEP_FLUSH_FOLDER) {
        QStringList notes = amxtexts::NotKeptLines(result);
        // Names of it in the list are converted themselves; only the first
        // of them converted sees every name outside, and tells of them.
        if (result.namesLeft > listedNames) {
            notes << amxtexts::OtherNamesLine(result.namesLeft - listedNames);
        }
        return {row, amxOutcome::Converted, failure, notes};
    }
    const char* destination = request.outPath != nullptr ? request.outPath : request.inPath;
    const QString kept =
        amxtexts::KeptBesideLine(result, amxlooks::FromEngineName(QByteArray(destination)));
    return {row, amxOutcome::Failed, failure, kept.isEmpty() ? QStringList() : QStringList{kept}};
}

}  // namespace

void Progress::Tell(const Current& current) {
    const std::lock_guard<std::mutex> guard(lock_);
    current_ = current;
}

Progress::Current Progress::Now() {
    const std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

void CheckFiles(const std::vector<QByteArray>& names, const Describe& describe,
                const InPlace& inPlace, const std::atomic<bool>& stop,
                const std::function<void(std::size_t, std::vector<amxListedCheck>)>& send) {
    std::size_t first = 0;
    const std::function<void(std::vector<amxListedCheck>)> handOver =
        [&first, &send](std::vector<amxListedCheck> checks) {
            const std::size_t count = checks.size();
            send(first, std::move(checks));
            first += count;
        };
    Bunches<amxListedCheck> bunches(handOver);
    for (const QByteArray& name : names) {
        if (stop) {
            return;
        }
        amxListedCheck check;
        AmxFileInfo info;
        check.convertible = describe(name.constData(), &info, &check.refusal);
        check.layout = info.layout;
        check.size = info.size;
        check.identity = info.identity;
        if (check.convertible && inPlace) {
            check.inPlace = inPlace(name.constData());
        }
        bunches.Add(check);
    }
}

void ConvertFiles(const std::vector<Item>& items, unsigned workers, Progress& progress,
                  const std::function<void(std::vector<amxFileListModel::Outcome>)>& send) {
    Bunches<amxFileListModel::Outcome> bunches(send);
    AmxBatch::Settings settings;
    settings.workers = workers;
    settings.stop = &progress.stop;
    std::deque<Watch> watches;
    std::map<std::pair<unsigned long long, unsigned long long>, std::size_t> names;
    for (const Item& item : items) {
        if (item.identity.known) {
            ++names[{item.identity.device, item.identity.file}];
        }
    }
    std::size_t added = 0;
    {
        AmxBatch batch(settings);
        for (; added < items.size() && progress.stop == 0; ++added) {
            const Item& item = items[added];
            AmxConversion request;
            request.inPath = item.in.constData();
            request.outPath = item.out.isNull() ? nullptr : item.out.constData();
            request.expectedLayout = item.layout;
            request.expectedSize = item.size;
            // A name that reaches another file now is not converted.
            if (item.identity.known) {
                request.expectedFile = &item.identity;
            }
            // As amxconvert takes the files of a walk: no link below the
            // folder walked, and each opened as the walk listed it.
            request.followLinks = !item.walked;
            request.listedAsFile = item.walked;
            request.linkFreeFrom = item.linkFreeFrom;
            // Cancel reaches a large file in progress between the pieces of
            // its read and write, and the bar tells its bytes; a small one
            // is read in one call, as amxconvert reads it, and the batch
            // stops between files.
            if (item.size >= kWatchedFrom) {
                request.stop = &progress.stop;
                watches.push_back({&progress, item.row, item.size});
                request.progress = Told;
                request.progressContext = &watches.back();
            }
            const bool alone = item.size >= kAloneFrom;
            if (alone) {
                batch.Finish();
                // What is done is said before the big file takes its time.
                bunches.Flush();
            }
            const std::size_t listedNames =
                item.identity.known ? names[{item.identity.device, item.identity.file}] - 1 : 0;
            batch.Add(request, [&progress, &bunches, row = item.row, listedNames](
                                   int code, const AmxConversion& done,
                                   const AmxConversionResult& result, const AmxFailure& failure) {
                ++progress.filesDone;
                bunches.Add(OutcomeOf(row, code, done, result, failure, listedNames));
            });
            if (alone) {
                batch.Finish();
            }
        }
    }
    for (; added < items.size(); ++added) {
        bunches.Add({items[added].row, amxOutcome::Cancelled, AmxFailure(), {}});
    }
}

unsigned BatchWorkers() { return std::max(1U, std::thread::hardware_concurrency()); }

}  // namespace amxlist
