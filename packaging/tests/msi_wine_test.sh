#!/usr/bin/env bash
# The Windows Installer package: its tables as msiinfo reads them, then installed, upgraded
# and removed with Wine's msiexec, which registers the service through Wine's service manager:
#   refused    an install whose "privs" or "sidtype" fails: rolled back (while msiexec runs,
#              sc.exe in the prefix is a stand-in that stores what a real one does for those two,
#              tests/windows/sc_stand_in.cpp)
#   install    /qn, the default account: the service registered as the tables say, running,
#              answering ping and starting the demo program
#   rebuild    a package of the same version with another executable (as a rebuild with another
#              allowed program makes): it replaces the installed one, one product, one service,
#              the new executable running
#   upgrade    a package of a higher version built from the same files, with another account:
#              one product, one service, running, under the new account
#   repair     REINSTALL=ALL with SERVICEACCOUNT=LocalSystem (a standard user may repair): none
#              of the sc.exe actions, which run as the system, runs, and neither the service's
#              account nor the one recorded for upgrades changes
#   upgrade    a third package without the property keeps the recorded account; the older
#              package then refuses to install
#   uninstall  /x: no service entry, no process, no files, no product entry
#
#   msi_wine_test.sh MSI BUILD_MSI_CMAKE WXS SERVICE_EXE README DEMO_EXE SC_STAND_IN [STRIP]
set -euo pipefail
msi=$1 build_msi=$2 wxs=$3 service_exe=$4 readme=$5 demo_exe=$(realpath "$6") sc_stand_in=$7 strip=${8:-}

source "$(dirname "$0")/../../tests/support/check.sh"
source "$(dirname "$0")/../../tests/windows/wine_prefix.sh"
name=$service_name base=$service_base

[[ -f $msi ]] || { echo "no package $msi: is wixl installed (scripts/install-deps.sh --test)?"; exit 1; }
version=$(basename "$msi" | sed -n 's/^orvane-helper-service-\([0-9.]*\)-x64\.msi$/\1/p')
[[ -n $version ]] || { echo "unexpected package name $(basename "$msi")"; exit 1; }

# --- the tables -------------------------------------------------------------------------------
table() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'; }  # rows only, tab-separated
row() { table "$1" | awk -F'\t' -v k="$2" '$1 == k'; }              # the row whose key is $2
column() { cut -d$'\t' -f"$1"; }
tab=$'\t'

check "summary: x64, English" 'x64;1033' "$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')"
check "per machine (ALLUSERS)" 1 "$(row Property ALLUSERS | column 2)"
check "product version" "$version" "$(row Property ProductVersion | column 2)"
check "upgrade code fixed" '{6d2b8a51-3c1e-4f0a-9b7e-2a4c5d6e7f80}' "$(row Property UpgradeCode | column 2)"
check "account and password reach the service registration" \
      "SERVICEACCOUNT;SERVICEPASSWORD;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED" \
      "$(row Property SecureCustomProperties | column 2)"
check "the password is kept out of the log" SERVICEPASSWORD "$(row Property MsiHiddenProperties | column 2)"
check "the account is an administrator's property" "SERVICEACCOUNT;SERVICEPASSWORD" "$(row Property AdminProperties | column 2)"
# On maintenance (Installed) the recorded account, whatever the command line gives.
check "the account on install, upgrade and maintenance" \
      "AccountFromRecord=RECORDEDSERVICEACCOUNT AND (Installed OR NOT SERVICEACCOUNT) AccountDefault=NOT SERVICEACCOUNT OR (Installed AND NOT RECORDEDSERVICEACCOUNT)" \
      "$(table InstallExecuteSequence | awk -F'\t' '$1 ~ /^Account/ {print $3 "\t" $1 "=" $2}' | sort -n | cut -f2 | paste -sd' ')"
check "installed under Program Files" "INSTALLDIR${tab}ProgramFiles64Folder${tab}Orvane Helper Service" \
      "$(row Directory INSTALLDIR)"
check "files" "README.md orvane-helper-service.exe" "$(table File | column 3 | sort | paste -sd' ')"
# Name, DisplayName, own process (0x10), automatic (2), normal errors (1), no group, no
# dependencies, account, password, no arguments.
check "ServiceInstall" "$name${tab}Orvane Helper Service${tab}16${tab}2${tab}1${tab}${tab}${tab}[SERVICEACCOUNT]${tab}[SERVICEPASSWORD]${tab}" \
      "$(row ServiceInstall Service | cut -d$'\t' -f2-11)"
