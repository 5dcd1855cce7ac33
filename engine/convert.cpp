// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "amxengine.h"
#include "amxlayout.h"
#include "conversion.h"
#include "failuretext.h"
#include "faultinjection.h"
#include "filelayer.h"

namespace {

using amx::Failure;

// The shortest header of any layout and version.
constexpr long long kMinHeaderLength = 56;
// Sizes, offsets and positions in the header are signed 32-bit numbers.
constexpr long long kMaxFileSize = std::numeric_limits<std::int32_t>::max();

// The code of a failure, and its trace text.
int CodeOf(const Failure& failure, bool inPlace) {
    switch (failure.problem) {
        case AMX_PROBLEM_NO_INPUT:
            return AMX_CONVERT_CANNOT_OPEN_INPUT;
        case AMX_PROBLEM_NO_MEMORY:
            return AMX_CONVERT_NO_MEMORY;
        case AMX_PROBLEM_TOO_SHORT:
        // Damaged: not the whole file its header describes, which a caller
        // of the first interface tells as it tells a file cut short.
        case AMX_PROBLEM_WRONG_SIZE:
        case AMX_PROBLEM_POSITION_OUTSIDE:
            return AMX_CONVERT_TOO_SHORT;
        // A result the target layout cannot hold as the same script, as one
        // too large for it.
        case AMX_PROBLEM_DOES_NOT_FIT:
        case AMX_PROBLEM_READ_AS_OTHER:
            return AMX_CONVERT_CANNOT_WRITE;
        case AMX_PROBLEM_NOT_AMX:
        case AMX_PROBLEM_BAD_VERSION:
            return failure.step == AMX_STEP_CHECK_INPUT ? AMX_CONVERT_NOT_AMX
                                                        : AMX_CONVERT_INPUT_CHANGED;
        case AMX_PROBLEM_REPLACED:
        case AMX_PROBLEM_WRITTEN_AS_REPLACED:
            return inPlace ? AMX_CONVERT_INPUT_CHANGED : AMX_CONVERT_CANNOT_WRITE;
        case AMX_PROBLEM_CHANGED:
            // A destination other than the input that changed is only a
            // destination that cannot be written.
            if (failure.step <= AMX_STEP_CHECK_INPUT || inPlace) {
                return AMX_CONVERT_INPUT_CHANGED;
            }
            return AMX_CONVERT_CANNOT_WRITE;
        default:
            break;
    }
    switch (failure.step) {
        case AMX_STEP_OPEN_INPUT:
        case AMX_STEP_READ_INPUT:
            return AMX_CONVERT_CANNOT_OPEN_INPUT;
        default:
            return AMX_CONVERT_CANNOT_WRITE;
    }
}

// The checks of the file's header, read before anything else: the file must
// still be what was detected, be the whole file its header describes, and
// become the same script in the target layout. `header` holds the file's
// first bytes, padded with zeros.
bool CheckInput(const AmxConversion& request, const unsigned char* header, std::size_t size,
                AmxConversionResult& result, Failure& failure) {
    const amx::HeaderVerdict verdict = amx::CheckHeader(header, static_cast<std::int64_t>(size));
    if (verdict.kind != amx::HeaderKind::Valid) {
        // Detected as AMX earlier, and no longer.
        const bool expected = request.expectedLayout != 0;
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT,
                         expected                                          ? AMX_PROBLEM_CHANGED
                         : verdict.kind == amx::HeaderKind::UnknownVersion ? AMX_PROBLEM_BAD_VERSION
                                                                           : AMX_PROBLEM_NOT_AMX);
    }
    const amx::Layout& source = *verdict.layout;
    // Any expected layout but Windows is Linux, as the first interface had it.
    if (request.expectedLayout != 0 &&
        source.code != (request.expectedLayout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_WINDOWS
                                                                     : AMX_LAYOUT_LINUX)) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED);
    }
    result.sourceLayout = source.code;
    const int version = header[amx::kFileVersionOffset];
    const auto sourceLength = static_cast<long long>(amx::HeaderLength(source, version));
    if (static_cast<long long>(size) < sourceLength) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_SHORT);
    }
    result.targetLayout = request.targetLayout != 0 ? request.targetLayout : source.counterpart;
    const bool converting = result.targetLayout != source.code;
    const amx::Layout& target = converting ? *amx::FindLayout(result.targetLayout) : source;
    const auto targetLength = static_cast<long long>(amx::HeaderLength(target, version));
    result.resultSize = static_cast<long long>(size) - sourceLength + targetLength;
    if (result.resultSize > kMaxFileSize) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_LARGE);
    }
    // A damaged file is refused even where it would only be left alone or
    // copied: what it is cannot be told.
    return amx::NoFault(failure, verdict.fault) &&
           amx::NoFault(failure, amx::FaultOfRewrite(header, source, target, version,
                                                     static_cast<std::int64_t>(size)));
}

