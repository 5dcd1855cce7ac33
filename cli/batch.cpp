// SPDX-License-Identifier: MIT
#include "batch.h"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "amxengine.h"
#include "console.h"
#include "group.h"
#include "quote.h"
#include "report.h"
#include "walk.h"

namespace amxcli {

namespace {

// Runs one batch of names in the mode the options select: converting them, checking their layout,
// or describing their headers. RunBatch collects the names and groups those that reach the same
// file, then hands each group to Batch or each name to Check or Describe. Batch queues groups on
// an engine, whose callbacks turn results into report lines. All paths add to one Totals, which
// counts names rather than files and from which the summary and exit status are drawn. A stop
// signal turns whatever has not been started into a count of names not done.
class Batch {
public:
    // Options, report and totals are held by reference, so they must outlive this object. Settings
    // is static because it runs while the members are still being initialized.
    Batch(const Options& options, Report& report, Totals& totals)
        : options_(options), report_(report), totals_(totals), engine_(Settings(options)) {}

    // Queues one conversion for the whole group, so a file with several hard links is converted
    // once and not once per name. The outcome arrives later in Reported.
    void Convert(const Group& group) {
        std::vector<AmxLinkedName> linked;
        for (const Name& other : group.others) {
            // Entries go in the same order as group.others; Reported relies on this when it pairs
            // alsoLinked[i] with others[i]. The last value is the kept flag, false until a result
            // says otherwise.
            linked.push_back({other.path.c_str(), other.linkFreeFrom, false});
        }
        AmxConversion request;
        request.inPath = group.first.path.c_str();
        request.outPath = options_.output.empty() ? nullptr : options_.output.c_str();
        request.targetLayout = options_.targetLayout;
        request.dryRun = options_.dryRun;
        // A link is followed only when the name was not found by a walk, the same choice
        // DescribeName makes, so checking and converting look at the same file.
        request.followLinks = !group.first.walked;
        request.listedAsFile = group.first.walked;
        request.linkFreeFrom = group.first.linkFreeFrom;
        request.alsoLinked = linked.data();
        request.alsoLinkedCount = linked.size();
        // The engine copies the request; the group stays here until it is
        // reported.
        engine_.Add(request,
                    [this, group](int code, const AmxConversion& done,
                                  const AmxConversionResult& result, const AmxFailure& failure) {
                        Reported(group, code, done, result, failure);
                    });
    }

    void Finish() { engine_.Finish(); }

private:
    static AmxBatch::Settings Settings(const Options& options) {
        AmxBatch::Settings settings;
        settings.workers = options.jobs;
        // Passes the address and not the value, so that a signal arriving after the engine was set
        // up can still be seen through it.
        settings.stop = &stopSignal;
        return settings;
    }

    // Accounts for every name of the group in exactly one way: all not done, all failed, or the
    // first done and each other name judged by itself.
    void Reported(const Group& group, int code, const AmxConversion& request,
                  const AmxConversionResult& result, const AmxFailure& failure) {
        // Counts groups, the unit given to StartProgress, and comes before the early returns so
        // that interrupted and failed groups advance the progress too.
        report_.Progress(++finished_);
        if (failure.problem == AMX_PROBLEM_INTERRUPTED) {
            // One for the first name plus the others: a group with two other names adds 3.
            totals_.notDone += 1 + static_cast<int>(group.others.size());
            return;
        }
        if (code != AMX_CONVERT_OK) {
            report_.Err(FailureLine(group.first.path, options_.output, failure, result));
            ++totals_.failed;
            // The names of the file that the failure left alone.
            for (const Name& other : group.others) {
                report_.Err(QuoteName(other.path) + ": the same file as " +
                            QuoteName(group.first.path) + ", left unchanged");
                ++totals_.failed;
            }
            return;
        }
        // The empty last argument marks this as the group's first name, so its line gets no "the
        // same file as" ending.
        Done(group.first.path, result, std::string());
        for (std::size_t i = 0; i < group.others.size(); ++i) {
            // A file left alone is left alone under every name.
            if (request.alsoLinked[i].kept || result.action == AMX_ACTION_SKIPPED) {
                Done(group.others[i].path, result, group.first.path);
            } else {
                report_.Err(QuoteName(group.others[i].path) +
                            ": changed during the conversion of " + QuoteName(group.first.path) +
                            "; it was left as it was");
                ++totals_.failed;
            }
        }
        // A dry run replaces nothing, so no ungiven name would be left behind with old contents.
        if (result.namesLeft > 0 && !options_.dryRun) {
            report_.Err("warning: " + QuoteName(group.first.path) + ": " +
                        std::to_string(result.namesLeft) +
                        (result.namesLeft == 1
                             ? " other name (hard link) of the file was not given; it keeps"
                             : " other names (hard links) of the file were not given; they keep") +
                        " the old contents");
        }
        const AmxOwnershipNotKept& ownership = result.ownershipNotKept;
        // Zero means no error. Owner and group are tested separately because either can be lost
        // without the other, and both warnings may appear. Neither adds to the totals, as the
        // conversion itself succeeded.
        if (ownership.ownerError != 0) {
            report_.Err(
                "warning: " + QuoteName(group.first.path) +
                ": the owner could not be kept: " + AmxSystemErrorText(ownership.ownerError) +
                "; the file is now " + QuoteName(AmxUserName(ownership.owner)) + "'s");
        }
        if (ownership.groupError != 0) {
            report_.Err(
                "warning: " + QuoteName(group.first.path) +
                ": the group could not be kept: " + AmxSystemErrorText(ownership.groupError) +
                "; the file's group is now " + QuoteName(AmxGroupName(ownership.group)));
        }
        for (const AmxAttributeNotKept& lost : result.attributesNotKept) {
            report_.Err("warning: " + QuoteName(group.first.path) + ": " + NotKeptText(lost));
        }
    }

