/*
 * Maps each refusal reason to the fixed text the audit record carries; a value matching no case
 * reads as "unreadable", like the reason for other failures.
 */
#include "refusal_reason.hpp"

namespace orvane::hub {

std::string_view refusal_reason_name(RefusalReason reason) noexcept {
    switch (reason) {
        case RefusalReason::DigestMismatch: return "digest-mismatch";
        case RefusalReason::WrongSize: return "size";
        case RefusalReason::NotRegularFile: return "not-regular-file";
        case RefusalReason::NotFound: return "not-found";
        case RefusalReason::NotLocal: return "not-local";
        case RefusalReason::Unreadable: return "unreadable";
    }
    return "unreadable";
}

}  // namespace orvane::hub
