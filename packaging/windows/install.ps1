<#
.SYNOPSIS
    Registers and starts OrvaneHelperService from the folder this script is in.
.DESCRIPTION
    An own-process service, started automatically at boot, restarted by the Service Control
    Manager when it fails. Run from an elevated PowerShell:
        .\install.ps1                                  # as LocalSystem
        .\install.ps1 -Account 'NT AUTHORITY\LocalService'
        .\install.ps1 -Account 'HOST\svc-orvane' -Password (Read-Host -AsSecureString)
    The program the service launches runs under this same account.
#>
param(
    [string]$Account = 'LocalSystem',
    [securestring]$Password
)
$ErrorActionPreference = 'Stop'

$Name = 'OrvaneHelperService'
$exe = Join-Path $PSScriptRoot 'orvane-helper-service.exe'

if (-not (Test-Path -LiteralPath $exe -PathType Leaf)) { throw "$exe not found" }
if (Get-Service -Name $Name -ErrorAction SilentlyContinue) {
    throw "$Name is already installed; run uninstall.ps1 first"
}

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

Start-Service -Name $Name
Get-Service -Name $Name