    // Why the converted file went without one of the old file's attributes;
    // each leaves it no more accessible than before.
    static std::string NotKeptText(const AmxAttributeNotKept& lost) {
        const std::string why = AmxSystemErrorText(lost.systemError);
        // An empty name stands for the attributes as a whole: they could not be read, so there is
        // no single one to name.
        if (lost.name.empty()) {
            return "the extended attributes of the file could not be read: " + why;
        }
        if (lost.name == "system.posix_acl_access") {
            return "the ACL of the file was not kept: " + why +
                   "; its permissions give no one more access than the ACL did";
        }
        return "the extended attribute " + QuoteName(lost.name) +
               " of the file was not kept: " + why;
    }

private:
    // One line for a name now converted, copied or skipped.
    void Done(const std::string& name, const AmxConversionResult& result,
              const std::string& sameAs) {
        std::string line = QuoteName(name) + ": ";
        const std::string source = LayoutName(result.sourceLayout);
        const std::string target = LayoutName(result.targetLayout);
        const std::string to = options_.output.empty() ? std::string() : QuoteName(options_.output);
        switch (result.action) {
            case AMX_ACTION_SKIPPED:
                ++totals_.skipped;
                line += "skipped, already " + source;
                break;
            case AMX_ACTION_COPIED:
                ++totals_.converted;
                line +=
                    "already " + source + ", " +
                    (options_.dryRun ? "would be copied unchanged to " : "copied unchanged to ") +
                    to;
                break;
            // Any action other than skipped or copied is told and counted as a conversion.
            default:
                ++totals_.converted;
                line += (options_.dryRun ? "would convert " : "") + source + " -> " + target;
                if (!to.empty()) {
                    line += ", written to " + to;
                }
                break;
        }
        if (!sameAs.empty()) {
            line += ", the same file as " + QuoteName(sameAs);
        }
        // The totals were updated above, so quiet drops the line but not the count.
        if (!options_.quiet) {
            report_.Out(line);
        }
    }

