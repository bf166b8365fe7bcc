#!/usr/bin/env bash
# install.ps1 and uninstall.ps1. Wine has no PowerShell, so the scripts are checked in two
# halves: what only Windows can run (sc.exe failure actions, names the scripts rely on) is
# checked in the text, and the registration the scripts make is replayed with Wine's sc.exe
# against the cross-built service installed in a folder whose name has spaces:
#   install:   create (own process, automatic, NT SERVICE\OrvaneHelperService, quoted path),
#              description, required privileges and SID type (what Wine stores), start
#   uninstall: delete, then stop; the service goes once its process has ended
#
#   windows_scripts_wine_test.sh SERVICE_EXE INSTALL_PS1 UNINSTALL_PS1
set -euo pipefail
service_exe=$(realpath "$1") install_ps1=$2 uninstall_ps1=$3

source "$(dirname "$0")/../../tests/support/check.sh"
source "$(dirname "$0")/../../tests/windows/wine_prefix.sh"
name=$service_name
matches() { grep -Eq -- "$2" "$1" && echo yes || echo no; }

# --- the scripts' text ------------------------------------------------------------------------
for script in "$install_ps1" "$uninstall_ps1"; do
    # Windows PowerShell reads a script without a byte-order mark in the ANSI code page.
    check "$(basename "$script"): ASCII only" "" "$(grep -nP '[^\x00-\x7f]' "$script")"
    check "$(basename "$script"): names the service" yes "$(matches "$script" "^\\\$Name = '$name'\$")"
done
check "install.ps1 runs the executable beside it" yes \
      "$(matches "$install_ps1" "Join-Path \\\$PSScriptRoot '$(basename "$service_exe")'")"
check "install.ps1: the service's own virtual account unless told otherwise" yes \
      "$(matches "$install_ps1" "\\[string\\]\\\$Account = 'NT SERVICE\\\\$name'")"
check "install.ps1: LocalSystem and the virtual account without a password" yes \
      "$(matches "$install_ps1" "^if \\(\\\$Account -ne 'LocalSystem' -and -not \\\$virtual\\) \\{")"
check "install.ps1: the virtual account given once the service exists" yes \
      "$(matches "$install_ps1" "^    sc\\.exe config \\\$Name obj= \\\$Account ")"
# The folder and the executable are checked before anything is registered.
# So is every folder above them, the drive's root with its own rights.
check "install.ps1: refuses a folder, an executable or a folder above them others may change, before registering" \
      "Assert-OnlyTrustedMayChange \$PSScriptRoot|Assert-OnlyTrustedMayChange \$exe|\$above: Assert-OnlyTrustedMayChange \$_.FullName|\$above: Assert-OnlyTrustedMayChange \$_.FullName \$rootChangeRights|New-Service @service" \
      "$(grep -E '^(Assert-OnlyTrustedMayChange|New-Service|\$above \|) ' "$install_ps1" |
         sed -E 's/^(\$above) \|.*\{ (Assert[^}]*[^ }]) *\}$/\1: \2/; s/ *\|.*//' | paste -sd'|')"
check "install.ps1: the folders above reach the drive's root" yes \
      "$(matches "$install_ps1" '^for \(\$folder = \(Get-Item -LiteralPath \$PSScriptRoot\)\.Parent; \$folder; \$folder = \$folder\.Parent\)')"
check "install.ps1: the rights refused at a drive's root" \
      '$rootChangeRights = 0x40 -bor 0x40000 -bor 0x80000 -bor 0x10000000 -bor 0x40000000' \
      "$(grep '^\$rootChangeRights = ' "$install_ps1")"
# Trusted writers: the service's own SID, never LocalService or NetworkService.
check "install.ps1: LocalService and NetworkService are never trusted writers" yes \
      "$(matches "$install_ps1" "^if \(@\('S-1-5-19', 'S-1-5-20'\) -notcontains \\\$accountSid\) ")"