// The same file, unwritten since the earlier look: the same file number on
// the same device, and the same size and modification time.
bool SameIdentity(const AmxFileIdentity& expected, const AmxFileIdentity& found) {
    return expected.known && found.known && expected.device == found.device &&
           expected.file == found.file && expected.size == found.size &&
           expected.modifiedSeconds == found.modifiedSeconds &&
           expected.modifiedNanoseconds == found.modifiedNanoseconds;
}

bool Stopped(const AmxConversion& request) { return request.stop != nullptr && *request.stop != 0; }

// Where a watched conversion is: the bytes read, then those written, of both.
void Report(const AmxConversion& request, long long done, long long total) {
    if (request.progress != nullptr) {
        request.progress(request.progressContext, done, total);
    }
}

bool Watched(const AmxConversion& request) {
    return request.progress != nullptr || request.stop != nullptr;
}

// A watched write goes in pieces as large as a watched read's, so that a
// stop is seen and progress is told while a large file is written.
constexpr std::size_t kWatchedWritePiece = amx::kWatchedReadPiece;

}  // namespace

namespace amx {

bool Conversion::Fail(int step, int problem, int systemError) {
    failed_ = true;
    file_.reset();  // an unnamed new file goes with its descriptor
    input_.reset();
    return amx::Fail(failure_, step, problem, systemError);
}

void Conversion::Interrupt() {
    if (retryAlone_) {
        retryAlone_ = false;  // not to be done again: it was not begun in earnest
        Fail(AMX_STEP_NONE, AMX_PROBLEM_INTERRUPTED);
        return;
    }
    if (failed_ || committed_ || (prepared_ && !file_)) {
        return;
    }
    Fail(AMX_STEP_NONE, AMX_PROBLEM_INTERRUPTED);
}

bool Conversion::Prepare() {
    const bool prepared = PrepareSteps();
    buffer_.reset();  // written by now, or not to be
    if (!prepared && !waitForTurns_ &&
        (destinationBusy_ || OutOfDescriptors(failure_.systemError))) {
        retryAlone_ = true;
    }
    if (!file_ || (input_ && !input_->HeldUntilCommit())) {
        input_.reset();  // nothing to commit: the turn goes to the next
    }
    return prepared;
}

bool Conversion::WaitForDestination() {
    if (!destination_) {
        return true;
    }
    const Turn turn = destination_->TakeTurn({true, stop_, deadline_});
    destination_.reset();
    destinationBusy_ = false;
    if (turn == Turn::Busy) {
        return Fail(AMX_STEP_NONE, AMX_PROBLEM_INTERRUPTED);  // stopped while it waited
    }
    if (turn == Turn::InUse || turn == Turn::BeingWritten) {
        return Fail(AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_IN_USE);
    }
    return true;
}

bool Conversion::PrepareSteps() {
    prepared_ = true;
    LookupRules rules;
    if (!CheckRequest(rules) || !TakeInputsTurn(rules) || !ReadAndCheck()) {
        return false;
    }
    const bool inPlace = request_.outPath == nullptr;
    const bool converting = result_.targetLayout != result_.sourceLayout;
    if (!converting && inPlace) {
        result_.action = AMX_ACTION_SKIPPED;
        return true;
    }
    if (!ResolveDestinations(rules)) {
        return false;
    }
    const int action = converting ? AMX_ACTION_CONVERTED : AMX_ACTION_COPIED;
    if (request_.dryRun) {
        result_.action = action;
        result_.linksKept = linked_.size();
        for (AmxLinkedName* name : linkedNames_) {
            name->kept = true;
        }
        return true;
    }
    RunHook(testing::Point::AfterRead);
    return WriteNewFile(action);
}

bool Conversion::CheckRequest(LookupRules& rules) {
    const AmxConversion& request = request_;
    if (request.inPath == nullptr) {
        return Fail(AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NO_INPUT);
    }
    // Asked before anything is opened: a header written for a layout that is
    // none of the known ones would be no AMX file at all.
    if (request.targetLayout != 0 && FindLayout(request.targetLayout) == nullptr) {
        return Fail(AMX_STEP_NONE, AMX_PROBLEM_UNKNOWN_LAYOUT);
    }
    for (std::size_t i = 0; i < request.alsoLinkedCount; ++i) {
        request.alsoLinked[i].kept = false;
    }
    rules.followLinks = request.followLinks;
    rules.linkFreeFrom = request.linkFreeFrom;
    rules.folders = folders_;
    rules.sweep = !request.dryRun;
    return !Stopped(request) || Fail(AMX_STEP_OPEN_INPUT, AMX_PROBLEM_INTERRUPTED);
}

bool Conversion::TakeInputsTurn(LookupRules& rules) {
    // Another conversion of the same file goes first, then this one opens
    // what it left under the name.
    constexpr int kMaxTurns = 100;
    for (int attempt = 0;; ++attempt) {
        // What a listing said holds for the first attempt only.
        rules.listedAsFile = request_.listedAsFile && attempt == 0;
        input_ = OpenInput(request_.inPath, rules, failure_);
        if (!input_) {
            return Fail(failure_);
        }
        switch (input_->TakeTurn({waitForTurns_, stop_, deadline_})) {
            case Turn::Taken:
                return true;
            case Turn::InUse:
                return Fail(AMX_STEP_OPEN_INPUT, AMX_PROBLEM_IN_USE);
            case Turn::BeingWritten:
                return Fail(AMX_STEP_OPEN_INPUT, AMX_PROBLEM_BEING_WRITTEN);
            case Turn::Busy:
                if (waitForTurns_) {
                    return Fail(AMX_STEP_NONE, AMX_PROBLEM_INTERRUPTED);  // stopped while it waited
                }
                retryAlone_ = true;
                return Fail(AMX_STEP_OPEN_INPUT, AMX_PROBLEM_CHANGED);
            case Turn::Moved:
                break;
        }
        if (attempt + 1 >= kMaxTurns) {
            return Fail(AMX_STEP_OPEN_INPUT, AMX_PROBLEM_CHANGED);
        }
    }
}

bool Conversion::ReadAndCheck() {
    const AmxConversion& request = request_;
    InputFile& input = *input_;
    // Checked before anything is allocated or read.
    if (request.expectedSize >= 0 && request.expectedSize < kMinHeaderLength) {
        return Fail(AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_SHORT);
    }
    const long long size = input.Size();
    if ((request.expectedSize >= 0 && size != request.expectedSize) ||
        (request.expectedFile != nullptr &&
         !SameIdentity(*request.expectedFile, input.Identity()))) {
        return Fail(AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED);
    }
    if (size > kMaxFileSize) {
        return Fail(AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_LARGE);
    }
    result_.sourceSize = size;
    const auto length = static_cast<std::size_t>(size);
    // A big file is copied a piece at a time once it is written, rather than
    // read whole now, and so is a sparse one, whose holes stay holes. A small
    // one that no one watches is read whole at once, its header with it; a
    // watched one has its header checked first, so that the progress it is
    // told has its total from the start.
    streamed_ = length >= StreamedFrom() || input.Sparse();
    const bool readAtOnce = !streamed_ && !Watched(request);
    if (readAtOnce) {
        if (!Allocate(length)) {
            return Fail(AMX_STEP_READ_INPUT, AMX_PROBLEM_NO_MEMORY);
        }
        if (!input.ReadAll(buffer_.get(), length, ReadWatch(), failure_)) {
            return Fail(failure_);
        }
        startLength_ = std::min(length, sizeof start_);
        std::memcpy(start_, buffer_.get(), startLength_);
    } else if (!input.ReadStart(start_, sizeof start_, startLength_, failure_)) {
        return Fail(failure_);
    }
    if (!CheckInput(request, start_, length, result_, failure_)) {
        return Fail(failure_);
    }
    // The total is known once the header tells what the file becomes.
    if (Watched(request)) {
        Report(request, 0, Total());
    }
    return streamed_ || readAtOnce || ReadWatched(length);
}

bool Conversion::ReadWatched(std::size_t length) {
    const AmxConversion& request = request_;
    if (!Allocate(length)) {
        return Fail(AMX_STEP_READ_INPUT, AMX_PROBLEM_NO_MEMORY);
    }
    const long long total = Total();
    const ReadWatch watch = [&request, total](std::size_t done) {
        Report(request, static_cast<long long>(done), total);
        return !Stopped(request);
    };
    // What is converted must be what was checked.
    if (!input_->ReadAll(buffer_.get(), length, watch, failure_)) {
        return Fail(failure_);
    }
    return std::memcmp(buffer_.get(), start_, startLength_) == 0 ||
           Fail(AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED);
}

bool Conversion::Allocate(std::size_t length) {
    buffer_.reset(new (std::nothrow) unsigned char[length + 1]);  // +1: see ReadAll
    return buffer_ != nullptr;
}

bool Conversion::ResolveDestinations(const LookupRules& rules) {
    const AmxConversion& request = request_;
    InputFile& input = *input_;
    const bool inPlace = request.outPath == nullptr;
    LookupRules outputRules;
    outputRules.sweep = !request.dryRun;
    destination_ = inPlace ? DestinationOfInput(input, failure_)
                           : ResolveDestination(request.outPath, outputRules, failure_);
    if (!destination_) {
        return Fail(failure_);
    }
    if (!inPlace && input.IsFileOf(*destination_)) {
        return Fail(AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SAME_AS_INPUT);
    }
    // An output that another conversion reads or writes: waiting for it
    // while holding the input could wait for ever (two conversions, each
    // writing what the other reads), so the input is let go first.
    if (!inPlace && destination_->Exists() && destination_->TakeTurn({}) == Turn::Busy) {
        destinationBusy_ = true;  // the destination stays, to be waited for
        return Fail(AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_CHANGED);
    }
    // The other names are found as the input was; the output is the user's
    // own name, resolved as usual.
    for (std::size_t i = 0; i < request.alsoLinkedCount; ++i) {
        LookupRules linkRules = rules;
        linkRules.linkFreeFrom = request.alsoLinked[i].linkFreeFrom;
        linkRules.listedAsFile = false;
        std::unique_ptr<Destination> other =
            ResolveDestination(request.alsoLinked[i].path, linkRules, failure_);
        if (!other) {
            return Fail(failure_);
        }
        // The input's own name, spelt otherwise or reached through a link,
        // names the result anyway.
        if (inPlace && other->SameEntryAs(*destination_)) {
            request.alsoLinked[i].kept = true;
            continue;
        }
        if (input.IsFileOf(*other)) {
            linked_.push_back(std::move(other));
            linkedNames_.push_back(&request.alsoLinked[i]);
        }
    }
    const unsigned long long namesGiven = 1 + linked_.size();
    result_.namesLeft =
        inPlace && input.LinkCount() > namesGiven ? input.LinkCount() - namesGiven : 0;
    return destination_->CheckReplaceable(failure_) || Fail(failure_);
}

bool Conversion::WriteNewFile(int action) {
    const AmxConversion& request = request_;
    const unsigned char* source = streamed_ ? start_ : buffer_.get();
    unsigned char header[AMX_MAX_HEADER_LENGTH];
    std::size_t bodyStart = 0;
    std::size_t headerLength = 0;
    const int version = source[kFileVersionOffset];
    if (result_.targetLayout != result_.sourceLayout) {
        const Layout& from = *FindLayout(result_.sourceLayout);
        const Layout& to = *FindLayout(result_.targetLayout);
        bodyStart = Transform(source, header, from, to, version);
        headerLength = HeaderLength(to, version);
    }
    if (Stopped(request)) {
        return Fail(AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_INTERRUPTED);
    }
    file_ = destination_->CreateNewFile(*input_, failure_);
    if (!file_) {
        return Fail(failure_);
    }
    const auto length = static_cast<std::size_t>(result_.sourceSize);
    const std::size_t bodyLength = length - bodyStart;
    if (streamed_) {
        return CopyStreamed(*input_, {header, headerLength}, bodyStart, bodyLength, start_,
                            startLength_) &&
               CopyAttributes(action);
    }
    const unsigned char* body = buffer_.get() + bodyStart;
    const std::size_t piece = Watched(request) ? kWatchedWritePiece : bodyLength;
    ByteSpan head{header, headerLength};
    std::size_t written = 0;
    do {
        const std::size_t part = std::min(piece, bodyLength - written);
        if (!file_->Write(head, {body + written, part}, failure_)) {
            return Fail(failure_);
        }
        written += part;
        head = {header, 0};
        Report(request,
               result_.sourceSize + static_cast<long long>(headerLength) +
                   static_cast<long long>(written),
               Total());
        if (Stopped(request)) {
            return Fail(AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_INTERRUPTED);
        }
    } while (written < bodyLength);
    return CopyAttributes(action);
}

bool Conversion::CopyAttributes(int action) {
    if (!file_->CopyAttributes(failure_)) {
        return Fail(failure_);
    }
    result_.action = action;
    result_.attributesNotKept = file_->AttributesNotKept();
    result_.ownershipNotKept = file_->OwnershipNotKept();
    return true;
}

bool Conversion::CopyStreamed(InputFile& input, ByteSpan head, std::size_t bodyStart,
                              std::size_t bodyLength, const unsigned char* start,
                              std::size_t startLength) {
    const AmxConversion& request = request_;
    const long long total = result_.sourceSize + result_.resultSize;
    const auto headLength = static_cast<long long>(head.size);
    if (head.size > 0 && !file_->Write(head, {nullptr, 0}, failure_)) {
        return Fail(failure_);
    }
    ReadWatch watch;
    if (Watched(request)) {
        // Each byte copied is read once and written once.
        watch = [&request, total, bodyStart, headLength](std::size_t copied) {
            const auto done = static_cast<long long>(copied);
            Report(request, static_cast<long long>(bodyStart) + done + headLength + done, total);
            return !Stopped(request);
        };
    }
    if (!file_->CopyBody(input, static_cast<long long>(bodyStart), bodyLength, watch, failure_)) {
        return Fail(failure_);
    }
    // What was copied must be what was checked, as a whole read sees it:
    // the same header (a rewrite within one tick of the file system's clock
    // shows only there), and a file neither written nor grown since its turn
    // was taken. Refused now, nothing is flushed for nothing.
    unsigned char again[kCheckedStart] = {};
    std::size_t againLength = 0;
    if (!input.ReadStart(again, sizeof again, againLength, failure_)) {
        return Fail(failure_);
    }
    if (againLength != startLength || std::memcmp(again, start, startLength) != 0 ||
        !input.Unchanged(false)) {
        return Fail(AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED);
    }
    return !Stopped(request) || Fail(AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_INTERRUPTED);
}

bool Conversion::Commit() {
    if (failed_ || !file_ || committed_) {
        return !failed_;
    }
    // Written by another program since it was read (which this conversion's
    // turn does not keep out): what it wrote is not to be lost.
    // In place, whether another program opened it for writing is looked at
    // once more after the swap, which puts the old file back if one did.
    if (input_ && !input_->Unchanged(true, request_.outPath != nullptr)) {
        return Fail(AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED);
    }
    if (!file_->Commit(failure_)) {
        result_.keptAs = file_->KeptAs();
        result_.keptIsConverted = file_->KeptConverted();
        return Fail(failure_);
    }
    committed_ = true;
    RunHook(testing::Point::AfterCommit);
    // The other names: each keeps what it had if it changed meanwhile.
    for (std::size_t i = 0; i < linked_.size(); ++i) {
        Failure ignored;
        if (file_->LinkOver(*linked_[i], ignored)) {
            linkedNames_[i]->kept = true;
            ++result_.linksKept;
        }
    }
    if (!keepDescriptors_) {
        file_->LetGo();
        input_.reset();
    }
    return true;
}

void Conversion::HandOver(std::vector<int>& fds) {
    if (file_ && committed_ && keepDescriptors_) {
        for (const int fd : {file_->Release(), input_ ? input_->Release() : -1}) {
            if (fd >= 0) {
                fds.push_back(fd);
            }
        }
        input_.reset();
    }
}

bool Conversion::FlushFolder() {
    if (failed_ || !file_ || !committed_) {
        return !failed_;
    }
    if (!file_->FlushFolder(failure_)) {
        failed_ = true;  // the file is in place: only its durability is in doubt
        return false;
    }
    return true;
}

int Conversion::Finish(AmxConversionResult* resultOut, AmxFailure* failureOut) {
    int code = AMX_CONVERT_OK;
    if (failed_) {
        if (failure_.step != AMX_STEP_FLUSH_FOLDER) {
            result_.action = AMX_ACTION_NONE;
            result_.attributesNotKept.clear();  // no new file took the old one's place
            result_.ownershipNotKept = AmxOwnershipNotKept();
        }
        code = CodeOf(failure_, request_.outPath == nullptr);
        if (const char* text = TraceText(failure_)) {
            EngineTrace(text);
        }
    }
    if (resultOut != nullptr) {
        *resultOut = result_;
    }
    if (failureOut != nullptr) {
        *failureOut = failed_ ? failure_ : Failure();
    }
    return code;
}

}  // namespace amx

