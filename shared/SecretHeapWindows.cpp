/*
 * The C runtime's usable size of a malloc block, wiped before freeing.
 */
#include <malloc.h>

#include "shared/SecretHeap.h"

std::size_t heapBlockSize(void* block) {
    return _msize(block);
}
