// Reads the product's program file as data, the way Explorer and the file's property sheet
// do, and checks its icon, version block, manifest and header. The program file is the one of
// the tree the tests are built in: the 32-bit product, or the same program for 64-bit Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_handle.h"
#include "varnodel_version.h"

namespace varnodel {
namespace {

// Traits for UniqueHandle, so the product file opened as data is freed with FreeLibrary when the
// fixture goes; nullptr stands for no module.
struct LoadedModuleTraits {
    using Handle = HMODULE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::FreeLibrary(h); }
};
using UniqueLoadedModule = UniqueHandle<LoadedModuleTraits>;

// The languages resources are looked up under. The icon and the manifest are language neutral; the
// version block is Simplified Chinese, the same 0x0804 the Translation value is checked for below.
constexpr WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// Resource types and IDs as the pointer-sized values the resource functions take.
LPCWSTR IntResource(WORD id) {
    // The resource functions tell a numeric ID from a name by the pointer's value, so an ID
    // travels as a pointer-sized integer in the low 16 bits.
    return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}
// The standard numeric resource types: RT_ICON 3, RT_GROUP_ICON 14, RT_VERSION 16 and RT_MANIFEST
// 24.
const LPCWSTR kIconType = IntResource(3);
const LPCWSTR kGroupIconType = IntResource(14);
const LPCWSTR kVersionType = IntResource(16);
const LPCWSTR kManifestType = IntResource(24);

// The version that project() in CMakeLists.txt sets, as the version block and the manifest
// write it: four numbers joined by dots.
const std::string kFileVersion =
    std::to_string(VARNODEL_VERSION_MAJOR) + "." + std::to_string(VARNODEL_VERSION_MINOR) + "." +
    std::to_string(VARNODEL_VERSION_PATCH) + "." + std::to_string(VARNODEL_VERSION_TWEAK);

// The manifest's name of the architecture the program is built for.
constexpr const char* kManifestArchitecture = sizeof(void*) == 8 ? "amd64" : "x86";

// Turns every forward slash of the build-supplied path into a backslash, so LoadLibraryExW and the
// other Windows calls below get the native separator.
std::wstring ProductPath() {
    std::wstring path = VARNODEL_PRODUCT_EXE_PATH;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Copies sizeof(T) bytes with memcpy, so unaligned offsets work. Out of range it returns a
// value-initialised T, and the test then fails on a comparison instead of reading past the end.
// Comparing against bytes.size() - offset avoids overflow in offset + sizeof(T). For example, with
// 10 bytes, ReadAt<DWORD>(bytes, 8) finds 4 > 2 and returns 0.
template <typename T>
T ReadAt(std::string_view bytes, size_t offset) {
    T value{};
    if (offset <= bytes.size() && sizeof(T) <= bytes.size() - offset) {
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    }
    return value;
}

// PNG stores numbers most significant byte first, so each byte is shifted in after the ones before
// it: 00 00 01 00 gives 256. Bytes past the end are skipped, so short input yields a smaller
// value.
uint32_t BigEndian32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

// EnumResourceLanguagesW callback: `out` carries the address of a std::vector<WORD>, and returning
// TRUE lets the enumeration continue.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
    reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
    return TRUE;
}

// A numeric name is stored as "#" plus its number (ID 1 becomes "#1") and a string name is copied,
// so both kinds compare as wide strings in enumeration order.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
    auto* names = reinterpret_cast<std::vector<std::wstring>*>(out);
    if (IS_INTRESOURCE(name)) {
        names->push_back(L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)));
    } else {
        names->push_back(name);
    }
    return TRUE;
}

// Maps the product file only to read its resources; the file's code is not run. The view that
// Bytes returns points into this mapping, so it is valid only as long as the fixture lives.
class ProductResources : public ::testing::Test {
  protected:
    // loadError_ is declared after module_, so it is initialised right after LoadLibraryExW and
    // catches that call's error code before anything else can overwrite it.
    ProductResources()
        : module_(::LoadLibraryExW(ProductPath().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)),
          loadError_(::GetLastError()) {}

