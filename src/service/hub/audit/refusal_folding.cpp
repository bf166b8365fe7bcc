/*
 * Decides, record by record, which refusals are written and which are only counted. pass first has
 * flush_due sum up and drop the entries whose interval is over, then finds or makes the caller's
 * entry and shows or folds the refusal. The entries carry no lock, so calls on one folder must not
 * overlap.
 */
#include "refusal_folding.hpp"

#include <algorithm>

namespace orvane::hub {

namespace {
constexpr std::string_view OTHERS = "caller=others";
}  // namespace

// Room for the tracked callers plus the shared entry, so adding one needs no reallocation.
RefusalFolder::RefusalFolder(FoldingLimits limits) : limits_(limits) { entries_.reserve(limits_.callers + 1); }

void RefusalFolder::flush_due(TimePoint now, std::vector<AuditRecord>& out) {
    // An entry's interval has ended: its summary, if anything was folded, and the caller is
    // forgotten, so the next refusal starts a new interval with its first ones shown again.
    const auto ended = [&](const Entry& entry) { return now - entry.start >= limits_.interval; };
    for (const Entry& entry : entries_) {
        if (!ended(entry) || entry.folded == 0) continue;
        AuditRecord summary(AuditEvent::RefusalsFolded);
        summary.field("count", static_cast<long long>(entry.folded))
            .field("seconds", static_cast<long long>(
                                  std::chrono::duration_cast<std::chrono::seconds>(limits_.interval).count()))
            .caller_text(entry.caller)
            .field("last_path", entry.last_path);
        out.push_back(std::move(summary));
    }
    // Same test and same `now` as the loop, so no entry is dropped with its folded count
    // unwritten.
    std::erase_if(entries_, ended);
}

RefusalFolder::Entry& RefusalFolder::entry_for(const std::string& caller, TimePoint now) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.caller == caller; });
    if (found != entries_.end()) return *found;
    const bool full = entries_.size() >= limits_.callers;
    const std::string& key = full ? std::string(OTHERS) : caller;
    // The shared entry can bring the size to callers + 1; later newcomers then find it here
    // instead of adding another.
    if (full) {
        const auto others =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.caller == OTHERS; });
        if (others != entries_.end()) return *others;
    }
    entries_.push_back(Entry{key, now, 0, 0, {}});
    return entries_.back();
}

bool RefusalFolder::summary_pending() const noexcept {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.folded != 0; });
}

void RefusalFolder::pass(const AuditRecord& record, TimePoint now, std::vector<AuditRecord>& out) {
    flush_due(now, out);
    if (record.event() != AuditEvent::Refused) {
        out.push_back(record);
        return;
    }
    Entry& entry = entry_for(record.caller_text(), now);
    if (entry.shown < limits_.shown) {
        ++entry.shown;
        out.push_back(record);
        return;
    }
    // With the default limits, 25 refusals within one interval write 10 and count 15 here. The
    // entry's start stays put, so steady refusals cannot put off the summary.
    ++entry.folded;
    entry.last_path = record.path();
}

}  // namespace orvane::hub