# Events: start at install (1), stop at install (2) and uninstall (32), delete at uninstall
# (128); wait for each.
check "the audit trail's Event Log source: message file and types" \
      "2${tab}SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$name${tab}EventMessageFile${tab}[#ServiceExe] 2${tab}SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$name${tab}TypesSupported${tab}#7" \
      "$(table Registry | grep EventLog | cut -d$'\t' -f2-5 | sort | paste -sd' ')"
check "ServiceControl" "$name${tab}163${tab}${tab}1" "$(row ServiceControl Service | cut -d$'\t' -f2-5)"
check "default account: the service's own virtual account" "51${tab}SERVICEACCOUNT${tab}NT SERVICE\\$name" \
      "$(row CustomAction AccountDefault | cut -d$'\t' -f2-4)"
# Older versions and this one (0x200: maximum inclusive) are removed (migrate features, 1);
# newer ones only detected (2), and a launch condition then refuses.
check "Upgrade: older versions and this one" "${tab}${version}${tab}${tab}513${tab}${tab}WIX_UPGRADE_DETECTED" \
      "$(table Upgrade | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED"' | cut -d$'\t' -f2-)"
check "Upgrade: newer versions" "${version}${tab}${tab}${tab}2${tab}${tab}WIX_DOWNGRADE_DETECTED" \
      "$(table Upgrade | awk -F'\t' '$7 == "WIX_DOWNGRADE_DETECTED"' | cut -d$'\t' -f2-)"
check "a newer version refuses the older" "NOT WIX_DOWNGRADE_DETECTED" "$(table LaunchCondition | column 1)"
# What the executable allows, without running it: a property, and its version resource, which
# also gives the File table the version.
demo_sha256=$(sha256sum "$demo_exe" | cut -d' ' -f1)
check "the allowed program: properties" "$demo_sha256 $(stat -c %s "$demo_exe")" \
      "$(row Property AllowedProgramSha256 | column 2) $(row Property AllowedProgramSize | column 2)"
check "the executable's version in the File table" "$version.0" "$(row File ServiceExe | column 5)"
check "ProductCode and PackageCode derived, not drawn: a name-based UUID (version 5)" "5 5" \
      "$(row Property ProductCode | column 2 | cut -c16) $(msiinfo suminfo "$msi" | sed -n 's/^Revision number (UUID): {.\{14\}\(.\).*/\1/p')"
# Deferred (0x400), as the system (0x800), exit code checked: sc.exe with its own grammar.
check "image path quoted by sc.exe (0x40: where sc.exe knows it)" "3186${tab}SCEXE${tab}config $name binPath= \"\\\"[#ServiceExe]\\\"\"" \
      "$(row CustomAction QuoteImagePath | cut -d$'\t' -f2-4)"
check "recovery actions by sc.exe" "3122${tab}SCEXE${tab}failure $name reset= 86400 actions= restart/5000/restart/5000/restart/60000" \
      "$(row CustomAction RecoveryActions | cut -d$'\t' -f2-4)"
check "non-zero exit counts as failure (0x40: where sc.exe knows it)" "3186${tab}SCEXE${tab}failureflag $name 1" \
      "$(row CustomAction RecoveryOnNonZeroExit | cut -d$'\t' -f2-4)"
check "required privileges by sc.exe, exit code checked" "3122${tab}SCEXE${tab}privs $name SeChangeNotifyPrivilege" \
      "$(row CustomAction RequiredPrivileges | cut -d$'\t' -f2-4)"
check "a SID of its own by sc.exe, exit code checked" "3122${tab}SCEXE${tab}sidtype $name unrestricted" \
      "$(row CustomAction ServiceSidType | cut -d$'\t' -f2-4)"
# The sc.exe actions run as the system: on an install or an upgrade (a new product code each
# time), never on a repair, which a standard user may start.
check "sc.exe actions on install and upgrade only" \
      "QuoteImagePath=NOT Installed RecoveryActions=NOT Installed RecoveryOnNonZeroExit=NOT Installed RequiredPrivileges=NOT Installed ServiceSidType=NOT Installed" \
      "$(table InstallExecuteSequence | awk -F'\t' '$1 ~ /^(QuoteImagePath|Recovery|RequiredPrivileges|ServiceSidType)/ {print $3 "\t" $1 "=" $2}' | sort -n | cut -f2 | paste -sd' ')"
