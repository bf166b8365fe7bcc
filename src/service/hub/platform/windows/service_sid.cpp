/*
 * Computes a service's SID without asking the service manager: the name is put in capitals, its
 * UTF-16 bytes are hashed with SHA-1, and the digest supplies the last five sub-authorities of a
 * SID copied into the returned vector. Every CNG failure is reported as ERROR_NOT_SUPPORTED,
 * whatever its NTSTATUS.
 */
#include "service/hub/platform/windows/service_sid.hpp"

#include <bcrypt.h>

#include <array>
#include <string>

namespace orvane::hub::windows {

expected<std::vector<unsigned char>, DWORD> service_sid(std::wstring_view service_name) {
    std::wstring upper(service_name);
    if (!upper.empty()) ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));

    std::array<unsigned char, 20> digest{};
    BCRYPT_ALG_HANDLE provider = nullptr;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return unexpected{DWORD{ERROR_NOT_SUPPORTED}};
    // UTF-16 as the system holds it: little-endian on every Windows machine.
    BCRYPT_HASH_HANDLE hash = nullptr;
    status = ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
    if (BCRYPT_SUCCESS(status)) {
        status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(upper.data()),
                                  static_cast<ULONG>(upper.size() * sizeof(wchar_t)), 0);
        if (BCRYPT_SUCCESS(status)) status = ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        ::BCryptDestroyHash(hash);
    }
    ::BCryptCloseAlgorithmProvider(provider, 0);
    // Tested only after the hash and the provider are closed, so a failed step releases them too.
    if (!BCRYPT_SUCCESS(status)) return unexpected{DWORD{ERROR_NOT_SUPPORTED}};

    DWORD parts[5];
    for (int i = 0; i < 5; ++i) {
        // Digest bytes 01 02 03 04 become 0x04030201.
        parts[i] = static_cast<DWORD>(digest[4 * i]) | static_cast<DWORD>(digest[4 * i + 1]) << 8 |
                   static_cast<DWORD>(digest[4 * i + 2]) << 16 | static_cast<DWORD>(digest[4 * i + 3]) << 24;
    }
    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // The count of 6 covers the base RID and the five parts; the two zeros after them are ignored.
    if (!::AllocateAndInitializeSid(&nt_authority, 6, SECURITY_SERVICE_ID_BASE_RID, parts[0], parts[1], parts[2],
                                    parts[3], parts[4], 0, 0, &sid)) {
        return unexpected{::GetLastError()};
    }
    const auto* bytes = static_cast<const unsigned char*>(sid);
    // Copied before the system's block is freed: 8 + 6 * 4 = 32 bytes.
    std::vector<unsigned char> out(bytes, bytes + ::GetLengthSid(sid));
    ::FreeSid(sid);
    return out;
}

}  // namespace orvane::hub::windows
