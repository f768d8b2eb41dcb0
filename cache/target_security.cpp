#include "cache/target_security.h"

#include <aclapi.h>

#include <array>
#include <cstring>

#include "base/handle_guard.h"
#include "base/report.h"
#include "base/system_dll.h"

// What Wine 8 does with this: it keeps no owners or ACLs of its own for files. The owner it
// reports is the user for every file of the Unix user that runs it, and the DACL is made from
// the Unix mode: SYSTEM and the user with full access, Everyone with the "other" bits (write
// for a mode such as 0777). A DACL that a program sets is kept beside the file and reported
// back, and the mode follows it; nothing is enforced beyond the Unix permissions. Windows
// enforces what is checked here.

namespace {

using OpenProcessTokenFn = decltype(&OpenProcessToken);
using GetTokenInformationFn = decltype(&GetTokenInformation);
using GetSecurityInfoFn = decltype(&GetSecurityInfo);
using EqualSidFn = decltype(&EqualSid);
using InitializeAclFn = decltype(&InitializeAcl);
using AddAccessAllowedAceExFn = decltype(&AddAccessAllowedAceEx);
using InitializeSecurityDescriptorFn = decltype(&InitializeSecurityDescriptor);
using SetSecurityDescriptorDaclFn = decltype(&SetSecurityDescriptorDacl);
using SetSecurityDescriptorControlFn = decltype(&SetSecurityDescriptorControl);

struct {
    bool looked = false;
    bool ready = false;
    OpenProcessTokenFn openProcessToken = nullptr;
    GetTokenInformationFn getTokenInformation = nullptr;
    GetSecurityInfoFn getSecurityInfo = nullptr;
    EqualSidFn equalSid = nullptr;
    InitializeAclFn initializeAcl = nullptr;
    AddAccessAllowedAceExFn addAccessAllowedAceEx = nullptr;
    InitializeSecurityDescriptorFn initializeSecurityDescriptor = nullptr;
    SetSecurityDescriptorDaclFn setSecurityDescriptorDacl = nullptr;
    SetSecurityDescriptorControlFn setSecurityDescriptorControl = nullptr;
} Advapi;

template <typename Fn> bool Find(HMODULE module, const char* name, Fn& fn) {
    FARPROC proc = GetProcAddress(module, name);
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
    return proc != nullptr;
}

// A SID with room for the token user's (at most 15 sub-authorities).
struct alignas(DWORD) SidBuffer {
    std::array<BYTE, SECURITY_MAX_SID_SIZE> bytes{};
};

SidBuffer UserSid;

// S-1-5-18 (SYSTEM) and S-1-5-32-544 (Administrators), in the SID's binary layout.
struct alignas(DWORD) FixedSid {
    BYTE revision;
    BYTE count;
    std::array<BYTE, 6> authority;
    std::array<DWORD, 2> subAuthorities;
};
FixedSid SystemSid{1, 1, {0, 0, 0, 0, 0, 5}, {SECURITY_LOCAL_SYSTEM_RID, 0}};
FixedSid AdministratorsSid{
    1, 2, {0, 0, 0, 0, 0, 5}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};
// S-1-3-0 (CREATOR OWNER) and S-1-3-4 (OWNER RIGHTS) stand for the owner, who is checked.
FixedSid CreatorOwnerSid{1, 1, {0, 0, 0, 0, 0, 3}, {SECURITY_CREATOR_OWNER_RID, 0}};
FixedSid OwnerRightsSid{1, 1, {0, 0, 0, 0, 0, 3}, {SECURITY_CREATOR_OWNER_RIGHTS_RID, 0}};

bool LoadAdvapi() {
    if (Advapi.looked) {
        return Advapi.ready;
    }
    Advapi.looked = true;
    HMODULE module = LoadSystemDll(L"advapi32.dll");
    if (module == nullptr || !Find(module, "OpenProcessToken", Advapi.openProcessToken) ||
        !Find(module, "GetTokenInformation", Advapi.getTokenInformation) ||
        !Find(module, "GetSecurityInfo", Advapi.getSecurityInfo) ||
        !Find(module, "EqualSid", Advapi.equalSid) ||
        !Find(module, "InitializeAcl", Advapi.initializeAcl) ||
        !Find(module, "AddAccessAllowedAceEx", Advapi.addAccessAllowedAceEx) ||
        !Find(module, "InitializeSecurityDescriptor", Advapi.initializeSecurityDescriptor) ||
        !Find(module, "SetSecurityDescriptorDacl", Advapi.setSecurityDescriptorDacl) ||
        !Find(module, "SetSecurityDescriptorControl", Advapi.setSecurityDescriptorControl)) {
        return false;
    }
    HANDLE token = nullptr;
    if (!Advapi.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    HandleGuard tokenGuard(token);
    alignas(DWORD) std::array<BYTE, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE> user{};
    DWORD length = 0;
    if (!Advapi.getTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                                    &length)) {
        return false;
    }
    auto* sid = static_cast<const BYTE*>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    // A SID is 8 bytes and 4 for each sub-authority; its count is the second byte.
    std::size_t sidLength = 8 + 4 * static_cast<std::size_t>(sid[1]);
    if (sidLength > UserSid.bytes.size()) {
        return false;
    }
    std::memcpy(UserSid.bytes.data(), sid, sidLength);
    Advapi.ready = true;
    return true;
}

bool IsTrustedOwner(PSID sid) {
    return Advapi.equalSid(sid, UserSid.bytes.data()) || Advapi.equalSid(sid, &SystemSid) ||
           Advapi.equalSid(sid, &AdministratorsSid);
}

// Rights that let their holder put files into the directory, replace it or take it over.
constexpr ACCESS_MASK WriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Every access-allowed entry, inheritable ones included (they reach what is made inside),
// must give write rights to a trusted SID only. An entry type that does not have the plain
// layout counts against the directory; denying entries only take rights away.
bool DaclGrantsWriteToOthers(const ACL* dacl) {
    if (dacl == nullptr) {
        return true; // no DACL: everyone has every right
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(dacl);
    std::size_t size = dacl->AclSize;
    std::size_t at = sizeof(ACL);
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        if (at + sizeof(ACE_HEADER) > size) {
            return true;
        }
        const auto* header = reinterpret_cast<const ACE_HEADER*>(bytes + at);
        if (header->AceSize < sizeof(ACE_HEADER) || at + header->AceSize > size) {
            return true;
        }
        switch (header->AceType) {
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
            break;
        case ACCESS_ALLOWED_ACE_TYPE: {
            if (header->AceSize < sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + 8) {
                return true;
            }
            const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
            auto* sid = const_cast<DWORD*>(&ace->SidStart);
            if ((ace->Mask & WriteRights) != 0 && !IsTrustedOwner(sid) &&
                !Advapi.equalSid(sid, &CreatorOwnerSid) && !Advapi.equalSid(sid, &OwnerRightsSid)) {
                return true;
            }
            break;
        }
        default:
            return true;
        }
        at += header->AceSize;
    }
    return false;
}

} // namespace