check "sc.exe from the 64-bit system folder" '[System64Folder]sc.exe' "$(row CustomAction ScExePath | column 4)"
# The old version goes before anything is installed; the path is quoted and recovery set
# between the service's registration and its start.
sequence=$(table InstallExecuteSequence | sort -t$'\t' -k3,3n | column 1 |
           grep -xE 'InstallValidate|RemoveExistingProducts|InstallInitialize|InstallServices|QuoteImagePath|RecoveryActions|RecoveryOnNonZeroExit|RequiredPrivileges|ServiceSidType|StartServices|InstallFinalize' | paste -sd' ')
check "execute sequence" "InstallValidate RemoveExistingProducts InstallInitialize InstallServices QuoteImagePath RecoveryActions RecoveryOnNonZeroExit RequiredPrivileges ServiceSidType StartServices InstallFinalize" "$sequence"

# --- under Wine -------------------------------------------------------------------------------
wine_take_port_lock
wine_prefix_create msi

# Two more packages of higher versions, from the same files.
IFS=. read -r major minor patch <<<"$version"
for step in 1 2; do
    v="$major.$minor.$((patch + step))"
    cmake -DWXS="$wxs" -DVERSION="$v" -DSERVICE_EXE="$service_exe" -DREADME="$readme" -DSTRIP="$strip" \
          -DOUTPUT="$work/orvane-helper-service-$v-x64.msi" -P "$build_msi" >"$work/build-$v.log" 2>&1 ||
        { cat "$work/build-$v.log"; exit 1; }
done
# A rebuild of the same version with another executable: the service's own with a few bytes
# appended (Windows ignores data past the last section), not stripped, so that they stay.
mkdir "$work/rebuild"
rebuilt_exe="$work/rebuild/orvane-helper-service.exe"
cp "$service_exe" "$rebuilt_exe"
printf 'rebuilt' >>"$rebuilt_exe"
msi_rebuilt="$work/rebuild/orvane-helper-service-$version-x64.msi"
cmake -DWXS="$wxs" -DVERSION="$version" -DSERVICE_EXE="$rebuilt_exe" -DREADME="$readme" \
      -DOUTPUT="$msi_rebuilt" -P "$build_msi" >"$work/build-rebuild.log" 2>&1 || { cat "$work/build-rebuild.log"; exit 1; }
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}'; }
check "rebuild: another ProductCode" yes "$([[ $(product_code "$msi_rebuilt") != "$(product_code "$msi")" ]] && echo yes)"
msi2="$work/orvane-helper-service-$major.$minor.$((patch + 1))-x64.msi"
msi3="$work/orvane-helper-service-$major.$minor.$((patch + 2))-x64.msi"

# While msiexec runs, sc.exe is the stand-in; Wine's own is put back for the test's queries.
sc_exe() { cp "$1" "$WINEPREFIX/drive_c/windows/system32/sc.exe"; }
msiexec() {  # msiexec /i|/x PACKAGE [PROPERTY=VALUE...]; sets rc, keeps a verbose log in msiexec_log
    local op=$1 package=$2; shift 2
    msiexec_log="$work/msiexec-$((wine_calls + 1)).log"
    sc_exe "$sc_stand_in"
    wine_run 300 msiexec "$op" "Z:${package//\//\\}" /qn /l*v "Z:${msiexec_log//\//\\}" "$@"
    sc_exe "$work/wine-sc.exe"
}
msiexec_log_tail() { tail -40 "$msiexec_log" | tr -d '\r'; }
# Before a service starts, no earlier connection may hold the port (a listener, which the
# upgrade stops first, aside).
wait_port_free() { wait_port_unused --listener-ok || exit 1; }
reg_value() { service_reg_value "$@"; }
count_processes() { wine_prefix_processes "$1"; }
# The product entries Windows Installer keeps (what Programs and Features lists).
products() {
    wine_run 60 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s
    awk '/^HKEY/ {key = $0} /DisplayName .*Orvane Helper Service/ {print key}' <<<"$out" | while read -r k; do
        wine_run 60 reg query "$k" /v DisplayVersion
        sed -n 's/^ *DisplayVersion *REG_SZ *//p' <<<"$out"
    done | paste -sd' '
}
# Wine's sc.exe lists no services: the service manager's keys are read instead.
services_of_executable() {
    wine_run 60 reg query 'HKLM\System\CurrentControlSet\Services' /s
    grep -ciE '^ *ImagePath +REG_[A-Z_]+ +"?C:\\Program Files\\Orvane Helper Service\\orvane-helper-service\.exe' <<<"$out"
}
ping_body() { curl -s -m 5 "$base/ping"; }
start_demo() {  # start_demo ARG: the status of the start request
    local json
    json=$(/usr/bin/python3 -c 'import json,sys; print(json.dumps({"path": sys.argv[1], "arg": sys.argv[2]}))' \
           "$demo_win" "$1")
    curl -s -m 20 -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' --data-binary "$json" "$base/start" || true
}
logs_have() { [[ $(curl -s -m 5 "$base/logs" || true) == *"$1"* ]]; }
service_runs() {  # service_runs WHEN: registered, one process, answering, launching
    check "$1: one service process" 1 "$(count_processes 'orvane-helper-service\.exe')"
    wait_until 30 port_answers || { fail "$1: the service answers"; return; }
    check "$1: ping answers the allowed digest" "$(sha256sum "$demo_exe" | cut -d' ' -f1)" "$(ping_body)"
    check "$1: the demo program starts" 200 "$(start_demo "$1")"
    wait_until 15 logs_have "argument (hex) $(printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n')" ||
        fail "$1: the demo program's line in the logs"
    curl -s -m 10 -o /dev/null -X POST "$base/stop" || true
    wait_until 10 wine_prefix_processes_are 0 'orvane-demo-program\.exe' || fail "$1: stop ended the demo program"
}

