// The journal's native form of an audit record: one "NAME=value" entry per journal field.
// Pure: the posix sink (posix/audit_sink.cpp) sends them with sd_journal_sendv.
//
//   MESSAGE=audit: <the record as the text line writes it, stamp included>
//   PRIORITY=<the record's syslog priority>
//   MESSAGE_ID=<the event's id in the message catalog, 32 hex digits>
//   SYSLOG_IDENTIFIER=<identifier>
//   ORVANE_<KEY>=<value>   for every field, "event" and the stamp's "seq" and "instance"
//                          included, the value as the line shows it (audit_value)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit_record.hpp"

namespace orvane::hub {

// The event's MESSAGE_ID (packaging/linux/orvane-helper-service.catalog explains each; keep
// them in step). Fixed for ever: operators and the catalog select records by it.
std::string_view audit_message_id(AuditEvent event) noexcept;

// "ORVANE_" + the key in capitals, every character that is not a letter or digit as '_'.
std::string journal_field_name(std::string_view key);

std::vector<std::string> journal_fields(const AuditRecord& record, std::string_view identifier);

}  // namespace orvane::hub
