# The account the service (and so the launched program) runs as, checked before anything is
# changed. Shared by preinst and postinst, inserted where @ORVANE_SERVICE_USER_CHECK@ stands.
#
# check_service_user NAME: returns when NAME may be the service's user, or an account of that
# name may be created for it; otherwise prints why and exits 1. Refused: a name that is not a
# plain system user name, uid 0 (it would run every caller's request as root), the overflow
# account nobody (uid 65534, shared by every service that uses it: each could signal and trace
# the launched program), and an existing account with a login shell (a person's, whose files
# the launched program could then change) unless ORVANE_SERVICE_USER_ALLOW_LOGIN=yes.
check_service_user() {
    _name=$1
    case $_name in
        '' | *[!a-z0-9_-]* | [!a-z_]*)
            _refuse_user "'$_name' is not a plain user name (lowercase letters, digits, '_' and '-', not starting with a digit or '-')" ;;
    esac
    [ "${#_name}" -le 32 ] || _refuse_user "'$_name' is longer than 32 characters"
    [ "$_name" != nobody ] || _refuse_user "'nobody' is shared by other services, which could then signal and trace the launched program"
    _entry=$(getent passwd "$_name") || return 0  # created by postinst, as a system user
    _uid=$(echo "$_entry" | cut -d: -f3)
    _shell=$(echo "$_entry" | cut -d: -f7)
    [ "$_uid" != 0 ] || _refuse_user "'$_name' has uid 0: every caller could have the allowed program run as root"
    [ "$_uid" != 65534 ] || _refuse_user "'$_name' has uid 65534 (nobody's), which other services share"
    case ${_shell##*/} in
        nologin | false) ;;
        *)
            [ "${ORVANE_SERVICE_USER_ALLOW_LOGIN:-}" = yes ] ||
                _refuse_user "'$_name' has the login shell '${_shell:-/bin/sh}': the launched program could change that account's files; choose a system user, or set ORVANE_SERVICE_USER_ALLOW_LOGIN=yes to use it anyway" ;;
    esac
}

_refuse_user() {
    echo "orvane-helper-service: refused service user: $1." >&2
    echo "orvane-helper-service: the service's user was left as it was; name another with ORVANE_SERVICE_USER=<name> (unset: $default_user) and install again." >&2
    exit 1
}

# The user the service is to run as: ORVANE_SERVICE_USER when set, else the one an earlier
# install recorded in the drop-in, else the default.
chosen_service_user() {
    _chosen=${ORVANE_SERVICE_USER:-}
    if [ -z "$_chosen" ]; then
        _chosen=$(sed -n 's/^User=//p' "$DPKG_ROOT$dropin" 2>/dev/null || true)
        _chosen=${_chosen:-$default_user}
    fi
    echo "$_chosen"
}
