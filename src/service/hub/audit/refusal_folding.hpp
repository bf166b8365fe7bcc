// Keeps one caller's refused starts from flooding the audit trail.
//
// A refused start is the one record any local user can cause at will, as fast as it can send
// requests; a supervisor's journal drops a unit's lines once it has spent its rate limit, and
// then a launch would go unrecorded. So, per caller and interval, the first `shown` refusals are
// written as they come and the rest are only counted: when the interval has ended, one
// "refusals-folded" record tells how many were folded, whose they were and the last one's path.
// Every other record passes untouched; summaries that are due go out before it, so the trail
// keeps its order.
//
// Pure: the clock is the caller's (the time of each call). A summary is due once its interval
// has ended; it is written by the first call after that: any record, or flush_due, which the
// service host calls while a summary is pending so that a caller who goes quiet is not left
// unsummed (and not at all while none is, so an idle service never wakes for it).
//
// Memory is bounded: only callers with a refusal in the current interval are tracked, at most
// `callers` of them; refusals of further callers share one extra entry, summed as
// "caller=others".
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "audit_record.hpp"

namespace orvane::hub {

struct FoldingLimits {
    std::size_t shown = 10;                                 // refusals written per caller and interval
    std::chrono::steady_clock::duration interval = std::chrono::seconds(10);
    std::size_t callers = 64;                               // callers tracked at once
};

class RefusalFolder {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit RefusalFolder(FoldingLimits limits = {});

    // Appends to `out` the records to write now, in order: the summaries due at `now`, then
    // `record` itself unless it is a refusal that is folded.
    void pass(const AuditRecord& record, TimePoint now, std::vector<AuditRecord>& out);
    // Appends to `out` the summaries due at `now`.
    void flush_due(TimePoint now, std::vector<AuditRecord>& out);

    // Whether a summary is still to be written: some caller's refusals were folded in an
    // interval whose summary has not gone out yet. Nothing is ever due while this is false.
    bool summary_pending() const noexcept;

    std::size_t callers_tracked() const noexcept { return entries_.size(); }

private:
    struct Entry {
        std::string caller;  // the caller's fields as records show them; "caller=others" for the rest
        TimePoint start;
        std::size_t shown = 0;
        std::size_t folded = 0;
        std::string last_path;
    };
    Entry& entry_for(const std::string& caller, TimePoint now);

    FoldingLimits limits_;
    std::vector<Entry> entries_;  // at most limits_.callers + 1
};

}  // namespace orvane::hub
