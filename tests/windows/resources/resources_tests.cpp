// The executable resources of built launchers, read the way Windows and the shell read them:
// the version resource through GetFileVersionInfoW/VerQueryValueW, the manifest and the icons
// through FindResourceW on the file loaded as a data file.
#include <windows.h>
#include <shellapi.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_process.h"

namespace pyxaro::test {
namespace {

// Expected resource contents of one built launcher. Every Resources test runs once for each
// element of Launchers.
struct Launcher {
    const char* name; // for the test names
    const wchar_t* file;
    const wchar_t* company;
    const wchar_t* product;
    // Four parts, most significant first. The fixed version info packs them two per DWORD.
    std::array<WORD, 4> fileVersion;
    std::array<WORD, 4> productVersion;
    const wchar_t* fileVersionText;
    const wchar_t* productVersionText;
    const wchar_t* internalName;
    // Pixel sizes in the order the icon group lists its entries. The group's entry count must
    // equal this vector's size.
    std::vector<int> iconSizes;
    int pngFrom; // images of this size and larger are PNG, the others BMP
};

// Each element becomes one instantiation of every Resources test, named after its name field.
const Launcher Launchers[] = {
    {"Default",
     L"resources_default.exe",
     L"Morvane, LLC",
     L"Tarnwyn",
     {1, 6, 0, 0},
     {1, 6, 0, 0},
     L"1.6.0.0",
     L"1.6.0.0",
     L"Tarnwyn_v1.6.0",
     {16, 20, 24, 32, 40, 48, 64, 96, 128, 256},
     48},
    // Settings of its own: VERSION fills the product version, the file version is set apart.
    {"Custom",
     L"resources_custom.exe",
     L"\u00dcn\u00efcode Werke \u201eS\u00fcd\u201c \u6771\u4eac \U0001F600",
     L"Fjordlicht \"Nord\"\\2",
     {2, 5, 1, 9},
     {2, 5, 1, 7},
     L"2.5.1.9",
     L"2.5.1.7",
     L"Fjordlicht \"Nord\"\\2_v2.5.1",
     {16, 32, 48},
     48},
};

// Names the launcher in test names and messages instead of dumping its bytes.
void PrintTo(const Launcher& launcher, std::ostream* out) {
    *out << launcher.name;
}

// The built launchers sit next to the test binary.
std::wstring PathOf(const Launcher& launcher) {
    return (TestBinaryDir() / launcher.file).wstring();
}

class Resources : public testing::TestWithParam<Launcher> {};

// Reads one string from the translation block 000004b0, which is language neutral with code page
// 1200 (0x04b0), the same pair the translation check expects. A missing value yields a placeholder
// text, so the comparison fails with a readable message instead of dereferencing null.
std::wstring QueryString(const std::vector<BYTE>& info, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring key = L"\\StringFileInfo\\000004b0\\" + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || value == nullptr) {
        return L"<missing " + name + L">";
    }
    // The value is a null-terminated UTF-16 string inside info, so the copy stops at the
    // terminator and length is not used.
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST_P(Resources, VersionResource) {
    const Launcher& launcher = GetParam();
    std::wstring path = PathOf(launcher);
    DWORD handle = 0;
    // handle is only an out parameter the API requires. A size of 0 means the file has no version
    // resource.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path yields the VS_FIXEDFILEINFO block.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const auto& f = launcher.fileVersion;
    const auto& p = launcher.productVersion;
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(f[1], f[0])));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(f[3], f[2])));
    EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(MAKELONG(p[1], p[0])));
    EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(MAKELONG(p[3], p[2])));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // Only the flags that the mask marks as valid are checked, and any one of them being set
    // fails.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug or pre-release flags";

    // Exactly one translation: language neutral, code page 1200 (UTF-16).
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes hold exactly one language and code page pair, so a second translation would fail
    // here.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 1200);
    EXPECT_EQ(ToUtf8(QueryString(info, L"CompanyName")), ToUtf8(launcher.company));
    EXPECT_EQ(ToUtf8(QueryString(info, L"ProductName")), ToUtf8(launcher.product));
    // The description is expected to be the product name itself.
    EXPECT_EQ(ToUtf8(QueryString(info, L"FileDescription")), ToUtf8(launcher.product));
    EXPECT_EQ(ToUtf8(QueryString(info, L"FileVersion")), ToUtf8(launcher.fileVersionText));
    EXPECT_EQ(ToUtf8(QueryString(info, L"ProductVersion")), ToUtf8(launcher.productVersionText));
    EXPECT_EQ(ToUtf8(QueryString(info, L"InternalName")), ToUtf8(launcher.internalName));
    // The original file name is the internal name with .exe appended, so a name such as X_v1.6.0
    // gives X_v1.6.0.exe.
    EXPECT_EQ(ToUtf8(QueryString(info, L"OriginalFilename")),
              ToUtf8(std::wstring(launcher.internalName) + L".exe"));
}