    const Options& options_;
    Report& report_;
    Totals& totals_;
    AmxBatch engine_;
    std::size_t finished_ = 0;
};

// A name as a conversion would reach it: one a walk found, without
// following a link below the folder walked.
bool DescribeName(const Name& name, AmxFileInfo& info, AmxFailure& failure) {
    return AmxDescribeName(name.path.c_str(), !name.walked, name.linkFreeFrom, &info, &failure);
}

// A whole file that cannot become the other layout as the same script.
bool Untranslatable(const AmxFailure& failure) {
    return failure.problem == AMX_PROBLEM_DOES_NOT_FIT ||
           failure.problem == AMX_PROBLEM_READ_AS_OTHER;
}

// A header that does not describe its file.
bool Damaged(const AmxFailure& failure) {
    return failure.problem == AMX_PROBLEM_WRONG_SIZE ||
           failure.problem == AMX_PROBLEM_POSITION_OUTSIDE;
}

// Either: the file is an AMX file whose fields can be read and shown.
bool HeaderProblem(const AmxFailure& failure) {
    return Damaged(failure) || Untranslatable(failure);
}

// Prints one line for a name, and in Dump mode the header fields after it. A file with a header
// problem is still shown, but counts as failed.
void Describe(const Options& options, const Name& name, Report& report, Totals& totals) {
    AmxFileInfo info;
    AmxFailure failure;
    const bool convertible = DescribeName(name, info, failure);
    const std::string shown = QuoteName(name.path);
    if (!convertible && !HeaderProblem(failure)) {
        ++totals.failed;
        if (options.mode == Mode::Info) {
            // One line per file on standard output, whatever it is.
            report.Out(shown + ": not convertible: " + AmxFailureText(failure));
        } else {
            report.Err(shown + ": " + AmxFailureText(failure));
        }
        return;
    }
    // Holds only the fixed-size parts. The name, which can be any length, is joined as a
    // std::string so that snprintf cannot cut it off.
    char line[160];
    std::snprintf(line, sizeof line, ": layout=%s version=%d header=%d size=%lld",
                  LayoutName(info.layout), info.version, info.headerLength, info.size);
    std::string told = shown + line;
    if (!convertible) {
        // Its fields are shown as its layout reads them, with what is wrong.
        ++totals.failed;
        told += "; not convertible: " + AmxFailureText(failure);
    } else if (info.layout != info.probedLayout) {
        told += std::string(" (its fields fit only this layout; the value at offset 32 says ") +
                LayoutName(info.probedLayout) + ")";
    }
    report.Out(told);
    if (options.mode != Mode::Dump) {
        return;
    }
    for (int i = 0; i < info.fieldCount; ++i) {
        const AmxHeaderField& field = info.fields[i];
        // Each byte takes two hex digits, so the width is doubled for the padding: a 4-byte field
        // with raw value 0x1F prints as 0x0000001F.
        std::snprintf(line, sizeof line, "  %-12s offset %2d  width %d  %11lld  0x%0*llX",
                      field.name, field.offset, field.width, field.value, field.width * 2,
                      field.raw);
        report.Out(line);
    }
}

// Sorts a name into one of four totals: damaged, failed, skipped when it already has the target
// layout, or notInLayout.
void Check(const Options& options, const Name& name, Report& report, Totals& totals) {
    AmxFileInfo info;
    AmxFailure failure;
    const bool convertible = DescribeName(name, info, failure);
    // An untranslatable file passes this test because its layout is known and can still be
    // compared; if it already has the target layout, it is no failure here.
    if (!convertible && !Untranslatable(failure)) {
        report.Err(QuoteName(name.path) + ": " + AmxFailureText(failure));
        // A damaged file is in no layout, and converting it would not help.
        if (Damaged(failure)) {
            ++totals.damaged;
        } else {
            ++totals.failed;
        }
        return;
    }
    if (info.layout == options.targetLayout) {
        ++totals.skipped;
        return;
    }
    // Counted even when quiet, because the exit status depends on it.
    ++totals.notInLayout;
    if (!options.quiet) {
        report.Out(QuoteName(name.path) + ": " + LayoutName(info.layout) + ", not " +
                   LayoutName(options.targetLayout) +
                   (convertible ? std::string() : "; " + AmxFailureText(failure)));
    }
}

}  // namespace

int RunBatch(const Options& options) {
    Report report;
    Totals totals;
    const std::vector<Name> names = CollectNames(options, report, totals);
    if (options.mode == Mode::Convert) {
        const std::vector<Group> groups = GroupByFile(names);
        report.StartProgress(groups.size(), options.quiet);
        Batch batch(options, report, totals);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (stopSignal != 0) {
                // Carries on with the same index, so the current group is counted as well:
                // stopping at index 3 of 5 groups counts groups 3 and 4.
                for (; i < groups.size(); ++i) {
                    totals.notDone += 1 + static_cast<int>(groups[i].others.size());
                }
                break;
            }
            batch.Convert(groups[i]);
        }
        // Must come before EndProgress and the summary, because callbacks write to the report and
        // the totals.
        batch.Finish();
        report.EndProgress();
    } else {
        const auto look = [&](const Name& name) {
            if (options.mode == Mode::Check) {
                Check(options, name, report, totals);
            } else {
                Describe(options, name, report, totals);
            }
        };
        for (const Group& group : GroupByFile(names)) {
            if (stopSignal != 0) {
                totals.notDone += 1 + static_cast<int>(group.others.size());
                // Goes on instead of leaving the loop, so that the names of all remaining groups
                // are counted. A signal during a group takes effect at the next one.
                continue;
            }
            look(group.first);
            for (const Name& other : group.others) {
                look(other);
            }
        }
    }
    PrintSummary(options, totals, report);
    if (stopSignal != 0) {
        report.Err(std::string("stopped by ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM") +
                   "; " + std::to_string(totals.notDone) +
                   (totals.notDone == 1 ? " file was" : " files were") + " not converted");
    }
    // Called after the last line is written and before either return, so a stopped run finishes
    // its report too.
    const bool reported = report.Finish();
    if (stopSignal != 0) {
        // The shell convention for a process ended by a signal: 130 for SIGINT (2), 143 for
        // SIGTERM (15). It takes precedence over failures.
        return 128 + stopSignal;
    }
    // Skipped names do not count against the run, but a report that did not finish properly does,
    // even if every file went well.
    if (!reported || totals.failed > 0 || totals.notInLayout > 0 || totals.damaged > 0) {
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace amxcli