wine_prefix_boot "$work/boot.log"
folder="$WINEPREFIX/drive_c/Program Files/Orvane Helper Service"
# The service refuses a program below a folder others may change, and Wine shows /tmp (mode
# 1777), where the prefix and perhaps the build folder are, as one: the demo runs from C:.
mkdir -p "$WINEPREFIX/drive_c/msi-demo"
cp "$demo_exe" "$WINEPREFIX/drive_c/msi-demo/orvane-demo-program.exe"
demo_win='C:\msi-demo\orvane-demo-program.exe'

# The stand-in for sc.exe loads as itself, Wine's own file (a stub) as Wine's built-in.
cp "$WINEPREFIX/drive_c/windows/system32/sc.exe" "$work/wine-sc.exe"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=n,b"
wine_run 60 reg add 'HKCU\Software\Wine\DllOverrides' /v sc.exe /d native,builtin /f
touch "$WINEPREFIX/drive_c/sc-fail-probe"
sc_exe "$sc_stand_in"
check "sc.exe is the stand-in while msiexec runs" 5 "$(wine_run 60 sc probe "$name"; echo "$rc")"
sc_exe "$work/wine-sc.exe"
check "and Wine's own for the queries" 1 "$(wine_run 60 sc probe "$name"; echo "$rc")"
rm "$WINEPREFIX/drive_c/sc-fail-probe"

# Without the token's limits the service would run with its account's full token: an install
# whose privs or sidtype fails is rolled back.
for command in privs sidtype; do
    touch "$WINEPREFIX/drive_c/sc-fail-$command"
    wait_port_free
    msiexec /i "$msi"
    # (Windows answers 1603; Wine's msiexec the low byte of 1627, ERROR_FUNCTION_FAILED.)
    check "refused when sc.exe $command fails" refused "$( ((rc != 0)) && echo refused || echo "exit 0")" msiexec_log_tail
    check "refused when sc.exe $command fails: no product" "" "$(products)"
    check "refused when sc.exe $command fails: no service entry" yes "$(service_not_registered && echo yes)"
    rm "$WINEPREFIX/drive_c/sc-fail-$command"
done

wait_port_free
msiexec /i "$msi"
check "install: msiexec" 0 "$rc" msiexec_log_tail
check "install: own process (0x10)" 0x10 "$(reg_value Type)"
check "install: automatic start (0x2)" 0x2 "$(reg_value Start)"
check "install: the service's own virtual account by default" "NT SERVICE\\$name" "$(reg_value ObjectName)"
check "install: required privileges as stored" SeChangeNotifyPrivilege "$(reg_value RequiredPrivileges)"
check "install: SID type as stored (unrestricted)" 0x1 "$(reg_value ServiceSidType)"
sc_actions_in() { grep -cE 'Action (start|ended) .*(QuoteImagePath|RecoveryActions|RecoveryOnNonZeroExit|RequiredPrivileges|ServiceSidType)' "$1" || true; }
echo "# sc.exe action lines in the install log: $(sc_actions_in "$msiexec_log")"
# Wine's installer writes the path unquoted and its sc.exe cannot quote it: only the path.
check "install: image path" 'C:\Program Files\Orvane Helper Service\orvane-helper-service.exe' "$(reg_value ImagePath | tr -d '"')"
check "install: files" "README.md orvane-helper-service.exe" "$(ls "$folder" 2>/dev/null | paste -sd' ')"
check "install: the product" "$version" "$(products)"
check "install: running" RUNNING "$(service_state)"
service_runs install

