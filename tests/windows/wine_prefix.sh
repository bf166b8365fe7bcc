# Sourced by the scripts that run cross-built programs under Wine: a private, throw-away
# prefix in a fresh folder under /tmp, removed together with its server on every exit path.
#
#   wine_prefix_create TAG   sets `work` (the folder) and WINEPREFIX; removes both at exit
#   wine_prefix_boot LOG     creates the prefix, waits until its boot has finished writing it,
#                            then keeps its server running until the end
#   wine_prefix_processes IMAGE_REGEX
#                            prints how many processes of this prefix run an image whose name
#                            matches (other suites may run the same programs in their own
#                            prefixes at the same time)
#
# Wine's background processes inherit any pipe or descriptor they are started with and keep
# it open, so every Wine command here reads nothing and writes to files, and none of them
# gets descriptor 9, where the suites hold the port lock.

wine_prefix_create() {
    work=$(mktemp -d "/tmp/orvane-wine-$1.XXXXXX")
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
    trap wine_prefix_remove EXIT
}

wine_prefix_remove() {
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1 9>&-
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1 9>&-
    rm -rf "$work"
}

# Boot first, then keep the server: the other order leaves two service managers. A program
# started before the boot has finished can find no kernel32.
wine_prefix_boot() {
    timeout 300 wineboot --init </dev/null >"$1" 2>&1 9>&-
    timeout 120 wineserver -w </dev/null >/dev/null 2>&1 9>&-
    wineserver -p </dev/null >/dev/null 2>&1 9>&-
}

# Wine shows a process's Windows command line, so a backslash precedes the image name; every
# process of a prefix carries WINEPREFIX in its environment.
wine_prefix_processes() {
    local pid count=0
    for pid in $(pgrep -f -- "\\\\$1"); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && count=$((count + 1))
    done
    echo "$count"
}