    // A failed ASSERT in SetUp stops the test before its body runs, so test bodies use module_
    // without checking it.
    void SetUp() override {
        ASSERT_TRUE(module_) << "cannot open " << ::testing::PrintToString(ProductPath())
                             << " as data, error " << loadError_;
    }

    // Gives an empty vector when no such resource exists, because the callback never runs. Tests
    // compare against a one-element vector, so an extra translation also fails.
    std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
        std::vector<WORD> languages;
        ::EnumResourceLanguagesW(module_.get(), type, name, CollectLanguage,
                                 reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

    // Lists the names in the module's enumeration order; the icon test relies on the first entry.
    std::vector<std::wstring> Names(LPCWSTR type) const {
        std::vector<std::wstring> names;
        ::EnumResourceNamesW(module_.get(), type, CollectName, reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

    // Empty when there is no such resource.
    std::string_view Bytes(LPCWSTR type, LPCWSTR name, WORD language) const {
        // Each step can fail separately: not found, not loaded, not locked. Each failure gives an
        // empty view.
        HRSRC found = ::FindResourceExW(module_.get(), type, name, language);
        if (!found) return {};
        HGLOBAL loaded = ::LoadResource(module_.get(), found);
        const void* data = loaded ? ::LockResource(loaded) : nullptr;
        if (!data) return {};
        return {static_cast<const char*>(data), ::SizeofResource(module_.get(), found)};
    }

    UniqueLoadedModule module_;
    DWORD loadError_;
};

// --- Icon ---------------------------------------------------------------------------------

TEST_F(ProductResources, DefaultIconIsTheFirstGroupAndHoldsEightSizesLargestFirst) {
    // Explorer shows a program file's first icon group as the file's icon.
    const std::vector<std::wstring> groups = Names(kGroupIconType);
    // Stops the test before groups.front() could be called on an empty list.
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), L"DEFAULT_ICON");
    EXPECT_EQ(Languages(kGroupIconType, L"DEFAULT_ICON"), std::vector<WORD>{kNeutral});

    const std::string_view group = Bytes(kGroupIconType, L"DEFAULT_ICON", kNeutral);
    const WORD expectedSizes[] = {256, 64, 48, 40, 32, 24, 20, 16};
    constexpr size_t kEntrySize = 14;  // GRPICONDIRENTRY, packed
    // Group header: a reserved WORD that must be 0, the type (1), then the number of entries.
    ASSERT_EQ(ReadAt<WORD>(group, 0), 0);
    ASSERT_EQ(ReadAt<WORD>(group, 2), 1);  // icons, not cursors
    ASSERT_EQ(ReadAt<WORD>(group, 4), std::size(expectedSizes));
    // Guarantees that every entry read below lies inside the resource.
    ASSERT_GE(group.size(), 6 + kEntrySize * std::size(expectedSizes));

    for (size_t i = 0; i < std::size(expectedSizes); ++i) {
        const WORD size = expectedSizes[i];
        SCOPED_TRACE(::testing::Message() << size << " px");
        // Entries follow the 6-byte header, 14 bytes each: the 48 px entry, index 2, starts at 6 +
        // 28 = 34. Inside an entry come width and height at bytes 0 and 1, planes at 4, bit count
        // at 6, image size at 8 and the icon ID at 12.
        const size_t entry = 6 + kEntrySize * i;
        EXPECT_EQ(ReadAt<BYTE>(group, entry), size % 256);  // 0 stands for 256
        EXPECT_EQ(ReadAt<BYTE>(group, entry + 1), size % 256);
        EXPECT_EQ(ReadAt<WORD>(group, entry + 4), 1);  // planes
        // 32 bits per pixel, which leaves room for an alpha channel.
        EXPECT_EQ(ReadAt<WORD>(group, entry + 6), 32);
        const DWORD bytesInResource = ReadAt<DWORD>(group, entry + 8);
        const WORD iconId = ReadAt<WORD>(group, entry + 12);

        // The group names each image by a numeric RT_ICON ID, and the size recorded in the group
        // must match the image resource itself.
        const std::string_view image = Bytes(kIconType, IntResource(iconId), kNeutral);
        ASSERT_FALSE(image.empty()) << "no icon image with ID " << iconId;
        EXPECT_EQ(image.size(), bytesInResource);
        // The 256 px image is stored as PNG. The 8-byte signature comes first, then the first
        // chunk: its 4-byte length at 8, the type "IHDR" at 12, and big-endian width and height at
        // 16 and 20.
        if (size == 256) {
            ASSERT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
            ASSERT_EQ(image.substr(12, 4), "IHDR");
            EXPECT_EQ(BigEndian32(image, 16), 256u);
            EXPECT_EQ(BigEndian32(image, 20), 256u);
            EXPECT_EQ(ReadAt<BYTE>(image, 24), 8);  // bits per channel
            EXPECT_EQ(ReadAt<BYTE>(image, 25), 6);  // RGBA
            continue;
        }
        // The smaller sizes are stored as a DIB: a BITMAPINFOHEADER, the 32-bit colour rows, then
        // a 1-bit AND mask.
        const auto header = ReadAt<BITMAPINFOHEADER>(image, 0);
        EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(header.biWidth, size);
        EXPECT_EQ(header.biHeight, 2 * size);  // colour rows, then the AND mask
        EXPECT_EQ(header.biBitCount, 32);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
        const size_t pixelBytes = size_t{size} * size * 4;
        // Each mask row has 1 bit per pixel, padded to 4 bytes. For 48 px: (48 + 31) / 32 * 4 = 8
        // bytes a row, so 384 bytes, after 48 * 48 * 4 = 9216 pixel bytes.
        const size_t maskBytes = size_t{size} * ((size + 31) / 32 * 4);
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER) + pixelBytes + maskBytes);