wait_port_free
msiexec /i "$msi_rebuilt"
check "rebuild of the same version: msiexec" 0 "$rc" msiexec_log_tail
check "rebuild: one product, the same version" "$version" "$(products)"
check "rebuild: one service entry runs the executable" 1 "$(services_of_executable)"
check "rebuild: the new executable installed" yes "$(cmp -s "$rebuilt_exe" "$folder/orvane-helper-service.exe" && echo yes)"
service_runs rebuild

wait_port_free
msiexec /i "$msi2" 'SERVICEACCOUNT=NT AUTHORITY\NetworkService'
check "upgrade: msiexec" 0 "$rc" msiexec_log_tail
check "upgrade: one product, the new version" "$major.$minor.$((patch + 1))" "$(products)"
check "upgrade: one service entry runs the executable" 1 "$(services_of_executable)"
check "upgrade: the account given" 'NT AUTHORITY\NetworkService' "$(reg_value ObjectName)"
service_runs upgrade
# The account the next upgrade registers the service with.
recorded_account() {
    wine_run 60 reg query 'HKLM\Software\Orvane Helper Service' /v ServiceAccount
    sed -n 's/^ *ServiceAccount *REG_SZ *//p' <<<"$out"
}
check "upgrade: the account recorded" 'NT AUTHORITY\NetworkService' "$(recorded_account)"

# A repair, which a standard user may start, asking for another account: it runs none of the
# sc.exe actions, and the account stays, in the service and in the record.
upgrade_log=$msiexec_log
# (REINSTALL on the installed package: Wine's msiexec /f does not find the product by package.)
msiexec /i "$msi2" REINSTALL=ALL REINSTALLMODE=omus SERVICEACCOUNT=LocalSystem
check "repair: msiexec" 0 "$rc" msiexec_log_tail
echo "# sc.exe action lines: upgrade log $(sc_actions_in "$upgrade_log"), repair log $(sc_actions_in "$msiexec_log")"
check "repair: no sc.exe action runs" 0 "$(sc_actions_in "$msiexec_log")"
check "repair: the service's account unchanged" 'NT AUTHORITY\NetworkService' "$(reg_value ObjectName)"
check "repair: the account recorded for upgrades unchanged" 'NT AUTHORITY\NetworkService' "$(recorded_account)"
wait_until 30 port_answers || fail "repair: the service answers"

wait_port_free
msiexec /i "$msi3"
check "second upgrade: msiexec" 0 "$rc" msiexec_log_tail
check "second upgrade: the recorded account kept" 'NT AUTHORITY\NetworkService' "$(reg_value ObjectName)"
check "second upgrade: one product" "$major.$minor.$((patch + 2))" "$(products)"
wait_until 30 port_answers || fail "second upgrade: the service answers"

msiexec /i "$msi"
# Wine's msiexec exits with the low byte of the installer's result: 1603 & 0xff.
check "downgrade: refused (1603)" 1603 "$(((rc & 0xff) == (1603 & 0xff) ? 1603 : rc))"
check "downgrade: the newer product stays" "$major.$minor.$((patch + 2))" "$(products)"

msiexec /x "$msi3"
check "uninstall: msiexec" 0 "$rc" msiexec_log_tail
wait_until 30 port_closed || fail "uninstall: the port closes"
check "uninstall: no service entry" yes "$(service_not_registered && echo yes)"
check "uninstall: sc query knows no such service" "" "$(service_state)"
check "uninstall: no service entry runs the executable" 0 "$(services_of_executable)"
check "uninstall: no service process" 0 "$(count_processes 'orvane-helper-service\.exe')"
check "uninstall: no files" no "$([[ -e $folder ]] && echo yes || echo no)"
check "uninstall: no product" "" "$(products)"

((failures == 0))
