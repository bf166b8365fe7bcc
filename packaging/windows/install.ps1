<#
.SYNOPSIS
    Registers and starts OrvaneHelperService from the folder this script is in.
.DESCRIPTION
    An own-process service, started automatically at boot, restarted by the Service Control
    Manager when it fails. Run from an elevated PowerShell:
        .\install.ps1                                  # as NT AUTHORITY\LocalService
        .\install.ps1 -Account LocalSystem             # full control of the machine: see README
        .\install.ps1 -Account 'HOST\svc-orvane' -Password (Read-Host -AsSecureString)
    The program the service launches runs under this same account.

    The folder this script is in, and the service executable, must be changeable only by
    SYSTEM, Administrators, TrustedInstaller and the service's account: anyone else who could
    write there could replace the service or put DLLs beside it. Unpack under Program Files.
#>
param(
    [string]$Account = 'NT AUTHORITY\LocalService',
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
# delete, change permissions, take ownership, generic write, generic all.
function Get-Sid([string]$Identity) {
    if ($Identity -eq 'LocalSystem') { return 'S-1-5-18' }
    ([System.Security.Principal.NTAccount]$Identity).Translate([System.Security.Principal.SecurityIdentifier]).Value
}
$trusted = @(
    'S-1-5-18',                                                        # SYSTEM
    'S-1-5-32-544',                                                    # Administrators
    'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464',  # TrustedInstaller
    (Get-Sid $Account)
)
$changeRights = 0x2 -bor 0x4 -bor 0x40 -bor 0x10000 -bor 0x40000 -bor 0x80000 -bor 0x10000000 -bor 0x40000000
function Assert-OnlyTrustedMayChange([string]$Path) {
    $acl = Get-Acl -LiteralPath $Path
    $owner = $acl.GetOwner([System.Security.Principal.SecurityIdentifier]).Value
    if ($trusted -notcontains $owner) { throw "$Path is owned by $owner; only administrators may own it" }
    foreach ($rule in $acl.GetAccessRules($true, $true, [System.Security.Principal.SecurityIdentifier])) {
        if ($rule.AccessControlType -ne 'Allow') { continue }
        if ($rule.PropagationFlags -band [System.Security.AccessControl.PropagationFlags]::InheritOnly) { continue }
        if ($trusted -contains $rule.IdentityReference.Value) { continue }
        if (([int64]$rule.FileSystemRights -band $changeRights) -ne 0) {
            throw "$Path can be changed by $($rule.IdentityReference.Value); install from a folder only administrators can write (for example under Program Files)"
        }
    }
}
Assert-OnlyTrustedMayChange $PSScriptRoot
Assert-OnlyTrustedMayChange $exe

# The path is quoted so that a folder name with spaces cannot be read as a shorter program.
$service = @{
    Name           = $Name
    BinaryPathName = '"{0}"' -f $exe
    DisplayName    = 'Orvane Helper Service'
    Description    = 'Launches one allow-listed program on behalf of local programs (127.0.0.1:47890).'
    StartupType    = 'Automatic'
}
if ($Account -ne 'LocalSystem') {
    # Built-in service accounts have no password; an empty one stands for it.
    if (-not $Password) { $Password = New-Object System.Security.SecureString }
    $service.Credential = New-Object System.Management.Automation.PSCredential($Account, $Password)
}
New-Service @service | Out-Null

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