        // Real alpha: see-through corners and a solid body, not a square on a flat ground.
        bool clear = false, solid = false;
        // Starts at the fourth byte of the first BGRA pixel and steps 4 bytes, so it visits only
        // the alpha bytes.
        for (size_t p = sizeof(BITMAPINFOHEADER) + 3; p < sizeof(BITMAPINFOHEADER) + pixelBytes;
             p += 4) {
            clear |= static_cast<BYTE>(image[p]) == 0;
            solid |= static_cast<BYTE>(image[p]) == 255;
        }
        EXPECT_TRUE(clear && solid);
    }
}

// --- Version block -----------------------------------------------------------------------

// One node of a VS_VERSIONINFO tree: key, value and children, in file order.
struct VersionNode {
    std::wstring key;
    WORD type = 0;  // 1: text, 0: binary
    // A view into the resource bytes, valid as long as the module is loaded.
    std::string_view value;
    std::vector<VersionNode> children;

    // Reads the value as UTF-16 and cuts it at the first NUL, because stored string values include
    // their terminator.
    std::wstring Text() const {
        std::wstring text(value.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), value.data(), text.size() * sizeof(wchar_t));
        return text.substr(0, text.find(L'\0'));
    }
};

// Version nodes start on 32-bit boundaries: 13 becomes 16, and 16 stays 16.
size_t AlignTo4(size_t offset) {
    return (offset + 3) & ~size_t{3};
}

