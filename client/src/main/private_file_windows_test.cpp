#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <memory>
#include <vector>

#include "main/private_file.hpp"
#include "main/private_file_test_fixture.hpp"

namespace varnolink {
namespace {

struct LocalMemoryFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The current user's SID.
std::vector<unsigned char> current_user() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    CloseHandle(token);
    return buffer;
}

// Whether the file's access list is protected from inheritance and allows exactly one
// entry: full access for `user`.
::testing::AssertionResult only_user_may_access(const fs::path& file) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &raw) != ERROR_SUCCESS) {
        return ::testing::AssertionFailure() << "no security information";
    }
    const std::unique_ptr<void, LocalMemoryFree> descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(raw, &control, &revision);
    if ((control & SE_DACL_PROTECTED) == 0) {
        return ::testing::AssertionFailure() << "the access list inherits from the folder";
    }
    if (acl == nullptr || acl->AceCount != 1) {
        return ::testing::AssertionFailure()
               << "entries: " << (acl == nullptr ? -1 : static_cast<int>(acl->AceCount));
    }
    void* ace = nullptr;
    GetAce(acl, 0, &ace);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const auto user = current_user();
    const auto* token_user = reinterpret_cast<const TOKEN_USER*>(user.data());
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !EqualSid(const_cast<DWORD*>(&allowed->SidStart), token_user->User.Sid)) {
        return ::testing::AssertionFailure() << "the entry is not the current user's";
    }
    if ((allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS) {
        return ::testing::AssertionFailure() << "the user lacks full access";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PrivateFile, TheNullDeviceIsRefused) {
    // NUL opens like a file but is a device: it must not read as an empty configuration.
    EXPECT_EQ(read_regular_file("NUL", 16).error(), std::errc::invalid_argument);
}

// Wine keeps no access lists on its Unix file system (it maps them to mode bits), so the
// list read back there is made up: only Windows itself can show what was written.
bool runs_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(PrivateFile, ReplacesContentWithAnOwnerOnlyFile) {
    if (runs_under_wine()) GTEST_SKIP() << "Wine stores no access lists";
    const fs::path target = dir_ / "config.toml";
    write(target, "old");

    ASSERT_TRUE(replace_file_privately(target, "new content\n").ok());
    EXPECT_EQ(read(target), "new content\n");
    EXPECT_TRUE(only_user_may_access(target));
    EXPECT_EQ(entries(), 1U) << "no temporary file may remain";

    ASSERT_TRUE(keep_copy(target, dir_ / "copy").ok());
    EXPECT_TRUE(only_user_may_access(dir_ / "copy"));
}

TEST_F(PrivateFile, AReadOnlyTargetIsLeftAsItWas) {
    const fs::path target = dir_ / "config.toml";
    write(target, "old");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));

    const auto result = replace_file_privately(target, "new");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::errc::permission_denied);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1U) << "the temporary file must be removed";
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace varnolink
