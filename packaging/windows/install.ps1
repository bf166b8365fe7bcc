<#
.SYNOPSIS
    Registers and starts OrvaneHelperService from the folder this script is in.
.DESCRIPTION
    An own-process service, started automatically at boot, restarted by the Service Control
    Manager when it fails. Run from an elevated PowerShell:
        .\install.ps1                                  # as NT SERVICE\OrvaneHelperService
        .\install.ps1 -Account 'NT AUTHORITY\LocalService'
        .\install.ps1 -Account LocalSystem             # full control of the machine: see README
        .\install.ps1 -Account 'HOST\svc-orvane' -Password (Read-Host -AsSecureString)
    The program the service launches runs under this same account. The default is the
    service's own virtual account: no password, and a SID that no other service shares.
    Whatever the account, the service's token holds only the privileges listed below and a
    SID of the service's own.

    The folder this script is in, the service executable and every folder above them must be
    changeable only by SYSTEM, Administrators, TrustedInstaller and the service's own account:
    anyone else who could write there, or rename a folder on the way, could replace the service
    or put DLLs beside it. Unpack under Program Files.
#>
param(
    [string]$Account = 'NT SERVICE\OrvaneHelperService',
    [securestring]$Password
)
$ErrorActionPreference = 'Stop'

$Name = 'OrvaneHelperService'
$exe = Join-Path $PSScriptRoot 'orvane-helper-service.exe'

if (-not (Test-Path -LiteralPath $exe -PathType Leaf)) { throw "$exe not found" }
if (Get-Service -Name $Name -ErrorAction SilentlyContinue) {
    throw "$Name is already installed; run uninstall.ps1 first"
}

# Who may change the folder and the executable: the same rule the service applies to the
# program it launches. Write data or add file, append data or add subfolder, delete child,
# delete, change permissions, take ownership, generic write, generic all. At a drive's root,
# where ordinary users may add folders, only delete child, change permissions, take
# ownership, generic write and generic all.
# NT SERVICE\<name>: S-1-5-80 and the SHA-1 digest of the name in capitals (UTF-16LE) as five
# little-endian numbers. Computed: the name translates only once the service exists.
function Get-ServiceSid([string]$ServiceName) {
    $sha1 = [System.Security.Cryptography.SHA1]::Create()
    $digest = $sha1.ComputeHash([System.Text.Encoding]::Unicode.GetBytes($ServiceName.ToUpperInvariant()))
    'S-1-5-80-' + ((0..4 | ForEach-Object { [BitConverter]::ToUInt32($digest, 4 * $_) }) -join '-')
}
function Get-Sid([string]$Identity) {
    if ($Identity -eq 'LocalSystem') { return 'S-1-5-18' }
    if ($Identity -eq "NT SERVICE\$Name") { return Get-ServiceSid $Name }
    ([System.Security.Principal.NTAccount]$Identity).Translate([System.Security.Principal.SecurityIdentifier]).Value
}
$trusted = @(
    'S-1-5-18',                                                        # SYSTEM
    'S-1-5-32-544',                                                    # Administrators
    'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464',  # TrustedInstaller
    (Get-ServiceSid $Name)                                             # NT SERVICE\OrvaneHelperService
)
# LocalService and NetworkService are shared by many system services: never trusted writers.
$accountSid = Get-Sid $Account
if (@('S-1-5-19', 'S-1-5-20') -notcontains $accountSid) { $trusted += $accountSid }
$changeRights = 0x2 -bor 0x4 -bor 0x40 -bor 0x10000 -bor 0x40000 -bor 0x80000 -bor 0x10000000 -bor 0x40000000
$rootChangeRights = 0x40 -bor 0x40000 -bor 0x80000 -bor 0x10000000 -bor 0x40000000
function Assert-OnlyTrustedMayChange([string]$Path, [int64]$Rights = $changeRights) {
    $acl = Get-Acl -LiteralPath $Path
    $owner = $acl.GetOwner([System.Security.Principal.SecurityIdentifier]).Value
    if ($trusted -notcontains $owner) { throw "$Path is owned by $owner; only administrators may own it" }
    foreach ($rule in $acl.GetAccessRules($true, $true, [System.Security.Principal.SecurityIdentifier])) {
        if ($rule.AccessControlType -ne 'Allow') { continue }
        if ($rule.PropagationFlags -band [System.Security.AccessControl.PropagationFlags]::InheritOnly) { continue }
        if ($trusted -contains $rule.IdentityReference.Value) { continue }
        if (([int64]$rule.FileSystemRights -band $Rights) -ne 0) {
            throw "$Path can be changed by $($rule.IdentityReference.Value); install from a folder only administrators can write (for example under Program Files)"
        }
    }
}
# Every folder above this one, up to the drive's root, which is held to the lighter rule.
$above = @()
for ($folder = (Get-Item -LiteralPath $PSScriptRoot).Parent; $folder; $folder = $folder.Parent) { $above += $folder }
Assert-OnlyTrustedMayChange $PSScriptRoot
Assert-OnlyTrustedMayChange $exe
$above | Where-Object { $_.Parent } | ForEach-Object { Assert-OnlyTrustedMayChange $_.FullName }
$above | Where-Object { -not $_.Parent } | ForEach-Object { Assert-OnlyTrustedMayChange $_.FullName $rootChangeRights }