// Parses the node at `offset` of `block`; nullopt when the lengths do not fit.
std::optional<VersionNode> ParseVersionNode(std::string_view block, size_t offset) {
    // Node layout: wLength, wValueLength, wType, a NUL-terminated UTF-16 key, padding, the value,
    // padding, then child nodes. 6 is the size of the three WORDs alone.
    const size_t length = ReadAt<WORD>(block, offset);
    const size_t valueLength = ReadAt<WORD>(block, offset + 2);
    if (length < 6 || offset + length > block.size()) return std::nullopt;
    // Cuts the view at this node's end but keeps its start, so offsets stay relative to the whole
    // block and children cannot read past their parent.
    const std::string_view node = block.substr(0, offset + length);

    VersionNode parsed;
    parsed.type = ReadAt<WORD>(node, offset + 4);
    size_t at = offset + 6;
    for (wchar_t c; at + 2 <= node.size() && (c = ReadAt<wchar_t>(node, at)) != L'\0'; at += 2) {
        parsed.key.push_back(c);
    }
    // Skips the key's terminator and the padding. For "VS_VERSION_INFO" at 0: 6 + 30 = 36, plus 2
    // is 38, aligned to 40.
    at = AlignTo4(at + 2);
    // Text values count UTF-16 units, binary values count bytes.
    const size_t valueBytes = parsed.type == 1 ? valueLength * 2 : valueLength;
    if (at > node.size() || valueBytes > node.size() - at) return std::nullopt;
    parsed.value = node.substr(at, valueBytes);
    at = AlignTo4(at + valueBytes);
    // Each child's own wLength moves the cursor on; a child whose lengths do not fit makes the
    // whole parse fail.
    while (at < node.size()) {
        std::optional<VersionNode> child = ParseVersionNode(node, at);
        if (!child) return std::nullopt;
        at = AlignTo4(at + ReadAt<WORD>(node, at));
        parsed.children.push_back(std::move(*child));
    }
    return parsed;
}

// Gives the first child with that key, or nullptr when there is none.
const VersionNode* Child(const VersionNode& node, std::wstring_view key) {
    for (const VersionNode& child : node.children) {
        if (child.key == key) return &child;
    }
    return nullptr;
}

TEST_F(ProductResources, VersionBlockIsSimplifiedChineseAndSaysTheProjectVersion) {
    const LPCWSTR versionId = IntResource(1);
    EXPECT_EQ(Languages(kVersionType, versionId), std::vector<WORD>{kChineseSimplified});
    const std::string_view block = Bytes(kVersionType, versionId, kChineseSimplified);
    const std::optional<VersionNode> root = ParseVersionNode(block, 0);
    ASSERT_TRUE(root) << "VS_VERSIONINFO lengths do not fit the resource";
    EXPECT_EQ(root->key, L"VS_VERSION_INFO");

    // The root's value must be exactly one VS_FIXEDFILEINFO.
    ASSERT_EQ(root->value.size(), sizeof(VS_FIXEDFILEINFO));
    const auto fixed = ReadAt<VS_FIXEDFILEINFO>(root->value, 0);
    // The fixed signature every VS_FIXEDFILEINFO carries.
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    constexpr DWORD kVersionMS = DWORD{VARNODEL_VERSION_MAJOR} << 16 | VARNODEL_VERSION_MINOR;
    constexpr DWORD kVersionLS = DWORD{VARNODEL_VERSION_PATCH} << 16 | VARNODEL_VERSION_TWEAK;
    EXPECT_EQ(fixed.dwFileVersionMS, kVersionMS);
    EXPECT_EQ(fixed.dwFileVersionLS, kVersionLS);
    EXPECT_EQ(fixed.dwProductVersionMS, kVersionMS);
    EXPECT_EQ(fixed.dwProductVersionLS, kVersionLS);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
    EXPECT_EQ(fixed.dwFileDateMS, 0u);
    EXPECT_EQ(fixed.dwFileDateLS, 0u);

    const VersionNode* strings = Child(*root, L"StringFileInfo");
    ASSERT_NE(strings, nullptr);
    ASSERT_EQ(strings->children.size(), 1u);
    const VersionNode& table = strings->children.front();
    // The string table's key is the language and code page in hex, 0804 then 04B0 (UTF-16), the
    // same pair the Translation value holds.
    EXPECT_EQ(table.key, L"080404B0");
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (const VersionNode& value : table.children) values.emplace_back(value.key, value.Text());
    const std::wstring version(kFileVersion.begin(), kFileVersion.end());
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"FileVersion", version},
        {L"FileDescription", L"Varnodel"},
        {L"ProductName", L"Varnodel"},
        {L"ProductVersion", version},
        {L"Comments", L"Varnodel"}};
    // The vector keeps file order, so a missing, extra or reordered string fails this check.
    EXPECT_EQ(values, expected);

    const VersionNode* vars = Child(*root, L"VarFileInfo");
    ASSERT_NE(vars, nullptr);
    const VersionNode* translation = Child(*vars, L"Translation");
    ASSERT_NE(translation, nullptr);
    ASSERT_EQ(translation->value.size(), 4u);
    EXPECT_EQ(ReadAt<WORD>(translation->value, 0), 0x0804);
    EXPECT_EQ(ReadAt<WORD>(translation->value, 2), 0x04B0);
}

