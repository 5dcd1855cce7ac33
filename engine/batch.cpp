// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "amxengine.h"
#include "conversion.h"
#include "faultinjection.h"
#include "filelayer.h"
#include "parallel.h"

namespace {

// A request with its own copies of everything it points to.
struct Item {
    std::string inPath;
    std::string outPath;
    std::vector<std::string> linkedPaths;
    std::vector<AmxLinkedName> linked;
    AmxConversion request;
    std::unique_ptr<amx::Conversion> conversion;
    AmxBatch::Report report;
};

std::unique_ptr<Item> Copy(const AmxConversion& request, AmxBatch::Report report) {
    auto item = std::make_unique<Item>();
    item->request = request;
    if (request.inPath != nullptr) {
        item->inPath = request.inPath;
        item->request.inPath = item->inPath.c_str();
    }
    if (request.outPath != nullptr) {
        item->outPath = request.outPath;
        item->request.outPath = item->outPath.c_str();
    }
    item->linkedPaths.reserve(request.alsoLinkedCount);
    for (std::size_t i = 0; i < request.alsoLinkedCount; ++i) {
        item->linkedPaths.emplace_back(
            request.alsoLinked[i].path != nullptr ? request.alsoLinked[i].path : "");
    }
    for (std::size_t i = 0; i < request.alsoLinkedCount; ++i) {
        item->linked.push_back(
            {item->linkedPaths[i].c_str(), request.alsoLinked[i].linkFreeFrom, false});
    }
    item->request.alsoLinked = item->linked.data();
    item->request.alsoLinkedCount = item->linked.size();
    item->conversion = std::make_unique<amx::Conversion>(item->request);
    item->report = std::move(report);
    return item;
}

}  // namespace

class AmxBatch::Impl {
public:
    explicit Impl(const Settings& settings)
        : settings_(settings),
          workers_(std::max(1U, settings.workers)),
          flusher_(amx::NewFlusher()) {
        settings_.workers = std::max(1U, settings_.workers);
        // A conversion waiting in a group holds its input, the input's and
        // the destination's folders, its new file and an output's old file
        // open, and its folder is opened once more to be flushed; the flush
        // itself needs a few besides. A file that still finds no descriptor
        // free is done again alone, after its group.
        constexpr std::size_t kOpenPerConversion = 6;
        constexpr std::size_t kKeptFree = 8;
        // The folders the batch keeps open, two descriptors each at most,
        // take a share of what is free.
        constexpr std::size_t kMaxFolders = 64;
        constexpr std::size_t kOpenPerFolder = 2;
        const std::size_t free = amx::OpenFilesFree();
        const std::size_t folders = std::min(kMaxFolders, free / (8 * kOpenPerFolder));
        const std::size_t left = free - folders * kOpenPerFolder;
        const std::size_t fit = left > kKeptFree ? (left - kKeptFree) / kOpenPerConversion : 1;
        settings_.maxGroupFiles = std::max<std::size_t>(1, std::min(settings_.maxGroupFiles, fit));
        folders_ = amx::NewFolderCache(std::max<std::size_t>(1, folders));
    }

    void Add(const AmxConversion& request, Report report) {
        queue_.push_back(Copy(request, std::move(report)));
        queue_.back()->conversion->UseFolders(folders_.get());
        queue_.back()->conversion->KeepDescriptors();
        if (queue_.size() >= settings_.maxGroupFiles) {
            RunGroup();
        }
    }

    void Finish() {
        while (!queue_.empty()) {
            RunGroup();
        }
    }

private:
    bool Stopped() const { return settings_.stop != nullptr && *settings_.stop != 0; }

    // Prepares the first conversions of the queue, as many as the group
    // holds, on the workers; returns how many were prepared. They are taken
    // in order, so those prepared are the first ones.
    std::size_t Prepare() {
        const std::size_t candidates = std::min(queue_.size(), settings_.maxGroupFiles);
        std::atomic<long long> bytes{0};
        return workers_.RunWhile(candidates, [&](std::size_t i) {
            amx::Conversion& conversion = *queue_[i]->conversion;
            conversion.Prepare();
            return (bytes += conversion.PendingBytes()) < settings_.maxGroupBytes && !Stopped();
        });
    }