# The path is quoted so that a folder name with spaces cannot be read as a shorter program.
$service = @{
    Name           = $Name
    BinaryPathName = '"{0}"' -f $exe
    DisplayName    = 'Orvane Helper Service'
    Description    = 'Launches one allow-listed program on behalf of local programs (127.0.0.1:47890).'
    StartupType    = 'Automatic'
}
$virtual = $Account -like 'NT SERVICE\*'
if ($Account -ne 'LocalSystem' -and -not $virtual) {
    # Built-in service accounts have no password; an empty one stands for it.
    if (-not $Password) { $Password = New-Object System.Security.SecureString }
    $service.Credential = New-Object System.Management.Automation.PSCredential($Account, $Password)
}
New-Service @service | Out-Null
# Not yet started: a service that cannot be given its account or its token's limits goes again.
function Remove-Registration { sc.exe delete $Name | Out-Null }
# A virtual account names the service, so it can be given only once the service exists (it is
# not started before the end of this script).
if ($virtual) {
    sc.exe config $Name obj= $Account | Out-Null
    if ($LASTEXITCODE -ne 0) { Remove-Registration; throw "sc.exe config obj= exited with $LASTEXITCODE" }
}
# Only these privileges stay in the service's token (and so in the launched program's): the
# service manager strips every other (packaging/windows/orvane-helper-service.wxs says why no other is listed). And a SID
# of the service's own in the token.
sc.exe privs $Name SeChangeNotifyPrivilege | Out-Null
if ($LASTEXITCODE -ne 0) { Remove-Registration; throw "sc.exe privs exited with $LASTEXITCODE" }
sc.exe sidtype $Name unrestricted | Out-Null
if ($LASTEXITCODE -ne 0) { Remove-Registration; throw "sc.exe sidtype exited with $LASTEXITCODE" }

# Restart 5 s after the first and second failure, 60 s after later ones; forget failures
# after a day. failureflag 1 also counts a stop with a non-zero exit code (port taken).
sc.exe failure $Name reset= 86400 actions= restart/5000/restart/5000/restart/60000 | Out-Null
if ($LASTEXITCODE -ne 0) { throw "sc.exe failure exited with $LASTEXITCODE" }
sc.exe failureflag $Name 1 | Out-Null
if ($LASTEXITCODE -ne 0) { throw "sc.exe failureflag exited with $LASTEXITCODE" }

# The audit trail's Event Log source: events under the service's name in the Application log,
# their text taken from the message table inside the executable.
$eventSource = "HKLM:\SYSTEM\CurrentControlSet\Services\EventLog\Application\$Name"
New-Item -Path $eventSource -Force | Out-Null
New-ItemProperty -Path $eventSource -Name EventMessageFile -PropertyType ExpandString -Value $exe -Force | Out-Null
New-ItemProperty -Path $eventSource -Name TypesSupported -PropertyType DWord -Value 7 -Force | Out-Null

Start-Service -Name $Name
Get-Service -Name $Name