TEST(ProductVersionInfo, TheSystemReaderFindsTheDescriptionThroughTheTranslation) {
    // The route the property sheet takes: the file's translation names the string table.
    const std::wstring path = ProductPath();
    DWORD ignored = 0;
    // The size is 0 when the file has no version info, which leaves the vector empty.
    std::vector<BYTE> info(::GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(info.empty()) << "error " << ::GetLastError();
    ASSERT_TRUE(
        ::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    void* data = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &data, &length));
    ASSERT_EQ(length, 4u);
    const WORD* translation = static_cast<const WORD*>(data);
    std::wstring query = L"\\StringFileInfo\\";
    // Writes each WORD as four hex digits, high nibble first, so 0x0804 and 0x04B0 give
    // "080404B0".
    for (WORD part : {translation[0], translation[1]}) {
        for (int shift = 12; shift >= 0; shift -= 4)
            query += L"0123456789ABCDEF"[(part >> shift) & 0xF];
    }
    query += L"\\FileDescription";
    ASSERT_TRUE(::VerQueryValueW(info.data(), query.c_str(), &data, &length))
        << ::testing::PrintToString(query);
    // data points into the info buffer, which lives until the end of the test.
    EXPECT_STREQ(static_cast<const wchar_t*>(data), L"Varnodel");
}

// --- Manifest ----------------------------------------------------------------------------

std::map<std::string, std::string> Attributes(std::string_view tag) {
    // Captures a name of word characters and colons, such as xmlns:asmv3, and its double-quoted
    // value; when a name repeats, the later value wins.
    static const std::regex attribute(R"re(([\w:]+)\s*=\s*"([^"]*)")re");
    std::map<std::string, std::string> attributes;
    const std::string text(tag);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), attribute);
         it != std::sregex_iterator(); ++it) {
        attributes[(*it)[1]] = (*it)[2];
    }
    return attributes;
}

// A missing attribute reads as an empty string, so the expectation prints what was found rather
// than crashing.
std::string Attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

// Folds only ASCII letters, which is enough for the element names looked for here.
bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

TEST_F(ProductResources, ManifestAsksForCommonControls6AndNothingElse) {
    const LPCWSTR manifestId = IntResource(1);
    EXPECT_EQ(Languages(kManifestType, manifestId), std::vector<WORD>{kNeutral});
    const std::string_view manifest = Bytes(kManifestType, manifestId, kNeutral);
    ASSERT_FALSE(manifest.empty());
    // With MB_ERR_INVALID_CHARS the size query returns 0 on any invalid UTF-8 sequence.
    EXPECT_GT(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, manifest.data(),
                                    static_cast<int>(manifest.size()), nullptr, 0),
              0)
        << "not UTF-8";

    const size_t declarationEnd = manifest.find("?>");
    // rfind with position 0 matches only at the very start.
    ASSERT_EQ(manifest.rfind("<?xml", 0), 0u) << "no XML declaration at the start";
    ASSERT_NE(declarationEnd, std::string_view::npos);
    const auto declaration = Attributes(manifest.substr(0, declarationEnd));
    EXPECT_EQ(Attribute(declaration, "encoding"), "UTF-8");
    EXPECT_EQ(Attribute(declaration, "standalone"), "yes");

    // Each assemblyIdentity tag with where it stands.
    std::vector<std::pair<size_t, std::map<std::string, std::string>>> identities;
    // Each tag runs from its '<' to the next '>'. The search resumes at at + 1 so the same tag is
    // not found again.
    for (size_t at = manifest.find("<assemblyIdentity"); at != std::string_view::npos;
         at = manifest.find("<assemblyIdentity", at + 1)) {
        identities.emplace_back(at, Attributes(manifest.substr(at, manifest.find('>', at) - at)));
    }
    // Exactly two: the program's own identity and the one inside the dependency.
    ASSERT_EQ(identities.size(), 2u);
    const auto& own = identities[0].second;
    EXPECT_EQ(Attribute(own, "type"), "win32");
    EXPECT_EQ(Attribute(own, "version"), kFileVersion);
    EXPECT_EQ(Attribute(own, "processorArchitecture"), kManifestArchitecture);

    const size_t dependency = manifest.find("<dependency>");
    const size_t dependent = manifest.find("<dependentAssembly>");
    const size_t dependentEnd = manifest.find("</dependentAssembly>");
    // The order checks place the second identity inside dependentAssembly, inside dependency.
    ASSERT_LT(dependency, dependent);
    ASSERT_LT(dependent, identities[1].first);
    ASSERT_LT(identities[1].first, dependentEnd);
    ASSERT_LT(dependentEnd, manifest.find("</dependency>"));
    const std::map<std::string, std::string> commonControls = {
        {"type", "win32"},
        {"name", "Microsoft.Windows.Common-Controls"},
        {"version", "6.0.0.0"},
        {"processorArchitecture", kManifestArchitecture},
        {"publicKeyToken", "6595b64144ccf1df"},
        {"language", "*"}};
    // Map equality also fails on any attribute beyond these six.
    EXPECT_EQ(identities[1].second, commonControls);

    // The program runs as invoked and leaves DPI scaling to the system.
    EXPECT_FALSE(ContainsIgnoringCase(manifest, "requestedExecutionLevel"));
    EXPECT_FALSE(ContainsIgnoringCase(manifest, "dpiAware"));  // also dpiAwareness
}