    void RunGroup() {
        if (Stopped()) {
            Abandon(0);
            return;
        }
        const std::size_t prepared = Prepare();
        if (Stopped()) {
            Abandon(0);
            return;
        }
        std::vector<amx::Conversion*> pending;
        std::vector<amx::NewFile*> files;
        for (std::size_t i = 0; i < prepared; ++i) {
            if (amx::NewFile* file = queue_[i]->conversion->Pending()) {
                pending.push_back(queue_[i]->conversion.get());
                files.push_back(file);
            }
        }
        std::vector<amx::Failure> failures(files.size());
        std::vector<bool> done(files.size(), true);
        amx::FlushFiles(flusher_.get(), files, failures, done);
        amx::RunHook(amx::testing::Point::AfterGroupFlush);
        // Durable now: each goes in place, whatever comes. The files of one
        // folder are put in place one after another, on one thread, since
        // every rename in a folder waits for the folder's lock anyway.
        std::vector<char> isCommitted(files.size(), 0);
        const std::vector<std::vector<std::size_t>> byFolder = ByFolder(files);
        workers_.Run(byFolder.size(), [&](std::size_t f) {
            for (const std::size_t i : byFolder[f]) {
                if (!done[i]) {
                    pending[i]->Fail(failures[i]);
                } else {
                    isCommitted[i] = pending[i]->Commit() ? 1 : 0;
                }
            }
        });
        std::vector<amx::NewFile*> committed;
        std::vector<amx::Conversion*> committedConversions;
        std::vector<int> closing;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (isCommitted[i] != 0) {
                committed.push_back(files[i]);
                committedConversions.push_back(pending[i]);
                pending[i]->HandOver(closing);
            }
        }
        amx::CloseAll(flusher_.get(), closing);
        std::vector<amx::Failure> folderFailures(committed.size());
        std::vector<bool> flushed(committed.size(), true);
        amx::FlushFolders(flusher_.get(), committed, folderFailures, flushed);
        for (std::size_t i = 0; i < committed.size(); ++i) {
            if (!flushed[i]) {
                committedConversions[i]->Fail(folderFailures[i]);
            }
        }
        // The group holds no file's turn now, so a conversion that found its
        // file held by another (or no descriptor free) may wait for it. The
        // batch's waits share one bound, whatever the groups they fall in.
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + waitLeft_;
        bool waited = false;
        for (std::size_t i = 0; i < prepared; ++i) {
            Item& item = *queue_[i];
            if (item.conversion->RetryAlone()) {
                item.conversion = amx::RunAlone(item.request, settings_.stop, deadline);
                waited = true;
            }
        }
        if (waited) {
            const auto spent = std::chrono::steady_clock::now() - start;
            waitLeft_ =
                spent < waitLeft_ ? waitLeft_ - spent : std::chrono::steady_clock::duration{};
        }
        ReportFirst(prepared);
    }

    // The indices of `files` by folder, in order; a file whose folder the
    // system does not tell is a folder of its own.
    static std::vector<std::vector<std::size_t>> ByFolder(const std::vector<amx::NewFile*>& files) {
        std::vector<std::vector<std::size_t>> folders;
        std::vector<const void*> keys;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const void* key = files[i]->FolderIdentity();
            const auto known =
                key != nullptr ? std::find(keys.begin(), keys.end(), key) : keys.end();
            if (known != keys.end()) {
                folders[static_cast<std::size_t>(known - keys.begin())].push_back(i);
            } else {
                keys.push_back(key);
                folders.push_back({i});
            }
        }
        return folders;
    }

    // Every conversion not yet durable is dropped; nothing of it remains.
    void Abandon(std::size_t from) {
        for (std::size_t i = from; i < queue_.size(); ++i) {
            queue_[i]->conversion->Interrupt();
        }
        ReportFirst(queue_.size());
    }

    void ReportFirst(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::unique_ptr<Item> item = std::move(queue_.front());
            queue_.pop_front();
            AmxConversionResult result;
            AmxFailure failure;
            const int code = item->conversion->Finish(&result, &failure);
            if (item->report) {
                item->report(code, item->request, result, failure);
            }
        }
    }

    Settings settings_;
    amx::Workers workers_;
    std::shared_ptr<amx::Flusher> flusher_;
    std::shared_ptr<amx::FolderCache> folders_;
    std::deque<std::unique_ptr<Item>> queue_;
    // What is left of the one bound within which the batch waits.
    std::chrono::steady_clock::duration waitLeft_ = amx::WaitBound();
};

AmxBatch::AmxBatch(const Settings& settings) : impl_(std::make_unique<Impl>(settings)) {}

AmxBatch::~AmxBatch() { impl_->Finish(); }

void AmxBatch::Add(const AmxConversion& request, Report report) {
    impl_->Add(request, std::move(report));
}

void AmxBatch::Finish() { impl_->Finish(); }
