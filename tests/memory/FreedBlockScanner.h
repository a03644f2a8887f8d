#pragma once

#include <cstddef>
#include <string_view>

// Looks into every heap block the moment it is freed. While a needle is planted, each freed block
// that still holds it is counted: that is a secret left behind in memory the heap hands out again.
// It needs AddressSanitizer, whose allocator calls a hook for every block it frees.
namespace FreedBlockScanner {

// Whether the sanitizer runtime took the hook.
bool ready();

// Starts counting freed blocks that hold `needle` (kept by reference: it must outlive the scan).
void plant(std::string_view needle);
// Stops looking and gives the number of such blocks since plant().
std::size_t harvest();
// The size of the largest block counted since plant(), to tell where a leak came from.
std::size_t largestHit();

}  // namespace FreedBlockScanner