bool AmxIdentifyName(const char* path, bool followLinks, std::size_t linkFreeFrom,
                     AmxNameIdentity* identity, AmxFailure* failure) {
    amx::LookupRules rules;
    rules.followLinks = followLinks;
    rules.linkFreeFrom = linkFreeFrom;
    AmxNameIdentity found;
    Failure why;
    const bool known = path != nullptr ? amx::IdentifyName(path, rules, found, why)
                                       : amx::Fail(why, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NO_INPUT);
    if (identity != nullptr) {
        *identity = found;
    }
    if (failure != nullptr) {
        *failure = known ? Failure() : why;
    }
    return known;
}

namespace amx {

std::unique_ptr<Conversion> RunAlone(const AmxConversion& request,
                                     const volatile std::sig_atomic_t* stop,
                                     std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point{}) {
        deadline = WaitDeadline();
    }
    // Each round gives up its turns before it waits; the rounds share one
    // bound, and their number is bounded against a destination taken by
    // another conversion round after round.
    constexpr int kMaxRounds = 1000;
    for (int round = 0;; ++round) {
        auto conversion = std::make_unique<Conversion>(request, true, stop, deadline);
        if (stop != nullptr && *stop != 0) {
            conversion->Interrupt();
            return conversion;
        }
        if (conversion->Prepare()) {
            NewFile* file = conversion->Pending();
            Failure flushFailure;
            if (file != nullptr && !file->Flush(flushFailure)) {
                conversion->Fail(flushFailure);
            } else if (file != nullptr && Stopped(request)) {
                // The last moment a stop can leave everything as it was.
                conversion->Fail(AMX_STEP_REPLACE, AMX_PROBLEM_INTERRUPTED);
            } else if (conversion->Commit()) {
                conversion->FlushFolder();
            }
        }
        if (!conversion->DestinationBusy() || round + 1 >= kMaxRounds ||
            !conversion->WaitForDestination()) {
            return conversion;
        }
    }
}

}  // namespace amx

int AmxConvert(const AmxConversion& request, AmxConversionResult* result, AmxFailure* failure) {
    return amx::RunAlone(request, request.stop)->Finish(result, failure);
}

int ConvertAmxFile(const char* inPath, const char* outPath, int sourceLayout, int fileSize) {
    AmxConversion request;
    request.inPath = inPath;
    request.outPath = outPath != nullptr && inPath != nullptr && std::strcmp(outPath, inPath) != 0
                          ? outPath
                          : nullptr;
    request.expectedLayout =
        sourceLayout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_WINDOWS : AMX_LAYOUT_LINUX;
    request.expectedSize = fileSize < 0 ? 0 : fileSize;
    request.targetLayout = amx::FindLayout(request.expectedLayout)->counterpart;
    return AmxConvert(request, nullptr, nullptr);
}