// --- Header ------------------------------------------------------------------------------

// The header of the build the tests belong to, with the parts that differ between the two.
template <typename NtHeaders>
void ExpectGuiProgramWithAslrAndDep(const std::string& bytes, size_t ntAt, WORD machine,
                                    WORD magic) {
    // Checked before reading, so a bad e_lfanew fails clearly instead of yielding zeroed fields.
    ASSERT_LE(ntAt + sizeof(NtHeaders), bytes.size());
    const auto nt = ReadAt<NtHeaders>(bytes, ntAt);
    ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));

    EXPECT_EQ(nt.FileHeader.Machine, machine);
    ASSERT_EQ(nt.OptionalHeader.Magic, magic);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // Both bits must be set; other flags may be set too.
    const WORD wanted = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    EXPECT_EQ(nt.OptionalHeader.DllCharacteristics & wanted, wanted);
    // Without relocations the loader cannot move the image, whatever DYNAMIC_BASE says.
    EXPECT_EQ(nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0);
    // The data directory array must reach the base relocation entry before it is indexed.
    ASSERT_GT(nt.OptionalHeader.NumberOfRvaAndSizes, IMAGE_DIRECTORY_ENTRY_BASERELOC);
    // More than one block header means at least one relocation entry.
    EXPECT_GT(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size,
              sizeof(IMAGE_BASE_RELOCATION));
}

TEST(ProductHeader, IsAGuiProgramForItsArchitectureWithAslrAndDep) {
    std::ifstream file(std::filesystem::path(ProductPath()), std::ios::binary);
    ASSERT_TRUE(file) << "cannot read the product";
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const auto dos = ReadAt<IMAGE_DOS_HEADER>(bytes, 0);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    // e_lfanew is the file offset of the NT headers.
    const size_t ntAt = static_cast<size_t>(dos.e_lfanew);
    // The product is built for the same architecture as the tests, so the pointer size picks the
    // header layout to expect.
    if constexpr (sizeof(void*) == 8) {
        ExpectGuiProgramWithAslrAndDep<IMAGE_NT_HEADERS64>(bytes, ntAt, IMAGE_FILE_MACHINE_AMD64,
                                                           IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    } else {
        ExpectGuiProgramWithAslrAndDep<IMAGE_NT_HEADERS32>(bytes, ntAt, IMAGE_FILE_MACHINE_I386,
                                                           IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    }
}

}  // namespace
}  // namespace varnodel