# The SID install.ps1 computes for NT SERVICE\<name>, computed here the same way, must be
# TrustedInstaller's for that name.
ti_sid=$(/usr/bin/python3 -c '
import hashlib, struct
d = hashlib.sha1("TrustedInstaller".upper().encode("utf-16-le")).digest()
print("S-1-5-80-" + "-".join(str(x) for x in struct.unpack("<5I", d)))')
check "the service SID rule gives TrustedInstaller's SID" "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464" "$ti_sid"
check "install.ps1: computes the service SID by that rule" yes \
      "$(matches "$install_ps1" "ComputeHash\(\[System.Text.Encoding\]::Unicode.GetBytes\(\\\$ServiceName.ToUpperInvariant\(\)\)\)")"
# The token's limits, set before the start; a failure removes the registration again.
check "install.ps1: required privileges, SID type, then the start" \
      "sc.exe privs \$Name SeChangeNotifyPrivilege|sc.exe sidtype \$Name unrestricted|Start-Service -Name \$Name" \
      "$(grep -E '^(sc\.exe (privs|sidtype)|Start-Service) ' "$install_ps1" | sed 's/ *|.*//' | paste -sd'|')"
check "install.ps1: the change rights of the launch check" \
      '$changeRights = 0x2 -bor 0x4 -bor 0x40 -bor 0x10000 -bor 0x40000 -bor 0x80000 -bor 0x10000000 -bor 0x40000000' \
      "$(grep '^\$changeRights = ' "$install_ps1")"
check "install.ps1: automatic start" yes "$(matches "$install_ps1" "StartupType += 'Automatic'")"
# sc.exe's grammar: reset= SECONDS actions= ACTION/MS[/ACTION/MS...], ACTION restart|run|reboot
actions=$(sed -n 's/^sc\.exe failure \$Name \(.*\) | Out-Null$/\1/p' "$install_ps1")
check "install.ps1: restart on failure, in sc.exe's syntax" yes \
      "$([[ $actions =~ ^reset=\ [0-9]+\ actions=\ restart/[0-9]+(/(restart|run|reboot)/[0-9]+)*$ ]] && echo yes)"
check "install.ps1: a non-zero exit code counts as a failure" yes "$(matches "$install_ps1" '^sc\.exe failureflag \$Name 1 ')"
check "uninstall.ps1: deletes before it stops" "delete stop" \
      "$(grep -oE '^sc\.exe (delete|stop)' "$uninstall_ps1" | cut -d' ' -f2 | paste -sd' ')"
event_key='HKLM:\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\\$Name'
check "install.ps1: the Event Log source, its messages in the executable" "yes yes" \
      "$(matches "$install_ps1" '^\$eventSource = "'"$event_key"'"$') $(matches "$install_ps1" '-Name EventMessageFile -PropertyType ExpandString -Value \$exe ')"
check "uninstall.ps1: removes the Event Log source" yes \
      "$(matches "$uninstall_ps1" '^Remove-Item -Path "'"$event_key"'" -Recurse ')"

# --- the registration, replayed under Wine ----------------------------------------------------
wine_take_port_lock
wine_prefix_create install

wine_prefix_boot "$work/boot.log"

folder="$WINEPREFIX/drive_c/Program Files/Orvane Helper"
mkdir -p "$folder" && cp "$service_exe" "$folder/"
image="\"C:\\Program Files\\Orvane Helper\\$(basename "$service_exe")\""

wine_run 60 sc create "$name" binPath= "$image" type= own start= auto obj= "NT SERVICE\\$name" DisplayName= "Orvane Helper Service"
check "create" 0 "$rc"
wine_run 60 sc description "$name" "Launches one allow-listed program on behalf of local programs (127.0.0.1:47890)."
check "description" 0 "$rc"
check "registered as an own process (0x10)" 0x10 "$(service_reg_value Type)"
check "started automatically (0x2)" 0x2 "$(service_reg_value Start)"
check "runs as its own virtual account" "NT SERVICE\\$name" "$(service_reg_value ObjectName)"
# Wine's sc.exe knows neither command, and its service manager takes neither setting
# (ERROR_INVALID_LEVEL): what it stores is printed, and must be right where it stores anything.
wine_run 60 sc privs "$name" SeChangeNotifyPrivilege
echo "# sc privs under Wine: exit $rc"
wine_run 60 sc sidtype "$name" unrestricted
echo "# sc sidtype under Wine: exit $rc"
privs=$(service_reg_value RequiredPrivileges) sidtype=$(service_reg_value ServiceSidType)
echo "# Wine stores RequiredPrivileges '${privs:-none}', ServiceSidType '${sidtype:-none}'"
[[ -z $privs || $privs == SeChangeNotifyPrivilege ]] && pass "required privileges as stored" || fail "required privileges as stored: $privs"
[[ -z $sidtype || $sidtype == 0x1 ]] && pass "SID type as stored" || fail "SID type as stored: $sidtype"
check "image path quoted" "$image" "$(service_reg_value ImagePath)"

wait_port_unused
wine_run 60 sc start "$name"
check "start" 0 "$rc"
if wait_until 30 port_answers; then pass "the service answers on $service_base"; else fail "the service answers"; fi

wine_run 60 sc delete "$name"
check "uninstall: delete while running" 0 "$rc"
wine_run 60 sc stop "$name"
check "uninstall: stop after delete" 0 "$rc"
wait_until 30 port_closed || fail "the port closes"
wait_until 30 service_not_registered || fail "the service is gone once stopped"
# Only this prefix's: other suites may run the same service in their own prefixes meanwhile.
wait_until 30 wine_prefix_processes_are 0 'orvane-helper-service\.exe' || fail "no service process left"

((failures == 0))