bool IsHandlePrivateToUser(HANDLE object) {
    if (!LoadAdvapi()) {
        return false;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (Advapi.getSecurityInfo(object, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                               nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool isPrivate = owner != nullptr && IsTrustedOwner(owner) && !DaclGrantsWriteToOthers(dacl);
    LocalFree(descriptor);
    return isPrivate;
}

bool IsPrivateToUser(const WideChar* path, bool followLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HandleGuard object(CreateFileW(path, READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, flags, nullptr));
    return object.valid() && IsHandlePrivateToUser(object.get());
}

bool IsPrivateDirectory(const WideChar* path) {
    DWORD attributes = GetFileAttributesW(path);
    bool link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return IsPrivateToUser(path, false) && (!link || IsPrivateToUser(path, true));
}

void RequirePrivateDirectory(const WideChar* path) {
    if (!IsPrivateDirectory(path)) {
        ReportFatal(MessageTargetNotPrivate);
    }
}

SECURITY_ATTRIBUTES* OwnerOnlySecurity() {
    static SECURITY_DESCRIPTOR descriptor;
    alignas(DWORD) static std::array<BYTE, 256> acl;
    static SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    static bool built = false;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto* list = reinterpret_cast<ACL*>(acl.data());
        constexpr DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        built =
            LoadAdvapi() &&
            Advapi.initializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
            Advapi.addAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                         UserSid.bytes.data()) &&
            Advapi.addAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                         &SystemSid) &&
            Advapi.addAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                         &AdministratorsSid) &&
            Advapi.initializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            Advapi.setSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
            Advapi.setSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    return built ? &attributes : nullptr;
}
