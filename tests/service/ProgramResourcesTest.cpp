/*
 * Loads the built service program as a data file and reads its resources back through the Win32
 * resource and version APIs: the icon group and its images, the application manifest, the version
 * blocks of the program and the provider library, and the message table the event log reads.
 * LoadedProgram owns the module for one test, and resourceBytes copies a resource's bytes out of
 * it. Each test asserts that the module loaded before it reads anything. The paths and the version
 * text come from macros the build must define, or compilation stops.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/EventLog.h"

// Checks the resources compiled into the service program: the icon group Explorer shows, the
// manifest that keeps the program from asking for elevation, and the version resource of the
// program and the library that inventories read.

#if !defined(VELMORA_SERVICE_PROGRAM) || !defined(VELMORA_PROVIDER_LIBRARY) || !defined(VELMORA_PROJECT_VERSION)
#error "VELMORA_SERVICE_PROGRAM, VELMORA_PROVIDER_LIBRARY and VELMORA_PROJECT_VERSION must be defined"
#endif

namespace {

#pragma pack(push, 2)
// Layout of one entry of an icon group resource. Packing to 2 makes it 14 bytes, so the entries
// follow the 6-byte group header back to back and can be copied straight out of the resource
// bytes.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInResource;
    WORD id;
};
#pragma pack(pop)

struct LoadedProgram {
    // Loading as a data file lets the program's resources be read without running its code or
    // resolving its imports. The handle is null when loading fails, and each test asserts that
    // with the last error.
    HMODULE module = LoadLibraryExA(VELMORA_SERVICE_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ~LoadedProgram() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
};

// Copies the raw bytes of one resource. A missing resource, or one that cannot be locked, gives an
// empty string, which the callers catch through their size and content checks.
std::string resourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
    HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    // The locked pointer points into the loaded module. The bytes are copied with the length from
    // SizeofResource rather than read up to a null, which keeps any zero bytes in images and
    // tables.
    return data == nullptr ? std::string() : std::string(data, SizeofResource(module, found));
}

}  // namespace

TEST(ProgramResources, IconGroupHoldsSixPngImagesOf32Bits) {
    LoadedProgram program;
    ASSERT_NE(program.module, nullptr) << GetLastError();

    // Type 14 is RT_GROUP_ICON. The group starts with a 6-byte header whose third WORD, at offset
    // 4, holds the image count.
    const std::string group = resourceBytes(program.module, "APPICON", MAKEINTRESOURCEA(14));
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(count, 6);
    // With six entries the group must be exactly 6 + 6 * 14 = 90 bytes, so neither an extra nor a
    // truncated entry passes.
    ASSERT_EQ(group.size(), 6u + count * sizeof(IconGroupEntry));

    const int expectedSides[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < count; ++i) {
        IconGroupEntry entry{};
        // Each entry is copied from offset 6 + i * 14, for example 34 for the third, so the read
        // does not depend on the string's alignment.
        std::memcpy(&entry, group.data() + 6 + i * sizeof(IconGroupEntry), sizeof entry);
        // A width byte of 0 stands for 256, which a byte cannot hold. The sides must come in the
        // listed order, smallest first.
        const int side = entry.width == 0 ? 256 : entry.width;
        EXPECT_EQ(side, expectedSides[i]);
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.bitCount, 32);

        // Each entry's id names an RT_ICON resource (type 3) holding that image. Its size must
        // equal bytesInResource, and its first 8 bytes must be the PNG signature.
        const std::string image = resourceBytes(program.module, MAKEINTRESOURCEA(entry.id), MAKEINTRESOURCEA(3));
        ASSERT_EQ(image.size(), entry.bytesInResource);
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "image " << side;
    }
}

TEST(ProgramResources, ManifestRunsAsInvokerWithoutUiAccess) {
    LoadedProgram program;
    ASSERT_NE(program.module, nullptr) << GetLastError();

    // The manifest of ID 1 and type 24 (RT_MANIFEST) is the one Windows reads for an executable.
    // Its text is searched for both attributes, and the empty string from a missing manifest fails
    // both checks.
    const std::string manifest = resourceBytes(program.module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos) << manifest;
}

namespace {

// Reads one string from the version block's string table under the key 040904b0. A name that is
// absent from that table, or present with no text, reads as "(missing)", so the failed comparison
// shows it.
std::string versionString(const std::vector<char>& block, const char* name) {
    const std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) {
        return "(missing)";
    }
    // The length VerQueryValueA gives may count the terminating null, so strnlen cuts the text at
    // the first null within that length.
    return std::string(value, strnlen(value, length));
}

}  // namespace

// Both files carry the project's one version, in numbers and in text, with the names an
// inventory shows.
TEST(ProgramResources, ProgramAndLibraryCarryTheProjectVersion) {
    const struct {
        const char* file;
        const char* description;
        DWORD fileType;
    } files[] = {{VELMORA_SERVICE_PROGRAM, "Velmora NFC logon service", VFT_APP},
                 {VELMORA_PROVIDER_LIBRARY, "Velmora NFC logon credential provider", VFT_DLL}};
    unsigned major = 0, minor = 0, patch = 0;
    // The version text must be three numbers; for example, "1.4.2" gives major 1, minor 4 and
    // patch 2.
    ASSERT_EQ(std::sscanf(VELMORA_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        DWORD ignored = 0;
        // A size of 0 means the file has no version resource or could not be read, and the last
        // error tells which.
        const DWORD size = GetFileVersionInfoSizeA(f.file, &ignored);
        ASSERT_NE(size, 0u) << GetLastError();
        std::vector<char> block(size);
        ASSERT_TRUE(GetFileVersionInfoA(f.file, 0, size, block.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The root path "\" gives the fixed part of the block, which must be exactly one
        // VS_FIXEDFILEINFO and carry its fixed signature.
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // Each DWORD holds two 16-bit numbers. For "1.4.2", the MS part is (1 << 16) | 4 =
        // 0x00010004 and the LS part is 2 << 16 = 0x00020000, which leaves the fourth number at 0.
        EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileType, f.fileType);

        EXPECT_EQ(versionString(block, "ProductVersion"), VELMORA_PROJECT_VERSION);
        EXPECT_EQ(versionString(block, "FileVersion"), std::string(VELMORA_PROJECT_VERSION) + ".0");
        EXPECT_EQ(versionString(block, "ProductName"), "Velmora NFC logon");
        EXPECT_EQ(versionString(block, "CompanyName"), "Velmora");
        EXPECT_EQ(versionString(block, "FileDescription"), f.description);
        // The same macro text that opened the file above must also equal the OriginalFilename
        // string.
        EXPECT_EQ(versionString(block, "OriginalFilename"), f.file);
    }
}

// The event source names the program as its message file: every event id has its English text
// in the program's message table, with the inserts the service fills in.
TEST(ProgramResources, MessageTableHoldsEveryEventsText) {
    LoadedProgram program;
    ASSERT_NE(program.module, nullptr) << GetLastError();
    const struct {
        EventLog::Event event;
        const char* text;
    } events[] = {
        {EventLog::Event::serviceStarted, "The Velmora NFC logon service started, version %1."},
        {EventLog::Event::serviceStopped, "The Velmora NFC logon service stopped."},
        {EventLog::Event::readerOpened, "Card reader %1 is open."},
        {EventLog::Event::readerLost, "Card reader %1 was lost. The service keeps trying to open it again."},
        {EventLog::Event::readerBack, "Card reader %1 is back."},
        {EventLog::Event::readerNotOpened, "Card reader %1 cannot be opened: %2. The service keeps trying to open it."},
        {EventLog::Event::cardAccepted, "A card from %1 was accepted for user %2."},
        {EventLog::Event::cardRefused, "A card from %1 was refused: %2."},
        {EventLog::Event::tileLogonFailed, "A logon of user %1 through the NFC tile failed with status %2 (%3)."},
        {EventLog::Event::pipeNameTaken, "Another process holds the service pipe's name %1. The service serves no "
                                         "logon screen until the name is free."},
        {EventLog::Event::logFolderRefused, "The log folder was refused, so no log file is written: %1"},
        {EventLog::Event::cardKeyExposed,
         "The site's card key in HKLM\\SOFTWARE\\Velmora\\CredentialProvider could be read by others than "
         "LocalSystem and Administrators (%1). The service has protected it again, but the key may be known: make a "
         "new key with -newkey, set it on every machine and rewrite the cards."},
        {EventLog::Event::settingInvalid, "The setting %1 from %2 is not valid: the service uses %3."},
    };
    for (const auto& e : events) {
        SCOPED_TRACE(static_cast<unsigned>(e.event));
        char* text = nullptr;
        // FORMAT_MESSAGE_IGNORE_INSERTS keeps %1, %2 and %3 in the text as written, so the inserts
        // are compared too. The event's value is the message id, looked up in US English, and the
        // call allocates the buffer, which LocalFree releases below.
        const DWORD length = FormatMessageA(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
            program.module, static_cast<DWORD>(e.event), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
            reinterpret_cast<char*>(&text), 0, nullptr);
        ASSERT_NE(length, 0u) << GetLastError();
        std::string message(text, length);
        LocalFree(text);
        // Message table texts may end with a line break, so trailing CR and LF are stripped before
        // the exact comparison.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        EXPECT_EQ(message, e.text);
    }
}
