# Sourced by the scripts that install and run the service in a fresh Wine prefix of their own.
#
# settle_wine_prefix: keeps the prefix's Wine server up and waits until Wine's own services have
# settled. The first program of a prefix makes Wine start its services, and Wine may hand a start
# still pending to the next service process, which then fails to register its handler (Windows
# never does this). Without a server kept up, every wine command after a pause boots the prefix
# anew, which restarts the automatic service behind a stop request. `wineserver -p` keeps a server
# only when it starts it itself, so it first waits for any server still ending (as one does for a
# few seconds after any wine command). Call it while no program of the prefix runs; uses
# WINEPREFIX. Returns 1, after a line on standard error, when the server cannot be kept up.
settle_wine_prefix() {
    wineserver -w 2>/dev/null
    wineserver -p || { echo "could not keep the Wine server of $WINEPREFIX up" >&2; return 1; }
    local previous="" current
    for _ in $(seq 1 40); do
        current=$(wine reg query 'HKLM\System\CurrentControlSet\Control\ServiceCurrent' 2>/dev/null | tr -d '\r')
        [ -n "$current" ] && [ "$current" = "$previous" ] && return 0
        previous=$current
        sleep 0.5
    done
    return 0
}
