#!/usr/bin/env bash
# What the Event Log gets from the audit sink under Wine. Wine's Event Log keeps nothing to
# read back (OpenEventLog and ReadEventLog are stubs there), but its ReportEventW logs each
# insertion string it is given on the "eventlog" debug channel: the record's text first, then
# one string per field, in order. The unit test that reads events back on Windows writes the
# event; this reads its strings from that channel.
#
#   event_log_strings_wine.sh UNIT_TESTS_EXE
set -euo pipefail
exe=$1
source "$(dirname "$0")/wine_prefix.sh"
source "$(dirname "$0")/../support/check.sh"
wine_prefix_create eventlog
wine_prefix_boot "$work/boot.log"
status=0
WINEDEBUG=-all,warn+eventlog timeout 300 wine "$exe" --gtest_filter=WindowsAuditSink.EachFieldIsReadBackFromTheEventLog \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
check "the test that writes the event" 0 "$status" cat "$work/out"
# The strings as Wine shows them: C-escaped, so a backslash of the text is doubled again.
expected='"event=refused path=\"C:\\\\audit test\\\\PID-\\x25.exe\" reason=size caller_pid=7720 caller_user=\"HOST\\\\eve\" peer=unknown seq=41 instance=4412-20261215T160513Z"
"event=refused"
"path=\"C:\\\\audit test\\\\PID-\\x25.exe\""
"reason=size"
"caller_pid=7720"
"caller_user=\"HOST\\\\eve\""
"peer=unknown"
"seq=41"
"instance=4412-20261215T160513Z"'
check "each field in the event's strings, after the whole text" "$expected" \
      "$(tr -d '\r' <"$work/err" | sed -n 's/^[0-9a-f]*:warn:eventlog:ReportEventW L//p' | sed 's/test\\\\\\\\[0-9]*-/test\\\\\\\\PID-/')"
((failures == 0))