// The launcher loaded for its resources only, the way Explorer and the resource tools do.
class DataFile {
  public:
    // Loaded as a data file and image resource, the launcher is mapped without running its code. A
    // failed load leaves module_ null, which the tests check through get().
    explicit DataFile(const std::wstring& path)
        : module_(LoadLibraryExW(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~DataFile() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    // A copy would free the same module twice.
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    HMODULE get() const { return module_; }

    // The bytes of one resource, or nothing when it is absent.
    std::vector<BYTE> Resource(LPCWSTR type, LPCWSTR name) const {
        // FindResourceW takes the name before the type, the reverse of this method's parameters.
        HRSRC found = FindResourceW(module_, name, type);
        if (found == nullptr) {
            return {};
        }
        HGLOBAL loaded = LoadResource(module_, found);
        const BYTE* bytes = static_cast<const BYTE*>(LockResource(loaded));
        DWORD size = SizeofResource(module_, found);
        // The bytes are copied out, so they stay valid after the module is freed.
        return bytes == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(bytes, bytes + size);
    }

    // Lists the names of one resource type in enumeration order. String names become all ones, so
    // only integer IDs compare equal to numbers. A type the file lacks leaves the list empty.
    std::vector<ULONG_PTR> Names(LPCWSTR type) const {
        std::vector<ULONG_PTR> names;
        EnumResourceNamesW(
            module_, type,
            [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) -> BOOL {
                reinterpret_cast<std::vector<ULONG_PTR>*>(out)->push_back(
                    IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : ~ULONG_PTR{0});
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

  private:
    HMODULE module_;
};

TEST_P(Resources, Manifest) {
    DataFile file(PathOf(GetParam()));
    ASSERT_NE(file.get(), nullptr) << "error " << GetLastError();
    EXPECT_EQ(file.Names(RT_MANIFEST), std::vector<ULONG_PTR>{1})
        << "one manifest, ID 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID)";
    std::vector<BYTE> bytes = file.Resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    std::string text(bytes.begin(), bytes.end());
    // These are substring checks, so attribute order and layout elsewhere in the manifest do not
    // matter. Each fragment must still appear exactly as written.
    for (
        const char* part : {
            R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
            R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
            R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
            R"(publicKeyToken="6595b64144ccf1df")",
            R"(<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>)", // Vista
            R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)", // 7
            R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)", // 8
            R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)", // 8.1
            R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)", // 10 and later
        }) {
        EXPECT_NE(text.find(part), std::string::npos) << "no " << part << " in\n" << text;
    }
}

#pragma pack(push, 2)
// One entry of an RT_GROUP_ICON directory. Packing to 2 bytes gives 14 bytes, and the entry ends
// in the ID of its RT_ICON resource.
struct GroupIconEntry {
    BYTE width; // 0 means 256
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)
// The group size check and the entry offsets below rely on this size.
static_assert(sizeof(GroupIconEntry) == 14);

TEST_P(Resources, IconGroup) {
    const Launcher& launcher = GetParam();
    std::wstring path = PathOf(launcher);
    // The shell sees exactly one icon in the file: the application icon.
    EXPECT_EQ(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0), 1u);

    DataFile file(path);
    ASSERT_NE(file.get(), nullptr);
    std::vector<ULONG_PTR> groups = file.Names(RT_GROUP_ICON);
    ASSERT_EQ(groups.size(), 1u);
    // The group is looked up by whatever ID the enumeration found.
    std::vector<BYTE> group = file.Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(groups[0]));
    ASSERT_GE(group.size(), 6u);
    WORD header[3];
    // The header holds three words: reserved, resource type, and entry count. memcpy avoids
    // unaligned reads.
    std::memcpy(header, group.data(), sizeof header);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], 1) << "an icon group, not a cursor group";
    ASSERT_EQ(header[2], launcher.iconSizes.size());
    // A 6-byte header plus 14 bytes per entry, so three sizes give 48 bytes.
    ASSERT_EQ(group.size(), 6 + header[2] * sizeof(GroupIconEntry));

    for (std::size_t i = 0; i < launcher.iconSizes.size(); ++i) {
        int size = launcher.iconSizes[i];
        SCOPED_TRACE(testing::Message() << size << " pixels");
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        // Width and height are one byte each, so a size of 256 is stored as 0.
        EXPECT_EQ(entry.width, size == 256 ? 0 : size);
        EXPECT_EQ(entry.height, size == 256 ? 0 : size);
        EXPECT_EQ(entry.bitCount, 32);
        // entry.id names the RT_ICON resource that holds this image.
        std::vector<BYTE> image = file.Resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(image.size(), entry.bytesInRes);
        // At least the 40 bytes of a BITMAPINFOHEADER, which also covers the 8-byte PNG signature.
        ASSERT_GE(image.size(), 40u);
        if (size >= launcher.pngFrom) {
            // Compares against the standard 8-byte PNG signature.
            EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        } else {
            BITMAPINFOHEADER bitmap;
            std::memcpy(&bitmap, image.data(), sizeof bitmap);
            EXPECT_EQ(bitmap.biSize, 40u);
            EXPECT_EQ(bitmap.biWidth, size);
            // The height counts the colour rows and the mask rows together, so a 32-pixel image
            // reports 64.
            EXPECT_EQ(bitmap.biHeight, 2 * size) << "colour rows and mask rows";
            EXPECT_EQ(bitmap.biBitCount, 32);
        }
        // The system itself can make an icon of the image, at its own size.
        HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                              0x00030000, size, size, LR_DEFAULTCOLOR);
        // A null handle means the system could not turn the image into an icon at the requested
        // size.
        ASSERT_NE(icon, nullptr) << "error " << GetLastError();
        ICONINFO iconInfo{};
        ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
        BITMAP colour{};
        // An icon without a colour bitmap is measured through its mask instead.
        GetObjectW(iconInfo.hbmColor != nullptr ? iconInfo.hbmColor : iconInfo.hbmMask,
                   sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        // GetIconInfo hands both bitmaps to the caller, so they are deleted together with the icon
        // for each size.
        DeleteObject(iconInfo.hbmColor);
        DeleteObject(iconInfo.hbmMask);
        DestroyIcon(icon);
    }
}

// The name field becomes the suffix of each test name, for example
// Launchers/Resources.Manifest/Default.
INSTANTIATE_TEST_SUITE_P(Launchers, Resources, testing::ValuesIn(Launchers),
                         [](const testing::TestParamInfo<Launcher>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace pyxaro::test
