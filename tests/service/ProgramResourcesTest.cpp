#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Checks the resources compiled into the service program: the icon group Explorer shows, and the
// manifest that keeps the program from asking for elevation.

#ifndef VELMORA_SERVICE_PROGRAM
#error "VELMORA_SERVICE_PROGRAM must name the service program"
#endif

namespace {

#pragma pack(push, 2)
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
    HMODULE module = LoadLibraryExA(VELMORA_SERVICE_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ~LoadedProgram() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
};

std::string resourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
    HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return data == nullptr ? std::string() : std::string(data, SizeofResource(module, found));
}

}  // namespace

TEST(ProgramResources, IconGroupHoldsSixPngImagesOf32Bits) {
    LoadedProgram program;
    ASSERT_NE(program.module, nullptr) << GetLastError();

    const std::string group = resourceBytes(program.module, "APPICON", MAKEINTRESOURCEA(14));
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(count, 6);
    ASSERT_EQ(group.size(), 6u + count * sizeof(IconGroupEntry));

    const int expectedSides[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < count; ++i) {
        IconGroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof(IconGroupEntry), sizeof entry);
        const int side = entry.width == 0 ? 256 : entry.width;
        EXPECT_EQ(side, expectedSides[i]);
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.bitCount, 32);

        const std::string image = resourceBytes(program.module, MAKEINTRESOURCEA(entry.id), MAKEINTRESOURCEA(3));
        ASSERT_EQ(image.size(), entry.bytesInResource);
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "image " << side;
    }
}

TEST(ProgramResources, ManifestRunsAsInvokerWithoutUiAccessAndNoVersionResource) {
    LoadedProgram program;
    ASSERT_NE(program.module, nullptr) << GetLastError();

    const std::string manifest = resourceBytes(program.module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos) << manifest;

    EXPECT_EQ(FindResourceA(program.module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)), nullptr);
}
