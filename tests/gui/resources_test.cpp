// What Windows shows about the program without running it: the version
// resource and the application icon's sizes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/version.h"
#include "res/resource.h"

namespace {

#pragma pack(push, 2)
// Packed to 2 so each entry is 14 bytes with no tail padding, matching the group icon resource's
// layout; at default packing the trailing WORD would be padded out to 16 bytes, and every entry
// after the first would be read from the wrong offset.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
// Six bytes; the entries follow directly, which is what group + 1 relies on below.
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Finds the named resource in the running executable and returns a pointer to its bytes, writing
// their count to size; a missing resource returns nullptr and leaves size untouched.
const void* Resource(const wchar_t* name, const wchar_t* type, DWORD* size) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, name, type);
    if (found == nullptr)
        return nullptr;
    *size = SizeofResource(self, found);
    return LockResource(LoadResource(self, found));
}

std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    // The path selects one string table block of the version resource; a name not in that block,
    // or one with an empty value, comes back as an empty string.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return {};
    // value points into info's buffer, so the text is copied out, up to its terminating null, into
    // a string that outlives info.
    return std::wstring(static_cast<const wchar_t*>(value));
}

} // namespace

TEST(ResourcesTest, VersionResourceNamesTheProductAndTheBuildsVersion) {
    DWORD size = 0;
    const void* data = Resource(MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION, &size);
    ASSERT_NE(data, nullptr) << "no version resource";
    // VerQueryValue wants a writable copy.
    std::vector<char> info(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Only three parts are compared: the high and low word of the MS half, then the high word of
    // the LS half; for example 0x00010002 and 0x00030000 give "1.2.3", and the low word of the LS
    // half is ignored.
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, TM7XX_EXPECTED_VERSION);
    // The texts say the whole version: the number and, for a development
    // build, the commit (what tm7xx --version and the About box say).
    const std::string text(orva::common::ProgramVersion());
    // rfind starting at position 0 is a prefix test: the full text must begin with the plain
    // number.
    EXPECT_EQ(text.rfind(TM7XX_EXPECTED_VERSION, 0), 0u) << text;
    // The expected wide text is built by widening each char of the program's version text.
    EXPECT_EQ(VersionString(info, L"FileVersion"), std::wstring(text.begin(), text.end()));
    EXPECT_EQ(VersionString(info, L"ProductVersion"), std::wstring(text.begin(), text.end()));
    EXPECT_EQ(VersionString(info, L"ProductName"), L"TM7xx support utility");
    EXPECT_EQ(VersionString(info, L"FileDescription"), L"TM7xx support utility");
    EXPECT_EQ(VersionString(info, L"OriginalFilename"), L"TM7xxGUtil.exe");
}

TEST(ResourcesTest, ApplicationIconHasA256PixelImage) {
    DWORD size = 0;
    const auto* group = static_cast<const GroupIconHeader*>(
        Resource(MAKEINTRESOURCEW(IDI_APP), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, &size));
    ASSERT_NE(group, nullptr);
    // Checked before any entry is read: with count 3 the resource must hold at least 6 + 3 * 14 =
    // 48 bytes.
    ASSERT_GE(size, sizeof(GroupIconHeader) + group->count * sizeof(GroupIconEntry));
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(group + 1);
    bool large = false;
    for (WORD i = 0; i < group->count; ++i) {
        if (entries[i].width != 0) // 0 stands for 256
            continue;
        large = true;
        DWORD imageSize = 0;
        // Each group entry's id names a separate RT_ICON resource that holds the image itself.
        const void* image =
            Resource(MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3) /* RT_ICON */, &imageSize);
        ASSERT_NE(image, nullptr);
        ASSERT_GE(imageSize, 8u);
        EXPECT_EQ(std::memcmp(image, "\x89PNG\r\n\x1a\n", 8), 0) << "stored as a PNG";
    }
    EXPECT_TRUE(large) << "no 256-pixel image";
}
