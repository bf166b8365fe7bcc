<#
.SYNOPSIS
    Stops and removes OrvaneHelperService. Run from an elevated PowerShell: .\uninstall.ps1
.DESCRIPTION
    A program the service launched keeps running; stop it first through the service's stop
    route if it should end too.
#>
$ErrorActionPreference = 'Stop'
$Name = 'OrvaneHelperService'

if (-not (Get-Service -Name $Name -ErrorAction SilentlyContinue)) {
    Write-Output "$Name is not installed"
    return
}

# Deleted first, so that nothing (a recovery action, another administrator) can start it again
# between the stop and the removal. A service marked for deletion goes once its process has ended.
sc.exe delete $Name | Out-Null
if ($LASTEXITCODE -ne 0) { throw "sc.exe delete exited with $LASTEXITCODE" }
sc.exe stop $Name | Out-Null  # 1062: it was not running

$deadline = (Get-Date).AddSeconds(30)
while (Get-Service -Name $Name -ErrorAction SilentlyContinue) {
    if ((Get-Date) -gt $deadline) {
        throw "$Name is marked for deletion but still registered; close the Services console"
    }
    Start-Sleep -Milliseconds 250
}
# The audit trail's Event Log source. Events already logged stay in the log; without the source
# the viewer shows their text as the event's inserted string.
Remove-Item -Path "HKLM:\SYSTEM\CurrentControlSet\Services\EventLog\Application\$Name" -Recurse -ErrorAction SilentlyContinue
Write-Output "$Name removed"
