#include <malloc.h>

#include "shared/SecretHeap.h"

std::size_t heapBlockSize(void* block) {
    // Under AddressSanitizer this is the size asked for, so no red zone is touched.
    return malloc_usable_size(block);
}
