// SPDX-License-Identifier: MIT
// One conversion taken step by step, so that a batch can run the steps of
// many conversions side by side: prepare each, make all their new files
// durable together, then put each in place.
#ifndef AMX_CONVERSION_H
#define AMX_CONVERSION_H

#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

#include "amxengine.h"
#include "amxlayout.h"
#include "filelayer.h"

namespace amx {

class Conversion {
public:
    // `request` and what it points to must outlive the conversion. With
    // `waitForTurns`, a file that another conversion holds is waited for,
    // until `deadline`; that is only safe for a conversion that holds no
    // other file's turn. A wait ends, as an interruption, once `stop` is set.
    explicit Conversion(const AmxConversion& request, bool waitForTurns = false,
                        const volatile std::sig_atomic_t* stop = nullptr,
                        std::chrono::steady_clock::time_point deadline = {})
        : request_(request), waitForTurns_(waitForTurns), stop_(stop), deadline_(deadline) {}

    // Takes the input's turn, reads and checks it, resolves the destination
    // and writes the new file with its attributes: everything but making it
    // durable and putting it in place. A dry run, and a file that is left
    // alone, are done here. False on failure. The input's turn is held
    // until the commit, or given up here when there is nothing to commit.
    bool Prepare();
    // Folders that a batch's conversions share, resolved once for all.
    void UseFolders(FolderCache* folders) { folders_ = folders; }
    // A batch closes the descriptors of its committed files together: after
    // Commit, they wait for HandOver.
    void KeepDescriptors() { keepDescriptors_ = true; }
    // After Commit: the input's and the new file's descriptors, which hold
    // their turns, go to `fds` for the caller to close.
    void HandOver(std::vector<int>& fds);
    // After a failed Prepare without waiting for turns: the conversion
    // failed only for want of its turn or of a free descriptor, and is to be
    // done again alone (see RunAlone).
    bool RetryAlone() const { return retryAlone_; }
    // After a failed Prepare that waited for its input's turn: another
    // conversion holds the destination. WaitForDestination waits until it
    // is done, and the conversion is then to be done again from the start;
    // false when the wait ended first (the bound, a stop), which fails the
    // conversion.
    bool DestinationBusy() const { return destinationBusy_; }
    bool WaitForDestination();
    // After Prepare: a new file waits to be flushed and committed.
    NewFile* Pending() const { return committed_ ? nullptr : file_.get(); }
    // Bytes the new file holds, for the size of a batch's groups.
    long long PendingBytes() const { return file_ ? result_.resultSize : 0; }
    // After the pending file was flushed: puts it in place, and makes the
    // other names of the input name it too. False on failure.
    bool Commit();
    // After Commit: makes the new name durable (unless a batch flushed the
    // folder for many conversions), then reports.
    bool FlushFolder();
    // Ends the conversion with a failure found outside it.
    bool Fail(int step, int problem, int systemError = 0);
    bool Fail(const Failure& why) {
        const Failure kept = why;  // `why` may be this conversion's own failure
        Fail(kept.step, kept.problem, kept.systemError);
        failure_ = kept;
        return false;
    }
    // Abandons the conversion unless it is done or failed already: nothing
    // of it remains, and it is reported as interrupted.
    void Interrupt();

    // The outcome; EngineTrace is called once with its failure's text.
    int Finish(AmxConversionResult* result, AmxFailure* failure);

private:
    // Prepare's steps, in order, each failing the conversion where it fails.
    bool PrepareSteps();
    // What the request asks for can be done, and how its names are found.
    bool CheckRequest(LookupRules& rules);
    // Opens the input and takes its turn, once another conversion is done.
    bool TakeInputsTurn(LookupRules& rules);
    // Reads the input, whole or its start, and checks it.
    bool ReadAndCheck();
    bool ReadWatched(std::size_t length);
    bool Allocate(std::size_t length);
    // Resolves the destination and the other names the result is to have.
    bool ResolveDestinations(const LookupRules& rules);
    // Writes the new file beside the destination, with its attributes.
    bool WriteNewFile(int action);
    // The bytes read and then written, for the progress told.
    long long Total() const { return result_.sourceSize + result_.resultSize; }
    // The new file's header `head`, then the input's body copied from
    // `bodyStart` on, a piece at a time; the input's first bytes `start` are
    // read again after the copy, to see that what was copied was checked.
    bool CopyStreamed(InputFile& input, ByteSpan head, std::size_t bodyStart,
                      std::size_t bodyLength, const unsigned char* start, std::size_t startLength);
    bool CopyAttributes(int action);

    const AmxConversion& request_;
    const bool waitForTurns_;
    const volatile std::sig_atomic_t* stop_;
    const std::chrono::steady_clock::time_point deadline_;
    FolderCache* folders_ = nullptr;
    bool keepDescriptors_ = false;
    bool retryAlone_ = false;
    bool destinationBusy_ = false;
    std::unique_ptr<InputFile> input_;
    AmxConversionResult result_;
    Failure failure_;
    bool prepared_ = false;
    bool failed_ = false;
    bool committed_ = false;
    std::unique_ptr<Destination> destination_;
    std::vector<std::unique_ptr<Destination>> linked_;
    std::vector<AmxLinkedName*> linkedNames_;
    std::unique_ptr<NewFile> file_;
    // What was read: the whole file (unless streamed), and its start.
    bool streamed_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
    unsigned char start_[kCheckedStart] = {};
    std::size_t startLength_ = 0;
};

// Does one conversion from start to end, waiting for the turns of the files
// it reads and writes until `deadline` (by default the bound from now): the
// whole of AmxConvert, and how a batch does again a conversion that could
// not be done in its group. Returns it done, to be finished; stopped, once
// `stop` is set, before it is begun anew.
std::unique_ptr<Conversion> RunAlone(const AmxConversion& request,
                                     const volatile std::sig_atomic_t* stop = nullptr,
                                     std::chrono::steady_clock::time_point deadline = {});

}  // namespace amx

#endif  // AMX_CONVERSION_H
